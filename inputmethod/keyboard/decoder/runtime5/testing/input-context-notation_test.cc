/*
 * Checks the InputContext notation in both directions: parsing into spans, ranges and options, and
 * printing back in a normal form. The first tests parse through ContextFromNotation and look at
 * single fields; the round trip then sets the printer against the parser. The last two cover
 * failure, where bad notation must return false with an error and a mismatch must show both
 * contexts.
 */
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"

#include <string>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

TEST(InputContextNotationTest, ReadsSpansMarkersAndOptions) {
  // Both ranges cross a span border. Composing opens before span 2 and closes after span 3, giving
  // [2, 4) with the end exclusive; the selection runs from two code points into "wor" to the end
  // of "ld", so 2:2 to 3:2.
  const InputContext c = ContextFromNotation(
      "[Hello]{S c1 t5} [ ]{s} ([wo<r]{t1 T3 C2 h2 d3} [ld>]{k p q e o G4}) ; rev=0 commit=7 "
      "cand=9 shift=2 sugg=1 hide");
  ASSERT_EQ(c.spans_size(), 4);
  EXPECT_EQ(c.spans(0).text(), "Hello");
  EXPECT_TRUE(c.spans(0).is_sentence_start());
  EXPECT_EQ(c.spans(0).commit_id(), 1);
  EXPECT_EQ(c.spans(0).type(), AUTOCORRECTED_WORD);
  EXPECT_TRUE(c.spans(1).is_separator());
  EXPECT_EQ(c.spans(2).text(), "wor");
  ASSERT_EQ(c.spans(2).touch_data().touch_points_size(), 3);
  EXPECT_FALSE(c.spans(2).touch_data().is_gesture());
  EXPECT_EQ(c.spans(2).touch_data().touch_points(1).key_code(), 'o');
  EXPECT_EQ(c.spans(2).candidates(1).text(), "c2");
  EXPECT_TRUE(c.spans(2).history().has_history());
  // h2 is two nested records: history() is the first, history().history() the second, and nothing
  // hangs below that.
  EXPECT_FALSE(c.spans(2).history().history().has_history());
  EXPECT_EQ(c.spans(2).decoder_id(), 3);
  const TextSpan& last = c.spans(3);
  EXPECT_TRUE(last.skip_decoding() && last.follows_pruned_text() &&
              last.suppress_key_predictions() && last.is_emoji() && last.has_original_span());
  ASSERT_EQ(last.touch_data().touch_points_size(), 4);
  EXPECT_TRUE(last.touch_data().is_gesture());
  EXPECT_EQ(last.touch_data().touch_points(3).action(), 1);
  EXPECT_EQ(c.start_of_composing_span_index(), 2);
  EXPECT_EQ(c.end_of_composing_span_index(), 4);
  EXPECT_EQ(c.start_of_selection_span_index(), 2);
  EXPECT_EQ(c.start_of_selection_character_index(), 2);
  EXPECT_EQ(c.end_of_selection_span_index(), 3);
  EXPECT_EQ(c.end_of_selection_character_index(), 2);
  EXPECT_EQ(c.revertible_span_index(), 0);
  EXPECT_EQ(c.last_commit_id(), 7);
  EXPECT_EQ(c.last_candidate_id(), 9);
  EXPECT_EQ(c.shift_state(), CAPS_LOCK);
  EXPECT_EQ(c.suggestion_type(), CANDIDATES);
  EXPECT_TRUE(c.hide_composing_text());
}

TEST(InputContextNotationTest, DefaultsAndCursor) {
  const InputContext c = ContextFromNotation("[a] ([b|])");
  EXPECT_EQ(c.revertible_span_index(), -1);
  EXPECT_EQ(c.start_of_selection_span_index(), 1);
  EXPECT_EQ(c.end_of_selection_character_index(), 1);
  const InputContext empty = ContextFromNotation("");
  EXPECT_EQ(empty.spans_size(), 0);
  EXPECT_EQ(empty.end_of_composing_span_index(), 0);
}

TEST(InputContextNotationTest, PrintsWhatItReads) {
  // Each entry must already be in normal form, because it is compared with its own printout.
  // Reversed ranges have to survive as well: "[x]) [y|] (" starts composing at 2 and ends it at 1.
  const char* const forms[] = {
      "[Hello]{S c1} [ ]{s} ([wor|ld]{t1 T5}) ; rev=0 commit=1",
      "([|]{t6})",
      "[|a] () [b]",
      "[x]) [y|] (",
      "([ab<c]) [d>e]",
      "([ab>c]) [d<e]",
      "([\\[\\]\\|\\<\\>\\{\\}\\\\|])",
      // A bad byte is escaped alone: the ASCII after it stays a character.
      "([\\u{200B}a\\u{FE0F}|\\x{C3}(])",
      "([\xC3\xA9t\xC3\xA9|\xF0\x9F\x98\x80])",
      "() ; sel=0:0",
      "[a|] ; comp=3-7",
      "([a]) ; sel=0:5-2:0",
  };
  for (const char* form : forms) {
    InputContext c;
    std::string error;
    ASSERT_TRUE(ParseInputContextNotation(form, &c, &error)) << form << ": " << error;
    EXPECT_EQ(FormatInputContextNotation(c), form);
  }
}

TEST(InputContextNotationTest, EscapesReadAsBytes) {
  const InputContext c = ContextFromNotation("([\\u{1F600}\\x{80}a\\|b|])");
  // The literal is split because an "a" directly after "\x80" would be read as another hex digit
  // of the escape.
  EXPECT_EQ(c.spans(0).text(), "\xF0\x9F\x98\x80\x80" "a|b");
  // Positions count code points, and the stray byte counts as one: emoji, byte, a, | and b make 5,
  // although the text has 8 bytes.
  EXPECT_EQ(c.start_of_selection_character_index(), 5);
}

TEST(InputContextNotationTest, RefusesMalformedNotation) {
  const char* const bad[] = {
      "[abc",     "[a]{t99}", "[a]{z}",      "[a\\q]",    "[a\\u{110000}]",
      "[a\\x{100}]", "x",     "; rev",       "; sel=1",   "; nope=1",
      "[a]{t}",   "; shift=5", "[a]{c1",     "; sel=1:2-3",
  };
  for (const char* notation : bad) {
    InputContext c;
    std::string error;
    EXPECT_FALSE(ParseInputContextNotation(notation, &c, &error)) << notation;
    EXPECT_FALSE(error.empty());
  }
}

TEST(InputContextNotationTest, ComparisonPrintsBothForms) {
  const InputContext c = ContextFromNotation("([ab|])");
  // The extra spaces do not matter, since the expected side is parsed and printed again before the
  // comparison.
  EXPECT_INPUT_CONTEXT(c, "( [ab|] )");
  // Called directly instead of through the macro, so that the mismatch can be inspected without
  // failing this test.
  const ::testing::AssertionResult result = InputContextMatches("c", "\"x\"", c, "([a|b])");
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("expected: ([a|b])"), std::string::npos);
  EXPECT_NE(std::string(result.message()).find("actual: ([ab|])"), std::string::npos);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
