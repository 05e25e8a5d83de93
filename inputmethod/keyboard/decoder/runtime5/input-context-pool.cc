#include "inputmethod/keyboard/decoder/runtime5/input-context-pool.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

void InputContextPool::Lend(InputContext* context) {
  base::MutexLock lock(&mutex_);
  if (kept_count_ == 0) return;
  context->Swap(&kept_[--kept_count_]);
}

void InputContextPool::Keep(InputContext* context) {
  // A cleared message keeps its cleared elements, nested ones too, and
  // contexts go round between the store and the pool for as long as the
  // decoder lives: each span slot ended up keeping the union of every span
  // copied into it, history chains included (on the development samples a
  // returned context held 35 kB on average and up to 155 kB, where a copy
  // of it takes 2 kB; peak memory +0.6 MB). The spans beyond this context's
  // own and the spans' history and original spans, rare in a copy, are
  // freed; the spans themselves and their candidates, the bulk of a copy,
  // are kept.
  auto* spans = context->mutable_spans();
  for (TextSpan& span : *spans) {
    span.clear_history();
    span.clear_original_span();
  }
  while (spans->ClearedCount() > 0) delete spans->ReleaseCleared();
  // Cleared outside the lock: the walk over the old context is the cost.
  context->Clear();
  base::MutexLock lock(&mutex_);
  if (kept_count_ >= kMaxKept) return;
  kept_[kept_count_++].Swap(context);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
