// Cycles the case of the selected text: lower case, capitalised, capitals,
// always starting from the text as it was before the first cycle.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SELECTION_RECAPITALIZATION_TRANSFORMER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SELECTION_RECAPITALIZATION_TRANSFORMER_H_

#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class LanguageUtilsInterface;

class SelectionRecapitalizationTransformerInterface {
 public:
  virtual ~SelectionRecapitalizationTransformerInterface() = default;
  // The context must be valid and hold a non-empty selection.
  virtual void Recapitalize(InputContext* input_context) = 0;
};

class SelectionRecapitalizationTransformer : public SelectionRecapitalizationTransformerInterface {
 public:
  // Not owned.
  explicit SelectionRecapitalizationTransformer(const LanguageUtilsInterface* language_utils);
  void Recapitalize(InputContext* input_context) override;

 private:
  const LanguageUtilsInterface* const language_utils_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SELECTION_RECAPITALIZATION_TRANSFORMER_H_
