#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/streaming-harness.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeDecoderScript;
using testing::FakeHypothesis;
using testing::StreamingHarness;

constexpr char kZw[] = "\xE2\x80\x8B";

// Gives every touch point of the context its own position, numbered through
// the spans, so that a changed point is seen.
InputContext StreamingContext(const std::string& notation) {
  InputContext context = ContextFromNotation(notation);
  float position = 0;
  for (TextSpan& span : *context.mutable_spans()) {
    for (TouchPoint& point : *span.mutable_touch_data()->mutable_touch_points()) {
      point.set_x(position++);
    }
  }
  return context;
}

std::vector<std::string> StreamingTexts(const std::vector<DecoderResult>& results) {
  std::vector<std::string> texts;
  for (const DecoderResult& result : results) texts.push_back(result.text);
  return texts;
}

// Two close hypotheses keep any lead unsafe, so the range is not committed.
FakeDecoderScript CloseHypotheses() {
  FakeDecoderScript script;
  script.hypotheses = {FakeHypothesis("he w", 0, -1, {{"he", 0, 2}, {"w", 3, 4}}),
                       FakeHypothesis("he", 0, -1.5f, {{"he", 0, 2}}),
                       FakeHypothesis("hew", 0, -2, {{"hew", 0, 4}})};
  return script;
}

class StreamingStateTest : public ::testing::Test {
 protected:
  // Decodes each context in turn; the last one's results.
  std::vector<DecoderResult> Type(StreamingDecoder* decoder, std::vector<InputContext>* steps) {
    std::vector<DecoderResult> results;
    for (InputContext& step : *steps) {
      results.clear();
      decoder->DecodeTouchInput(&step, &results, nullptr);
    }
    return results;
  }

  StreamingHarness harness_;
};

TEST_F(StreamingStateTest, TypingTapByTapExtendsTheTouchData) {
  auto decoder = harness_.Make({{"en", CloseHypotheses()}});
  int points = 0;
  for (const char* step : {"([h]{T1 t1})", "([he]{T2 t1})", "([hew]{T3 t1})"}) {
    SCOPED_TRACE(step);
    InputContext context = StreamingContext(step);
    std::vector<DecoderResult> results;
    EXPECT_TRUE(decoder->DecodeTouchInput(&context, &results, nullptr));
    ++points;
    EXPECT_EQ(decoder->streaming_start_index(), 0);
    EXPECT_EQ(decoder->streaming_touch_data().touch_points_size(), points);
    EXPECT_EQ(harness_.language(1)->record().decodes.back().input,
              "points:" + std::to_string(points));
  }
}

// A word, a space and the next word stay one range: the touch data holds
// all their points and each word its frames.
TEST_F(StreamingStateTest, ASpaceAndTheNextWordKeepOneRange) {
  auto decoder = harness_.Make({{"en", CloseHypotheses()}});
  std::vector<InputContext> steps = {StreamingContext("([he]{T2 t1})"),
                                     StreamingContext("[he]{T2 t1} [ ]{s T1 t6} ([w]{T1 t1})")};
  const std::vector<DecoderResult> results = Type(decoder.get(), &steps);
  EXPECT_EQ(decoder->streaming_start_index(), 0);
  EXPECT_EQ(decoder->streaming_touch_data().touch_points_size(), 4);
  EXPECT_THAT(decoder->span_to_frame_indices(),
              ElementsAre(std::make_pair(0, 2), StreamingDecoder::kNoFrames, std::make_pair(3, 4)));
  EXPECT_FALSE(results.empty());
}

// What starts a new range at the last composing span.
TEST_F(StreamingStateTest, ResetCauses) {
  struct Case {
    const char* name;
    std::function<void(FakeDecoderScript*)> script;
    const char* next;
    std::function<void(StreamingDecoder*, InputContext*)> before;
    int32_t expected_start;
  };
  const char* const next_word = "[he]{T2 t1} [ ]{s T1 t6} ([w]{T1 t1})";
  const Case cases[] = {
      {"nothing changed: kept", nullptr, next_word, nullptr, 0},
      {"a separator other than a space", nullptr, "[he]{T2 t1} [,]{s T1 t6} ([w]{T1 t1})",
       nullptr, 2},
      {"a span that is not word-like", nullptr, "[he]{T2 t1} [ ]{s T1 t6} ([w_]{T1 t1})",
       nullptr, 2},
      {"an earlier point changed", nullptr, next_word,
       [](StreamingDecoder*, InputContext* next) {
         next->mutable_spans(0)->mutable_touch_data()->mutable_touch_points(0)->set_x(99);
       },
       2},
      {"a language reports fewer frames", nullptr, next_word,
       [](StreamingDecoder* decoder, InputContext*) {
         std::vector<DecoderResult> ignored;
         TouchData one;
         one.add_touch_points();
         decoder->DecodeWithFirstDecoder(one, "", &ignored);
       },
       2},
      {"no streaming window",
       [](FakeDecoderScript* script) { script->model_params.set_streaming_window(0); }, next_word,
       nullptr, 2},
      {"a safe lead commits the word",
       [](FakeDecoderScript* script) {
         script->hypotheses = {FakeHypothesis("he", 0, -1, {{"he", 0, 2}})};
       },
       next_word, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingHarness harness;
    FakeDecoderScript script = CloseHypotheses();
    if (c.script) c.script(&script);
    auto decoder = harness.Make({{"en", script}});
    std::vector<InputContext> steps = {StreamingContext("([he]{T2 t1})"),
                                       StreamingContext(c.next)};
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&steps[0], &results, nullptr);
    if (c.before) c.before(decoder.get(), &steps[1]);
    decoder->DecodeTouchInput(&steps[1], &results, nullptr);
    EXPECT_EQ(decoder->streaming_start_index(), c.expected_start);
    EXPECT_EQ(decoder->streaming_touch_data().touch_points_size(),
              c.expected_start == 0 ? 4 : 1);
  }
}

// An earlier word of the range keeps its frames only where a decode ended
// with exactly its points; otherwise the range starts afresh at the last word.
TEST_F(StreamingStateTest, AnEarlierWordNeedsADecodeEndingAtItsLastPoint) {
  struct Case {
    const char* name;
    std::vector<const char*> decoded;
    int32_t expected_start;
  };
  const Case cases[] = {
      {"decoded at its end", {"([he]{T2 t1})"}, 0},
      {"decoded before and after its end", {"([h]{T1 t1})", "([he]{T2 t1})", "([hew]{T3 t1})"}, 0},
      {"decoded only before its end", {"([h]{T1 t1})"}, 1},
      {"decoded only after its end", {"([hew]{T3 t1})"}, 1},
      {"decoded before and after, not at its end", {"([h]{T1 t1})", "([hew]{T3 t1})"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingHarness harness;
    auto decoder = harness.Make({{"en", CloseHypotheses()}});
    std::vector<InputContext> steps;
    for (const char* step : c.decoded) steps.push_back(StreamingContext(step));
    steps.push_back(StreamingContext("[he]{T2 t1} ([w]{T1 t1})"));
    Type(decoder.get(), &steps);
    EXPECT_EQ(decoder->streaming_start_index(), c.expected_start);
    EXPECT_EQ(decoder->streaming_touch_data().touch_points_size(),
              c.expected_start == 0 ? 3 : 1);
    // Found before the range is decoded: one decode per step, the last one
    // of the range it kept.
    const auto& decodes = harness.language(1)->record().decodes;
    ASSERT_EQ(decodes.size(), steps.size());
    EXPECT_EQ(decodes.back().input, c.expected_start == 0 ? "points:3" : "points:1");
  }
}

// The trailing move of a gesture still being drawn waits for the next
// point; a gesture's points are compared one by one.
TEST_F(StreamingStateTest, AGesturesFinalMoveIsLeftOut) {
  auto decoder = harness_.Make({{"en", CloseHypotheses()}});
  const auto gesture = [](int points) {
    InputContext context = ContextFromNotation("([]{t2})");
    TouchData* touch_data = context.mutable_spans(0)->mutable_touch_data();
    touch_data->set_is_gesture(true);
    for (int i = 0; i < points; ++i) {
      TouchPoint* point = touch_data->add_touch_points();
      point->set_action(i == 0 ? DOWN : MOVE);
      point->set_x(static_cast<float>(i));
    }
    return context;
  };
  InputContext first = gesture(3);
  InputContext second = gesture(5);
  std::vector<DecoderResult> results;
  decoder->DecodeTouchInput(&first, &results, nullptr);
  EXPECT_EQ(decoder->streaming_touch_data().touch_points_size(), 3);
  decoder->DecodeTouchInput(&second, &results, nullptr);
  EXPECT_EQ(decoder->streaming_touch_data().touch_points_size(), 4);
  EXPECT_EQ(decoder->streaming_start_index(), 0);
}

// An autocorrected span without points of its own streams on with those of
// the span it replaced.
TEST_F(StreamingStateTest, AnAutocorrectionUsesTheTypedPoints) {
  auto decoder = harness_.Make({{"en", CloseHypotheses()}});
  InputContext typed = StreamingContext("([helo]{T4 t1})");
  std::vector<DecoderResult> results;
  ASSERT_TRUE(decoder->DecodeTouchInput(&typed, &results, nullptr));
  InputContext corrected = ContextFromNotation("([hello]{t5})");
  *corrected.mutable_spans(0)->mutable_original_span() = typed.spans(0);
  results.clear();
  EXPECT_TRUE(decoder->DecodeTouchInput(&corrected, &results, nullptr));
  EXPECT_EQ(decoder->streaming_touch_data().touch_points_size(), 4);
  EXPECT_EQ(harness_.language(1)->record().decodes.size(), 2u);
}

TEST_F(StreamingStateTest, ASelectionDecodesNothing) {
  auto decoder = harness_.Make({{"en", CloseHypotheses()}});
  InputContext context = StreamingContext("([a<b]{T2 t1} [c>d]{T2 t1})");
  const InputContext before = context;
  std::vector<DecoderResult> results(1);
  results[0].text = "kept";
  std::vector<KeyPredictionEntry> keys = {{"k", 1}};
  EXPECT_FALSE(decoder->DecodeTouchInput(&context, &results, &keys));
  EXPECT_THAT(StreamingTexts(results), ElementsAre("kept"));
  EXPECT_THAT(keys, ElementsAre(KeyPredictionEntry("k", 1)));
  EXPECT_EQ(context.SerializeAsString(), before.SerializeAsString());
  EXPECT_THAT(harness_.language(1)->record().decodes, IsEmpty());
}

// ---- Streaming results ----

TEST_F(StreamingStateTest, AHypothesisOutsideTheFramesIsNotOffered) {
  FakeDecoderScript script;
  script.hypotheses = {FakeHypothesis("far", 0, -1, {{"far", 10, 12}}),
                       FakeHypothesis("near", 0, -2, {{"near", 0, 1}})};
  auto decoder = harness_.Make({{"en", script}});
  InputContext context = StreamingContext("([nea]{T3 t1})");
  std::vector<DecoderResult> results;
  EXPECT_TRUE(decoder->DecodeTouchInput(&context, &results, nullptr));
  EXPECT_THAT(StreamingTexts(results), ElementsAre("near"));
}

// One span takes every word of a hypothesis: the first if it overlaps the
// span's frames at all, each later one only if it lies inside them.
TEST_F(StreamingStateTest, OneSpanTakesAnOverlappingFirstWordAndLaterWordsInside) {
  struct Case {
    const char* name;
    std::vector<testing::FakeSegment> words;
    std::vector<std::string> offered;
  };
  // The span's frames are 0 .. 3 (its three points).
  const std::vector<Case> cases = {
      {"inside", {{"near", 0, 1}}, {"near"}},
      {"whole", {{"near", 0, 3}}, {"near"}},
      {"first overlapping past the end", {{"over", 2, 5}}, {"over"}},
      {"first overlapping at its last frame", {{"over", 3, 8}}, {"over"}},
      {"first before the frames", {{"far", -4, -1}}, {}},
      {"first after the frames", {{"far", 4, 6}}, {}},
      {"two inside", {{"a", 0, 1}, {"b", 2, 3}}, {"a b"}},
      {"first overlapping, second inside", {{"x", 3, 8}, {"y", 1, 2}}, {"x y"}},
      {"second overlapping past the end", {{"a", 0, 1}, {"bc", 2, 6}}, {}},
      {"second outside", {{"a", 0, 1}, {"b", 5, 6}}, {}},
      {"third overlapping", {{"a", 0, 1}, {"b", 1, 2}, {"c", 3, 4}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingHarness harness;
    std::string text;
    for (const testing::FakeSegment& word : c.words) {
      text += (text.empty() ? "" : " ") + word.word;
    }
    FakeDecoderScript script;
    script.hypotheses = {FakeHypothesis(text, 0, -1, c.words)};
    auto decoder = harness.Make({{"en", script}});
    InputContext context = StreamingContext("([nea]{T3 t1})");
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&context, &results, nullptr);
    EXPECT_EQ(StreamingTexts(results), c.offered);
  }
}

// Several spans: the candidates are the span texts from the composing start
// joined by U+200B, each text once. A rewrite of an earlier span that the
// rules allow moves the composing start back and uncommits that span.
TEST_F(StreamingStateTest, SeveralSpansJoinTheirTexts) {
  for (bool rewrite : {true, false}) {
    SCOPED_TRACE(rewrite);
    StreamingHarness harness;
    FakeDecoderScript script;
    script.known_words = {"hi", "he"};
    script.model_params.set_typed_mismatch_cost(0);
    script.model_params.set_single_codepoint_mismatch_cost(0);
    // Two close candidates for the first word leave it uncommitted.
    script.hypotheses = {FakeHypothesis("he", 0, -1, {{"he", 0, 2}}),
                         FakeHypothesis("hi", 0, -1.5f, {{"hi", 0, 2}})};
    auto decoder = harness.Make({{"en", script}});
    std::vector<InputContext> steps = {
        StreamingContext("([he]{T2 t1})"),
        StreamingContext("[he]{T2 t1 c1} [ ]{s T1 t6} ([w]{T1 t1})")};
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&steps[0], &results, nullptr);
    // "hi-w" spells the spans as "hi w" does.
    harness.language(1)->SetHypotheses(
        {FakeHypothesis("hi w", 0, rewrite ? -1 : -2, {{"hi", 0, 2}, {"w", 3, 4}}),
         FakeHypothesis("hi-w", 0, -2.5f, {{"hi", 0, 2}, {"w", 3, 4}}),
         FakeHypothesis("he w", 0, rewrite ? -4 : -1.2f, {{"he", 0, 2}, {"w", 3, 4}}),
         FakeHypothesis("he we", 0, -3.5f, {{"he", 0, 2}, {"we", 3, 4}})});
    results.clear();
    decoder->DecodeTouchInput(&steps[1], &results, nullptr);
    const InputContext& context = steps[1];
    const std::string hi_w = std::string("hi") + kZw + " " + kZw + "w";
    if (rewrite) {
      EXPECT_THAT(StreamingTexts(results),
                  ElementsAre(hi_w, std::string("he") + kZw + " " + kZw + "we",
                              std::string("he") + kZw + " " + kZw + "w"));
      EXPECT_EQ(context.start_of_composing_span_index(), 0);
      EXPECT_EQ(context.spans(0).commit_id(), 0);
    } else {
      // "hi w" no longer leads "he w" by the rewrite margin: only the last
      // span is offered, then the rewrites' last spans fill up.
      EXPECT_THAT(StreamingTexts(results), ElementsAre("w", "we"));
      EXPECT_EQ(context.start_of_composing_span_index(), 2);
      EXPECT_EQ(context.spans(0).commit_id(), 1);
    }
  }
}

// A range of several words in which no candidate may be offered (the only
// one rewrites the earlier word into a word nobody knows) starts afresh at
// the last word, and that word is decoded on its own before the call
// returns: the tap does not leave the strip empty.
TEST_F(StreamingStateTest, ARangeThatOffersNothingDecodesItsLastWordAlone) {
  auto decoder = harness_.Make({{"en", CloseHypotheses()}});
  std::vector<InputContext> steps = {StreamingContext("([he]{T2 t1})"),
                                     StreamingContext("[he]{T2 t1} [ ]{s T1 t6} ([w]{T1 t1})")};
  std::vector<DecoderResult> results;
  decoder->DecodeTouchInput(&steps[0], &results, nullptr);
  ASSERT_EQ(decoder->streaming_start_index(), 0);
  // Over the whole range the segment lies in the first word's frames; over
  // the last word alone, in that word's.
  harness_.language(1)->SetHypotheses({FakeHypothesis("w", 0, -1, {{"w", 0, 1}})});
  results.clear();
  EXPECT_TRUE(decoder->DecodeTouchInput(&steps[1], &results, nullptr));
  EXPECT_THAT(StreamingTexts(results), ElementsAre("w"));
  EXPECT_EQ(decoder->streaming_start_index(), 2);
  EXPECT_EQ(steps[1].start_of_composing_span_index(), 2);
  std::vector<std::string> inputs;
  for (const auto& decode : harness_.language(1)->record().decodes) inputs.push_back(decode.input);
  EXPECT_THAT(inputs, ElementsAre("points:2", "points:4", "points:1"));
}

// Two languages: the rewrite margin is the rewriting candidate's
// language's, and a candidate that keeps the earlier span with a better LM
// score stops the rewrite only when both come from one language.
TEST_F(StreamingStateTest, RewritesWithTwoLanguages) {
  struct Case {
    const char* name;
    int rewrite_id;  // the language of "hi w", which rewrites "he"
    float rewrite_score, rewrite_lm;
    int keep_id;  // the language of "he w"
    float keep_score, keep_lm;
    bool rewrite;
  };
  const Case cases[] = {
      {"another language's better LM score", 1, 0, -3, 2, -6, -1, true},
      {"the same language's better LM score", 1, 0, -3, 1, -6, -1, false},
      {"the same language's worse LM score", 1, -2, -1, 1, -5, -2, true},
      // de's rewrite margin is 10: a lead of 4 is not enough there.
      {"the rewriting language's margin", 2, 0, -3, 1, -6, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingHarness harness;
    FakeDecoderScript en;
    en.known_words = {"hi", "he"};
    en.model_params.set_typed_mismatch_cost(0);
    en.model_params.set_single_codepoint_mismatch_cost(0);
    // Two close candidates for the first word leave it uncommitted.
    en.hypotheses = {FakeHypothesis("he", 0, -1, {{"he", 0, 2}}),
                     FakeHypothesis("hi", 0, -1.5f, {{"hi", 0, 2}})};
    FakeDecoderScript de = en;
    de.hypotheses.clear();
    de.model_params.set_rewrite_margin(10);
    auto decoder = harness.Make({{"en", en}, {"de", de}});
    std::vector<InputContext> steps = {
        StreamingContext("([he]{T2 t1})"),
        StreamingContext("[he]{T2 t1 c1} [ ]{s T1 t6} ([w]{T1 t1})")};
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&steps[0], &results, nullptr);
    ASSERT_EQ(decoder->primary_decoder_id(), 0);  // no offsets or penalties
    std::vector<FstDecoderHypothesis> scripts[2];
    scripts[c.rewrite_id - 1].push_back(FakeHypothesis(
        "hi w", c.rewrite_score, c.rewrite_lm, {{"hi", 0, 2}, {"w", 3, 4}}));
    scripts[c.keep_id - 1].push_back(FakeHypothesis(
        "he w", c.keep_score, c.keep_lm, {{"he", 0, 2}, {"w", 3, 4}}));
    harness.language(1)->SetHypotheses(scripts[0]);
    harness.language(2)->SetHypotheses(scripts[1]);
    results.clear();
    decoder->DecodeTouchInput(&steps[1], &results, nullptr);
    ASSERT_FALSE(results.empty());
    if (c.rewrite) {
      EXPECT_EQ(results[0].text, std::string("hi") + kZw + " " + kZw + "w");
      EXPECT_EQ(steps[1].start_of_composing_span_index(), 0);
    } else {
      EXPECT_EQ(results[0].text, "w");
      EXPECT_EQ(steps[1].start_of_composing_span_index(), 2);
    }
  }
}

// A word the space autocorrected is judged by what was typed: a noun the
// correction gave its capital may still be rewritten when the next tap shows
// the space was meant as a letter; a word typed with a capital may not.
TEST_F(StreamingStateTest, AnAutocorrectedWordIsRewrittenByWhatWasTyped) {
  struct Case {
    const char* typed;
    bool rewrite;
  };
  for (const Case& c : {Case{"hund", true}, Case{"Hund", false}}) {
    SCOPED_TRACE(c.typed);
    StreamingHarness harness;
    FakeDecoderScript script;
    script.known_words = {"Hund", "Hunde"};
    script.model_params.set_typed_mismatch_cost(0);
    script.model_params.set_single_codepoint_mismatch_cost(0);
    // Two close candidates for the word leave it uncommitted.
    script.hypotheses = {FakeHypothesis("Hund", 0, -1, {{"Hund", 0, 4}}),
                         FakeHypothesis("Hunf", 0, -1.5f, {{"Hunf", 0, 4}})};
    auto decoder = harness.Make({{"de", script}});
    InputContext typed = StreamingContext(std::string("([") + c.typed + "]{T4 t1})");
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&typed, &results, nullptr);
    // The space committed the autocorrection; one more tap follows.
    InputContext next = StreamingContext("[Hund]{t5 c1} [ ]{s T1 t6} ([e]{T1 t1})");
    *next.mutable_spans(0)->mutable_original_span() = typed.spans(0);
    harness.language(1)->SetHypotheses(
        {FakeHypothesis("Hunde", 0, -1, {{"Hunde", 0, 6}}),
         FakeHypothesis("Hund e", 0, -5, {{"Hund", 0, 4}, {"e", 5, 6}})});
    results.clear();
    decoder->DecodeTouchInput(&next, &results, nullptr);
    ASSERT_FALSE(results.empty());
    if (c.rewrite) {
      // The space between keeps its place: no word took it.
      EXPECT_EQ(results[0].text, std::string("Hunde") + kZw + " ");
      EXPECT_EQ(next.start_of_composing_span_index(), 0);
    } else {
      EXPECT_EQ(results[0].text, "e");
      EXPECT_EQ(next.start_of_composing_span_index(), 2);
    }
  }
}

// What a candidate costs against the typed text.
TEST_F(StreamingStateTest, TypedTextCosts) {
  struct Case {
    const char* typed;
    const char* candidate;
    float adjustment;
  };
  const Case cases[] = {
      {"a", "a", 0},         {"a", "A", 0},          {"a", "\xC3\xA1", 0},  // á
      {"a", "an", -9},       {"dont", "don't", 0},   {"email", "e-mail", 0},
      {"word", "ward", -3},  {"word", "words", -3},  {"word", "wor", -3},
      // Folding (accents, case) and an apostrophe or hyphen of the candidate
      // are not mismatches, on either side.
      {"he", "he", 0},       {"he", "H\xC3\xA9", 0},  {"he", "h'e-", 0},
      {"h\xC3\xA9", "he", 0},
      // A letter too many or too few anywhere, a broken byte or a space is.
      {"he", "hex", -3},     {"he", "xhe", -3},      {"he", "h", -3},
      {"he", "h\xC3", -3},  {"he", "h e", -3},      {"''", "x", -3},
      // One typed character asks for that one character, folded.
      {"h", "h", 0},         {"h", "H", 0},          {"h", "\xC4\xA5", 0},  // ĥ
      {"h", "h'", -9},       {"h", "he", -9},        {"h", "x", -9},
      // A candidate that broke off is charged whatever follows the break.
      {"h", "xh", -9},       {"he", "x", -3},        {"he", "xh'e", -3},
      {"h", "x\xC3\xA9", -9}, {"h", "\xC4\xA5\xFF", -9}, {"he", "h\xC3\xA9\xFF", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " -> " + c.candidate);
    StreamingHarness harness;
    FakeDecoderScript script;
    script.model_params.set_hyphen_penalty(0);
    script.model_params.set_uppercase_candidate_penalty(0);
    script.hypotheses = {FakeHypothesis(c.candidate, 0, -1, {{c.candidate, 0, 1}})};
    auto decoder = harness.Make({{"en", script}});
    InputContext context = StreamingContext(std::string("([") + c.typed + "]{T1 t1})");
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&context, &results, nullptr);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FLOAT_EQ(results[0].score, c.adjustment);
    EXPECT_FLOAT_EQ(results[0].aux_score, c.adjustment);
  }
}

// The charges against the typed text reorder the candidates by their new
// totals; equal totals keep the order they came in.
TEST_F(StreamingStateTest, ChargedCandidatesAreRankedAgainTiesInTheirOrder) {
  StreamingHarness harness;
  FakeDecoderScript script;
  script.model_params.set_hyphen_penalty(0);
  script.model_params.set_pruning_margin(100);
  // Totals after the charges (a mismatch costs 3): -4, -4.5, -2, -2.5, -3.5, -4.
  for (const auto& [text, lm] : std::vector<std::pair<std::string, float>>{
           {"hex", -1}, {"hen", -1.5f}, {"he", -2}, {"h'e", -2.5f}, {"hem", -0.5f}, {"he-", -4}}) {
    script.hypotheses.push_back(FakeHypothesis(text, 0, lm, {{text, 0, 1}}));
  }
  auto decoder = harness.Make({{"en", script}});
  InputContext context = StreamingContext("([he]{T1 t1})");
  std::vector<DecoderResult> results;
  decoder->DecodeTouchInput(&context, &results, nullptr);
  std::vector<float> totals;
  for (const DecoderResult& result : results) totals.push_back(result.total_score());
  EXPECT_THAT(StreamingTexts(results), ElementsAre("he", "h'e", "hem", "hex", "he-", "hen"));
  EXPECT_THAT(totals, ElementsAre(-2, -2.5f, -3.5f, -4, -4, -4.5f));
}

// The charges a lone candidate takes against the typed text; the capitalised
// charge is off in every case.
struct Charges {
  float mismatch = 0;  // typed_mismatch_cost
  float single = 0;    // single_codepoint_mismatch_cost
  float upper = 0;     // uppercase_candidate_penalty
  float hyphen = 0;    // hyphen_penalty
};

// Decodes `typed`, tapped in `points` points (the span's frames 0 ..
// points), with one hypothesis of `words` and expects its score and aux
// score both moved by `adjustment`.
void ExpectWordsAdjustment(const std::string& typed, int points,
                           const std::vector<testing::FakeSegment>& words, float adjustment,
                           const Charges& charges) {
  std::string text;
  for (const testing::FakeSegment& word : words) text += (text.empty() ? "" : " ") + word.word;
  SCOPED_TRACE(typed + " -> " + text);
  StreamingHarness harness;
  FakeDecoderScript script;
  script.model_params.set_hyphen_penalty(charges.hyphen);
  script.model_params.set_uppercase_candidate_penalty(charges.upper);
  script.model_params.set_capitalized_candidate_penalty(0);
  script.model_params.set_typed_mismatch_cost(charges.mismatch);
  script.model_params.set_single_codepoint_mismatch_cost(charges.single);
  script.hypotheses = {FakeHypothesis(text, 0, -1, words)};
  auto decoder = harness.Make({{"en", script}});
  InputContext context =
      StreamingContext("([" + typed + "]{T" + std::to_string(points) + " t1})");
  std::vector<DecoderResult> results;
  decoder->DecodeTouchInput(&context, &results, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FLOAT_EQ(results[0].score, adjustment);
  EXPECT_FLOAT_EQ(results[0].aux_score, adjustment);
}

// Decodes `typed` with `candidate` as the only hypothesis and expects its
// score and aux score both moved by `adjustment`.
void ExpectAdjustment(const std::string& typed, const std::string& candidate, float adjustment,
                      const Charges& charges) {
  ExpectWordsAdjustment(typed, 1, {{candidate, 0, 1}}, adjustment, charges);
}

// The charges for a candidate in upper case and for one with a hyphen (the
// typed-text costs off).
TEST_F(StreamingStateTest, UpperCaseAndHyphenCharges) {
  constexpr float kUpper = 2, kHyphen = 0.25f;
  struct Case {
    std::string typed;
    std::string candidate;
    float adjustment;
  };
  const Case cases[] = {
      {"usa", "usa", 0},
      {"usa", "USA", -kUpper},
      {"usa", "Usa", 0},
      {"usa", "uSA", 0},
      {"x1", "X1", -kUpper},  // a capital and no small letter
      {"x", "X", -kUpper},
      {"12", "12", 0},  // no letter at all
      {"xray", "x-ray", -kHyphen},
      {"xray", "X-RAY", -kUpper - kHyphen},
      {"xray", "xray-", -kHyphen},
      // Beyond ASCII the caser decides.
      {"ecole", "\xC3\x89" "COLE", -kUpper},  // ÉCOLE
      {"ecole", "\xC3\x89" "cole", 0},        // École
      {"ecoles", "\xC3\x89" "COLE-S", -kUpper - kHyphen},
      {"e", "\xC3\x89", -kUpper},                 // no ASCII letter
      {"ee", "\xC3\xA9" "\xC3\xA9", 0},
      {"usa", std::string("USA") + kZw, -kUpper},
      {"usa", std::string("usa") + kZw, 0},
      {"e", std::string("\xC3\x89") + kZw, -kUpper},
      {"ee", std::string("\xC3\xA9") + kZw + "e", 0},
  };
  Charges charges;
  charges.upper = kUpper;
  charges.hyphen = kHyphen;
  for (const Case& c : cases) ExpectAdjustment(c.typed, c.candidate, c.adjustment, charges);
}

// The spelling charges and the shape charges (upper case, hyphen) of one
// candidate together: the letters that settle the spelling, and those after
// it, count for the shape alike, whether they are ASCII or not.
TEST_F(StreamingStateTest, SpellingAndShapeChargesTogether) {
  constexpr float kMismatch = 3, kSingle = 9, kUpper = 2, kHyphen = 0.25f;
  struct Case {
    std::string typed;
    std::string candidate;
    float adjustment;
  };
  const Case cases[] = {
      // Settled at the first letter; the shape is all after it.
      {"ab", "XY-Z", -kMismatch - kUpper - kHyphen},
      {"ab", "xY-Z", -kMismatch - kHyphen},
      {"ab", "x\xC3\xA9Z", -kMismatch},  // xéZ: the caser says not upper case
      {"ab", "X\xC3\x89Z", -kMismatch - kUpper},  // XÉZ
      // Spelled in full, then a letter too many.
      {"ab", "ABC", -kMismatch - kUpper},
      {"ab", "ab-C", -kMismatch - kHyphen},
      // Beyond ASCII before the spelling settles.
      {"ecole", "ECOL\xC3\x89", -kUpper},      // ECOLÉ
      {"ecole", "Ecol\xC3\xA9-", -kHyphen},     // Ecolé-
      {"ecole", "\xC3\x89" "COLE-X", -kMismatch - kUpper - kHyphen},
      // One typed letter: settled only past the candidate's second.
      {"h", "x-Y", -kSingle - kHyphen},
      {"h", "\xC3\x89-X", -kSingle - kUpper - kHyphen},
      {"h", "H", -kUpper},
      // A zero-width space ends the spelling and has no case.
      {"usa", std::string("US") + kZw + "A", -kMismatch - kUpper},
      {"usa", std::string("us") + kZw + "A", -kMismatch},
  };
  Charges charges;
  charges.mismatch = kMismatch;
  charges.single = kSingle;
  charges.upper = kUpper;
  charges.hyphen = kHyphen;
  for (const Case& c : cases) ExpectAdjustment(c.typed, c.candidate, c.adjustment, charges);
}

// A hypothesis is charged for the text it gives the typed word's span:
// capitalized as the typed word is, and every word of it, joined by spaces.
TEST_F(StreamingStateTest, ChargesReadTheTextTheSpanWouldShow) {
  constexpr float kMismatch = 3, kSingle = 9, kUpper = 2;
  struct Case {
    std::string typed;
    std::vector<testing::FakeSegment> words;
    float adjustment;
  };
  const Case cases[] = {
      {"hew", {{"hew", 0, 1}}, 0},
      // "I" for "i": the one typed letter, but in upper case.
      {"I", {{"i", 0, 1}}, -kUpper},
      {"He", {{"he", 0, 1}}, 0},
      {"He", {{"hex", 0, 1}}, -kMismatch},
      // "hew x": the typed letters, and then more.
      {"hew", {{"hew", 0, 2}, {"x", 2, 3}}, -kMismatch},
      {"Hew", {{"hew", 0, 2}, {"x", 2, 3}}, -kMismatch},
      // An empty first word leaves the next one to open the text: "I".
      {"I", {{"", 0, 1}, {"i", 1, 2}}, -kUpper},
      {"x", {{"", 0, 1}, {"i", 1, 2}}, -kSingle},
  };
  Charges charges;
  charges.mismatch = kMismatch;
  charges.single = kSingle;
  charges.upper = kUpper;
  for (const Case& c : cases) ExpectWordsAdjustment(c.typed, 3, c.words, c.adjustment, charges);
}

// "fe" typed: the first candidate keeps its place; a completion of the typed
// letters, charged the literal cost as a completion, is ranked after it as
// if uncharged, a completion of other letters keeps its charge.
TEST_F(StreamingStateTest, CompletionsOfTheTypedTextRankAfterTheFirstWithoutTheirCharge) {
  const std::string few = std::string("few") + kZw, dew = std::string("dew") + kZw;
  struct Case {
    double literal_cost;
    std::vector<std::string> expected;
  };
  // Totals after the typed-text costs (3 for each but "fe"): fe -1, de -5,
  // dew -6, few -12 (-4 without a charge of 8).
  const Case cases[] = {
      {8, {"fe", few, "de", dew}},
      {6, {"fe", "de", dew, few}},
      {std::numeric_limits<double>::infinity(), {"fe", "de", dew, few}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal_cost);
    StreamingHarness harness;
    FakeDecoderScript script;
    script.model_params.set_hyphen_penalty(0);
    script.model_params.set_uppercase_candidate_penalty(0);
    script.model_params.set_tap_literal_cost(c.literal_cost);
    script.hypotheses = {FakeHypothesis("fe", 0, -1, {{"fe", 0, 1}}),
                         FakeHypothesis("de", 0, -2, {{"de", 0, 1}}),
                         FakeHypothesis(dew, 0, -3, {{dew, 0, 1}}),
                         FakeHypothesis(few, 0, -9, {{few, 0, 1}})};
    auto decoder = harness.Make({{"en", script}});
    InputContext context = StreamingContext("([fe]{T2 t1})");
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&context, &results, nullptr);
    EXPECT_EQ(StreamingTexts(results), c.expected);
  }
}

// "gat" typed in full behind "fat" and "hat": its completion lifts it past
// "hat" in the strip, but the first candidate's lead is judged against "hat",
// the best other word by total, whatever the strip's order. Totals after the
// typed-text costs: fat -1, hat -5, gat -6, gather -12 (-4 without its charge).
TEST_F(StreamingStateTest, TheLeadIsJudgedBeforeTheStripIsOrdered) {
  const std::string gather = std::string("gather") + kZw;
  struct Case {
    float lead_margin;
    int32_t committed;  // -1: the lead was not safe
  };
  // The limit is -1 - margin: "hat" (-5) is below it only for a margin
  // under 4, "gat" (-6) for one under 5.
  const Case cases[] = {{3.5f, 1}, {4.5f, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lead_margin);
    StreamingHarness harness;
    FakeDecoderScript script;
    script.model_params.set_hyphen_penalty(0);
    script.model_params.set_uppercase_candidate_penalty(0);
    script.model_params.set_tap_literal_cost(8);
    script.model_params.set_primary_lead_margin(c.lead_margin);
    script.hypotheses = {FakeHypothesis("fat", 0, 2, {{"fat", 0, 2}}),
                         FakeHypothesis("hat", 0, -2, {{"hat", 0, 2}}),
                         FakeHypothesis("gat", 0, -6, {{"gat", 0, 2}}),
                         FakeHypothesis(gather, 0, -9, {{gather, 0, 2}})};
    auto decoder = harness.Make({{"en", script}});
    InputContext context = StreamingContext("([gat]{T3 t1})");
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&context, &results, nullptr);
    EXPECT_EQ(StreamingTexts(results),
              (std::vector<std::string>{"fat", "gat", gather, "hat"}));
    EXPECT_EQ(decoder->committed_span_index(), c.committed);
  }
}

// Two languages: a foreign candidate is pruned by the other-language margin
// (not at a sentence start), and loses autocorrection only within a margin
// that is set.
TEST_F(StreamingStateTest, ForeignCandidatesArePrunedAndMayLoseAutocorrection) {
  struct Case {
    const char* context;
    float foreign_margin;  // 0: the default
    std::vector<std::string> texts;
    std::vector<bool> may_autocorrect;
  };
  const Case cases[] = {
      {"[the]{c1} [ ]{s} ([word]{T1 t1})", 0, {"word", "wort", "worm"}, {true, true, true}},
      {"[the]{c1} [ ]{s} ([word]{T1 t1})", 5, {"word", "wort", "worm"}, {true, false, true}},
      {"[the]{c1} [ ]{s} ([word]{T1 t1 S})", 0, {"word", "wort", "wurt", "worm"},
       {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    StreamingHarness harness;
    FakeDecoderScript en;
    en.unigram_costs = {{"the", 1}};
    en.model_params.set_typed_mismatch_cost(0);
    en.hypotheses = {FakeHypothesis("word", 0, -1, {{"word", 0, 1}}),
                     FakeHypothesis("worm", 0, -6, {{"worm", 0, 1}})};
    FakeDecoderScript de;
    de.model_params.set_typed_mismatch_cost(0);
    if (c.foreign_margin != 0) de.model_params.set_foreign_autocorrect_margin(c.foreign_margin);
    // After the switching penalty of 3: wort -3, wurt -5, below the
    // other-language margin of 3 but within the pruning margin.
    de.hypotheses = {FakeHypothesis("wort", 0, 0, {{"wort", 0, 1}}),
                     FakeHypothesis("wurt", 0, -2, {{"wurt", 0, 1}})};
    auto decoder = harness.Make({{"en", en}, {"de", de}});
    InputContext context = StreamingContext(c.context);
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&context, &results, nullptr);
    EXPECT_EQ(decoder->primary_decoder_id(), 1);
    EXPECT_EQ(StreamingTexts(results), c.texts);
    std::vector<bool> may_autocorrect;
    for (const DecoderResult& result : results) may_autocorrect.push_back(result.may_autocorrect);
    EXPECT_EQ(may_autocorrect, c.may_autocorrect);
  }
}

// Two languages: each completion in the strip is counted without its own
// language's literal cost. "fe" typed (a sentence start, so that nothing
// foreign is pruned); totals after the switching penalty of 3 and the
// typed-text costs of 3: fe -1, fa -5, fez -6 (German, a completion).
TEST_F(StreamingStateTest, EachCompletionIsCountedWithoutItsOwnLanguagesCharge) {
  const std::string fez = std::string("fez") + kZw;
  struct Case {
    double en_cost;
    double de_cost;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {0.5, 2, {"fe", fez, "fa"}},
      {2, 0.5, {"fe", "fa", fez}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.de_cost);
    StreamingHarness harness;
    FakeDecoderScript en;
    en.unigram_costs = {{"the", 1}};
    en.model_params.set_tap_literal_cost(c.en_cost);
    en.hypotheses = {FakeHypothesis("fe", 0, -1, {{"fe", 0, 1}}),
                     FakeHypothesis("fa", 0, -2, {{"fa", 0, 1}})};
    FakeDecoderScript de;
    de.model_params.set_tap_literal_cost(c.de_cost);
    de.hypotheses = {FakeHypothesis(fez, 0, 0, {{fez, 0, 1}})};
    auto decoder = harness.Make({{"en", en}, {"de", de}});
    InputContext context = StreamingContext("[the]{c1} [ ]{s} ([fe]{T1 t1 S})");
    std::vector<DecoderResult> results;
    decoder->DecodeTouchInput(&context, &results, nullptr);
    ASSERT_EQ(decoder->primary_decoder_id(), 1);
    EXPECT_EQ(StreamingTexts(results), c.texts);
  }
}

// A gesture still being drawn keeps its last results for a decode that
// finds nothing.
TEST_F(StreamingStateTest, AnUnfinishedGestureKeepsItsResults) {
  auto decoder = harness_.Make({{"en", CloseHypotheses()}});
  const auto gesture = [](int points) {
    InputContext context = ContextFromNotation("([]{t2})");
    TouchData* touch_data = context.mutable_spans(0)->mutable_touch_data();
    touch_data->set_is_gesture(true);
    for (int i = 0; i < points; ++i) {
      TouchPoint* point = touch_data->add_touch_points();
      point->set_action(i == 0 ? DOWN : MOVE);
      point->set_x(static_cast<float>(i));
    }
    return context;
  };
  InputContext first = gesture(5);
  std::vector<DecoderResult> results;
  ASSERT_TRUE(decoder->DecodeTouchInput(&first, &results, nullptr));
  const std::vector<std::string> cached = StreamingTexts(results);
  ASSERT_FALSE(cached.empty());
  harness_.language(1)->SetHypotheses({});
  InputContext second = gesture(6);
  results.clear();
  EXPECT_TRUE(decoder->DecodeTouchInput(&second, &results, nullptr));
  EXPECT_EQ(StreamingTexts(results), cached);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
