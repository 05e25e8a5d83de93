// A member of the callback base classes: it owns a one-byte marker block from
// the low-level allocator and three counters that start at zero. The marker
// lives exactly as long as the callback object, so its address identifies a
// live callback.

#ifndef BASE_CALLBACK_RUN_GUARD_H_
#define BASE_CALLBACK_RUN_GUARD_H_

#include <cstdint>

namespace base {

class CallbackRunGuard {
 public:
  CallbackRunGuard();
  ~CallbackRunGuard();

  CallbackRunGuard(const CallbackRunGuard&) = delete;
  CallbackRunGuard& operator=(const CallbackRunGuard&) = delete;

  const void* marker() const { return marker_; }
  // i in 0..2.
  int32_t counter(int i) const { return counters_[i]; }

 private:
  char* marker_;
  int32_t counters_[3];
};

}  // namespace base

#endif  // BASE_CALLBACK_RUN_GUARD_H_
