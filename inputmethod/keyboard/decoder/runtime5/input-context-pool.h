// InputContextPool: contexts kept between edit cycles for their allocations.
// Every key press and every decode copies the stored context it was lent
// into a working copy, and the store hands back an older context in
// exchange. Copying into a context that was used before
// reuses its spans, candidates, touch points and strings (protobuf keeps
// cleared elements), where a fresh context allocates each of them and the
// handed-back one frees each of them again.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_POOL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_POOL_H_

#include "base/mutex.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class InputContextPool {
 public:
  // A few cycles at a time keep their contexts; more only allocate.
  static constexpr int kMaxKept = 4;

  InputContextPool() = default;
  InputContextPool(const InputContextPool&) = delete;
  InputContextPool& operator=(const InputContextPool&) = delete;

  // *context, which must be empty, becomes empty again with the allocations
  // of a kept context, if any is kept.
  void Lend(InputContext* context);
  // Clears *context and keeps its allocations for a later Lend, unless
  // kMaxKept contexts are kept already; *context is empty afterwards.
  // What a kept context keeps is bounded by the context returned: its own
  // spans, without their history chains and original spans, and no spans
  // of contexts copied into it before (see Keep).
  void Keep(InputContext* context);

  // A context lent for a scope and kept again at its end, whatever the
  // scope left in it.
  class Lent {
   public:
    explicit Lent(InputContextPool* pool) : pool_(pool) { pool_->Lend(&context_); }
    ~Lent() { pool_->Keep(&context_); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;

    InputContext* get() { return &context_; }
    InputContext& operator*() { return context_; }

   private:
    InputContextPool* const pool_;
    InputContext context_;
  };

 private:
  base::Mutex mutex_;
  // kept_[0, kept_count_) are the kept contexts, cleared. The slots past
  // them hold the empty contexts Lend took in exchange, which Keep swaps out
  // again: a cycle neither builds nor destroys a context of the pool's.
  InputContext kept_[kMaxKept];  // guarded by mutex_
  int kept_count_ = 0;           // guarded by mutex_
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_INPUT_CONTEXT_POOL_H_
