/*
 * Checks the validation codes and the size limits with contexts written in a compact notation:
 * brackets enclose a span, parentheses the composing range, a bar marks the cursor, and the fields
 * after a semicolon set indices directly. Validation cases expect one code per context, so they
 * hold down the order of the checks as well as each condition. The limit cases add history and
 * original-span chains to the parsed contexts, measure them at and just past each limit, and
 * compare pruned contexts in the same notation.
 */
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"

#include <string>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// The first failing check decides the code, so each context must pass the checks that come before
// the expected one. In "([a>] [<b])" the selection starts in span 1 and ends in span 0, with a
// composing range of [0, 2): the start passes its three checks and the end then gives 8.
TEST(InputContextValidationTest, OneContextPerCode) {
  struct Case {
    const char* context;
    int32_t code;
  };
  const Case cases[] = {
      {"([a|]) ; rev=-1", kNone},
      {"", kNoSpans},
      {"([a|]) ; rev=1", kRevertibleSpanGENumSpans},
      {"[a|] ; comp=2-3", kComposingSpanStartGTNumSpans},
      {"() [a|]", kComposingSpanEndLEStart},
      {"([a]) ; sel=1:0", kSelectionSpanStartGENumSpans},
      {"[|a] ([b])", kSelectionSpanStartLTComposingSpanStart},
      {"([a]) [|b]", kSelectionSpanStartGEComposingSpanEnd},
      {"([a>] [<b])", kSelectionSpanEndLTStart},
      {"([<a]) [b>]", kSelectionSpanEndGEComposingSpanEnd},
      {"([a]) ; sel=0:-1-0:0", kSelectionCharStartLTZero},
      {"([ab]) ; sel=0:3", kSelectionCharStartGTNumCodepoints},
      {"([ab]) ; sel=0:0-0:-1", kSelectionCharEndLTZero},
      {"([ab]) ; sel=0:0-0:3", kSelectionCharEndGTNumCodepoints},
      // The composing range must lie inside the spans.
      {"[a|] ; comp=-1-1", kComposingSpanStartGTNumSpans},
      {"[a|] ; comp=0-5", kComposingSpanStartGTNumSpans},
      {"[a] [b] [c] ; sel=0:0-2:0 comp=0-9", kComposingSpanStartGTNumSpans},
      // A selection may not end before it starts inside its span either.
      {"([ab>c<])", kSelectionSpanEndLTStart},
      // A negative revertible index passes; so do selection ends at a span's
      // length in code points, however many bytes it holds.
      {"([a|]) ; rev=-7", kNone},
      {"([\xC3\xA9\xC3\xA9|])", kNone},
      {"([\xC3\xA9\xC3\xA9]) ; sel=0:3", kSelectionCharStartGTNumCodepoints},
      // Each selection end is measured against its own span.
      {"([abc] [d]) ; sel=0:1-1:2", kSelectionCharEndGTNumCodepoints},
      {"([abc] [de]) ; sel=0:3-1:2", kNone},
      {"([a] [def]) ; sel=0:2-1:1", kSelectionCharStartGTNumCodepoints},
  };
  for (const Case& c : cases) {
    const InputContextValidation result = ValidateInputContext(ContextFromNotation(c.context));
    EXPECT_EQ(result.code, c.code) << c.context << "\n" << result.text;
    if (c.code == kNone) {
      EXPECT_EQ(result.text, "");
    } else {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test and leaves the dump after the name open.
      EXPECT_EQ(result.text.rfind(InputContextErrorCodeName(c.code) + ": ", 0), 0u) << result.text;
    }
  }
}

// The empty parentheses put both composing indices at 2. That fails before the selection is looked
// at, although the cursor in span 2 lies outside the composing range too.
TEST(InputContextValidationTest, DescribesTheIndicesAndTypes) {
  const InputContextValidation result =
      ValidateInputContext(ContextFromNotation("[Secret]{t1} [ ]{s} () [words|]{t6} ; rev=1"));
  EXPECT_EQ(result.code, kComposingSpanEndLEStart);
  EXPECT_EQ(result.text,
            "kComposingSpanEndLEStart: num_spans: 3, revertible_span_index: 1\n"
            "composing: (2, 2], selection_start: [2, 5] selection_end: [2, 5]\n"
            "[1][0][6]");
  // The dump holds indices and type numbers only, so what the user typed must not leak into it.
  EXPECT_EQ(result.text.find("Secret"), std::string::npos);
  // Describing runs no checks of its own: a valid context is dumped under whatever code the caller
  // passes, named or not.
  const InputContextValidation described =
      DescribeInputContextError(ContextFromNotation("([a|])"), 20);
  EXPECT_EQ(described.code, 20);
  EXPECT_EQ(described.text.rfind("UNKNOWN_ERROR_CODE(20): num_spans: 1", 0), 0u);
}

// The name table covers 0 to 14, so 15 is the first code past its end and -1 tests the lower
// bound.
TEST(InputContextValidationTest, CodeNames) {
  EXPECT_EQ(InputContextErrorCodeName(0), "kNone");
  EXPECT_EQ(InputContextErrorCodeName(11), "kSelectionCharStartGTNumCodepoints");
  EXPECT_EQ(InputContextErrorCodeName(14), "kFailedSerialization");
  EXPECT_EQ(InputContextErrorCodeName(15), "UNKNOWN_ERROR_CODE(15)");
  EXPECT_EQ(InputContextErrorCodeName(20), "UNKNOWN_ERROR_CODE(20)");
  EXPECT_EQ(InputContextErrorCodeName(-1), "UNKNOWN_ERROR_CODE(-1)");
}

// Both limits are reached at equality: a total of 9 exceeds a max_length of 9 but not 10, and a
// depth of 3 exceeds a max_depth of 3 but not 4.
TEST(InputContextLimitsTest, SizesAndDepthsCountTheChains) {
  InputContext c = ContextFromNotation("[ab] ([c|])");
  TextSpan* span = c.mutable_spans(0);
  span->mutable_history()->set_text("cde");
  span->mutable_history()->mutable_original_span()->set_text("fg");
  span->mutable_original_span()->set_text("h");
  // Sizes: 2 + 3 + 2 + 1 and 1; depths 3 and 1.
  EXPECT_TRUE(InputContextExceedsLimits(9, 99, c));
  EXPECT_FALSE(InputContextExceedsLimits(10, 99, c));
  EXPECT_TRUE(InputContextExceedsLimits(99, 3, c));
  EXPECT_FALSE(InputContextExceedsLimits(99, 4, c));
  // Limits of 0 are always reached.
  EXPECT_TRUE(InputContextExceedsLimits(0, 99, c));
  // Without spans there is no depth to compare, so only a limit of 0 or less counts as reached; a
  // single plain span would already reach a max_depth of 1.
  EXPECT_TRUE(InputContextExceedsLimits(99, 0, InputContext()));
  EXPECT_FALSE(InputContextExceedsLimits(1, 1, InputContext()));
}

TEST(InputContextLimitsTest, PlainSpansAndChainsMixed) {
  InputContext chained = ContextFromNotation("[ab] [c] ([de|])");
  chained.mutable_spans(0)->mutable_history()->set_text("x");
  chained.mutable_spans(2)->mutable_history()->mutable_history()->set_text("yz");
  // Sizes 3, 1 and 4 (8 in all); depths 2, 1 and 3: the deepest chain comes
  // after a plain span and a shallower chain.
  const InputContext plain = ContextFromNotation("[ab] ([c|])");
  // Three code points in seven bytes: the sizes count code points.
  const InputContext wide = ContextFromNotation("[\xC3\xA9] ([\xE2\x82\xAC\xC3\xA8|])");
  struct Case {
    const InputContext* context;
    int max_length;
    int max_depth;
    bool exceeds;
  };
  // The limits fall on both sides of the byte-count shortcut. For the wide context 7 bytes are not
  // below 4 or 7, so its 3 code points are counted, while a max_length of 8 is answered from the
  // bytes alone. A max_depth of 1 skips the shortcut, as a plain span already has depth 1.
  const Case cases[] = {
      {&chained, 8, 99, true},  {&chained, 9, 99, false}, {&chained, 99, 3, true},
      {&chained, 99, 4, false}, {&plain, 3, 99, true},    {&plain, 4, 99, false},
      {&plain, 99, 1, true},    {&plain, 99, 2, false},   {&wide, 3, 99, true},
      {&wide, 4, 99, false},    {&wide, 7, 99, false},    {&wide, 8, 99, false},
      {&wide, 99, 1, true},     {&wide, 4, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InputContextExceedsLimits(c.max_length, c.max_depth, *c.context), c.exceeds)
        << (c.context == &plain ? "plain" : c.context == &wide ? "wide" : "chained") << " "
        << c.max_length << " " << c.max_depth;
  }
}

TEST(InputContextLimitsTest, PruningKeepsTheTextBeforeTheCursor) {
  InputContext c = ContextFromNotation("[one]{S c1} [ ]{s} [two]{c2} [ ]{s} ([four|]) ; rev=2");
  EXPECT_TRUE(InputContextExceedsLimits(10, 99, c));  // 12 code points
  // Walking back from span 4 the sums are 4, 5 and 8, which reaches 6 at span 2. Spans 0 and 1 go,
  // and the revertible index moves from 2 to 0 with its span.
  PruneInputContextToLimits(6, 99, &c);
  EXPECT_INPUT_CONTEXT(c, "[two]{p c2} [ ]{s} ([four|]) ; rev=0");
  EXPECT_FALSE(InputContextExceedsLimits(10, 99, c));

  // Never reaching the length keeps everything and marks nothing.
  InputContext short_context = ContextFromNotation("[a] ([b|])");
  PruneInputContextToLimits(50, 99, &short_context);
  EXPECT_INPUT_CONTEXT(short_context, "[a] ([b|])");

  // The walk starts at the selection start span: text after it is kept.
  InputContext after = ContextFromNotation("[abc] [def] ([g|]) [hijklmnop]");
  // The sums are 1 and then 4 at span 1, so only the first span goes. The nine letters after the
  // cursor never enter the sum.
  PruneInputContextToLimits(4, 99, &after);
  EXPECT_INPUT_CONTEXT(after, "[def]{p} ([g|]) [hijklmnop]");
}

// The target depth counts levels below the span, while the measured depth counts the span itself:
// pruning to 1 leaves a depth of 2, which reaches a max_depth of 2 but not 3.
TEST(InputContextLimitsTest, PruningCutsNesting) {
  InputContext c = ContextFromNotation("[a]{h5} ([b|]{h1 o})");
  c.mutable_spans(0)->mutable_history()->mutable_original_span()->set_text("x");
  PruneInputContextToLimits(99, 1, &c);
  EXPECT_INPUT_CONTEXT(c, "[a]{h1} ([b|]{h1 o})");
  EXPECT_FALSE(c.spans(0).history().has_original_span());
  EXPECT_FALSE(InputContextExceedsLimits(99, 3, c));
  EXPECT_TRUE(InputContextExceedsLimits(99, 2, c));
  // A target of 0 removes the chains entirely and leaves just the spans' own texts.
  PruneInputContextToLimits(99, 0, &c);
  EXPECT_INPUT_CONTEXT(c, "[a] ([b|])");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
