// Decode and the other decoding operations of the wrapper, over the real
// streaming decoder with one scripted English language; contexts are put in
// the store directly and requests go through the wrapper.

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-store.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Reads the diff sent to the client in its own order, so tests comparing with ElementsAre check
// the ranking as well as the texts.
std::vector<std::string> CandidateTexts(const SuggestionDiff& diff) {
  std::vector<std::string> texts;
  for (const DecodedCandidate& candidate : diff.candidates()) texts.push_back(candidate.text());
  return texts;
}

// Reads a span of the stored context instead, so a test can check that the store and the client's
// diff agree.
std::vector<std::string> SpanCandidateTexts(const TextSpan& span) {
  std::vector<std::string> texts;
  for (const DecodedCandidate& candidate : span.candidates()) texts.push_back(candidate.text());
  return texts;
}

// Builds a real wrapper whose decoder comes from a scripted fake factory. The factory is declared
// first and so destroyed last, after the wrapper and the decoders inside it. Tests place a context
// with Decode, then look at the response, at the stored context and at what the fake decoder was
// asked.
class DecodeWrapperFixture {
 private:
  // Outlives the decoders it made.
  testing::FakeDecoderFactory factory_;

 public:
  // Builds the parts from the inside out, since later ones take raw pointers to earlier ones, then
  // moves them into the wrapper. Moving a unique_ptr leaves the object where it is, so those raw
  // pointers stay valid.
  explicit DecodeWrapperFixture(std::vector<std::string> hypotheses = {}) {
    testing::FakeDecoderScript script;
    float score = 0;
    // Scores fall by one per text, so the order of the list is the ranking: {"hello", "help"} get
    // 0 and -1.
    for (const std::string& text : hypotheses) {
      script.hypotheses.push_back(testing::FakeHypothesis(text, score, -1));
      score -= 1;
    }
    // The script is set under "en", the same locale as the main model's descriptor further down.
    factory_.SetScript("en", script);
    auto decoding_context = std::make_unique<DecodingContext>();
    KeyboardLanguageParams en = TestLanguageParams("en");
    // The prefix search test types this blocked word and expects an empty list.
    en.add_blocked_words("darn");
    auto delegator = std::make_unique<LanguageUtilsDelegator>();
    delegator->ResetDelegates(std::make_unique<LanguageUtils>(en, decoding_context.get()));
    auto streaming = std::make_unique<StreamingDecoder>(
        android::AndroidDecoderParams(), delegator.get(), false, decoding_context.get(), nullptr,
        factory_.AsFunction());
    auto store = std::make_unique<InputContextStore>(decoding_context.get());
    // Taken before the store moves into the wrapper; Decode needs it to put contexts in the store
    // without a request.
    store_ = store.get();
    // The transformers a decode uses, as the factory builds them.
    EditingTransformers editing;
    // Comes before the commit and suggestion transformers because both take a pointer to it.
    editing.segmentation = CreateSegmentationTransformer(*delegator);
    editing.commit = std::make_unique<CommitTransformer>(
        delegator.get(), decoding_context.get(), streaming.get(), editing.segmentation.get());
    // The marks in the last argument are the ones the punctuation test expects as suggestions, in
    // the same order.
    editing.suggestion = std::make_unique<SuggestionTransformer>(
        delegator.get(), streaming.get(), editing.segmentation.get(), decoding_context.get(),
        ",.?");
    wrapper = std::make_unique<AndroidDecoderWrapper>(
        std::move(streaming), std::move(decoding_context), nullptr, std::move(delegator),
        std::move(store), std::move(editing));
    // These values are the baseline for the tests. One that needs another setting edits this
    // public member and calls SetRuntime, which passes the whole set again.
    runtime.set_track_input_context(true);
    runtime.set_enable_autocorrection(true);
    runtime.set_enable_next_word_prediction(true);
    runtime.set_input_context_history_size(2);
    runtime.set_max_context_length(100);
    runtime.set_pruned_context_length(50);
    runtime.set_max_history_depth(10);
    runtime.set_pruned_history_depth(5);
    wrapper->SetRuntimeParams(runtime);
    LanguageModelDescriptor main;
    main.set_type(MAIN);
    main.set_file_path("/models/en");
    main.set_locale("en");
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed load
    // is recorded and the test goes on.
    EXPECT_TRUE(wrapper->AddLexiconAndLm(main, 0));
    KeyboardLayout layout;
    layout.set_keyboard_width(1000);
    layout.set_keyboard_height(400);
    wrapper->SetKeyboardLayout(layout);
  }

  void SetRuntime() { wrapper->SetRuntimeParams(runtime); }

  // Stores the context and answers a request that has seen it.
  KeyboardDecoderResponse Decode(const std::string& notation,
                                 KeyboardDecoderRequest request = KeyboardDecoderRequest(),
                                 const std::function<void(InputContext*)>& edit = nullptr) {
    // Context and request take consecutive orders from one counter, so the request is newer than
    // what it refers to. On a new fixture the context gets order 1 and version 1, the request gets
    // order 2, and the decoded context is stored as version 2, the number many tests expect.
    DecoderRequestMetadata stored;
    stored.set_request_order(++order_);
    InputContext context = ContextFromNotation(notation);
    // Runs before the context is stored, for states a test would rather set in code than in the
    // notation.
    if (edit) edit(&context);
    const int32_t version = store_->StoreInputContext(context, stored);
    // A default for requests that leave the number out; a test that sets 3 keeps its 3.
    if (!request.has_num_candidates()) request.set_num_candidates(5);
    request.mutable_metadata()->set_request_order(++order_);
    request.mutable_metadata()->set_decoder_context_version(version);
    return wrapper->Decode(request);
  }

  // Goes through the wrapper's own request rather than store_, and returns a copy that outlives
  // the temporary response.
  InputContext Stored() {
    return wrapper->GetInputContext(GetInputContextRequest()).input_context();
  }
  // Returns a copy: decodes made later do not appear in a record already taken. With no live
  // decoder at() throws.
  testing::FakeDecoderRecord Record() { return factory_.live().at(0)->record(); }
  void SetHypotheses(const std::vector<std::string>& texts) {
    std::vector<FstDecoderHypothesis> hypotheses;
    float score = 0;
    for (const std::string& text : texts) {
      hypotheses.push_back(testing::FakeHypothesis(text, score, -1));
      score -= 1;
    }
    factory_.live().at(0)->SetHypotheses(hypotheses);
  }
  // For requests a test sends to the wrapper itself. Sharing the counter with Decode keeps them
  // newer than the earlier ones.
  int64_t next_order() { return ++order_; }

  KeyboardRuntimeParams runtime;
  std::unique_ptr<AndroidDecoderWrapper> wrapper;

 private:
  // Not owned: the wrapper holds the store, so this is valid while the wrapper lives.
  InputContextStore* store_ = nullptr;
  int64_t order_ = 0;
};

// Lays the points out in a row at x = 10, 20, 30 and so on. Three points ending in UP get the
// actions DOWN, MOVE, UP. The first point is tested first, so a single point is DOWN whatever
// last_action says.
TouchData DecodeGestureTouches(int points, int last_action) {
  TouchData touch_data;
  touch_data.set_is_gesture(true);
  for (int i = 0; i < points; ++i) {
    TouchPoint* point = touch_data.add_touch_points();
    point->set_x(10.0f * (i + 1));
    point->set_y(20);
    point->set_action(i == 0 ? DOWN : (i == points - 1 ? static_cast<TouchAction>(last_action) : MOVE));
  }
  return touch_data;
}

// Takes each way AcceptContext can refuse a request and checks its answer. The single decode made
// at the start must still be the only one at the end, which shows that no refused request reached
// the decoder.
TEST(WrapperDecodeTest, StaleUntrackedAndInvalidRequestsChangeNothing) {
  DecodeWrapperFixture f;
  f.Decode("([hel|]{t1})");
  ASSERT_EQ(f.Record().decodes.size(), 1u);

  struct Case {
    const char* name;
    bool has_touch_data;
    int last_action;
    const char* operation;
  };
  // The operation named in the log follows from the touch data: none, a last point still moving,
  // or a last point lifted. The first row's last_action is not read.
  const std::vector<Case> cases = {{"no gesture", false, 0, "FetchSuggestions"},
                                   {"gesture in progress", true, MOVE, "DecodeGesture"},
                                   {"gesture ended", true, UP, "DecodeGestureEnd"}};
  for (const Case& c : cases) {
    KeyboardDecoderRequest request;
    if (c.has_touch_data) *request.mutable_touch_data() = DecodeGestureTouches(3, c.last_action);
    request.mutable_metadata()->set_request_order(0);  // below the last accepted
    // A new capture for each case, so that a line logged for an earlier case cannot satisfy this
    // one.
    platform::LogCapture log;
    // Sent to the wrapper directly, because the fixture's Decode would replace the old order with
    // a new one.
    const KeyboardDecoderResponse response = f.wrapper->Decode(request);
    EXPECT_EQ(response.client_diff().input_context_version(), 0) << c.name;
    // Decode creates the metadata after AcceptContext has agreed, so a refused request leaves it
    // unset.
    EXPECT_FALSE(response.has_metadata()) << c.name;
    bool logged = false;
    for (const platform::LogEntry& entry : log.entries()) {
      if (entry.text.find(std::string("Ignoring stale client request for ") + c.operation) !=
          std::string::npos) {
        logged = true;
      }
    }
    EXPECT_TRUE(logged) << c.name;
  }

  f.runtime.set_track_input_context(false);
  f.SetRuntime();
  KeyboardDecoderResponse version_zero;
  version_zero.mutable_client_diff()->set_input_context_version(0);
  // Comparing the serialized responses shows that version 0 is the whole answer, with no other
  // field set.
  EXPECT_EQ(f.Decode("([hel|]{t1})").SerializeAsString(), version_zero.SerializeAsString());

  f.runtime.set_track_input_context(true);
  f.SetRuntime();
  platform::LogCapture log;
  // A context without spans is refused in another way: the answer carries an error code and no
  // client diff, since version_zero stays false on this path.
  const KeyboardDecoderResponse no_spans = f.Decode("; comp=0-0");
  EXPECT_EQ(no_spans.input_context_error(), 1);
  EXPECT_FALSE(no_spans.has_client_diff());
  EXPECT_FALSE(log.entries().empty());
  EXPECT_EQ(f.Stored().spans_size(), 0);  // what was stored, untouched
  EXPECT_EQ(f.Record().decodes.size(), 1u);
}

// With nothing typed the decoder gets an empty input, and the left context is what the predictions
// depend on.
TEST(WrapperDecodeTest, LeftContextsOfPredictions) {
  struct Case {
    const char* notation;
    const char* left_context;
  };
  // The spaces between words appear once each. A sentence start on the empty composing span itself
  // adds a closing <S>, and after ". " the words of the finished sentence are gone, leaving <S>
  // alone.
  const std::vector<Case> cases = {
      {"[Hello]{S} [ ]{s} [world] ([|])", "<S> Hello world"},
      {"[Hello]{S} [ ]{s} [world] ([|]{S})", "<S> Hello world <S>"},
      {"[Hello]{S} [ ]{s} [. ]{s} ([|])", "<S>"},
  };
  for (const Case& c : cases) {
    // A new fixture per case, so that decodes[0] belongs to this case and the resulting version is
    // 2.
    DecodeWrapperFixture f;
    const KeyboardDecoderResponse response = f.Decode(c.notation);
    const testing::FakeDecoderRecord record = f.Record();
    // Checks for at least one decode rather than exactly one: these fixtures script no results,
    // and with few predictions a lower-cased context can be tried as well.
    ASSERT_FALSE(record.decodes.empty()) << c.notation;
    EXPECT_EQ(record.decodes[0].input, "") << c.notation;
    EXPECT_EQ(record.decodes[0].context, c.left_context) << c.notation;
    EXPECT_EQ(response.client_diff().input_context_version(), 2) << c.notation;
  }
  // Few predictions: the lower-cased left context is tried too, once.
  DecodeWrapperFixture f;
  f.Decode("[Hello]{S} [ ]{s} [World] ([|])");
  const testing::FakeDecoderRecord record = f.Record();
  // Exactly two here: the context as written, then its lower-cased form, in which the <S> marker
  // keeps its capital.
  ASSERT_EQ(record.decodes.size(), 2u);
  EXPECT_EQ(record.decodes[1].context, "<S> hello world");
}

// The same scripted results are asked for twice, first after a word and then at a sentence start,
// where the shift state capitalizes them.
TEST(WrapperDecodeTest, PredictionsAfterAWordAndAtASentenceStart) {
  DecodeWrapperFixture f({"is", "was", "\xF0\x9F\x98\x80"});
  KeyboardDecoderResponse response = f.Decode("[It]{S} [ ]{s} ([|]{t4})");
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()), ElementsAre("is", "was"));
  EXPECT_EQ(response.client_diff().suggestion_diff().suggestion_type(), NEXT_WORD_PREDICTIONS);
  InputContext stored = f.Stored();
  EXPECT_EQ(stored.suggestion_type(), NEXT_WORD_PREDICTIONS);
  ASSERT_EQ(stored.spans_size(), 3) << FormatInputContextNotation(stored);
  EXPECT_EQ(stored.spans(2).predicted_candidates_size(), 2);

  // The third scripted text is an emoji. It was held back above and appears once this is on, in
  // last place by its score of -2.
  f.runtime.mutable_experiment_values()->set_allow_emoji_predictions(true);
  f.SetRuntime();
  KeyboardDecoderRequest shifted;
  shifted.mutable_metadata()->set_shift_state(SHIFTED);
  response = f.Decode("([|]{S t4})", shifted);
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()),
              ElementsAre("Is", "Was", "\xF0\x9F\x98\x80"));
  EXPECT_EQ(f.Stored().suggestion_type(), SENTENCE_START_PREDICTIONS);
}

// The same context gives word predictions when they are enabled. With them off the punctuation
// takes their place and the decoder is not asked at all.
TEST(WrapperDecodeTest, PunctuationIsSuggestedWithoutNextWordPrediction) {
  DecodeWrapperFixture f({"is"});
  f.runtime.set_enable_next_word_prediction(false);
  f.SetRuntime();
  const KeyboardDecoderResponse response = f.Decode("[It]{S} [ ]{s} ([|]{t4})");
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()), ElementsAre(",", ".", "?"));
  for (const DecodedCandidate& candidate : response.client_diff().suggestion_diff().candidates()) {
    EXPECT_EQ(candidate.type(), CANDIDATE_PUNCTUATION);
  }
  EXPECT_THAT(f.Record().decodes, IsEmpty());
}

// Neither word leads to a recorded decode, although "eg" is scripted. The lower-case word gets no
// suggestions, while the capital one keeps its verbatim candidate in the store.
TEST(WrapperDecodeTest, DottedWords) {
  DecodeWrapperFixture lower_case({"eg"});
  KeyboardDecoderResponse response = lower_case.Decode("([e.g|]{t1})");
  EXPECT_THAT(lower_case.Record().decodes, IsEmpty());
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()), IsEmpty());

  DecodeWrapperFixture capital({"eg"});
  response = capital.Decode("([E.g|]{t1})");
  EXPECT_THAT(capital.Record().decodes, IsEmpty());
  // Both results re-case to the typed text and merge into the verbatim
  // candidate, which keeps the second one's scores.
  const InputContext stored = capital.Stored();
  ASSERT_EQ(stored.spans(0).candidates_size(), 1);
  EXPECT_EQ(stored.spans(0).candidates(0).text(), "E.g");
  EXPECT_FLOAT_EQ(stored.spans(0).candidates(0).lm_score(), -1.0f);
}

// The models are asked for "hel", yet the results come back in the typed case, after the typed
// text itself.
TEST(WrapperDecodeTest, TypedTextIsDecodedLowerCased) {
  DecodeWrapperFixture f({"hello", "help"});
  const KeyboardDecoderResponse response = f.Decode("[Hi]{S} [ ]{s} ([Hel|]{t1})");
  const testing::FakeDecoderRecord record = f.Record();
  ASSERT_EQ(record.decodes.size(), 1u);
  EXPECT_EQ(record.decodes[0].input, "hel");
  // The space span stays at the end: only a sentence start of the composing
  // span adds to what comes before it.
  EXPECT_EQ(record.decodes[0].context, "<S> Hi ");
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()),
              ElementsAre("Hel", "Hello", "Help"));
}

// The scripted "other" would show up if the decoder ran, so its absence proves that the span's own
// c1 and c2 were used.
TEST(WrapperDecodeTest, CandidatesAreReused) {
  DecodeWrapperFixture f({"other"});
  KeyboardDecoderRequest request;
  request.set_reuse_candidates(true);
  const KeyboardDecoderResponse response = f.Decode("([word|]{t1 C2})", request);
  EXPECT_THAT(f.Record().decodes, IsEmpty());
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()), ElementsAre("c1", "c2"));
  // Reusing candidates still stores a new context: version 1 was the fixture's, 2 is the answer's.
  EXPECT_EQ(response.client_diff().input_context_version(), 2);

  // Joined words of an older composing range are not shown again.
  DecodeWrapperFixture joined({"other"});
  joined.Decode("([word|]{t1 C1})", request, [](InputContext* context) {
    // The literal is split because "b" is a hex digit: written in one piece, the last escape would
    // run on into it. The bytes before it are U+200B, the mark between joined words.
    context->mutable_spans(0)->mutable_candidates(0)->set_text("a\xE2\x80\x8B" "b");
  });
  EXPECT_FALSE(joined.Record().decodes.empty());
}

TEST(WrapperDecodeTest, NextCodePointsAreSortedWithTheirLogProbabilities) {
  DecodeWrapperFixture f({"cat", "car", "cab", "ca"});
  KeyboardDecoderRequest request;
  request.set_predict_next_characters(true);
  const KeyboardDecoderResponse response = f.Decode("([ca|]{t1})", request);
  // Sorted by code point, not by likelihood. The script makes both orders agree: "ca" scores -3,
  // "cab" -2, "car" -1 and "cat" 0, so the probabilities must rise along the list.
  EXPECT_THAT(response.metadata().next_code_points(), ElementsAre(' ', 'b', 'r', 't'));
  ASSERT_EQ(response.metadata().next_code_log_probs_size(), 4);
  // The better the result, the likelier its next letter: the space (after
  // "ca") least, "t" (after "cat") most.
  for (int i = 0; i < 4; ++i) {
    // Four characters share the probability, so each has less than 1 and a logarithm below zero.
    EXPECT_LT(response.metadata().next_code_log_probs(i), 0);
    if (i > 0) {
      EXPECT_GT(response.metadata().next_code_log_probs(i),
                response.metadata().next_code_log_probs(i - 1));
    }
  }
}

// "twelve" scores better than "123" but does not begin with the typed "12", so it is dropped. None
// of the rest may be an autocorrection, although autocorrection is enabled.
TEST(WrapperDecodeTest, NumbersKeepOnlyResultsThatContinueThem) {
  DecodeWrapperFixture f({"12th", "twelve", "123"});
  // Keeps the typed "12" in the list as the first candidate.
  f.runtime.set_remove_verbatim_candidate(false);
  f.SetRuntime();
  const KeyboardDecoderResponse response = f.Decode("([12|]{t1 T2})");
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()),
              ElementsAre("12", "12th", "123"));
  for (const DecodedCandidate& candidate : response.client_diff().suggestion_diff().candidates()) {
    EXPECT_FALSE(candidate.is_autocorrection()) << candidate.text();
  }
}

TEST(WrapperDecodeTest, ShortcutsThroughDecode) {
  DecodeWrapperFixture f({"own"});
  ShortcutMap map;
  map.add_shortcuts("omw");
  map.add_expansions("on my way");
  map.add_shortcuts("omw");
  map.add_expansions("on my way!");  // a later equal shortcut wins
  // One flag for two pairs: LoadShortcutMap loads a pair beyond the end of the flags with false.
  map.add_flags(false);
  // Three shortcuts against two expansions: min(3, 2) = 2 pairs are loaded, and this one is left
  // out.
  map.add_shortcuts("unpaired");
  platform::LogCapture log;
  f.wrapper->LoadShortcutMap(map);
  ASSERT_EQ(log.entries().size(), 1u);  // the unpaired shortcut, without text
  EXPECT_THAT(log.entries()[0].text, ::testing::Not(HasSubstr("unpaired")));
  ShortcutMap emoji;
  emoji.add_shortcuts("own");
  emoji.add_expansions("\xF0\x9F\x91\x8D");
  f.wrapper->LoadEmojiShortcutMap(emoji);

  KeyboardDecoderRequest request;
  request.set_num_candidates(3);
  KeyboardDecoderResponse response = f.Decode("([omw|]{t1})", request);
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()),
              ElementsAre("omw", "on my way!", "own"));
  // The emoji takes the place before the typed text, and the decoder's equal "own" is not listed a
  // second time.
  response = f.Decode("([own|]{t1})", request);
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()),
              ElementsAre("\xF0\x9F\x91\x8D", "own"));
}

// Follows a gesture from a faulty first point, through its repair and decoding, to the span that
// stores it.
TEST(WrapperDecodeTest, AFinishedGestureGetsCandidatesAndANewVersion) {
  DecodeWrapperFixture f({"hello", "hell"});
  KeyboardDecoderRequest request;
  request.set_num_candidates(3);
  *request.mutable_touch_data() = DecodeGestureTouches(6, UP);
  // Overwrites the DOWN set by the helper, so the gesture starts wrongly. The log line and the
  // stored DOWN below show that it was put right.
  request.mutable_touch_data()->mutable_touch_points(0)->set_action(MOVE);
  platform::LogCapture log;
  const KeyboardDecoderResponse response = f.Decode("[Hi]{S} [ ]{s} ([|]{t4})", request);
  bool repaired = false;
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find("Gesture does not start with action down.") != std::string::npos) {
      repaired = true;
    }
  }
  EXPECT_TRUE(repaired);
  EXPECT_EQ(response.client_diff().input_context_version(), 2);
  // Nothing was typed, so no verbatim candidate comes before the results.
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()), ElementsAre("hello", "hell"));
  const InputContext stored = f.Stored();
  ASSERT_EQ(stored.spans_size(), 3) << FormatInputContextNotation(stored);
  const TextSpan& gesture = stored.spans(2);
  // The empty span at the cursor took the gesture.
  EXPECT_EQ(gesture.touch_data().touch_points_size(), 6);
  EXPECT_EQ(gesture.touch_data().touch_points(0).action(), DOWN);
  // The fake decoder records a gesture by its number of points: all six arrived.
  EXPECT_EQ(f.Record().decodes.at(0).input, "points:6");
}

// A table of `count` keys "w0000".."w9999" (zero padded), each with one entry,
// plus five keys for candidates of the composing word.
std::string WriteDecodePrefixTable(const std::string& dir, int count) {
  std::map<std::string, std::vector<int32_t>> keys;
  std::vector<std::string> entries;
  char name[16];
  for (int i = 0; i < count; ++i) {
    snprintf(name, sizeof(name), "w%04d", i);
    // The index is taken before the entry is appended, so it points at the entry added next:
    // "w0042" maps to 42, where "ew0042" is stored.
    keys[name] = {static_cast<int32_t>(entries.size())};
    entries.push_back(std::string("e") + name);
  }
  // The same texts as the candidates the notation makes for C5, so that looking up an alternative
  // finds something. With 10,000 numbered keys "c1" gets index 10,000.
  for (const char* alternative : {"c1", "c2", "c3", "c4", "c5"}) {
    keys[alternative] = {static_cast<int32_t>(entries.size())};
    entries.push_back(std::string("e") + alternative);
  }
  auto table = lm::PrefixSearchTable::Build(keys, entries);
  const std::string path = dir + "/prefix.bin";
  // The stream is closed when the function returns, so the file is complete before the caller
  // loads it.
  std::ofstream out(path, std::ios::binary);
  EXPECT_TRUE(table->Write(out));
  return path;
}

TEST(WrapperDecodeTest, PrefixSearchSuggestions) {
  // Declared before the fixture, so the directory is removed after the wrapper that loaded the
  // table is gone.
  platform::TempDir dir;
  DecodeWrapperFixture f;
  // Also sends Decode down the branch that stores a copy, because the prefix search reads the
  // decoded context after the store has taken it.
  f.runtime.set_enable_prefix_search_suggestions(true);
  f.SetRuntime();
  LanguageModelDescriptor descriptor;
  descriptor.set_type(PREFIX_SEARCH_TABLE);
  descriptor.set_locale("en");
  descriptor.set_file_path(WriteDecodePrefixTable(dir.path(), 10000));
  EXPECT_TRUE(f.wrapper->LoadLanguageModel(descriptor));
  KeyboardDecoderRequest request;
  // Keeps the candidates written in the notation, which the alternatives are looked up from.
  request.set_reuse_candidates(true);

  struct Case {
    const char* name;
    const char* notation;
    size_t matches;
    std::vector<std::string> last;  // the last matches, in order
  };
  // Zero padding makes the counts exact: "w00" covers w0000 to w0099, 100 keys, plus three
  // alternatives. In the third row "w000" covers ten keys and "c" the five alternatives, so ew0009
  // comes right before ec1. The last row is the word blocked in the fixture.
  const std::vector<Case> cases = {
      // "w00" matches 100 keys; then the first three candidates only.
      {"three alternatives", "([w00|]{t5 C5})", 103, {"ec1", "ec2", "ec3"}},
      // "w0" matches 1,000: no alternative is looked up past 500.
      {"the cap", "([w0|]{t5 C5})", 1000, {"ew0998", "ew0999"}},
      // A later word: each text alone is looked up too.
      {"words alone", "[w000]{c1} [ ]{s} ([c|]{t5 C1})", 10 + 5,
       {"ew0009", "ec1", "ec2", "ec3", "ec4", "ec5"}},
      {"a filtered text clears the list", "([darn|]{t5 C5})", 0, {}},
  };
  for (const Case& c : cases) {
    const KeyboardDecoderResponse response = f.Decode(c.notation, request);
    const std::vector<std::string> texts = CandidateTexts(response.client_diff().suggestion_diff());
    EXPECT_EQ(texts.size(), c.matches) << c.name;
    // Must stop the case here: with fewer texts, end() minus the expected size would point before
    // the beginning.
    ASSERT_GE(texts.size(), c.last.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(texts.end() - c.last.size(), texts.end()), c.last)
        << c.name;
  }

  // Checks the field itself, because CandidateTexts gives an empty list for an unset diff as well
  // as for an empty one.
  const KeyboardDecoderResponse empty = f.Decode("([|]{t4})", request);
  EXPECT_FALSE(empty.client_diff().has_suggestion_diff());
}

TEST(WrapperDecodeTest, OverrideDecodedCandidates) {
  DecodeWrapperFixture f;
  // The store is reached through a decode of the context first.
  f.Decode("[Hi]{S} [ ]{s} ([Teh|]{t1 C1})");

  OverrideDecodedCandidatesRequest request;
  request.mutable_metadata()->set_request_order(f.next_order());
  // The decode above stored its context as version 1 and its result as version 2; the override
  // builds on the result.
  request.mutable_metadata()->set_decoder_context_version(2);
  // Takes plain numbers and casts them, so a row can use values without a named constant.
  // Candidates are added in call order, which the answer keeps.
  auto add = [&request](const std::string& text, int type, int mask, int value_12) {
    DecodedCandidate* candidate = request.add_candidates();
    candidate->set_text(text);
    candidate->set_type(static_cast<CandidateType>(type));
    candidate->set_lm_mask(mask);
    candidate->set_value_12(static_cast<DecodedCandidate::Value12>(value_12));
  };
  add(",", CANDIDATE_PUNCTUATION, 0, 0);   // kept as it is
  add("typed", LITERAL, 0, 0);              // a literal needs no model
  add("other", 0, 0, 0);                    // no model: dropped
  // The mask is 32. The fixture loaded the main model, bit 1, so bit 5 counts as unloaded, and
  // without bit 1 in the mask nothing saves the candidate.
  add("gone", 0, 1 << 5, 0);                // only an unloaded model: dropped
  // The mask is 32 + 2 = 34: bit 5 is unloaded here too, but bit 1 keeps the candidate.
  add("main", 0, (1 << 5) | (1 << 1), 0);   // also the main model: kept
  // The 4 skips the model and blacklist checks, so an empty mask does no harm. The text is still
  // re-cased.
  add("client", 0, 0, 4);                   // the client's own: kept
  const OverrideDecodedCandidatesResponse response = f.wrapper->OverrideDecodedCandidates(request);
  EXPECT_EQ(response.client_diff().input_context_version(), 3);
  // The words take the capital of the typed "Teh". The comma is added before the re-casing step
  // and stays as it was.
  EXPECT_THAT(CandidateTexts(response.client_diff().suggestion_diff()),
              ElementsAre(",", "Typed", "Main", "Client"));
  // A copy, not a reference: Stored returns a temporary, and a reference to its span would dangle
  // after this line.
  const TextSpan span = f.Stored().spans(2);
  EXPECT_THAT(SpanCandidateTexts(span), ElementsAre(",", "Typed", "Main", "Client"));
  EXPECT_EQ(span.predicted_candidates_size(), 4);
}

// Decodes on several threads while the shortcut maps and the layout are
// replaced: every answer is one the maps could give (run under the thread
// sanitizer in its build).
TEST(WrapperDecodeTest, DecodesWhileMapsAndLayoutsAreReplaced) {
  DecodeWrapperFixture f({"own"});
  // Stores the "omw" context that the threads' requests continue from.
  f.Decode("([omw|]{t1})");
  // The fixture's own counter is not atomic, so the threads share this one and call the wrapper
  // directly. A request overtaken by a newer one is refused as stale and answers without
  // candidates, which passes the check below.
  std::atomic<int64_t> order{f.next_order()};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread loader([&] {
    for (int i = 0; !stop.load(); ++i) {
      ShortcutMap map;
      map.add_shortcuts("omw");
      // Alternates between two expansions, so that consecutive maps differ and an answer may hold
      // either one.
      map.add_expansions(i % 2 == 0 ? "on my way" : "omw!");
      f.wrapper->LoadShortcutMap(map);
      f.wrapper->LoadEmojiShortcutMap(map);
      KeyboardLayout layout;
      layout.set_keyboard_width(1000 + i % 7);
      layout.set_keyboard_height(400);
      f.wrapper->SetKeyboardLayout(layout);
    }
  });
  std::vector<std::thread> decoders;
  for (int t = 0; t < 3; ++t) {
    decoders.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        KeyboardDecoderRequest request;
        request.set_num_candidates(3);
        request.mutable_metadata()->set_request_order(++order);
        const KeyboardDecoderResponse response = f.wrapper->Decode(request);
        for (const DecodedCandidate& c : response.client_diff().suggestion_diff().candidates()) {
          // The possible texts are the typed word, the two expansions and the scripted result.
          // Anything else would mean a map was read while it was being replaced.
          if (c.text() != "omw" && c.text() != "on my way" && c.text() != "omw!" &&
              c.text() != "own") {
            ++bad;
          }
        }
      }
    });
  }
  // The decoders are joined before the loader is told to stop, so the maps and layouts keep
  // changing for as long as any decode runs.
  for (std::thread& t : decoders) t.join();
  stop = true;
  loader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
