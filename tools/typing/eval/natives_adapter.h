// The keyboard decoder through the natives as a word decoder of the harness:
// the functions the JNI bridge calls (natives.h), driven as the application
// drives them, so that the row measures the whole runtime path - registry,
// wrapper with its input-context cycle, key press transformer, streaming and
// per-language decoder, the response's suggestion diff - on the same samples
// as the in-process row. Only the JVM's byte-array copies are left out.
//
// Start parses the context as the field's text before the cursor (the
// preceding words and a space; an empty field at a sentence start or without
// context). A tap update sends a key press for each new DOWN point and then
// a decode request without touch data; a gesture update is one decode
// request carrying the trace; Predict is a decode request with nothing
// typed. The candidates are the suggestions the application shows after the
// update, as the responses' diffs left them, the one autocorrection would
// apply (what a space commits) first. When the update's last tap landed on
// the space bar, the space has committed the word: the word the field
// received comes first, then the suggestions shown before that tap.
//
// The natives keep one process-wide registry: one adapter per process.

#ifndef TOOLS_TYPING_EVAL_NATIVES_ADAPTER_H_
#define TOOLS_TYPING_EVAL_NATIVES_ADAPTER_H_

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"
#include "tools/typing/eval/word_decoder.h"

namespace typing {

class NativesKeyboardDecoder : public WordDecoderInterface {
 public:
  // `language` and `region` name the decoder's one language ("en", "US");
  // `model_path` is a decoder-ready model directory, a packed model file or
  // its xz copy. A `user_lm_path` (a dynamic LM file) is loaded as the
  // user's history model, which the decoder rescores with; the row is then
  // "natives+user". Null with `error` set when the natives refuse a model;
  // the natives then hold no decoder, the main model's included.
  static std::unique_ptr<NativesKeyboardDecoder> Create(
      const std::string& model_path, const keyboard::decoder::KeyboardLayout& layout,
      const std::string& language, const std::string& region, std::string* error,
      const std::string& user_lm_path = "");

  std::string name() const override { return name_; }
  bool decodes_gestures() const override { return true; }
  bool uses_context() const override { return true; }
  bool incremental() const override { return true; }
  bool predicts() const override { return true; }

  void Start(const WordContext& context) override;
  std::vector<std::string> Update(const keyboard::decoder::TouchData& so_far) override;
  // The next words the application shows in an empty composing region: the
  // field's text parsed as Start parses it, then a decode request without
  // touch data.
  std::vector<std::string> Predict(const WordContext& context) override;

  // Typing on after a word, as in a sentence: a tap at the centre of the
  // layout's space bar, which commits the word as the strip offered it, then
  // the decode request the application sends after it. The next
  // word's Update continues in the same field; Start begins a new one.
  void PressSpace();
  // The field's whole text as the runtime keeps it.
  static std::string FieldTextNow() { return WholeField(); }

 private:
  NativesKeyboardDecoder() = default;

  keyboard::decoder::DecoderRequestMetadata NextMetadata();
  void Track(int32_t version);
  // Follows the application's copy of the context version and suggestions.
  void Apply(const keyboard::decoder::ClientDiff& diff);
  // The field's whole text as the runtime keeps it.
  static std::string WholeField();

  std::string name_ = "natives";
  int64_t order_ = 0;
  int32_t version_ = 0;
  // DOWN points of the current word already sent as key presses.
  int presses_ = 0;
  // The suggestions the application shows.
  std::vector<std::string> suggestions_;
  // The field's text before the word (what Start parsed).
  std::string field_;
  // Whether the last key press was the space bar, and the suggestions shown
  // before it.
  bool space_last_ = false;
  std::vector<std::string> before_space_;
  // The centre of the layout's space bar: the touch of PressSpace.
  float space_x_ = 0;
  float space_y_ = 0;
};

// Sets the process-wide natives up as the evaluation's rows through them
// drive the decoder, learning off: one language (`language`, `region`), the
// layout, the model at `model_path` and, unless empty, the user's history
// model at `user_lm_path`. False with `error` set when the natives refuse a
// model; they then hold no decoder.
bool ConfigureNatives(const std::string& model_path,
                      const keyboard::decoder::KeyboardLayout& layout,
                      const std::string& language, const std::string& region,
                      const std::string& user_lm_path, std::string* error);

// From now on writes every exchange the rows through the natives make with
// them to `out` (null: none), one line each: the native's name, the request's
// bytes and the response's bytes in lower-case hex, separated by tabs (a
// boolean answer is one byte, 1 or 0; a native without an answer has none).
// Two builds that should behave alike compare these files byte for byte.
void RecordNativesExchanges(std::ostream* out);

// The language as the evaluation's rows through the natives describe it to
// the decoder: `language` ("en") with `region` ("US", or empty).
keyboard::decoder::KeyboardLanguageParams EvalLanguageParams(const std::string& language,
                                                             const std::string& region);

// The field's text before the cursor for `context`: the preceding words
// (without the held-out text's sentence markers) joined by spaces and
// followed by one; empty without words.
std::string FieldText(const WordContext& context);

// A suggestion's text as the strip shows it: a completion ends in a
// zero-width space, and a candidate rewriting several spans (a word typed
// across a stray tap on the space bar) joins their texts with zero-width
// spaces and may keep a space span's own text at an end; the application
// shows neither mark, and that space only follows the word.
std::string ShownText(const std::string& text);

// What a row through the natives answers for a word whose last tap was on
// the space bar, which commits it (autocorrected, as the strip's first
// said): the field then holds the word and the strip has moved on to the
// next words. The answer is the word the field received (`field` past
// `field_at_start`, as the strip shows text), then the suggestions shown
// before that tap. `suggestions` as they are when the runtime changed the
// earlier text (a double-space period: the word cannot be told apart) or the
// field received nothing.
std::vector<std::string> AnswerAfterSpaceCommit(const std::string& field_at_start,
                                                const std::string& field,
                                                const std::vector<std::string>& before_space,
                                                const std::vector<std::string>& suggestions);

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_NATIVES_ADAPTER_H_
