// The input-context operations of the decoder wrapper, over a wrapper built
// by the factory with English rules and a scripted per-language decoder.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper-factory.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;

// Order and version are both explicit, so a test can send a request that is deliberately late,
// such as order 1 after a parse at order 5.
DecoderRequestMetadata WrapperMetadata(int64_t order, int32_t version) {
  DecoderRequestMetadata metadata;
  metadata.set_request_order(order);
  metadata.set_decoder_context_version(version);
  return metadata;
}

// A wrapper from the real factory with one language and very small context limits, so that a text
// of a few words is already too long. Nothing is stored until a test parses something.
struct TrackingWrapper {
  explicit TrackingWrapper(bool track = true) {
    KeyboardDecoderParams params;
    // The factory aborts on an empty language list, so this entry is required.
    KeyboardLanguageParams* en = params.add_language_params();
    *en = TestLanguageParams("en");
    en->set_standalone_characters(en->standalone_characters() + " ");
    wrapper = CreateAndroidDecoderWrapper(params, android::AndroidDecoderParams(),
                                          factory.AsFunction());
    KeyboardRuntimeParams runtime;
    runtime.set_track_input_context(track);
    runtime.set_auto_capitalization(true);
    runtime.set_capitalization_mode(static_cast<CapitalizationMode>(1));
    // Over 10 characters a context is pruned, down to 5: "Hello world" has 11 and keeps only
    // "world".
    runtime.set_max_context_length(10);
    runtime.set_pruned_context_length(5);
    runtime.set_max_history_depth(10);
    runtime.set_pruned_history_depth(5);
    runtime.set_input_context_history_size(2);
    wrapper->SetRuntimeParams(runtime);
  }
  // Each parse names version 0, whatever the store holds, and is still accepted, so the order is
  // what a caller has to get right. A second call on the same wrapper must not use a lower order
  // than the first.
  ParseInputContextResponse Parse(const std::string& before, const std::string& after,
                                  int64_t order = 1) {
    ParseInputContextRequest request;
    request.set_text_before_cursor(before);
    request.set_text_after_cursor(after);
    *request.mutable_metadata() = WrapperMetadata(order, 0);
    return wrapper->ParseInputContext(request);
  }
  // Returns a copy, since the response is a temporary.
  InputContext Stored() { return wrapper->GetInputContext(GetInputContextRequest()).input_context(); }

  // Declared before `wrapper` and so destroyed after it, which keeps the factory alive for the
  // function the wrapper received from it.
  testing::FakeDecoderFactory factory;
  std::unique_ptr<AndroidDecoderWrapper> wrapper;
};

TEST(WrapperInputContextTest, ParseStoresTheContext) {
  TrackingWrapper t;
  LanguageModelDescriptor main;
  main.set_type(MAIN);
  main.set_file_path("/models/en");
  main.set_locale("en");
  // Stops the test if the model does not load.
  ASSERT_TRUE(t.wrapper->AddLexiconAndLm(main, 0));

  // The cursor stands inside "world", so the composing word is reported in two parts, "wor" and
  // "ld", while "Hello" and the space are finished spans.
  const ParseInputContextResponse response = t.Parse("Hello wor", "ld");
  EXPECT_EQ(response.status(), ParseInputContextResponse::PARSED);
  EXPECT_EQ(response.composing_text_before_cursor(), "wor");
  EXPECT_EQ(response.composing_text_after_cursor(), "ld");
  EXPECT_EQ(response.shift_state(), UNSHIFTED);
  EXPECT_EQ(response.input_context_version(), 1);

  const GetInputContextResponse stored = t.wrapper->GetInputContext(GetInputContextRequest());
  // Parsed words carry the commit id -1, which sets them apart from words committed by an editing
  // operation, whose ids in these tests are positive.
  EXPECT_INPUT_CONTEXT(stored.input_context(), "[Hello]{S c-1} [ ]{s} ([wor|ld]{c-1})");
  EXPECT_THAT(stored.metadata().language_codes(), ElementsAre("en"));

  // A sentence start gets the shift state of capitalization mode 1.
  EXPECT_EQ(t.Parse("", "", 2).shift_state(), SHIFTED);
  // This repeats order 2 and is still accepted: an equal order is not stale, only a lower one is.
  // "Hello wor" took version 1 and the first empty parse version 2, so an unchanged text is stored
  // again under a new version.
  EXPECT_EQ(t.Parse("", "", 2).input_context_version(), 3);
}

// With tracking off the parse has a status of its own and leaves the version field out altogether,
// instead of setting it to 0 as the editing operations do.
TEST(WrapperInputContextTest, ParseWithTrackingOffStoresNothing) {
  TrackingWrapper t(/*track=*/false);
  const ParseInputContextResponse response = t.Parse("Hello", "");
  EXPECT_EQ(response.status(), ParseInputContextResponse::TRACKING_OFF);
  EXPECT_FALSE(response.has_input_context_version());
  EXPECT_EQ(t.Stored().spans_size(), 0);
}

TEST(WrapperInputContextTest, ParseUsesTheStoredContextWhenAsked) {
  TrackingWrapper t;
  t.Parse("Hello wor", "");
  // The client's earlier context would carry its commit ids over; the
  // stored one replaces it.
  ParseInputContextRequest request;
  // The same text as in the stored context, so the two candidates for the earlier context differ
  // only in their commit ids, 7 against -1, and the result shows which one was used.
  request.set_text_before_cursor("Hello wor");
  request.set_use_stored_input_context(true);
  *request.mutable_input_context() = ContextFromNotation("[Hello]{S c7} [ ]{s} ([wor|]) ; commit=7");
  *request.mutable_metadata() = WrapperMetadata(2, 1);
  t.wrapper->ParseInputContext(request);
  EXPECT_INPUT_CONTEXT(t.Stored(), "[Hello]{S c-1} [ ]{s} ([wor|]{c-1})");
}

// Sends batch deletes into three states: an empty store gives an error, a late order gives a diff
// with version 0, and a current request gives an empty response.
TEST(WrapperInputContextTest, BatchDeleteChecksTheStoredContext) {
  TrackingWrapper t;
  BatchDeleteRequest request;
  *request.mutable_metadata() = WrapperMetadata(1, 0);
  {
    platform::LogCapture log;
    const BatchDeleteResponse empty_store = t.wrapper->OnBatchDelete(request);
    // Error 1 goes together with the kNoSpans entry in the log: a context without spans does not
    // validate.
    EXPECT_EQ(empty_store.input_context_error(), 1);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].text.find("kNoSpans: "), std::string::npos);
  }
  // Makes 5 the last order handled, so the unchanged request with order 1 is now late.
  t.Parse("Hello", "", 5);
  const BatchDeleteResponse valid = t.wrapper->OnBatchDelete(request);
  // Order 1 after a parse at order 5: stale.
  EXPECT_TRUE(valid.has_client_diff());
  // An absent diff would read as version 0 too, which is why its presence is checked first.
  EXPECT_EQ(valid.client_diff().input_context_version(), 0);
  *request.mutable_metadata() = WrapperMetadata(6, 1);
  const BatchDeleteResponse accepted = t.wrapper->OnBatchDelete(request);
  EXPECT_EQ(accepted.ByteSizeLong(), 0u);
  // The parse at order 5 took version 1 and this one takes 2, so the accepted batch delete stored
  // nothing in between.
  EXPECT_EQ(t.Parse("Hello", "", 7).input_context_version(), 2);
}

// The bytes `operation` answers with `metadata` on a request filled by
// `fill`.
template <typename Request, typename Response>
std::function<std::string(AndroidDecoderWrapper*, const DecoderRequestMetadata&)> Sender(
    Response (AndroidDecoderWrapper::*operation)(const Request&),
    std::function<void(Request*)> fill = nullptr) {
  // Hides the request and response types, so that operations with different signatures fit in one
  // table. The captures are copies, because the returned function outlives this call. The metadata
  // is set after `fill`, so a filler cannot change it.
  return [operation, fill](AndroidDecoderWrapper* wrapper, const DecoderRequestMetadata& metadata) {
    Request request;
    // An operation that needs no more than metadata passes no filler; calling an empty
    // std::function would throw.
    if (fill) fill(&request);
    *request.mutable_metadata() = metadata;
    return (wrapper->*operation)(request).SerializeAsString();
  };
}

// The answers of a cycle that stops before any edit, in the form of
// `Response`: version 0 (a stale or untracked request) or the stored
// context's error code, and nothing else.
template <typename Response>
std::pair<std::string, std::string> RefusedAnswers() {
  Response stale, error;
  // mutable_client_diff() marks the diff as present, so these bytes differ from those of an empty
  // response even though the version is 0.
  stale.mutable_client_diff()->set_input_context_version(0);
  error.set_input_context_error(1);
  // The stale answer comes first and the error second; the checks in the table test rely on this
  // order.
  return {stale.SerializeAsString(), error.SerializeAsString()};
}

// Every editing operation answers a context the cycle refuses the same way,
// to the byte: no edit, no learning, no metadata.
TEST(WrapperInputContextTest, EditingOperationsAnswerARefusedContextAlike) {
  // This response holds the version directly and has no client diff, so RefusedAnswers cannot
  // build it.
  RecapitalizeSelectionResponse recapitalize_stale, recapitalize_error;
  recapitalize_stale.set_input_context_version(0);
  recapitalize_error.set_input_context_error(1);
  struct Case {
    const char* name;
    std::function<std::string(AndroidDecoderWrapper*, const DecoderRequestMetadata&)> send;
    std::pair<std::string, std::string> refused;
  };
  const Case cases[] = {
      {"key press",
       Sender<KeyPressRequest, KeyPressResponse>(&AndroidDecoderWrapper::OnKeyPress,
                                                 [](KeyPressRequest* request) {
                                                   // One touch point only, since a press with two is
                                                   // answered with an empty response and not with the
                                                   // refusal checked here.
                                                   TouchPoint* point =
                                                       request->mutable_touch_data()
                                                           ->add_touch_points();
                                                   point->set_action(DOWN);
                                                   point->set_key_code('a');
                                                 }),
       RefusedAnswers<KeyPressResponse>()},
      {"recapitalization",
       Sender<RecapitalizeSelectionRequest, RecapitalizeSelectionResponse>(
           &AndroidDecoderWrapper::RecapitalizeSelection),
       {recapitalize_stale.SerializeAsString(), recapitalize_error.SerializeAsString()}},
      {"scrub delete",
       Sender<ScrubDeleteRequest, ScrubDeleteResponse>(
           &AndroidDecoderWrapper::OnScrubDelete,
           [](ScrubDeleteRequest* request) { request->set_deleted_text("lo"); }),
       RefusedAnswers<ScrubDeleteResponse>()},
      {"batch delete",
       Sender<BatchDeleteRequest, BatchDeleteResponse>(&AndroidDecoderWrapper::OnBatchDelete),
       RefusedAnswers<BatchDeleteResponse>()},
      {"suggestion select",
       Sender<SuggestionPressRequest, SuggestionPressResponse>(
           &AndroidDecoderWrapper::OnSuggestionPress,
           [](SuggestionPressRequest* request) {
             // SELECT and FORGET go through the same operation but are listed separately, so that
             // both actions are held to the same refusal.
             request->set_action(SuggestionPressRequest::SELECT);
             request->set_candidate_text("hello");
           }),
       RefusedAnswers<SuggestionPressResponse>()},
      {"suggestion forget",
       Sender<SuggestionPressRequest, SuggestionPressResponse>(
           &AndroidDecoderWrapper::OnSuggestionPress,
           [](SuggestionPressRequest* request) {
             request->set_action(SuggestionPressRequest::FORGET);
             request->set_candidate_text("hello");
           }),
       RefusedAnswers<SuggestionPressResponse>()},
      {"voice",
       Sender<VoiceTranscriptionRequest, VoiceTranscriptionResponse>(
           &AndroidDecoderWrapper::OnVoiceTranscription,
           [](VoiceTranscriptionRequest* request) {
             // This is not a serialized streaming context, yet the expected answer is the common
             // refusal, and on the empty store a single log entry: the state of the context
             // decides before the content of the request.
             request->mutable_transcription_data()->set_transcription("hello");
           }),
       RefusedAnswers<VoiceTranscriptionResponse>()},
      {"abort composing",
       Sender<AbortComposingRequest, AbortComposingResponse>(
           &AndroidDecoderWrapper::AbortComposing),
       RefusedAnswers<AbortComposingResponse>()},
  };
  // Each block builds its own wrapper, because a leftover order of 5 or a stored context would
  // change the answer of the next block.
  for (const Case& c : cases) {
    {
      // Nothing stored yet: the empty store does not validate.
      TrackingWrapper t;
      // Starts after the wrapper is built, so only entries from the operation itself are counted.
      platform::LogCapture log;
      EXPECT_EQ(c.send(t.wrapper.get(), WrapperMetadata(1, 0)), c.refused.second) << c.name;
      EXPECT_EQ(log.entries().size(), 1u) << c.name;
      EXPECT_EQ(t.Stored().spans_size(), 0) << c.name;
    }
    {
      // Order 1 after a parse at order 5: stale, and the stored context stays.
      TrackingWrapper t;
      t.Parse("Hello", "", 5);
      const InputContext before = t.Stored();
      // Version 1 is the stored one, so the late order alone makes this request stale.
      EXPECT_EQ(c.send(t.wrapper.get(), WrapperMetadata(1, 1)), c.refused.first) << c.name;
      EXPECT_EQ(t.Stored().SerializeAsString(), before.SerializeAsString()) << c.name;
    }
    {
      TrackingWrapper t(/*track=*/false);
      // The store is empty here as well, but the answer is version 0 and not the error: tracking
      // is decided before the context is validated.
      EXPECT_EQ(c.send(t.wrapper.get(), WrapperMetadata(1, 0)), c.refused.first) << c.name;
    }
  }
}

// Masking keeps the shape and hides the content: "Hi" becomes "Aa", "42" becomes "00", and the
// space and "!" stay. Lengths, case and span borders can still be read.
TEST(WrapperInputContextTest, DebugContextIsMasked) {
  TrackingWrapper t;
  t.Parse("Hi 42!", "");
  const GetDebugInputContextResponse debug = t.wrapper->GetDebugInputContext();
  // Guards the access to entry 0 below, which holds the context just parsed.
  ASSERT_GE(debug.input_contexts_size(), 1);
  EXPECT_INPUT_CONTEXT(debug.input_contexts(0),
                       "[Aa]{S c-1} [ ]{s} [00]{k c-1} [!]{s} ([|]{t6})");
}

TEST(WrapperInputContextTest, PruneOnlyOverTheLimits) {
  TrackingWrapper t;
  PruneInputContextRequest request;
  *request.mutable_input_context() = ContextFromNotation("[Hi]{S} [ ]{s} ([yo|])");
  // "Hi yo" has 5 characters, within the limit of 10, so the response has no field set, not even
  // was_pruned.
  EXPECT_EQ(t.wrapper->PruneInputContext(request).ByteSizeLong(), 0u);
  *request.mutable_input_context() = ContextFromNotation("[Hello]{S c1} [ ]{s} ([world|]) ; commit=1");
  const PruneInputContextResponse pruned = t.wrapper->PruneInputContext(request);
  EXPECT_TRUE(pruned.was_pruned());
  // The first two spans are dropped whole, which leaves exactly the 5 characters of the pruned
  // length, and the commit id of the context survives.
  EXPECT_INPUT_CONTEXT(pruned.input_context(), "([world|]{p}) ; commit=1");
  // The store is not involved.
  EXPECT_EQ(t.Stored().spans_size(), 0);
}

TEST(WrapperInputContextTest, AbortComposingStoresTheReparsedContext) {
  TrackingWrapper t;
  // Order 3 is the mark for the two aborts below: 2 is too late, 4 is accepted.
  t.Parse("Hello wor", "", 3);
  AbortComposingRequest request;
  *request.mutable_metadata() = WrapperMetadata(2, 1);
  const AbortComposingResponse stale = t.wrapper->AbortComposing(request);
  EXPECT_EQ(stale.client_diff().input_context_version(), 0);
  EXPECT_INPUT_CONTEXT(t.Stored(), "[Hello]{S c-1} [ ]{s} ([wor|]{c-1})");

  *request.mutable_metadata() = WrapperMetadata(4, 1);
  const AbortComposingResponse aborted = t.wrapper->AbortComposing(request);
  // Follows directly on the version 1 of the parse, so the stale abort used up no version.
  EXPECT_EQ(aborted.client_diff().input_context_version(), 2);
  // Reparsed from empty texts cut at both ends.
  EXPECT_INPUT_CONTEXT(t.Stored(), "([|]{p k t6})");
}

// Exposes the store step of the cycle that the editing operations share.
class CycleWrapper : public AndroidDecoderWrapper {
 public:
  // Leaves out the language utilities and transformers, which neither accepting nor storing a
  // context requires. The using-declarations below make the two inherited members callable from a
  // test.
  CycleWrapper()
      : AndroidDecoderWrapper(std::make_unique<testing::FakeAndroidDecoder>("bikey"),
                              std::make_unique<DecodingContext>(), nullptr) {}
  using AndroidDecoderWrapper::AcceptContext;
  using AndroidDecoderWrapper::StoreContextChange;
};

TEST(WrapperInputContextTest, StoreContextChangeCollectsCommittedSpansWhenAsked) {
  // Each round has a wrapper of its own, so the version starts at 1 again and only the collect
  // flag differs.
  for (bool collect : {false, true}) {
    CycleWrapper wrapper;
    KeyboardRuntimeParams runtime;
    runtime.set_track_input_context(true);
    runtime.set_collect_committed_spans(collect);
    runtime.set_max_context_length(100);
    runtime.set_max_history_depth(10);
    wrapper.SetRuntimeParams(runtime);
    DecoderResponseMetadata metadata;
    ClientDiff diff;
    // The old context stands at commit id 0 and the new one at 1, so "Hi" counts as committed by
    // this change.
    wrapper.StoreContextChange(DecoderOperation::kDecodeTouch,
                               std::make_shared<const InputContext>(
                                   ContextFromNotation("([Hi|]) ; commit=0")),
                               ContextFromNotation("[Hi]{c1} [ ]{s} ([|]) ; commit=1"),
                               WrapperMetadata(1, 0), false, &metadata, &diff);
    EXPECT_EQ(diff.input_context_version(), 1);
    // The space after "Hi" has no commit id and is not reported, which leaves one span. With the
    // flag off the list stays empty although the context is stored all the same.
    EXPECT_EQ(metadata.committed_spans_size(), collect ? 1 : 0);

    std::shared_ptr<const InputContext> stored;
    bool version_zero = false;
    int32_t error = 0;
    // Order 2 and version 1 match what was stored above, so the call returns true and hands out
    // the context.
    EXPECT_TRUE(wrapper.AcceptContext(DecoderOperation::kDecodeTouch, WrapperMetadata(2, 1),
                                      &stored, &version_zero, &error));
    EXPECT_INPUT_CONTEXT(*stored, "[Hi]{c1} [ ]{s} ([|]) ; commit=1");
  }
}

// A span is reported when its commit id is newer than the commit id of the old context, which is 2
// in each case. Spans, their originals and their history go to three separate lists, so each row
// gives three counts.
TEST(CollectCommittedSpansTest, NewCommitsOriginalsAndHistory) {
  struct Case {
    const char* old_context;
    const char* new_context;
    int committed;
    int originals;
    int history;
  } cases[] = {
      {"([a|]{c2}) ; commit=2", "([a|]{c2}) ; commit=2", 0, 0, 0},
      {"[a]{c2} ([b|]) ; commit=2", "[a]{c2} [b]{c3} ([|]) ; commit=3", 1, 0, 0},
      {"([a|]) ; commit=2", "[a]{c3} [b]{c4} ([|]) ; commit=4", 2, 0, 0},
      {"([a|]) ; commit=2", "([ab|]{t8 o}) ; commit=3", 0, 1, 0},
      {"([a|]) ; commit=2", "([ab|]{h2}) ; commit=3", 0, 0, 2},
  };
  for (const Case& c : cases) {
    InputContext updated = ContextFromNotation(c.new_context);
    // The last span is the one that carries the original or the history in the rows that have
    // them.
    TextSpan& span = *updated.mutable_spans(updated.spans_size() - 1);
    // Id 3 lies above the old context's 2, which makes the original count as new.
    if (span.has_original_span()) span.mutable_original_span()->set_commit_id(3);
    if (span.has_history()) {
      span.mutable_history()->set_commit_id(3);
      // Three levels of history now carry id 3, but the innermost is marked as a separator, so the
      // last row expects 2.
      span.mutable_history()->mutable_history()->set_commit_id(3);
      // Separators in the chain are never reported.
      span.mutable_history()->mutable_history()->mutable_history()->set_commit_id(3);
      span.mutable_history()->mutable_history()->mutable_history()->set_is_separator(true);
    }
    DecoderResponseMetadata metadata;
    // In the second row "a" with id 2 was already committed before and only "b" with id 3 is
    // reported; in the third, ids 3 and 4 are both new.
    CollectCommittedSpans(ContextFromNotation(c.old_context), updated, &metadata);
    EXPECT_EQ(metadata.committed_spans_size(), c.committed) << c.new_context;
    EXPECT_EQ(metadata.committed_original_spans_size(), c.originals) << c.new_context;
    EXPECT_EQ(metadata.committed_history_spans_size(), c.history) << c.new_context;
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
