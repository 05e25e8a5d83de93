/*
 * Checks Selection, a pair of span and character positions, against contexts written in a short
 * text notation. Each context comes from ContextFromNotation, where "|" marks a cursor and "<" and
 * ">" mark the ends of a selection. The tests cover which positions are valid, how a selection is
 * read out of a context, and how its ends relate to the spans they fall in.
 */
#include "inputmethod/keyboard/decoder/runtime5/selection.h"

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

TEST(SelectionTest, ValidityComparesTheEndWithBytes) {
  // "éé" is 2 code points in 4 bytes: the end character is compared with
  // the byte length, unsigned.
  const InputContext c = ContextFromNotation("([\xC3\xA9\xC3\xA9|])");
  EXPECT_TRUE(Selection(0, 0, 0, 4).IsValidFor(c));
  EXPECT_FALSE(Selection(0, 0, 0, 5).IsValidFor(c));
  EXPECT_FALSE(Selection(0, 0, 0, -1).IsValidFor(c));
  EXPECT_FALSE(Selection(-1, 0, 0, 0).IsValidFor(c));
  // Span 1 does not exist in a context of one span, so even character 0 there is invalid.
  EXPECT_FALSE(Selection(0, 0, 1, 0).IsValidFor(c));
  const InputContext two = ContextFromNotation("([a] [b|])");
  // Both spans exist; what makes this one invalid is a start span after the end span.
  EXPECT_FALSE(Selection(1, 0, 0, 0).IsValidFor(two));
  EXPECT_TRUE(Selection(0, 0, 1, 1).IsValidFor(two));
}

TEST(SelectionTest, ReadsTheContext) {
  const InputContext c = ContextFromNotation("([ab<c] [de>f])");
  const Selection selection = Selection::FromInputContext(c);
  EXPECT_EQ(selection, Selection(0, 2, 1, 2));
  EXPECT_FALSE(selection.empty());
  EXPECT_TRUE(selection.StartsInsideSpan(c));
  EXPECT_TRUE(selection.EndsInsideSpan(c));
  EXPECT_TRUE(Selection::FromInputContext(ContextFromNotation("([a|b])")).empty());

  InputContext bad = ContextFromNotation("([a|])");
  bad.set_end_of_selection_span_index(3);
  EXPECT_DEATH(Selection::FromInputContext(bad), "Check failed: IsValidFor\\(input_context\\) ");
  EXPECT_DEATH(Selection(0, 0, 3, 0).StartsInsideSpan(bad),
               "Check failed: IsValidFor\\(input_context\\) ");
}

TEST(SelectionTest, InsideAndFullySelectedSpans) {
  struct Case {
    const char* context;
    bool starts_inside;
    bool ends_inside;
    int fully_selected;
  };
  // An end that rests on the edge of a span isn't inside it, and the span can still be fully
  // selected: "([a<b] [c] [de>])" counts spans 1 and 2.
  const Case cases[] = {
      {"([<abc>])", false, false, 1},
      {"([a<b>c])", true, true, 0},
      {"([<ab] [c] [d>e])", false, true, 2},
      {"([a<b] [c] [de>])", true, false, 2},
      {"([ab<] [>cd])", false, false, 0},
      {"([a<b] [c>d])", true, true, 0},
      {"([a|b])", true, true, 0},
      {"([|]{t6})", false, false, 1},  // an empty span at a cursor counts
  };
  for (const Case& c : cases) {
    const InputContext context = ContextFromNotation(c.context);
    const Selection selection = Selection::FromInputContext(context);
    EXPECT_EQ(selection.StartsInsideSpan(context), c.starts_inside) << c.context;
    EXPECT_EQ(selection.EndsInsideSpan(context), c.ends_inside) << c.context;
    EXPECT_EQ(selection.NumFullySelectedSpans(context), c.fully_selected) << c.context;
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
