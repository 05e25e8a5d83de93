/*
 * Checks CommitTransformer on contexts written as strings, with an editing kit for language rules
 * and settings and a fake decoder that records the candidates handed to it. The table test
 * compares the whole resulting context with the expected string and requires that nothing reached
 * the decoder. The second test looks at the recorded calls instead: text, span range, type and
 * decoder id.
 */
#include "inputmethod/keyboard/decoder/runtime5/commit-transformer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using testing::AppliedCandidate;
using testing::EditingKit;
using testing::FakeAndroidDecoder;

// Marks candidate `index` of span `span` as the autocorrection.
void MarkAutocorrection(InputContext* context, int span, int index, int32_t decoder_id) {
  // The candidate must exist already; C2 in the notation supplies two, so index 0 or 1 works.
  DecodedCandidate* candidate = context->mutable_spans(span)->mutable_candidates(index);
  candidate->set_is_autocorrection(true);
  candidate->set_decoder_id(decoder_id);
}

TEST(CommitTransformerTest, Commits) {
  struct Case {
    const char* name;
    const char* before;
    // Expected ids continue from the counter in before: from commit=4 the two words get 5 and 6
    // and the separators none.
    const char* after;
  } cases[] = {
      {"a separator opens an empty span and commits the word before it",
       "([hi]{t1 T2} [ |]{s t1 T1})", "[hi]{t1 c1 T2} [ ]{s t1 T1} ([|]{t4}) ; commit=1"},
      {"every non-separator composing span gets a commit id",
       "([a]{t1 T1} [,]{s t1 T1} [b]{t3} [ |]{s t1 T1}) ; commit=4",
       "[a]{t1 c5 T1} [,]{s t1 T1} [b]{t3 c6} [ ]{s t1 T1} ([|]{t4}) ; commit=6"},
      {"empty spans before the composing range go",
       "[a]{c1} [] ([b|]{t1 T1}) ; commit=1", "[a]{c1} ([b|]{t1 T1}) ; commit=1"},
      {"a word after a gesture word, a period and a space starts a sentence",
       "[word]{t2 c1} [.]{s} ([hello|]{t1 T5}) ; commit=1",
       "[word]{t2 c1} [.]{s} [ ]{s t6} ([Hello|]{S t1 T5}) ; commit=1"},
      {"a span that is not word-like is not decoded", "([1234|]{t1 T4})",
       "([1234|]{k t1 T4})"},
      {"a word-like span is decoded again", "([word|]{k t1 T4})", "([word|]{t1 T4})"},
      {"dictated spans before the last are committed",
       "([one]{t14} [two]{t14} [|]{t6})", "[one]{t14 c1} [two]{t14 c2} ([|]{t6}) ; commit=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditingKit kit;
    FakeAndroidDecoder decoder;
    CommitTransformer transformer(&kit.utils, &kit.decoding, &decoder, nullptr);
    InputContext context = ContextFromNotation(c.before);
    transformer.CommitComposingSpans(&context);
    EXPECT_INPUT_CONTEXT(context, c.after);
    // None of the table's spans has candidates, so neither the gesture nor the autocorrection path
    // has text to pass on.
    EXPECT_TRUE(decoder.applied().empty());
  }
}

TEST(CommitTransformerTest, WritesCandidatesThroughTheDecoder) {
  EditingKit kit;
  kit.runtime.set_enable_autocorrection(true);
  kit.Update();
  {
    SCOPED_TRACE("an ended gesture without text types its first candidate");
    FakeAndroidDecoder decoder;
    CommitTransformer transformer(&kit.utils, &kit.decoding, &decoder, nullptr);
    InputContext context = ContextFromNotation("[a]{c1} [ ]{s} ([|]{t2 G3 C2}) ; commit=1 shift=1");
    // The mark does not cause a second write: AutocorrectLastWord passes over the gesture span,
    // and CommitGesture takes candidate 0 for its position alone.
    MarkAutocorrection(&context, 2, 0, 3);
    transformer.CommitComposingSpans(&context);
    const std::vector<AppliedCandidate> applied = decoder.applied();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].text, "c1");
    EXPECT_EQ(applied[0].first_span, 2);
    EXPECT_EQ(applied[0].end_span, 3);
    EXPECT_EQ(applied[0].span_type, GESTURE_WORD);
    EXPECT_TRUE(applied[0].literal);
    EXPECT_EQ(applied[0].decoder_id, 3);
    // Holds only while the composing text is not hidden; CommitGesture clears the saved shift mode
    // otherwise.
    EXPECT_TRUE(context.revertible_shift_mode().is_set());
    EXPECT_EQ(context.revertible_shift_mode().shift_state(), SHIFTED);
  }
  {
    SCOPED_TRACE("the autocorrection of the first of two typed words");
    FakeAndroidDecoder decoder;
    CommitTransformer transformer(&kit.utils, &kit.decoding, &decoder, nullptr);
    InputContext context =
        ContextFromNotation("([helo]{t1 T4 C2} [ ]{s t1 T1} [wrld]{t1 T4} [ |]{s t1 T1})");
    // The search runs from the last span down. Neither the separators nor wrld have a candidate,
    // so it reaches span 0, whose second candidate is c2. The range handed over starts at 0 and
    // ends before 1, leaving wrld alone.
    MarkAutocorrection(&context, 0, 1, 2);
    transformer.CommitComposingSpans(&context);
    const std::vector<AppliedCandidate> applied = decoder.applied();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].text, "c2");
    EXPECT_EQ(applied[0].first_span, 0);
    EXPECT_EQ(applied[0].end_span, 1);
    EXPECT_EQ(applied[0].span_type, AUTOCORRECTED_WORD);
    EXPECT_EQ(applied[0].decoder_id, 2);
  }
  {
    SCOPED_TRACE("without autocorrection nothing is written");
    EditingKit off;
    FakeAndroidDecoder decoder;
    CommitTransformer transformer(&off.utils, &off.decoding, &decoder, nullptr);
    InputContext context = ContextFromNotation("([helo]{t1 T4 C2} [ |]{s t1 T1})");
    // Marked as in the block above, so the empty result comes from the setting and not from a lack
    // of candidates.
    MarkAutocorrection(&context, 0, 1, 2);
    transformer.CommitComposingSpans(&context);
    EXPECT_TRUE(decoder.applied().empty());
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
