// The process-wide holder of the user language models that the DynamicLm
// natives open, update, query and flush, each found by its descriptor's
// file_path. New models get the schema's default limits.
//
// Every operation holds the wrapper's mutex until it returns: shared for
// GetStats, GetNgram and IterateOver, exclusive otherwise. An operation on
// a path that is not open answers empty and logs "Can't find dynamic lm
// for " or "No dynamic lm to prune for " and the path (Close, GetStats and
// IterateOver log nothing). A flush writes the file only when the model is
// valid (status 17 or 1 otherwise); Close drops a model without saving.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_LM_WRAPPER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_LM_WRAPPER_H_

#include <map>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "proto/android-decoder-params.pb.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DynamicLmWrapper {
 public:
  DynamicLmWrapper();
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
  // The open model of the descriptor's path, or null.
  lm::DynamicLm* Find(const LanguageModelDescriptor& descriptor);

  base::Mutex mutex_;
  std::map<std::string, std::unique_ptr<lm::DynamicLm>> models_;
  // Never changed: new models get the schema's default limits.
  const android::AndroidDecoderParams params_;
  const std::unique_ptr<lm::DynamicLmFactory> factory_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DYNAMIC_LM_WRAPPER_H_
