// The process-wide holder of the user language models that the DynamicLm
// natives open, update, query and flush, each found by its descriptor's
// file_path.
//
// Until the dynamic language model exists, no model can be opened or
// created: every path counts as not open, and each operation answers and
// logs as it does for a path that is not open ("Can't find dynamic lm for "
// or "No dynamic lm to prune for " and the path, where those lines apply).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_LM_WRAPPER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_LM_WRAPPER_H_

#include "base/mutex.h"
#include "proto/android-decoder-params.pb.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DynamicLmWrapper {
 public:
  DynamicLmWrapper() = default;
  DynamicLmWrapper(const DynamicLmWrapper&) = delete;
  DynamicLmWrapper& operator=(const DynamicLmWrapper&) = delete;

  bool Open(const LanguageModelDescriptor& descriptor);
  void Close(const LanguageModelDescriptor& descriptor);
  void Flush(const LanguageModelDescriptor& descriptor);
  void Clear(const LanguageModelDescriptor& descriptor);
  DynamicLmStats GetStats(const LanguageModelDescriptor& descriptor);
  void SetNgram(const LanguageModelDescriptor& descriptor,
                const DynamicLmSetNgramRequest& request);
  DynamicLmIncrementNgramResponse IncrementNgram(
      const LanguageModelDescriptor& descriptor,
      const DynamicLmIncrementNgramRequest& request);
  void PruneIfNeeded(const LanguageModelDescriptor& descriptor,
                     const DynamicLmPruneRequest& request);
  DynamicLmGetNgramResponse GetNgram(const LanguageModelDescriptor& descriptor,
                                     const DynamicLmGetNgramRequest& request);
  DynamicLmIterateResponse IterateOver(const LanguageModelDescriptor& descriptor,
                                       const DynamicLmIterateRequest& request);

 private:
  base::Mutex mutex_;
  // Never changed: new models get the schema's default limits.
  const android::AndroidDecoderParams params_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_LM_WRAPPER_H_
