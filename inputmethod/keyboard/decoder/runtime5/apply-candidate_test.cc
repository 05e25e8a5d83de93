/*
 * Checks how a chosen candidate is written into an input context and what that does to the
 * streaming decoder's own state. Contexts are mostly built from and compared with a compact text
 * notation, and the decoders run on scripted fakes. Further tests look at what the notation leaves
 * out: the saved original spans, the split of one span in two, and whether the streamed touch data
 * survives. The last one checks that a range past the end of the spans is fatal.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/streaming-harness.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using ::testing::IsEmpty;
using testing::FakeDecoderScript;
using testing::FakeHypothesis;
using testing::StreamingHarness;

// A chosen candidate written into a range of spans.
TEST(ApplyCandidateTest, WritesTheCandidateIntoItsSpans) {
  // One call with its context before and after; first and end form a half-open range, so 0 and 2
  // cover two spans.
  struct Case {
    const char* name;
    const char* before;
    std::string candidate;
    int32_t first;
    int32_t end;
    int32_t type;
    bool literal;
    const char* after;
    int32_t primary;  // the primary language afterwards
  };
  // The first two rows differ in literal alone: with it the first span turns into "hi" and gets
  // decoder 2, without it "hu" stays and gets just its commit id. In the gesture row, the word
  // before the range is committed but the gesture word is not.
  const Case cases[] = {
      {"two pieces, literal", "([hu]{t1} [wrld|]{t1})", "hi\xE2\x80\x8Bworld", 0, 2, 1, true,
       "([hi]{t1 o c1 d2} [world|]{t1 o c2 d2}) ; commit=2", 2},
      {"two pieces, not literal", "([hu]{t1} [wrld|]{t1})", "hi\xE2\x80\x8Bworld", 0, 2, 1,
       false, "([hu]{t1 c1} [world|]{t1 o c2 d2}) ; commit=2", 2},
      {"a gesture word keeps its candidates and takes no commit id",
       "[the]{t1} [ ]{s} ([wrd|]{t2 C2 G3})", "word", 2, 3, 2, false,
       "[the]{t1 c1} [ ]{s} ([word|]{t2 C2 G3 o d2}) ; rev=2 commit=1", 2},
      {"a leading space becomes a separator span", "([wrd|]{t1 T3})", " word", 0, 1, 1, false,
       "[ ]{t6 s} ([word|]{t1 o c1 d2}) ; commit=1", 2},
      {"an autocorrection keeps the other candidates", "([wrd|]{t1 C2})", "word", 0, 1, 5,
       false, "([word|]{t5 o c1 d2 C2}) ; rev=0 commit=1", 2},
      {"an empty candidate changes nothing", "([wrd|]{t1})", "", 0, 1, 1, false,
       "([wrd|]{t1})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingHarness harness;
    auto decoder = harness.Make({{"en", FakeDecoderScript()}, {"de", FakeDecoderScript()}});
    // Gives the primary id a known start. The row with the empty candidate expects 0 afterwards,
    // which shows that the call returned before marking a language.
    decoder->ResetPrimaryDecoder();
    InputContext context = ContextFromNotation(c.before);
    // Has to exist before the call, so that the error for the empty candidate is captured.
    platform::LogCapture log;
    decoder->ApplyCandidateToInputContext(&context, c.candidate, c.first, c.end, c.type,
                                          c.literal, 2);
    EXPECT_INPUT_CONTEXT(context, c.after);
    EXPECT_EQ(decoder->primary_decoder_id(), c.primary);
    if (c.candidate.empty()) {
      ASSERT_EQ(log.entries().size(), 1u);
      EXPECT_NE(log.entries()[0].text.find("candidate is empty"), std::string::npos);
    }
  }
}

// The replaced spans are kept: each written span's original_span is the
// span as it was.
TEST(ApplyCandidateTest, KeepsTheReplacedSpan) {
  StreamingHarness harness;
  auto decoder = harness.Make({{"en", FakeDecoderScript()}});
  InputContext context = ContextFromNotation("([hu]{t1 T2} [wrld|]{t1 T4})");
  decoder->ApplyCandidateToInputContext(&context, "hi\xE2\x80\x8Bworld", 0, 2, 1, true, 1);
  EXPECT_EQ(context.spans(0).original_span().text(), "hu");
  // The two touch points are read from the saved copy, not from the rewritten span.
  EXPECT_EQ(context.spans(0).original_span().touch_data().touch_points_size(), 2);
  EXPECT_EQ(context.spans(1).original_span().text(), "wrld");
  EXPECT_FALSE(context.spans(1).has_touch_data());
}

// A suggestion found at index 1 or later that names a code-point count
// splits its span there and moves the composing range past the split.
TEST(ApplyCandidateTest, ASplitCandidateSplitsItsSpan) {
  StreamingHarness harness;
  auto decoder = harness.Make({{"en", FakeDecoderScript()}});
  InputContext context = ContextFromNotation("([hellothere|]{t1})");
  // Fills index 0 so that "hello" lands at index 1; a match at index 0 would replace the whole
  // span without splitting it.
  context.mutable_spans(0)->add_candidates()->set_text("hellothere");
  DecodedCandidate* split = context.mutable_spans(0)->add_candidates();
  split->set_text("hello");
  // Five code points cover "hello" and leave "there" for the second span.
  split->set_split_codepoint_count(5);
  decoder->ApplyCandidateToInputContext(&context, "hello", 0, 1, 1, false, 1);
  ASSERT_EQ(context.spans_size(), 2);
  EXPECT_EQ(context.spans(0).text(), "hello");
  EXPECT_EQ(context.spans(0).commit_id(), 1);
  EXPECT_EQ(context.spans(1).text(), "there");
  EXPECT_EQ(context.start_of_composing_span_index(), 1);
  EXPECT_EQ(context.end_of_composing_span_index(), 2);
}

// A committing candidate (a suggestion over touches, or one ending with
// U+200B) ends the streaming range; others keep it.
TEST(ApplyCandidateTest, ACommittingCandidateDropsTheStreamingState) {
  // A candidate and type to apply after a decode, and whether the streaming state must be gone
  // afterwards.
  struct Case {
    std::string candidate;
    int32_t type;
    bool dropped;
  };
  // The text of the first two rows is the same, so the type alone decides between them; the first
  // and third share the type, so there the trailing U+200B decides.
  const Case cases[] = {
      {"word", 1, false},
      {"word", 3, true},
      {"word\xE2\x80\x8B", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.candidate) + " type " + std::to_string(c.type));
    StreamingHarness harness;
    FakeDecoderScript script;
    script.hypotheses = {FakeHypothesis("word", 0, -1, {{"word", 0, 3}})};
    auto decoder = harness.Make({{"en", script}});
    InputContext context = ContextFromNotation("([wrd|]{t1 T3})");
    std::vector<DecoderResult> results;
    // Fills the streaming state from the three touch points of the span. Without this step the
    // state would be empty anyway and the dropped rows would prove nothing.
    ASSERT_TRUE(decoder->DecodeTouchInput(&context, &results, nullptr));
    decoder->ApplyCandidateToInputContext(&context, c.candidate, 0, 1, c.type, false, 1);
    // A kept state still holds the 3 decoded points, although the span they came from has been
    // rewritten.
    EXPECT_EQ(decoder->streaming_touch_data().touch_points_size(), c.dropped ? 0 : 3);
    EXPECT_EQ(decoder->span_to_frame_indices().empty(), c.dropped);
  }
}

TEST(ApplyCandidateDeathTest, ARangeBeyondTheSpansIsFatal) {
  StreamingHarness harness;
  auto decoder = harness.Make({{"en", FakeDecoderScript()}});
  InputContext context = ContextFromNotation("([wrd|]{t1})");
  // An end of 2 makes the last index 1, and 1 < 1 fails for a context with one span.
  EXPECT_DEATH(decoder->ApplyCandidateToInputContext(&context, "word", 0, 2, 1, false, 1),
               "span_index < ic->spans_size\\(\\)");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
