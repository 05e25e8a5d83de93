// Seeded random editing through a wrapper built by the factory: key presses
// (backspace included, which reverts), scrub deletions, suggestion presses,
// dictation updates, recapitalizations and parses that make selections.
// Every stored context must validate, and no invariant check may fire.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/host_log.h"
#include "proto/transcription.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Settings, steps and inputs are all drawn from one generator, so a seed and a language replay the
// same run. An extra draw anywhere shifts the choices after it, and since the standard leaves the
// algorithm of uniform_int_distribution open, another standard library may give other runs for the
// same seed.
class RandomEditor {
 public:
  RandomEditor(uint32_t seed, const std::string& language) : random_(seed) {
    KeyboardDecoderParams params;
    KeyboardLanguageParams* first = params.add_language_params();
    *first = TestLanguageParams(language);
    first->set_standalone_characters(first->standalone_characters() + " ");
    first->set_transliteration_keys(".,?!");
    wrapper_ = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(),
                                           factory_.AsFunction());
    LanguageModelDescriptor main;
    main.set_type(MAIN);
    main.set_file_path("/models/" + language);
    main.set_locale(language);
    wrapper_->AddLexiconAndLm(main, 0);
    KeyboardRuntimeParams runtime;
    runtime.set_track_input_context(true);
    runtime.set_auto_capitalization(Chance(2));
    runtime.set_capitalization_mode(static_cast<CapitalizationMode>(Pick(4)));
    runtime.set_enable_autocorrection(Chance(2));
    runtime.set_enable_double_space_period(Chance(2));
    runtime.set_hide_composing_text(Chance(4));
    runtime.set_learning_enabled(Chance(2));
    runtime.set_auto_space_after_suggestion(Chance(2));
    runtime.set_wrap_in_directional_isolates(Chance(2));
    if (Chance(4)) runtime.set_input_mode(static_cast<InputMode>(3));
    // The limits are low so that pruning can come up within a run of 200 steps, and each pruned
    // size is half of its maximum: 60 to 30 and 8 to 4.
    runtime.set_max_context_length(60);
    runtime.set_pruned_context_length(30);
    runtime.set_max_history_depth(8);
    runtime.set_pruned_history_depth(4);
    runtime.set_min_cursor_position_for_context(3);
    runtime.mutable_experiment_values()->set_keep_text_on_revert(Chance(2));
    wrapper_->SetRuntimeParams(runtime);
    KeyboardLayout layout;
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz .,")) layout.add_key()->set_code(c);
    // The group in the pattern captures the "a", and the rewrite puts it back followed by a
    // capital B. RandomKey can produce both letters, so random typing can meet the rule.
    DynamicRule* rule = layout.add_dynamic_rule();
    rule->set_pattern("(a)b");
    rule->set_key_press_rewrite("\\1B");
    rule->set_replacement("B");
    DynamicKey* key = layout.add_dynamic_key();
    key->set_code('b');
    key->add_labels("b");
    wrapper_->SetKeyboardLayout(layout);
  }

  // What the last step sent, for the failure message.
  const std::string& last_step() const { return last_step_; }
  // Steps that stored a new context.
  int changes() const { return changes_; }

  // The numbered cases have one chance in twelve each, and the default takes the other six, so
  // half of the steps press a random key. Key 8, the backspace, comes from case 5 and also from
  // one of the twenty entries in RandomKey, together one step in eight.
  void Step() {
    switch (Pick(12)) {
      case 0:
        Parse();
        break;
      case 1:
        ScrubDelete();
        break;
      case 2:
        SuggestionPress();
        break;
      case 3:
        Dictate();
        break;
      case 4: {
        RecapitalizeSelectionRequest request;
        *request.mutable_metadata() = Metadata();
        last_step_ = "recapitalize";
        Remember(wrapper_->RecapitalizeSelection(request).input_context_version());
        break;
      }
      case 5:
        Press(8);
        break;
      default:
        Press(RandomKey());
        break;
    }
  }

  InputContext Stored() {
    return wrapper_->GetInputContext(GetInputContextRequest()).input_context();
  }

 private:
  bool Chance(int n) { return Pick(n) == 0; }
  // Gives 0 to n - 1, so n must be at least 1: the distribution requires its lower bound not to
  // exceed the upper one.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  int32_t RandomKey() {
    static const int32_t kKeys[] = {'a', 'b', 'e', 'h', 'l', 'o', 'A', ' ', ' ', ',', '.',
                                    '(', '\'', 0x00E4, 0x0937, 0x1F600, 0x3002, -1, 0, 8};
    return kKeys[Pick(sizeof(kKeys) / sizeof(kKeys[0]))];
  }

  // The length counts pieces, not bytes or characters: 0 to max_length of them, where "he" adds
  // two letters and the emoji four bytes. The 11 in the loop must follow the size of kPieces.
  std::string RandomText(int max_length) {
    static const char* const kPieces[] = {"a", "b", "he", " ", ".", ",", "\xC3\xA4",
                                          "\xF0\x9F\x98\x80", "\xE3\x80\x82", "A", "\xE2\x80\x8B"};
    std::string text;
    for (int n = Pick(max_length + 1); n > 0; --n) text += kPieces[Pick(11)];
    return text;
  }

  // Draws random numbers and usually advances the order, so call it once per request. With order_
  // at 7, a normal request sends 8 and keeps it, while a stale one sends 6 and leaves order_ at 7.
  DecoderRequestMetadata Metadata() {
    DecoderRequestMetadata metadata;
    // Now and then the application has not seen the latest change, or
    // sends a stale request.
    metadata.set_request_order(Chance(20) ? order_ - 1 : ++order_);
    metadata.set_decoder_context_version(Chance(10) ? version_ - 1 : version_);
    metadata.set_shift_state(static_cast<ShiftState>(Pick(3)));
    return metadata;
  }

  // A version above the last one counts as a change; 0 means that nothing was reported and keeps
  // the old value. With version_ at 5, a 6 is counted and stored, while a 5 or a 0 alters nothing.
  void Remember(int32_t version) {
    if (version > version_) ++changes_;
    if (version > 0) version_ = version;
  }

  void Press(int32_t code) {
    KeyPressRequest request;
    TouchPoint* point = request.mutable_touch_data()->add_touch_points();
    point->set_action(DOWN);
    point->set_key_code(code);
    // The clock moves on by 0 to 1499 per press and never goes back, so quick and slow presses mix
    // and two may share a time.
    point->set_time(time_ += Pick(1500));
    point->set_x(Pick(100));
    if (code == -10027 || Chance(10)) point->set_text(RandomText(3));
    if (Chance(30)) *request.mutable_touch_data()->add_touch_points() = *point;
    *request.mutable_metadata() = Metadata();
    last_step_ = "key " + std::to_string(code) + " text '" + point->text() + "' points " +
                 std::to_string(request.touch_data().touch_points_size());
    Remember(wrapper_->OnKeyPress(request).client_diff().input_context_version());
  }

  void Parse() {
    ParseInputContextRequest request;
    request.set_text_before_cursor(RandomText(6));
    if (Chance(2)) request.set_selected_text(RandomText(3));
    request.set_text_after_cursor(RandomText(3));
    request.set_use_stored_input_context(Chance(2));
    *request.mutable_metadata() = Metadata();
    last_step_ = "parse '" + request.text_before_cursor() + "' '" + request.selected_text() +
                 "' '" + request.text_after_cursor() + "'";
    Remember(wrapper_->ParseInputContext(request).input_context_version());
  }

  void ScrubDelete() {
    ScrubDeleteRequest request;
    const InputContext stored = Stored();
    std::string before;
    // Collects the text of the spans before the selection. The second condition guards against a
    // start index beyond the last span. From "abcd" the usual request then deletes the tail "cd".
    for (int i = 0; i < stored.start_of_selection_span_index() && i < stored.spans_size(); ++i) {
      before += stored.spans(i).text();
    }
    // Mostly a tail of the text before the cursor, sometimes more than
    // there is.
    request.set_deleted_text(Chance(4) ? RandomText(8) : before.substr(before.size() / 2));
    *request.mutable_metadata() = Metadata();
    last_step_ = "scrub delete '" + request.deleted_text() + "'";
    Remember(wrapper_->OnScrubDelete(request).client_diff().input_context_version());
  }

  void SuggestionPress() {
    SuggestionPressRequest request;
    request.set_action(static_cast<SuggestionPressRequest::Action>(Pick(3)));
    request.set_candidate_type(static_cast<CandidateType>(Pick(11)));
    request.set_candidate_text(RandomText(4));
    request.set_decoder_id(Pick(3));
    const InputContext stored = Stored();
    const int last = span_utils::LastComposingSpanIndex(stored);
    // The index is checked before the span is read, since a context may have no composing span.
    // Where the span has candidates, half of the presses name its first one; the others send an id
    // from 0 to 4, which may match nothing.
    if (last >= 0 && last < stored.spans_size() && stored.spans(last).candidates_size() > 0 &&
        Chance(2)) {
      request.set_candidate_id(stored.spans(last).candidates(0).id());
    } else {
      request.set_candidate_id(Pick(5));
    }
    *request.mutable_metadata() = Metadata();
    last_step_ = "suggestion action " + std::to_string(request.action()) + " type " +
                 std::to_string(request.candidate_type()) + " id " +
                 std::to_string(request.candidate_id()) + " '" + request.candidate_text() + "'";
    Remember(wrapper_->OnSuggestionPress(request).client_diff().input_context_version());
  }

  void Dictate() {
    VoiceTranscriptionRequest request;
    request.mutable_transcription_data()->set_event(
        static_cast<VoiceTranscriptionData::Event>(Pick(3)));
    ::corvalink::transcription::StreamingInputContext streaming;
    // Counts down to 0 inclusive, so there are one to three spans, never none.
    for (int n = Pick(3); n >= 0; --n) {
      auto* span = streaming.add_span();
      span->set_text(RandomText(4));
      span->set_final(Chance(2));
      if (Chance(2)) {
        auto* stretch = span->mutable_alternates()->add_span();
        // Start and length range from -1 to 4, so stretches that are negative, empty or longer
        // than the span's text occur as well.
        stretch->set_start(Pick(6) - 1);
        stretch->set_length(Pick(6) - 1);
        stretch->add_alternate()->set_text(RandomText(2));
      }
    }
    std::string bytes = streaming.SerializePartialAsString();
    // One message in ten is cut short by at least one byte, possibly to nothing. The check for
    // empty bytes also keeps Pick from being called with 0. The step text below is built from the
    // uncut message.
    if (Chance(10) && !bytes.empty()) bytes.resize(Pick(static_cast<int>(bytes.size())));
    request.mutable_transcription_data()->set_transcription(bytes);
    *request.mutable_metadata() = Metadata();
    last_step_ = "voice event " + std::to_string(request.transcription_data().event());
    for (const auto& span : streaming.span()) {
      last_step_ += " '" + span.text() + (span.final() ? "' final" : "'");
    }
    Remember(wrapper_->OnVoiceTranscription(request).client_diff().input_context_version());
  }

  std::mt19937 random_;
  // Declared before the wrapper and so destroyed after it, because the wrapper is built with a
  // function obtained from this factory.
  testing::FakeDecoderFactory factory_;
  std::unique_ptr<AndroidDecoderWrapper> wrapper_;
  int64_t order_ = 0;
  int32_t version_ = 0;
  int32_t time_ = 0;
  std::string last_step_;
  int changes_ = 0;
};

TEST(WrapperRandomEditsTest, StoredContextsStayValid) {
  platform::LogCapture quiet;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    for (const char* language : {"en", "hi", "th"}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " " << language);
      RandomEditor editor(seed, language);
      InputContext before;
      for (int step = 0; step < 200; ++step) {
        editor.Step();
        const InputContext stored = editor.Stored();
        // An empty context is not validated and does not replace before, so a failure message
        // shows the last context that had spans and passed, which may be several steps old.
        if (stored.spans_size() == 0) continue;
        const InputContextValidation validation = ValidateInputContext(stored);
        ASSERT_EQ(validation.code, 0) << "step " << step << ": " << validation.text << "\n"
                                      << FormatInputContextNotation(stored) << "\nafter "
                                      << editor.last_step() << " on\n"
                                      << FormatInputContextNotation(before);
        before = stored;
      }
      // Most requests are meant to be accepted and edit the context.
      EXPECT_GT(editor.changes(), 75) << FormatInputContextNotation(editor.Stored());
    }
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
