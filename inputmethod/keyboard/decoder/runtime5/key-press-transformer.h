// Applies one tap on a key (or a text picked from a key's popup) to the
// input context the way the application's text field would change: it
// replaces a selection, applies the double-space period, the layout's
// dynamic rewrite rules or the language's combining rule, or else inserts
// the key's text at the cursor, opening a new span where a word ends.
//
// The transformer keeps, per keyboard layout, the key codes on the keyboard
// (a key that is not on it reaches the decoder at minus infinity) and the
// layout's dynamic rules, compiled once when the layout is set.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_KEY_PRESS_TRANSFORMER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_KEY_PRESS_TRANSFORMER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/touch-points.pb.h"
#include "base/mutex.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class DecodingContext;
class LanguageUtilsInterface;

class KeyPressTransformerInterface {
 public:
  virtual ~KeyPressTransformerInterface() = default;
  // `touch_data` must hold exactly one touch point (callers validate the
  // request); the context must be valid. Edits the context in place.
  virtual void ApplyKeyPress(const TouchData& touch_data, InputContext* input_context) = 0;
  // Replaces the key codes and the dynamic rules by the layout's.
  virtual void SetKeyboardLayout(const KeyboardLayout& layout) = 0;
};

class KeyPressTransformer : public KeyPressTransformerInterface {
 public:
  // Neither pointer is owned; both must outlive the transformer.
  KeyPressTransformer(const LanguageUtilsInterface* language_utils,
                      const DecodingContext* decoding_context);
  ~KeyPressTransformer() override;

  void ApplyKeyPress(const TouchData& touch_data, InputContext* input_context) override;
  void SetKeyboardLayout(const KeyboardLayout& layout) override;

  // A copy whose point sits at minus infinity when its lower-cased key code
  // is not on the layout.
  TouchData AdjustTouchDataForLayout(const TouchData& touch_data);

 private:
  void AdjustPointForLayout(TouchPoint* point);
  bool ApplyDoubleSpacePeriod(const TouchPoint& point, InputContext* context);
  bool ApplyDynamicRules(const TouchPoint& point, InputContext* context);
  bool ApplyCombiningRule(const TouchPoint& point, InputContext* context);
  bool IsTransliterationKey(int32_t code) const;
  void StartNewSpan(int index, bool separator, InputContext* context) const;
  void RemoveSpaceBeforeStandalone(const TouchPoint& point, bool standalone,
                                   InputContext* context) const;
  void MaybeStartNewSpan(const TouchPoint& point, bool standalone, bool at_end,
                         InputContext* context) const;
  void InsertKeyIntoSpan(const TouchPoint& point, bool standalone, InputContext* context) const;

  const LanguageUtilsInterface* const language_utils_;
  base::Mutex mutex_;
  std::set<int32_t> key_codes_;                                // guarded by mutex_
  std::vector<std::unique_ptr<CompiledDynamicRule>> rules_;    // guarded by mutex_
  const DecodingContext* const decoding_context_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_KEY_PRESS_TRANSFORMER_H_
