// The editing operations of the decoder wrapper: key presses, deletions,
// suggestion presses, dictation and recapitalization, over a stored context
// and the factory's transformers, with a recording streaming decoder.

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/client-text-model.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/host_log.h"
#include "proto/transcription.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using testing::EditingTapData;

// A wrapper with the transformers the factory builds, a recording
// streaming decoder and a store the test can fill.
struct EditingWrapper {
  // The wrapper ends up owning everything built here, so each raw pointer a test or another
  // component needs is taken before its owner is moved away. Moving a unique_ptr leaves the object
  // where it is, which keeps those pointers valid for as long as the wrapper lives.
  EditingWrapper() {
    auto decoding = std::make_unique<DecodingContext>();
    decoding_context = decoding.get();
    KeyboardLanguageParams params = TestLanguageParams("en");
    // Appends to the English standalone characters instead of replacing them, so the rest of the
    // English rules stay in force.
    params.set_standalone_characters(params.standalone_characters() + " ");
    params.set_transliteration_keys(".,?");
    auto utils = std::make_unique<LanguageUtilsDelegator>();
    utils->ResetDelegates(std::make_unique<LanguageUtils>(params, decoding_context));
    auto fake = std::make_unique<testing::FakeAndroidDecoder>();
    // Kept with the concrete type, because the wrapper takes the fake over and the tests still
    // have to read what it recorded.
    decoder = fake.get();
    auto owned_store = std::make_unique<InputContextStore>(decoding_context);
    store = owned_store.get();
    EditingTransformers editing;
    editing.key_press = std::make_unique<KeyPressTransformer>(utils.get(), decoding_context);
    editing.deletion = std::make_unique<DeleteTransformer>(decoding_context);
    editing.revert = std::make_unique<RevertTransformer>(decoding_context);
    // Must be set before the commit and suggestion transformers below, which take a raw pointer to
    // it.
    editing.segmentation = CreateSegmentationTransformer(*utils);
    editing.commit = std::make_unique<CommitTransformer>(utils.get(), decoding_context, decoder,
                                                         editing.segmentation.get());
    editing.suggestion = std::make_unique<SuggestionTransformer>(
        utils.get(), decoder, editing.segmentation.get(), decoding_context,
        params.transliteration_keys());
    editing.voice = std::make_unique<VoiceTransformer>(utils.get(), decoding_context);
    editing.recapitalization = std::make_unique<SelectionRecapitalizationTransformer>(utils.get());
    // No argument here calls get() on a pointer that another argument moves, so the unspecified
    // evaluation order does no harm. A new raw pointer has to be taken above this call.
    wrapper = std::make_unique<AndroidDecoderWrapper>(
        std::move(fake), std::move(decoding), nullptr, std::move(utils), std::move(owned_store),
        std::move(editing));
    runtime.set_track_input_context(true);
    runtime.set_auto_capitalization(true);
    runtime.set_capitalization_mode(SENTENCES);
    // The context and history limits lie far above the few characters each test stores, so no
    // expected context is shortened by them.
    runtime.set_max_context_length(1000);
    runtime.set_pruned_context_length(500);
    runtime.set_max_history_depth(100);
    runtime.set_pruned_history_depth(50);
    wrapper->SetRuntimeParams(runtime);
    KeyboardLayout layout;
    // The keys carry only a code, without position or size: 26 letters, space, comma and period.
    for (char c : std::string("abcdefghijklmnopqrstuvwxyz ,.")) layout.add_key()->set_code(c);
    wrapper->SetKeyboardLayout(layout);
  }

  // Stores `notation` as the current context; returns its version.
  int32_t Store(const char* notation) {
    // Metadata() runs before the caller assigns the result, so this request still carries the
    // previous version. Assign the returned version to `version`, or later requests will name an
    // outdated context.
    return store->StoreInputContext(ContextFromNotation(notation), Metadata());
  }
  // Reads through the wrapper, as a client would, and returns a copy, since the response it comes
  // from is a temporary.
  InputContext Stored() {
    return wrapper->GetInputContext(GetInputContextRequest()).input_context();
  }
  DecoderRequestMetadata Metadata() {
    // The order is raised before use: the first request gets 1 and each later one a higher number,
    // so no request looks older than one already handled.
    DecoderRequestMetadata metadata;
    metadata.set_request_order(++order);
    metadata.set_decoder_context_version(version);
    return metadata;
  }
  KeyPressResponse Press(int32_t key_code) {
    KeyPressRequest request;
    *request.mutable_touch_data() = EditingTapData(key_code);
    *request.mutable_metadata() = Metadata();
    KeyPressResponse response = wrapper->OnKeyPress(request);
    // A refused or dropped press reports no positive version. Keeping the last good one then lets
    // the next press still name the stored context.
    if (response.client_diff().input_context_version() > 0) {
      version = response.client_diff().input_context_version();
    }
    return response;
  }

  // Kept after construction so that a test can change one parameter and pass the whole set again.
  KeyboardRuntimeParams runtime;
  // These three point into objects that `wrapper` owns and must not be used once it is gone.
  DecodingContext* decoding_context;
  testing::FakeAndroidDecoder* decoder;
  InputContextStore* store;
  std::unique_ptr<AndroidDecoderWrapper> wrapper;
  int64_t order = 0;
  int32_t version = 0;
};

// `shown` plays the client's text field: after the first snapshot it changes only through the
// diffs. Comparing it with the stored context after every key pins a wrong diff to the key that
// caused it.
TEST(WrapperEditingTest, TypesAWordKeyByKey) {
  EditingWrapper t;
  t.version = t.Store("([|]{S t6})");
  ClientText shown = VisibleClientText(t.Stored());
  for (char c : std::string("hello ")) {
    SCOPED_TRACE(std::string("after ") + c);
    const KeyPressResponse response = t.Press(c);
    ASSERT_EQ(response.input_context_error(), 0);
    std::string error;
    // Stops at the first diff that does not apply, since the comparisons after it would mean
    // nothing.
    ASSERT_TRUE(ApplyClientDiff(response.client_diff(), &shown, &error)) << error;
    EXPECT_EQ(shown, VisibleClientText(t.Stored()));
  }
  // The sixth key, the space, commits "hello" under id 1, gets a span of its own and leaves an
  // empty span that holds the cursor.
  EXPECT_INPUT_CONTEXT(t.Stored(),
                       "[hello]{S t1 c1 T5} [ ]{s t1 T1} ([|]{t4}) ; commit=1");
  EXPECT_EQ(shown.before, "hello ");
}

// The request is put together by hand because Press() sends a single touch point.
TEST(WrapperEditingTest, KeyPressWithTwoPointsChangesNothing) {
  EditingWrapper t;
  // Takes version 1, the number the last check of this test counts on from.
  t.version = t.Store("([ab|]{t1 T2})");
  KeyPressRequest request;
  *request.mutable_touch_data() = EditingTapData('c');
  *request.mutable_touch_data()->add_touch_points() = EditingTapData('d').touch_points(0);
  *request.mutable_metadata() = t.Metadata();
  platform::LogCapture log;
  const KeyPressResponse response = t.wrapper->OnKeyPress(request);
  // Zero bytes means that no field is set at all: no diff, no error and no metadata, unlike the
  // answer to a stale request, which carries a diff.
  EXPECT_EQ(response.ByteSizeLong(), 0u);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("2 touch points"), std::string::npos);
  EXPECT_INPUT_CONTEXT(t.Stored(), "([ab|]{t1 T2})");
  // The store saw nothing: the next change is version 2.
  EXPECT_EQ(t.Press('c').client_diff().input_context_version(), 2);
}

// One backspace undoes two things: the space after the corrected word goes, and the word swaps
// places with its original. "helo" becomes the composing text and "hello" its original span, so
// the correction is not lost.
TEST(WrapperEditingTest, BackspaceRevertsAnAutocorrection) {
  EditingWrapper t;
  InputContext context =
      ContextFromNotation("[hello]{t5 o c1} [ ]{s t1 T1} ([|]{t4}) ; rev=0 commit=1 shift=0");
  // The original text and the saved shift state are filled in by hand on top of the notation.
  TextSpan* original = context.mutable_spans(0)->mutable_original_span();
  original->set_text("helo");
  original->set_type(TYPED_WORD);
  // The context itself starts with shift=0 while the saved state is SHIFTED. The revert brings the
  // saved state back, hence shift=1 below, and clears is_set so that it applies once.
  context.mutable_revertible_shift_mode()->set_is_set(true);
  context.mutable_revertible_shift_mode()->set_shift_state(SHIFTED);
  t.version = t.store->StoreInputContext(context, t.Metadata());
  // 8 is the character code of backspace.
  const KeyPressResponse response = t.Press(8);
  EXPECT_INPUT_CONTEXT(t.Stored(), "([helo|]{t8 o}) ; commit=2 shift=1");
  EXPECT_EQ(t.Stored().spans(0).original_span().text(), "hello");
  // The revert counts as a commit: the context's id goes from 1 to 2, and the replaced word is
  // recorded under the new id.
  EXPECT_EQ(t.Stored().spans(0).original_span().commit_id(), 2);
  EXPECT_FALSE(t.Stored().revertible_shift_mode().is_set());
  EXPECT_FALSE(response.metadata().needs_more_context());
}

TEST(WrapperEditingTest, BackspaceAsksForMoreContext) {
  EditingWrapper t;
  t.runtime.set_min_cursor_position_for_context(5);
  // Passes the constructor's values again together with the new one.
  t.wrapper->SetRuntimeParams(t.runtime);
  t.version = t.Store("[ab]{p c1 t1} ([cd|]{t1 T2}) ; commit=1");
  // After the deletion "abc" stands before the cursor, 3 characters against the minimum of 5. In
  // the second half it is "abcdefc", 7 characters, and the flag stays off.
  const KeyPressResponse response = t.Press(8);
  EXPECT_INPUT_CONTEXT(t.Stored(), "[ab]{p c1 t1} ([c|]{q t1 T1}) ; commit=1 hide");
  EXPECT_TRUE(response.metadata().needs_more_context());
  // Far enough from the pruned text, no more is needed.
  t.version = t.Store("[abcdef]{p c1 t1} ([cd|]{t1 T2}) ; commit=1");
  EXPECT_FALSE(t.Press(8).metadata().needs_more_context());
}

TEST(WrapperEditingTest, ScrubDeleteAcrossSpans) {
  EditingWrapper t;
  t.version = t.Store("[a]{c1} [ ]{s} [abcde]{c2} ([xy|]{t1 T2}) ; commit=2");
  ScrubDeleteRequest request;
  // The text covers all of the composing "xy" and the last two letters of "abcde", so the deletion
  // has to cross a span border and reopen a committed word as "abc".
  request.set_deleted_text("dexy");
  *request.mutable_metadata() = t.Metadata();
  const ScrubDeleteResponse response = t.wrapper->OnScrubDelete(request);
  EXPECT_EQ(response.input_context_error(), 0);
  EXPECT_GT(response.client_diff().input_context_version(), 0);
  // The committed word keeps its former state; the removed span is history.
  EXPECT_INPUT_CONTEXT(t.Stored(), "[a]{c1} [ ]{s} ([abc|]{o t7 h2}) ; commit=4");
  EXPECT_EQ(t.Stored().spans(2).original_span().text(), "abcde");
}

// Each block begins with a new Store() and takes its version, so the versions in the responses
// need not be carried from block to block.
TEST(WrapperEditingTest, SuggestionPresses) {
  EditingWrapper t;
  {
    SCOPED_TRACE("a forget press with learning off only forgets the revertible span");
    t.version = t.Store("[hello]{t5 o c1} ([wor|]{t1 T3 C2}) ; rev=0 commit=1");
    SuggestionPressRequest request;
    request.set_action(SuggestionPressRequest::FORGET);
    request.set_candidate_text("world");
    *request.mutable_metadata() = t.Metadata();
    const SuggestionPressResponse response = t.wrapper->OnSuggestionPress(request);
    EXPECT_GT(response.client_diff().input_context_version(), 0);
    // This fixture gives the wrapper no user history learner, unlike the factory.
    EXPECT_FALSE(response.metadata().has_forgotten_span());
    EXPECT_INPUT_CONTEXT(t.Stored(), "[hello]{t5 o c1} ([wor|]{t1 T3 C2}) ; commit=1");
  }
  {
    SCOPED_TRACE("a press without an action is logged and changes nothing else");
    t.version = t.Store("([wor|]{t1 T3 C2}) ; rev=0");
    SuggestionPressRequest request;
    *request.mutable_metadata() = t.Metadata();
    platform::LogCapture log;
    const SuggestionPressResponse response = t.wrapper->OnSuggestionPress(request);
    // The context is stored again even without an action, and rev=0 is gone from it: dropping the
    // revertible span does not depend on the action.
    EXPECT_GT(response.client_diff().input_context_version(), 0);
    EXPECT_EQ(log.entries().size(), 1u);
    EXPECT_INPUT_CONTEXT(t.Stored(), "([wor|]{t1 T3 C2})");
  }
  {
    SCOPED_TRACE("a picked word goes through the decoder's write");
    t.version = t.Store("([wor|]{t1 T3 C2})");
    InputContext stored = t.Stored();
    SuggestionPressRequest request;
    request.set_action(SuggestionPressRequest::SELECT);
    request.set_candidate_text("world");
    request.set_candidate_type(CANDIDATE_TYPE_UNSPECIFIED);
    request.set_decoder_id(1);
    *request.mutable_metadata() = t.Metadata();
    t.wrapper->OnSuggestionPress(request);
    // The text and decoder id come straight from the request. The request names no span type, so
    // that value is worked out on the way to the decoder.
    const std::vector<testing::AppliedCandidate> applied = t.decoder->applied();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].text, "world");
    EXPECT_EQ(applied[0].span_type, SUGGESTION_OVER_TOUCHES);
    EXPECT_EQ(applied[0].decoder_id, 1);
  }
}

TEST(WrapperEditingTest, DictationAndRecapitalization) {
  EditingWrapper t;
  // An empty context at a sentence start; with auto capitalization on, the dictated "hello there"
  // is stored as "Hello there".
  t.version = t.Store("([|]{S t6})");
  ::corvalink::transcription::StreamingInputContext streaming;
  streaming.add_span()->set_text("hello there");
  VoiceTranscriptionRequest voice;
  // The transcription field carries a serialized message, not plain text.
  voice.mutable_transcription_data()->set_transcription(streaming.SerializeAsString());
  *voice.mutable_metadata() = t.Metadata();
  const VoiceTranscriptionResponse response = t.wrapper->OnVoiceTranscription(voice);
  EXPECT_GT(response.client_diff().input_context_version(), 0);
  // Press() does this by itself; after any other operation the test must take over the version.
  t.version = response.client_diff().input_context_version();
  EXPECT_INPUT_CONTEXT(t.Stored(), "([Hello there]{S t14} [|]{t6})");

  // Malformed bytes change nothing but the common tail.
  voice.mutable_transcription_data()->set_transcription("\xff\xff");
  *voice.mutable_metadata() = t.Metadata();
  platform::LogCapture log;
  // Both 0xff bytes have the varint continuation bit set, so the first field tag never ends and
  // parsing fails.
  t.wrapper->OnVoiceTranscription(voice);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("Invalid Streaming Context"), std::string::npos);
  EXPECT_INPUT_CONTEXT(t.Stored(), "([Hello there]{S t14} [|]{t6})");

  // The angle brackets mark the selection; they are not part of the texts reported below.
  t.version = t.Store("[one]{c1} [ ]{s} ([<word>]{c2}) ; commit=2");
  RecapitalizeSelectionRequest recapitalize;
  *recapitalize.mutable_metadata() = t.Metadata();
  const RecapitalizeSelectionResponse first = t.wrapper->RecapitalizeSelection(recapitalize);
  EXPECT_EQ(first.old_selected_text(), "word");
  EXPECT_EQ(first.new_selected_text(), "Word");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
