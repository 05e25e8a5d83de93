/*
 * Exercises word segmentation from the choice of a transformer by language, through the alignment
 * of taps with text, to the splitting of spans and results. The helpers build taps and results
 * from plain strings, and contexts are written and compared in a compact notation, so a case reads
 * as input and expected outcome. The blocks of the last test share the transformer and its two
 * output variables.
 */
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using testing::EditingTap;

// Makes one tap per byte, so the keys must be ASCII: a multi-byte character would become several
// taps.
TouchData SegmentationTaps(const std::string& keys) {
  TouchData data;
  for (char c : keys) *data.add_touch_points() = EditingTap(c);
  return data;
}

std::vector<std::string> ResultTexts(const std::vector<DecoderResult>& results) {
  std::vector<std::string> texts;
  for (const DecoderResult& result : results) texts.push_back(result.text);
  return texts;
}

// The order of the texts is the rank of the results, on which the weights in SegmentsResults
// depend.
std::vector<DecoderResult> SegmentationResults(const std::vector<std::string>& texts) {
  std::vector<DecoderResult> results;
  for (const std::string& text : texts) {
    DecoderResult result;
    result.text = text;
    results.push_back(result);
  }
  return results;
}

TEST(SegmentationTest, TransformerByWordSeparator) {
  KeyboardLanguageParams en = TestLanguageParams("en");
  testing::EditingKit kit;
  auto plain = CreateSegmentationTransformer(kit.utils);
  std::vector<DecoderResult> results = SegmentationResults({"a b", "ab"});
  EXPECT_FALSE(plain->ApplySegmentation(&results));
  EXPECT_EQ(ResultTexts(results), (std::vector<std::string>{"a b", "ab"}));

  en.set_remove_segmentation(true);
  LanguageUtils remover_utils(en, &kit.decoding);
  auto remover = CreateSegmentationTransformer(remover_utils);
  // "a b" already yields "ab", so the later "ab" is dropped as a duplicate and four results become
  // three.
  results = SegmentationResults({"a b", "c d", "ab", "cd e"});
  EXPECT_TRUE(remover->ApplySegmentation(&results));
  EXPECT_EQ(ResultTexts(results), (std::vector<std::string>{"ab", "cd", "cde"}));

  LanguageUtils thai(TestLanguageParams("th"), &kit.decoding);
  auto aligner = CreateSegmentationTransformer(thai);
  // The double space encloses an empty piece, which is dropped, so one zero-width space is left
  // instead of two.
  results = SegmentationResults({"a  b", "ab"});
  EXPECT_TRUE(aligner->ApplySegmentation(&results));
  EXPECT_EQ(ResultTexts(results), (std::vector<std::string>{"a\u200Bb", "ab"}));
}

TEST(SegmentationTest, AlignerFindsWordBoundaries) {
  struct Case {
    const char* name;
    const char* taps;
    const char* text;
    // (typed byte, usable point) of each record; empty: no alignment.
    std::vector<std::pair<int, int>> records;
  } cases[] = {
      {"clean taps", "abcd", "ab cd", {{2, 2}, {4, 4}}},
      {"an extra tap stays with the first word", "abbcd", "ab cd", {{3, 3}, {5, 5}}},
      {"a typed space goes with the first word", "ab cd", "ab cd", {{3, 3}, {5, 5}}},
      {"a missing tap", "acd", "ab cd", {{1, 1}, {3, 3}}},
      {"three words", "abcdef", "ab cd ef", {{2, 2}, {4, 4}, {6, 6}}},
      {"too many extra taps for the band", "abcdefgh", "a b", {}},
      {"substitutions beyond the budget", "xy", "a b", {}},
  };
  // For "abbcd" against "ab cd" the second word starts after three taps, the extra b staying left
  // of the boundary, and the last record {5, 5} marks the end of the taps. Two words thus give two
  // records.
  TouchDataWordAligner aligner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string typed;
    const std::vector<WordBoundary> records =
        aligner.Align(SegmentationTaps(c.taps), c.text, ' ', &typed);
    std::vector<std::pair<int, int>> got;
    for (const WordBoundary& record : records) {
      got.emplace_back(record.typed_byte, record.usable_point);
      // The taps built here are all usable, so both indices agree; a skipped touch point would
      // make them drift apart.
      EXPECT_EQ(record.touch_point, record.usable_point);
    }
    EXPECT_EQ(got, c.records);
    if (!records.empty()) EXPECT_EQ(typed, c.taps);
  }
}

TEST(SegmentationTest, SplitsSpansIntoWords) {
  testing::EditingKit kit("th");
  auto aligner = CreateSegmentationTransformer(kit.utils);
  {
    SCOPED_TRACE("the taps are divided at the aligned boundary");
    InputContext context = ContextFromNotation("([ab\u200Bcd|]{t1})");
    *context.mutable_spans(0)->mutable_touch_data() = SegmentationTaps("abbcd");
    // The taps abb go to the first word and cd to the second. One span becomes word, separator,
    // word, so two are added, and the commit ids go to the words alone.
    EXPECT_EQ(aligner->AlignTouchData(&context, 0, 1), 2);
    EXPECT_INPUT_CONTEXT(context, "([ab]{t1 c1 T3} []{s t6} [cd|]{t1 c2 T2}) ; commit=2");
  }
  {
    SCOPED_TRACE("without an alignment the words take no taps");
    InputContext context = ContextFromNotation("([ab\u200Bcd|]{t5 o})");
    context.mutable_spans(0)->mutable_original_span()->set_type(TYPED_WORD);
    *context.mutable_spans(0)->mutable_touch_data() = SegmentationTaps("xyzw");
    // No key matches a letter, so no alignment fits the budget. The text is split all the same,
    // and the original span stays with the first word.
    EXPECT_EQ(aligner->AlignTouchData(&context, 0, 1), 2);
    EXPECT_INPUT_CONTEXT(context, "([ab]{t1 o c1} []{s t6} [cd|]{t1 c2}) ; commit=2");
  }
  {
    SCOPED_TRACE("a one-word span stays");
    InputContext context = ContextFromNotation("([abcd|]{t1 T4})");
    EXPECT_EQ(aligner->AlignTouchData(&context, 0, 1), 0);
  }
}

TEST(SegmentationTest, SegmentsResults) {
  testing::EditingKit kit("th");
  auto aligner = CreateSegmentationTransformer(kit.utils);
  // The flag is still false when the last block starts, so the true expected there comes from that
  // block's own call.
  std::string remaining;
  bool flag = false;
  {
    SCOPED_TRACE("two short words are not segmented");
    InputContext context = ContextFromNotation("([abcd|]{t1})");
    *context.mutable_spans(0)->mutable_touch_data() = SegmentationTaps("abcd");
    std::vector<DecoderResult> results = SegmentationResults({"ab cd"});
    EXPECT_FALSE(aligner->SegmentResults(&context, &results, &remaining, &flag));
    EXPECT_EQ(context.spans_size(), 1);
  }
  {
    SCOPED_TRACE("three words: the first is split off, the last two stay together");
    InputContext context = ContextFromNotation("([abcdef|]{t1})");
    *context.mutable_spans(0)->mutable_touch_data() = SegmentationTaps("abcdef");
    // The first result has the required three words and puts the boundary after "ab". "ab cdef"
    // starts with the same word and is kept without it, though it has just two words; "x y z" does
    // not and is dropped.
    std::vector<DecoderResult> results = SegmentationResults({"ab cd ef", "ab cdef", "x y z"});
    EXPECT_TRUE(aligner->SegmentResults(&context, &results, &remaining, &flag));
    EXPECT_INPUT_CONTEXT(context, "([ab]{t1 T2} []{s t6} [cdef|]{t1 T4})");
    EXPECT_EQ(remaining, "cdef");
    EXPECT_EQ(ResultTexts(results), (std::vector<std::string>{"cd ef", "cdef"}));
    // Kept weight 3 + 2 of 6: not less than half.
    EXPECT_FALSE(flag);
  }
  {
    SCOPED_TRACE("typed text in place of the taps");
    InputContext context = ContextFromNotation("([|]{t1})");
    // "x y z" leads but cannot be aligned with "abcdef", so the second result supplies the
    // boundary. The weights run from 5 down to 1, and the 4 that is kept is less than half of 15,
    // which sets the flag.
    std::vector<DecoderResult> results =
        SegmentationResults({"x y z", "ab cd ef", "q", "r", "s"});
    EXPECT_TRUE(
        aligner->SegmentResultsForText("abcdef", &context, &results, &remaining, &flag));
    EXPECT_EQ(ResultTexts(results), (std::vector<std::string>{"cd ef"}));
    // Kept weight 4 of 15.
    EXPECT_TRUE(flag);
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
