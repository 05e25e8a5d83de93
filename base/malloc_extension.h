// The process-wide MallocExtension: the interface through which code tells
// the memory allocator about its threads. The allocator of this system keeps
// no per-thread caches, so the default object ignores every notification.

#ifndef BASE_MALLOC_EXTENSION_H_
#define BASE_MALLOC_EXTENSION_H_

namespace base {

class MallocExtension {
 public:
  virtual ~MallocExtension();

  // The process-wide object, created on the first call and never destroyed.
  static MallocExtension* instance();

  // The calling thread is about to sleep for a while (its cached memory could
  // be given back), or has woken up again.
  virtual void MarkThreadIdle();
  virtual void MarkThreadBusy();
};

}  // namespace base

#endif  // BASE_MALLOC_EXTENSION_H_
