#include "inputmethod/keyboard/decoder/runtime5/input-context-pool.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

void InputContextPool::Lend(InputContext* context) {
  base::MutexLock lock(&mutex_);
  if (kept_.empty()) return;
  context->Swap(&kept_.back());
  kept_.pop_back();
}

void InputContextPool::Keep(InputContext* context) {
  // Cleared outside the lock: the walk over the old context is the cost.
  context->Clear();
  base::MutexLock lock(&mutex_);
  if (static_cast<int>(kept_.size()) >= kMaxKept) return;
  kept_.emplace_back();
  kept_.back().Swap(context);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
