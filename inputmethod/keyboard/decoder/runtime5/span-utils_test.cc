/*
 * Runs the span helpers on small contexts written in a text notation and checks the result, either
 * as a returned value or as the whole context written back in the same notation. The reading tests
 * come first, then the yes-or-no questions about spans, then the edits. Most edits go through one
 * table runner that builds a context, applies one operation and compares; what the notation
 * doesn't show, such as history texts, candidate ids or touch coordinates, is read from the fields
 * afterwards. Broken preconditions are checked as process deaths with the text of the failed
 * check.
 */
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace span_utils {
namespace {

using Op = std::function<void(InputContext*)>;

// One edit and its expected outcome. In before and after, each [..] is a span, round brackets
// enclose the composing range, | is a cursor and <..> a selection. Braces hold span attributes,
// for example s for a separator, S for a sentence start, tN for the type, cN for the commit id, hN
// for the history depth and TN for the number of touch points. Context-wide values such as rev,
// commit and cand follow a semicolon.
struct EditCase {
  const char* what;
  const char* before;
  Op op;
  const char* after;
};

void RunEdits(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    // The trace puts the case's description into every failure message below, since all cases
    // share the same source line.
    SCOPED_TRACE(c.what);
    // Each case gets a fresh context, so cases can be reordered or removed without affecting one
    // another.
    InputContext context = ContextFromNotation(c.before);
    c.op(&context);
    // The comparison covers the whole context, so an edit that also disturbs the composing range,
    // the selection or a neighbouring span fails too. It is a non-fatal check, and the remaining
    // cases still run.
    EXPECT_INPUT_CONTEXT(context, c.after);
  }
}

// Gives the touch data of one key tap: a single point with a key code, and no gesture flag, which
// IsSpaceKeyTap depends on.
TouchData OneTap(int key_code) {
  TouchData touch_data;
  touch_data.add_touch_points()->set_key_code(key_code);
  return touch_data;
}

// ---- Reading ----

TEST(SpanUtilsReadTest, CountsAndTexts) {
  // The selection runs from inside span 2 to inside span 4, and the composing range covers spans 2
  // to 4, so start, end and range can't be mistaken for one another.
  const InputContext c = ContextFromNotation("[The] [ ]{s} ([qu<i]{t1} [c]{t1} [k>s]{t2})");
  EXPECT_EQ(LengthInCodepoints(c.spans(0)), 3);
  // The lengths are 3 + 1 + 3 + 1 + 2 = 10. The end index is exclusive.
  EXPECT_EQ(TotalLengthInCodepoints(c, 0, 5), 10);
  // A range reaching past either end is cut to the spans that exist instead of failing.
  EXPECT_EQ(TotalLengthInCodepoints(c, -4, 99), 10);
  // With a selection the position is that of its start: 3 + 1 + 2 = 6. Its end would give 9.
  EXPECT_EQ(GetCursorPositionInCodepoints(c), 6);
  EXPECT_TRUE(ContainsNonEmptySelection(c));
  EXPECT_EQ(LastComposingSpanIndex(c), 4);
  EXPECT_EQ(NumComposingSpans(c), 3);
  EXPECT_EQ(GetComposingText(c), "quicks");
  // The separator put between composing spans is U+200B, three bytes in UTF-8. None is added after
  // the last span.
  EXPECT_EQ(GetComposingTextWithSeparators(c), "qui\xE2\x80\x8B" "c\xE2\x80\x8Bks");
  EXPECT_EQ(GetSelectedText(c), "ick");

  EXPECT_EQ(GetSelectedText(ContextFromNotation("([ab|c])")), "");
  // Selection indices count code points, not bytes: the two selected characters take two and three
  // bytes, and a cut by bytes would break them.
  EXPECT_EQ(GetSelectedText(ContextFromNotation("([a<\xC3\xA9\xE2\x82\xAC>b])")),
            "\xC3\xA9\xE2\x82\xAC");
  // One empty composing span makes the whole result empty, rather than giving "b" with a dangling
  // separator.
  EXPECT_EQ(GetComposingTextWithSeparators(ContextFromNotation("[a] ([b|] []{t2})")), "");
  EXPECT_EQ(GetComposingTextWithSeparators(ContextFromNotation("([only|])")), "only");
  EXPECT_EQ(GetSpanCodepoints(c.spans(0)), (std::vector<char32>{'T', 'h', 'e'}));
}

TEST(SpanUtilsReadTest, CodepointFromEnd) {
  const std::string text = "a\xC3\xA9" "b";
  EXPECT_EQ(GetCodepointFromEnd(text, 0), 'b');
  EXPECT_EQ(GetCodepointFromEnd(text, 1), 0xE9);
  EXPECT_EQ(GetCodepointFromEnd(text, 2), 'a');
  // Zero stands for "no such code point", both past the start of the text and for a negative
  // position.
  EXPECT_EQ(GetCodepointFromEnd(text, 3), 0);
  EXPECT_EQ(GetCodepointFromEnd(text, -1), 0);
  EXPECT_EQ(GetCodepointFromEnd("", 0), 0);
}

TEST(SpanUtilsReadTest, CodepointFromEndReadsBrokenTextAsTheDecoderDoes) {
  // Each position from the end names the code point the whole text's
  // decoding has there, stray and cut-short bytes included.
  const std::string texts[] = {
      "\xC3",         "a\xE2\x82",       "\xFF" "b\x80",  "\xE2\x80\x8B" "x",
      "\xF0\x9F\x98\x80" "\xC3\xA9", "\xED\xA0\x80" "z", "\xF0\x9F" "q",  "ab\xC3\xC3\xA9",
  };
  // The full forward decoding is the reference. Reading backwards can easily group stray
  // continuation bytes differently, so every position of every text is compared.
  for (const std::string& text : texts) {
    const std::vector<char32> decoded = DecodeUtf8Codepoints(text);
    const int size = static_cast<int>(decoded.size());
    // The loop includes n == size, one step past the first code point, where 0 is expected.
    for (int n = 0; n <= size; ++n) {
      const char32 expected = n < size ? decoded[size - 1 - n] : 0;
      EXPECT_EQ(GetCodepointFromEnd(text, n), expected) << ::testing::PrintToString(text) << " " << n;
    }
  }
}

TEST(SpanUtilsReadTest, DecoderIdBefore) {
  const InputContext c =
      ContextFromNotation("[a]{d2} [b]{S d3} [c] [d]{d1} [e] ([f|])");
  // The search goes backwards from the span before the index: span 5 and span 4 have no id, span 3
  // has 1.
  EXPECT_EQ(FindDecoderIdBefore(c, 6), 1);
  EXPECT_EQ(FindDecoderIdBefore(c, 3), 3);  // a sentence start's own id counts
  EXPECT_EQ(FindDecoderIdBefore(c, 0), 0);
  const InputContext stops = ContextFromNotation("[a]{d2} [b]{S} [c] ([d|])");
  // Span 1 starts a sentence and has no id, so the search ends there with 0 and doesn't reach the
  // id 2 of the sentence before.
  EXPECT_EQ(FindDecoderIdBefore(stops, 4), 0);
  // Only 15 spans are looked at.
  std::string notation = "[x]{d4}";
  for (int i = 0; i < 15; ++i) notation += " [y]";
  // The span with id 4 is at index 0 and the 15 spans without an id are at 1 to 15. From 16 the
  // search covers 15 down to 1 and misses it; from 15 it covers 14 down to 0 and finds it.
  InputContext far = ContextFromNotation(notation + " ([z|])");
  EXPECT_EQ(FindDecoderIdBefore(far, 16), 0);
  EXPECT_EQ(FindDecoderIdBefore(far, 15), 4);
}

TEST(SpanUtilsReadTest, SentenceContext) {
  struct Case {
    const char* context;
    int count;
    const char* expected;
  };
  // The count works as an end index from the front, cut to the number of spans. A sentence start
  // puts "<S>" before its text. A sentence start right at the end index still adds its mark but
  // not its text: for [a] [.] [B]{S} with 2, spans 0 and 1 give "a ." and span 2 adds only "<S>".
  // Empty spans add nothing, not even a second space, while a span holding a space leaves two
  // spaces between the words.
  const Case cases[] = {
      {"[hello] [world] ([|])", 2, "hello world"},
      {"[hello] [ ]{s} [world] ([|])", 3, "hello  world"},
      {"[Hi]{S} [there] ([|])", 2, "<S> Hi there"},
      {"[a] [.]{s} [B]{S} ([|])", 2, "a . <S>"},
      {"[a] []{S} [b] ([|])", 3, "a <S> b"},
      {"[a] [] [b] ([|])", 3, "a b"},
      {"[a] []{s} [b] ([|])", 3, "a b"},
      {"[a] [b] ([|])", 10, "a b"},
      {"[a] [b] ([|])", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildSentenceContext(ContextFromNotation(c.context), c.count), c.expected)
        << c.context << " " << c.count;
  }
  // A sentence start without a text field adds "<S>" alone.
  InputContext bare = ContextFromNotation("[a] [x]{S} ([|])");
  // Clearing the field differs from setting an empty text: has_text() becomes false, which the
  // notation's [] need not produce.
  bare.mutable_spans(1)->clear_text();
  EXPECT_EQ(BuildSentenceContext(bare, 2), "a <S>");
}

TEST(SpanUtilsReadTest, BackspaceLengths) {
  struct Case {
    std::string before_cursor;
    int expected;
    const char* what;
  };
  const char32 kFlagU = 0x1F1FA, kFlagS = 0x1F1F8;
  const char32 kMan = 0x1F468, kWoman = 0x1F469, kZwj = 0x200D;
  const char32 kWave = 0x1F44B, kTone = 0x1F3FD;
  // The expected number is how many code points one backspace takes so that no visible character
  // is left half deleted. Flag letters go in pairs, so two flags lose only the last pair. In the
  // last case the text has 9 code points and only the final 8 are collected; the oldest of these
  // is a joiner whose left partner is out of reach, so the count stops at the 7 after it.
  const Case cases[] = {
      {"", 0, "nothing before the cursor"},
      {"a", 1, "one letter"},
      {"ab", 1, "two letters"},
      {CodepointsToUTF8({'e', 0x301}), 2, "e with a combining acute"},
      {CodepointsToUTF8({'x', kFlagU, kFlagS}), 2, "a flag"},
      {CodepointsToUTF8({kFlagU, kFlagS, kFlagU, kFlagS}), 2, "two flags"},
      {CodepointsToUTF8({kMan, kZwj, kWoman}), 3, "joined pair"},
      {CodepointsToUTF8({kMan, kZwj, kWoman, kZwj, kMan}), 5, "joined family"},
      {CodepointsToUTF8({kWave, kTone}), 2, "skin tone"},
      {CodepointsToUTF8({'a', 0xE0067, 0xE0062}), 3, "tag characters"},
      {CodepointsToUTF8({'a', 0x301, 0x301, 0x301, 0x301, 0x301, 0x301, 0x301, 0x301, 0x301}), 8,
       "never more than 8"},
      {CodepointsToUTF8({kMan, kZwj, kWoman, kZwj, kMan, kZwj, kWoman, kZwj, kMan}), 7,
       "a long family stops inside the 8 collected"},
  };
  for (const Case& c : cases) {
    InputContext context;
    // The added "tail" keeps the cursor away from the end of the text, so the cases also show that
    // text after the cursor isn't counted.
    context.add_spans()->set_text(c.before_cursor + "tail");
    context.set_end_of_composing_span_index(1);
    const int cursor = CountUtf8Codepoints(c.before_cursor);
    // The cursor index is in code points, so it is counted from the text rather than taken from
    // its byte size. Start and end are equal, which makes it a cursor and not a selection.
    context.set_start_of_selection_character_index(cursor);
    context.set_end_of_selection_character_index(cursor);
    EXPECT_EQ(NumCodepointsToDeleteBeforeCursor(context), c.expected) << c.what;
  }
  // The walk crosses span boundaries.
  const InputContext across = ContextFromNotation(
      std::string("[") + CodepointsToUTF8({'e'}) + "] [" + CodepointsToUTF8({0x301, 0x301}) + "] ([|x])");
  // The cursor is at character 0 of the last span, so all the text counted comes from the earlier
  // spans: two marks in one and their base letter "e" in the other.
  EXPECT_EQ(NumCodepointsToDeleteBeforeCursor(across), 3);
  const InputContext flag_across =
      ContextFromNotation("[" + CodepointsToUTF8({kFlagU}) + "] ([" + CodepointsToUTF8({kFlagS}) + "|])");
  EXPECT_EQ(NumCodepointsToDeleteBeforeCursor(flag_across), 2);
  // At the end of a transliteration one code point goes, whatever it is.
  InputContext transliterating = ContextFromNotation("([" + CodepointsToUTF8({'e', 0x301}) + "|])");
  transliterating.mutable_spans(0)->set_transliteration("e'");
  // Without the transliteration the same text would give 2, as in the table above.
  EXPECT_EQ(NumCodepointsToDeleteBeforeCursor(transliterating), 1);
  // Away from the end of the span the ordinary walk applies; before index 1 there is only "e", so
  // the answer is again 1.
  transliterating.set_start_of_selection_character_index(1);
  transliterating.set_end_of_selection_character_index(1);
  EXPECT_EQ(NumCodepointsToDeleteBeforeCursor(transliterating), 1);
}

// ---- Span tests ----

TEST(SpanUtilsTestsTest, SpanPredicates) {
  TextSpan span;
  EXPECT_TRUE(IsEmptySpanWithoutTouches(span));
  span.mutable_touch_data()->set_is_gesture(true);
  // The gesture flag alone doesn't count as touch data; at least one touch point is needed.
  EXPECT_TRUE(IsEmptySpanWithoutTouches(span));
  EXPECT_FALSE(IsGestureInProgress(span));  // no point yet
  span.mutable_touch_data()->add_touch_points()->set_action(MOVE);
  EXPECT_FALSE(IsEmptySpanWithoutTouches(span));
  // A gesture is in progress as long as its last point isn't UP, so adding one UP point ends it.
  EXPECT_TRUE(IsGestureInProgress(span));
  span.mutable_touch_data()->add_touch_points()->set_action(UP);
  EXPECT_FALSE(IsGestureInProgress(span));

  TextSpan space;
  *space.mutable_touch_data() = OneTap(' ');
  EXPECT_TRUE(IsSpaceKeyTap(space));
  // The key code is still the space key; the gesture flag alone rules out a tap.
  space.mutable_touch_data()->set_is_gesture(true);
  EXPECT_FALSE(IsSpaceKeyTap(space));
  *space.mutable_touch_data() = OneTap('a');
  EXPECT_FALSE(IsSpaceKeyTap(space));

  struct TextCase {
    const char* text;
    bool separator;
    bool period;
    bool whitespace;
  };
  // A period counts only at the end of a span that has something before it and isn't a separator,
  // so "." alone and "a." marked as a separator both fail. Whitespace must fill the whole span,
  // may be a tab or U+3000, and doesn't depend on the separator flag.
  const TextCase cases[] = {
      {"", false, false, false},
      {".", false, false, false},
      {"a.", false, true, false},
      {"a.", true, false, false},
      {"e.g.", false, true, false},
      {" ", true, false, true},
      {"  \t", false, false, true},
      {"\xE3\x80\x80", false, false, true},          // U+3000
      {"\xE3\x80\x80" "ab", false, false, false},    // U+3000 then letters
      {" a", false, false, false},
  };
  for (const TextCase& c : cases) {
    TextSpan s;
    s.set_text(c.text);
    s.set_is_separator(c.separator);
    EXPECT_EQ(SpanContainsPeriod(s), c.period) << c.text;
    EXPECT_EQ(IsWhitespaceSpan(s), c.whitespace) << c.text;
  }
}

TEST(SpanUtilsTestsTest, CursorAndNeighbours) {
  const InputContext c = ContextFromNotation("[a] [ ]{s} ([wo|rd]) [,]{s}");
  // The neighbours are the spans at index - 1 and index + 1, not the span at the index itself.
  // Span 1 has "a" before it; span 2 is a word but lies between two separators.
  EXPECT_TRUE(HasNonSeparatorNeighbour(c, 1));
  EXPECT_FALSE(HasNonSeparatorNeighbour(c, 2));
  EXPECT_FALSE(HasNonSeparatorNeighbour(c, 4));  // index == size looks back only
  EXPECT_TRUE(IsCursorInsideSpan(c, 2));
  EXPECT_FALSE(IsCursorAtSpanEnd(c, 2));
  // An index equal to the span count is accepted and simply isn't where the cursor is.
  EXPECT_FALSE(IsCursorInsideSpan(c, 4));
  const InputContext end = ContextFromNotation("[a] ([word|])");
  EXPECT_TRUE(IsCursorAtSpanEnd(end, 1));
  EXPECT_FALSE(IsCursorInsideSpan(end, 1));
  // A selection ending at the end of the span isn't a cursor there.
  EXPECT_FALSE(IsCursorAtSpanEnd(ContextFromNotation("([<word>])"), 0));
  // A death check runs its statement in a child process, so the context here stays usable for the
  // next check. The pattern is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(HasNonSeparatorNeighbour(c, 5), "Check failed: index <= input_context.spans_size\\(\\)");
  EXPECT_DEATH(IsCursorAtSpanEnd(c, -1), "Check failed: index >= 0");
}

TEST(SpanUtilsTestsTest, ComposingKinds) {
  EXPECT_TRUE(ComposingHasType7(ContextFromNotation("[a]{t7} ([b]{t1} [c|]{t7})")));
  // The type 7 span stands before the composing range and is not considered.
  EXPECT_FALSE(ComposingHasType7(ContextFromNotation("[a]{t7} ([b|]{t1})")));
  EXPECT_TRUE(AllButLastComposingSpansAreType15(
      ContextFromNotation("([ka]{t15} [ra]{t15} [m|]{t1})")));
  // A single composing span has none before it, and this gives false rather than a vacuous true.
  EXPECT_FALSE(AllButLastComposingSpansAreType15(ContextFromNotation("([m|]{t15})")));
  EXPECT_FALSE(AllButLastComposingSpansAreType15(
      ContextFromNotation("([ka]{t15} [ra]{t1} [m|]{t1})")));
}

TEST(SpanUtilsTestsTest, ZeroWidthSpaceHelpers) {
  const std::string zwsp = "\xE2\x80\x8B";
  // These are the last two bytes of U+200B without its first, so a check of only the tail bytes
  // would wrongly accept them.
  EXPECT_FALSE(EndsWithZeroWidthSpace("\x80\x8B"));
  EXPECT_TRUE(EndsWithZeroWidthSpace(zwsp));
  EXPECT_TRUE(EndsWithZeroWidthSpace("a" + zwsp));
  EXPECT_FALSE(ContainsZeroWidthSpace(""));
  EXPECT_TRUE(ContainsZeroWidthSpace("a" + zwsp + "b"));
  EXPECT_TRUE(ContainsSpace("a b"));
  EXPECT_FALSE(ContainsSpace(""));
  EXPECT_EQ(RemoveZeroWidthSpaces(zwsp + "a" + zwsp + zwsp + "b" + zwsp), "ab");
  // The count is never below 1, even for an empty text, and a mark at the very end doesn't open
  // another word.
  EXPECT_EQ(CountZeroWidthSpaceSeparatedWords(""), 1);
  EXPECT_EQ(CountZeroWidthSpaceSeparatedWords("ab"), 1);
  EXPECT_EQ(CountZeroWidthSpaceSeparatedWords("a" + zwsp + "b"), 2);
  EXPECT_EQ(CountZeroWidthSpaceSeparatedWords("a" + zwsp + "b" + zwsp), 2);
  EXPECT_EQ(CountZeroWidthSpaceSeparatedWords(zwsp), 1);
  // Only spaces split here. U+200B is dropped without splitting, so "two" and "x" join into
  // "twox", and runs of spaces give no empty words.
  EXPECT_EQ(SplitIntoWords("  one two" + zwsp + "x  three "),
            (std::vector<std::string>{"one", "twox", "three"}));
  EXPECT_TRUE(SplitIntoWords("").empty());
  EXPECT_TRUE(SplitIntoWords("   ").empty());

  // A single word once its trailing marks are off; bytes that only begin
  // U+200B, or U+200C, are part of the word.
  const struct {
    std::string text;
    bool single;
    std::string word;
  } cases[] = {
      {"", false, ""},
      {zwsp, false, ""},
      {zwsp + zwsp, false, ""},
      {"a", true, "a"},
      {"ab" + zwsp + zwsp, true, "ab"},
      {"a b", false, ""},
      {" a", false, ""},
      {"a" + zwsp + "b", false, ""},
      {zwsp + "a", false, ""},
      {"a" + zwsp + "b" + zwsp, false, ""},
      {"a\xE2\x80", true, "a\xE2\x80"},
      {"a\xE2", true, "a\xE2"},
      {"\xE2\x80\x8C" "a", true, "\xE2\x80\x8C" "a"},
      {"\xC3\xA9t\xC3\xA9" + zwsp, true, "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // The word is compared only on success, so nothing is promised about its content after a false
    // result.
    StringPiece word("unset");
    EXPECT_EQ(SingleMarkedWord(c.text, &word), c.single) << c.text;
    if (c.single) EXPECT_EQ(word.ToString(), c.word) << c.text;
  }
}

TEST(SpanUtilsTestsTest, SetSpanTextMarksEmoji) {
  // Both forms store the same: the text without U+200B, an emoji marked.
  const std::function<bool(TextSpan*, const std::string&)> setters[] = {
      [](TextSpan* span, const std::string& text) { return SetSpanText(span, text); },
      [](TextSpan* span, const std::string& text) { return TakeSpanText(span, std::string(text)); },
  };
  for (const auto& set : setters) {
    TextSpan span;
    // The result tells whether the text is an emoji, not whether storing it worked: "word" is
    // stored although the call returns false.
    EXPECT_FALSE(set(&span, "wo\xE2\x80\x8Brd"));
    EXPECT_EQ(span.text(), "word");
    EXPECT_FALSE(span.is_emoji());
    EXPECT_TRUE(set(&span, CodepointsToUTF8({0x1F600})));
    EXPECT_TRUE(span.is_emoji());
    // An emoji is also made a separator.
    EXPECT_TRUE(span.is_separator());
    EXPECT_FALSE(set(&span, "plain"));
    EXPECT_EQ(span.text(), "plain");
    EXPECT_TRUE(span.is_emoji());  // never cleared here
    EXPECT_FALSE(set(&span, ""));
    // An empty text is stored as a set field, which differs from having no text.
    EXPECT_TRUE(span.has_text());
  }
}

// ---- Editing ----

TEST(SpanUtilsEditTest, InsertSpans) {
  // Every index at or after the insertion point moves up by the number inserted: with 2 spans put
  // at 0, the composing start goes from 1 to 3 and so does rev. The composing end is exclusive, so
  // an insertion exactly there stays outside the range. InsertCursorSpan also moves the cursor
  // into its new type 6 span and shrinks the composing range to that span, leaving "b" outside.
  RunEdits({
      {"before the composing range shifts everything",
       "[a] ([b|]) ; rev=1", [](InputContext* c) { InsertSpans(c, 0, 2); },
       "[] [] [a] ([b|]) ; rev=3"},
      {"inside the composing range grows it", "([a] [b|])",
       [](InputContext* c) { InsertSpans(c, 1, 1); }, "([a] [] [b|])"},
      {"at the composing end leaves it", "([a|]) [b]",
       [](InputContext* c) { InsertSpans(c, 1, 1); }, "([a|]) [] [b]"},
      {"nothing to insert", "([a|])", [](InputContext* c) { InsertSpans(c, 0, 0); }, "([a|])"},
      {"cursor span", "[a] [ ]{s} ([b|])", [](InputContext* c) { InsertCursorSpan(c, 2); },
       "[a] [ ]{s} ([|]{t6}) [b]"},
  });
  InputContext unset = ContextFromNotation("([a|])");
  // Shifting without looking at whether the field is set would turn "no revertible span" into a
  // real index.
  unset.clear_revertible_span_index();
  InsertSpans(&unset, 0, 1);
  EXPECT_FALSE(unset.has_revertible_span_index());  // an unset index is left alone
  InputContext c = ContextFromNotation("([a|])");
  // The context has one span, so index 1 would append and index 2 is the first invalid one.
  EXPECT_DEATH(InsertSpans(&c, 2, 1), "Check failed: index <= spans->size\\(\\)");
  EXPECT_DEATH(InsertSpans(&c, -1, 1), "Check failed: index >= 0");
  EXPECT_DEATH(InsertSpans(&c, 0, -1), "Check failed: num_to_insert >= 0");
}

TEST(SpanUtilsEditTest, MoveSelectionEnd) {
  // The given span becomes the last one of the composing range. When it lies before the range, the
  // composing start moves back too, so the range can't become empty or inverted.
  RunEdits({
      {"a cursor moves whole", "([a] [b|c])",
       [](InputContext* c) { MoveSelectionEndToSpanEnd(c, 0); }, "([a|]) [bc]"},
      {"a selection keeps its start", "([<a] [b>c])",
       [](InputContext* c) { MoveSelectionEndToSpanEnd(c, 0); }, "([<a>]) [bc]"},
      {"the composing range follows its end span", "[a] ([b|])",
       [](InputContext* c) { MoveSelectionEndToSpanEnd(c, 0); }, "([a|]) [b]"},
  });
}

TEST(SpanUtilsEditTest, RemoveSpans) {
  // The range is half open. After a removal the selection must still point at a real position: it
  // falls back to the end of the span before, or, when there is none, to a new empty type 6 span,
  // and the composing range goes with it. Removing the revertible span unsets rev. With history
  // on, the removed spans are chained on the span before the gap, and each removal takes a new
  // commit id, so three removals move commit from 2 to 5.
  RunEdits({
      {"removing every span leaves an empty cursor span",
       "[Hello]{S} [ ]{s} ([wor|ld])", [](InputContext* c) { RemoveSpans(c, 0, 3, false); },
       "([|]{t6})"},
      {"the revertible span removed", "[a] [ ]{s} [b] [ ]{s} ([c|]) ; rev=2",
       [](InputContext* c) { RemoveSpans(c, 2, 3, false); }, "[a] [ ]{s} [ ]{s} ([c|])"},
      {"a removal before the revertible span shifts it",
       "[a] [ ]{s} [b] [ ]{s} ([c|]) ; rev=2", [](InputContext* c) { RemoveSpan(c, 0, false); },
       "[ ]{s} [b] [ ]{s} ([c|]) ; rev=1"},
      {"a removal after the revertible span leaves it", "[a] [ ]{s} ([c|]) [d] ; rev=0",
       [](InputContext* c) { RemoveSpan(c, 3, false); }, "[a] [ ]{s} ([c|]) ; rev=0"},
      {"a cursor at character 0 moves to the end of the previous span",
       "[one] [ ]{s} ([|two])", [](InputContext* c) { RemoveSpan(c, 1, false); },
       "([one|]) [two]"},
      {"the cursor at (0, 0) before text gets a cursor span", "[Hi] [ ]{s} ([|there])",
       [](InputContext* c) { RemoveSpans(c, 0, 2, false); }, "([|]{t6}) [there]"},
      {"removing the composing span", "[a] ([b|]) [c]",
       [](InputContext* c) { RemoveSpan(c, 1, false); }, "([a|]) [c]"},
      {"removing the last spans with the selection in them", "[a] [b] ([c] [d|])",
       [](InputContext* c) { RemoveSpans(c, 2, 4, false); }, "[a] ([b|])"},
      {"an empty range does nothing", "([a|])",
       [](InputContext* c) { RemoveSpans(c, 0, 0, true); }, "([a|])"},
      {"with history: a chain on the span before, nearest first",
       "[The]{c1} [ ]{s} [quick]{c2} [ ]{s} ([fox|]) ; commit=2",
       [](InputContext* c) { RemoveSpans(c, 1, 4, true); }, "[The]{c1 h3} ([fox|]) ; commit=5"},
      {"with history from span 0: the new cursor span holds it",
       "[Hi]{c1} [ ]{s} ([|there]) ; commit=1", [](InputContext* c) { RemoveSpans(c, 0, 2, true); },
       "([|]{t6 h2}) [there] ; commit=3"},
      {"with history: an empty span gives way to the one after it",
       "[a] [] [b] ([c|])", [](InputContext* c) { RemoveSpans(c, 1, 3, true); },
       "[a]{h1} ([c|]) ; commit=2"},
  });

  InputContext c = ContextFromNotation("[The]{c1} [ ]{s} [quick]{c2} [ ]{s} ([fox|]) ; commit=2");
  RemoveSpans(&c, 1, 4, true);
  // The chain starts with the span that was nearest to "The". New ids were given from the far end,
  // so the last removed space has 3, "quick" has 4 in place of its old 2, and the nearest space
  // has 5.
  const TextSpan& first = c.spans(0).history();
  EXPECT_EQ(first.text(), " ");
  EXPECT_EQ(first.commit_id(), 5);
  EXPECT_EQ(first.history().text(), "quick");
  EXPECT_EQ(first.history().commit_id(), 4);
  EXPECT_EQ(first.history().history().text(), " ");
  EXPECT_EQ(first.history().history().commit_id(), 3);

  // A removed span that was edited after its commit goes into the chain as
  // it was before the edit.
  InputContext edited = ContextFromNotation("[a] [bX]{t7} ([c|])");
  // Original_span holds the text before the edit. "bX" itself doesn't reach the chain.
  edited.mutable_spans(1)->mutable_original_span()->set_text("b");
  RemoveSpan(&edited, 1, true);
  EXPECT_EQ(edited.spans(0).history().text(), "b");

  InputContext bad = ContextFromNotation("([a|])");
  EXPECT_DEATH(RemoveSpans(&bad, 0, 2, false), "Check failed: end_index <= spans->size\\(\\)");
  // An end before the start is refused rather than treated as an empty range; only equal indices
  // do nothing.
  EXPECT_DEATH(RemoveSpans(&bad, 1, 0, false), "Check failed: start_index <= end_index");
  EXPECT_DEATH(RemoveSpans(&bad, -1, 0, false), "Check failed: start_index >= 0");
}

TEST(SpanUtilsEditTest, HistoryIsCutAtFifteenLevels) {
  // The removed span already has 20 records of its own, so chaining it whole would put 21 on "a".
  InputContext c = ContextFromNotation("[a] [b]{h20} ([c|])");
  RemoveSpan(&c, 1, true);
  int chain = 0;
  for (const TextSpan* s = &c.spans(0); s->has_history(); s = &s->history()) ++chain;
  // The removed span itself is the extra 1; below it at most kMaxHistoryDepth of its older records
  // are kept.
  EXPECT_EQ(chain, 1 + kMaxHistoryDepth);

  TextSpan span;
  TextSpan* record = &span;
  // Builds five nested records, each but the last with an original span, so the cut can be seen
  // for both fields.
  for (int i = 0; i < 5; ++i) {
    record->mutable_original_span()->set_text("o");
    record = record->mutable_history();
  }
  LimitSpanHistoryDepth(&span, 2);
  // Reading an unset message field gives a default instance, so these chained reads work however
  // much of the chain is left. At the depth limit neither older history nor an original span
  // remains, while the levels above keep theirs.
  EXPECT_TRUE(span.history().history().original_span().text().empty());
  EXPECT_FALSE(span.history().history().has_history());
  EXPECT_FALSE(span.history().history().has_original_span());
  EXPECT_TRUE(span.history().has_original_span());
  EXPECT_TRUE(span.original_span().text() == "o");
}

TEST(SpanUtilsEditTest, SplitTextSpan) {
  // The split index counts code points. Touch points can be divided only when there is one per
  // code point, so 5 letters with 5 taps split at 2 give 2 and 3, while 4 taps for 5 letters or a
  // gesture are dropped from both halves. Exactly at the split point, a cursor stays at the end of
  // the first half but a selection start moves to the start of the second. The composing start
  // keeps its index, so the second half of a span just before the range ends up inside it.
  RunEdits({
      {"touch points divided one to one", "([hello|]{t1 T5})",
       [](InputContext* c) { SplitTextSpan(c, 0, 2); }, "([he]{t1 T2} [llo|]{t1 T3})"},
      {"a gesture is not divided: both lose it", "([hello|]{t2 G7})",
       [](InputContext* c) { SplitTextSpan(c, 0, 3); }, "([hel]{t2} [lo|]{t2})"},
      {"taps not one to one are dropped", "([hello|]{t1 T4 C2})",
       [](InputContext* c) { SplitTextSpan(c, 0, 3); }, "([hel]{t1} [lo|]{t1})"},
      {"separator and skip flags carry over", "([a.b|]{s k})",
       [](InputContext* c) { SplitTextSpan(c, 0, 1); }, "([a]{s k} [.b|]{s k})"},
      {"a selection across the split", "([ab<cd>ef]{t1 T6})",
       [](InputContext* c) { SplitTextSpan(c, 0, 3); }, "([ab<c]{t1 T3} [d>ef]{t1 T3})"},
      {"a selection starting at the split point", "([ab<cd>])",
       [](InputContext* c) { SplitTextSpan(c, 0, 2); }, "([ab] [<cd>])"},
      {"a cursor at the split point stays in the first span", "([ab|cd])",
       [](InputContext* c) { SplitTextSpan(c, 0, 2); }, "([ab|] [cd])"},
      {"a composing range starting after the span keeps its start", "[ab] ([|cd])",
       [](InputContext* c) { SplitTextSpan(c, 0, 1); }, "[a] ([b] [|cd])"},
      {"split at the ends", "([ab|])", [](InputContext* c) { SplitTextSpan(c, 0, 0); },
       "([] [ab|])"},
      {"multi-byte text", "([\xC3\xA9t\xC3\xA9|])", [](InputContext* c) { SplitTextSpan(c, 0, 2); },
       "([\xC3\xA9t] [\xC3\xA9|])"},
  });

  platform::LogCapture log;
  InputContext c = ContextFromNotation("([ab|])");
  // A character index out of range is logged and still adds an empty span after the given one,
  // outside the composing range. Only a wrong span index stops the process.
  SplitTextSpan(&c, 0, 5);
  EXPECT_INPUT_CONTEXT(c, "([ab|]) []");
  SplitTextSpan(&c, 1, -1);
  EXPECT_INPUT_CONTEXT(c, "([ab|]) [] []");
  // Fatal on purpose: the reads of the two entries below need both to exist.
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_NE(log.entries()[0].text.find("SplitTextSpan: invalid codepoint_index=5 length=2"),
            std::string::npos);
  EXPECT_NE(log.entries()[1].text.find("SplitTextSpan: invalid codepoint_index=-1 length=0"),
            std::string::npos);
  EXPECT_DEATH(SplitTextSpan(&c, 3, 0), "Check failed: span_index < input_context->spans_size");
}

TEST(SpanUtilsEditTest, MergeSpans) {
  // The first number is the span that stays and the second how many following spans are merged
  // into it. Touch points add up, 2 + 1 = 3, but candidates don't: with 2 and 3 the result has 3,
  // or none when they aren't wanted. Selection indices in a merged span grow by the length before
  // it, so the end at character 1 of "cd" becomes 2 + 1 = 3.
  RunEdits({
      {"without candidates", "[The] ([qu]{t1 C2} [ick|]{t1 C3})",
       [](InputContext* c) { MergeSpans(c, 1, 1, false); }, "[The] ([quick|]{t1})"},
      {"with candidates", "[The] ([qu]{t1 C2} [ick|]{t1 C3})",
       [](InputContext* c) { MergeSpans(c, 1, 1, true); }, "[The] ([quick|]{t1 C3})"},
      {"three into one: history and the larger commit id taken over",
       "([a]{c1} [b]{c5 h1} [c|]{c3})", [](InputContext* c) { MergeSpans(c, 0, 2, true); },
       "([abc|]{c5 h1})"},
      {"touch points appended", "([ab]{T2} [c|]{T1})",
       [](InputContext* c) { MergeSpans(c, 0, 1, false); }, "([abc|]{T3})"},
      {"a selection in the merged span moves over", "([a<b] [c>d])",
       [](InputContext* c) { MergeSpans(c, 0, 1, false); }, "([a<bc>d])"},
      {"nothing to merge", "([a|] [b])", [](InputContext* c) { MergeSpans(c, 0, 0, false); },
       "([a|] [b])"},
  });
  InputContext c = ContextFromNotation("([a|] [b])");
  // Span 1 exists, but merging one more would need a span 2.
  EXPECT_DEATH(MergeSpans(&c, 1, 1, false), "Check failed: span_index < spans->size\\(\\)");
}

TEST(SpanUtilsEditTest, DeleteSelection) {
  // What is left before the selection holds the cursor and ends the composing range, and what is
  // left after it becomes a separate span outside. A committed or gesture span cut inside becomes
  // type 7 and keeps its former state as its original. If nothing is left before the cut, a type 6
  // cursor span takes its place and inherits flags such as the sentence start. A space left at the
  // end becomes its own separator, so it doesn't stay part of the word.
  RunEdits({
      {"inside one span", "([he<ll>o]{t1 T5})",
       [](InputContext* c) { DeleteSelection(c, false); }, "([he|]{t1 q T2}) [o]{t1 T1}"},
      {"across spans", "[a] ([he<llo]{t1} [ ]{s} [wor>ld]{t1})",
       [](InputContext* c) { DeleteSelection(c, false); }, "[a] ([he|]{t1 q}) [ld]{t1}"},
      {"a committed span cut inside becomes type 7", "([hel<lo]{c4 t1 h1} [ ]{s} [wo>rld])",
       [](InputContext* c) { DeleteSelection(c, false); }, "([hel|]{o t7}) [rld]"},
      {"with history the cut committed span keeps its chain",
       "([hel<lo]{c4 t1 h1} [ ]{s} [wo>rld]) ; commit=4",
       [](InputContext* c) { DeleteSelection(c, true); }, "([hel|]{o t7 h3}) [rld] ; commit=7"},
      {"a trailing space is split off", "([ab <cd>])",
       [](InputContext* c) { DeleteSelection(c, false); }, "[ab]{q} [ ]{s} ([|]{t6})"},
      {"whole spans from the start", "([<Hello]{S} [ ]{s} [w>orld])",
       [](InputContext* c) { DeleteSelection(c, false); }, "([|]{S t6}) [orld]"},
      {"a cursor does nothing", "([ab|c])", [](InputContext* c) { DeleteSelection(c, false); },
       "([ab|c])"},
      {"a start at the end of a span deletes nothing of it", "([one<] [ ]{s} [two>])",
       [](InputContext* c) { DeleteSelection(c, false); }, "([one|])"},
      {"an end at the start of a later span leaves that span", "([<ab] [>cd])",
       [](InputContext* c) { DeleteSelection(c, false); }, "([|]{t6}) [cd]"},
      {"flags of a pruned start carry over", "([<ab]{p k S} [cd>])",
       [](InputContext* c) { DeleteSelection(c, false); }, "([|]{S p k t6})"},
      {"a gesture word cut inside keeps its original", "([sw<ipe]{t2 G9} [d>])",
       [](InputContext* c) { DeleteSelection(c, false); }, "([sw|]{o q t7})"},
  });

  InputContext c = ContextFromNotation("([he<ll>o]{t1 T5})");
  // Numbering the points through x shows which ones were moved, as the two "l" taps have the same
  // key code.
  for (int i = 0; i < 5; ++i) c.mutable_spans(0)->mutable_touch_data()->mutable_touch_points(i)->set_x(i);
  DeleteSelection(&c, false);
  // The deleted indices and the deleted points are parallel lists, and the indices refer to the
  // touch points before the deletion: 2 and 3 in "hello".
  ASSERT_EQ(c.spans(0).deleted_touch_point_indices_size(), 2);
  EXPECT_EQ(c.spans(0).deleted_touch_point_indices(0), 2);
  EXPECT_EQ(c.spans(0).deleted_touch_point_indices(1), 3);
  EXPECT_EQ(c.spans(0).deleted_touch_points(0).key_code(), 'l');
  EXPECT_EQ(c.spans(0).deleted_touch_points(1).x(), 3);

  InputContext committed = ContextFromNotation("([hel<lo]{c4 t1 h1} [ ]{s} [wo>rld])");
  DeleteSelection(&committed, false);
  // The original has the uncut text and the old commit id, so the committed state can still be
  // found from the shortened span.
  EXPECT_EQ(committed.spans(0).original_span().text(), "hello");
  EXPECT_EQ(committed.spans(0).original_span().commit_id(), 4);
  // History was not asked for, so the one record the span had is gone from it.
  EXPECT_FALSE(committed.spans(0).has_history());

}

TEST(SpanUtilsEditTest, AddTouchDataAtCursor) {
  const TouchData tap = OneTap('x');
  // The lambdas capture the tap by reference, which holds because RunEdits calls them before
  // returning. An empty composing span is reused; otherwise the touches get a span of their own,
  // which becomes the last composing one. Text after the cursor leaves the composing range, as
  // with "lo" or "there".
  RunEdits({
      {"inside the last composing span: split, new span after the first part",
       "([hel|lo]{t1 T5})", [&tap](InputContext* c) { AddTouchDataAtCursor(c, tap); },
       "([hel]{t1 T3} [|]{T1}) [lo]{t1 T2}"},
      {"an empty composing span takes the touches", "[hi] ([|]{t6})",
       [&tap](InputContext* c) { AddTouchDataAtCursor(c, tap); }, "[hi] ([|]{t6 T1})"},
      {"at the start of a span: a new span before it", "[hi] ([|there])",
       [&tap](InputContext* c) { AddTouchDataAtCursor(c, tap); }, "[hi] ([|]{T1}) [there]"},
      {"at the end of a span: a new span after it", "([hi|])",
       [&tap](InputContext* c) { AddTouchDataAtCursor(c, tap); }, "([hi] [|]{T1})"},
      {"a selection is deleted first", "([a<bc>d]{t1 T4})",
       [&tap](InputContext* c) { AddTouchDataAtCursor(c, tap); }, "([a]{t1 q T1} [|]{T1}) [d]{t1 T1}"},
  });
}

TEST(SpanUtilsEditTest, ReplaceTextAtSelectionEnd) {
  InputContext c = ContextFromNotation("[a] ([<hello>])");
  // The result is the stored length in code points: the U+200B is dropped first, so four given
  // become three.
  EXPECT_EQ(ReplaceTextAtSelectionEnd(&c, "h\xE2\x80\x8Bi!"), 3);
  EXPECT_INPUT_CONTEXT(c, "[a] ([<hi!>])");
  // An empty span with a cursor is accepted as an empty selection at character 0, and the new text
  // ends up selected.
  InputContext cursor = ContextFromNotation("[a] ([|])");
  EXPECT_EQ(ReplaceTextAtSelectionEnd(&cursor, "yes"), 3);
  EXPECT_INPUT_CONTEXT(cursor, "[a] ([<yes>])");
  // The selection must lie in one span and begin at its first character; each of the two
  // conditions has its own check.
  InputContext bad = ContextFromNotation("([<a] [b>])");
  EXPECT_DEATH(ReplaceTextAtSelectionEnd(&bad, "x"),
               "Check failed: input_context->start_of_selection_span_index\\(\\) == "
               "input_context->end_of_selection_span_index\\(\\)");
  InputContext inside = ContextFromNotation("([a<b>])");
  EXPECT_DEATH(ReplaceTextAtSelectionEnd(&inside, "x"),
               "Check failed: input_context->start_of_selection_character_index\\(\\) == 0");
}

TEST(SpanUtilsEditTest, TripleZwnj) {
  const std::string zwnj3 = "\xE2\x80\x8C\xE2\x80\x8C\xE2\x80\x8C";
  InputContext c = ContextFromNotation("([ka" + zwnj3 + "|])");
  EXPECT_TRUE(RemoveTripleZwnjBeforeCursor(&c));
  EXPECT_INPUT_CONTEXT(c, "([ka|])");
  // Two runs before the cursor, one after it stays.
  c = ContextFromNotation("([" + zwnj3 + "a" + zwnj3 + "|b" + zwnj3 + "])");
  EXPECT_TRUE(RemoveTripleZwnjBeforeCursor(&c));
  EXPECT_EQ(c.spans(0).text(), "ab" + zwnj3);
  // Each run is three code points, so two removed runs move the cursor from 7 to 1.
  EXPECT_EQ(c.start_of_selection_character_index(), 1);
  EXPECT_EQ(c.end_of_selection_character_index(), 1);
  // A selection ending in another span keeps its end.
  c = ContextFromNotation("([a" + zwnj3 + "<b] [cd>])");
  EXPECT_TRUE(RemoveTripleZwnjBeforeCursor(&c));
  EXPECT_INPUT_CONTEXT(c, "([a<b] [cd>])");
  // Two are not three; a run the cursor is inside is not before it.
  c = ContextFromNotation("([a\xE2\x80\x8C\xE2\x80\x8C|])");
  EXPECT_FALSE(RemoveTripleZwnjBeforeCursor(&c));
  // Three marks stand in a row, but only two of them come before the cursor.
  c = ContextFromNotation("([a\xE2\x80\x8C\xE2\x80\x8C|\xE2\x80\x8C])");
  EXPECT_FALSE(RemoveTripleZwnjBeforeCursor(&c));
  // A zero-width space before the cursor goes with the text, and the
  // cursor stays on the same character.
  c = ContextFromNotation("([\xE2\x80\x8B" "a" + zwnj3 + "b|c])");
  EXPECT_TRUE(RemoveTripleZwnjBeforeCursor(&c));
  // The cursor was at 6, after the U+200B, "a", three marks and "b". Removing 1 + 3 code points
  // puts it at 2, still before "c".
  EXPECT_INPUT_CONTEXT(c, "([ab|c])");
}

TEST(SpanUtilsEditTest, TransliterationCandidates) {
  InputContext c = ContextFromNotation("([namaste|]{d2}) ; cand=7");
  TextSpan* span = c.mutable_spans(0);
  span->set_transliteration("namaste");
  span->add_candidates()->set_text("native");
  DecodedCandidate* old_literal = span->add_candidates();
  old_literal->set_type(LITERAL);
  old_literal->set_text("namast");
  // Has the text of the transliteration but isn't of type LITERAL. It has to go, or the list would
  // show "namaste" twice.
  span->add_candidates()->set_text("namaste");
  UpdateTransliterationCandidate(&c, 0);
  ASSERT_EQ(span->candidates_size(), 2);
  EXPECT_EQ(span->candidates(0).text(), "native");
  EXPECT_EQ(span->candidates(1).text(), "namaste");
  EXPECT_EQ(span->candidates(1).type(), LITERAL);
  // The new literal candidate takes the decoder id of its span and the next id of the context, 7 +
  // 1 = 8, which also becomes the last id used.
  EXPECT_EQ(span->candidates(1).decoder_id(), 2);
  EXPECT_EQ(span->candidates(1).id(), 8);
  EXPECT_EQ(c.last_candidate_id(), 8);

  // Without a literal candidate one is added; alone it stays first.
  InputContext added = ContextFromNotation("([ab|])");
  added.mutable_spans(0)->set_transliteration("ab");
  UpdateTransliterationCandidate(&added, 0);
  ASSERT_EQ(added.spans(0).candidates_size(), 1);
  EXPECT_EQ(added.spans(0).candidates(0).text(), "ab");
  EXPECT_EQ(added.spans(0).candidates(0).id(), 1);

  // An empty transliteration takes the literal candidate out.
  added.mutable_spans(0)->clear_transliteration();
  UpdateTransliterationCandidate(&added, 0);
  EXPECT_EQ(added.spans(0).candidates_size(), 0);

  // Every composing span, unless the syllables before the last are finished.
  InputContext composing = ContextFromNotation("([ka]{t1} [ra|]{t1})");
  composing.mutable_spans(0)->set_transliteration("ka");
  composing.mutable_spans(1)->set_transliteration("ra");
  UpdateComposingTransliterationCandidates(&composing);
  EXPECT_EQ(composing.spans(0).candidates_size(), 1);
  EXPECT_EQ(composing.spans(1).candidates_size(), 1);
  InputContext syllables = ContextFromNotation("([ka]{t15} [ra|]{t1})");
  syllables.mutable_spans(1)->set_transliteration("ra");
  // The span before the last is type 15, so even the last one, which has a transliteration, gets
  // no candidate.
  UpdateComposingTransliterationCandidates(&syllables);
  EXPECT_EQ(syllables.spans(1).candidates_size(), 0);

  EXPECT_DEATH(UpdateTransliterationCandidate(&added, 1),
               "Check failed: span_index < input_context->spans_size\\(\\)");
  EXPECT_DEATH(UpdateComposingTransliterationCandidates(nullptr),
               "Check failed: input_context != nullptr ");
}

// Only input mode 3 is transliteration: other modes leave the candidates
// and let the caller drop its suggestions.
TEST(SpanUtilsEditTest, TransliterationCandidatesFollowTheInputMode) {
  struct Case {
    InputMode input_mode;
    bool transliterating;
  };
  // The result and the candidates must agree: true comes with one literal candidate in each
  // composing span, false with untouched lists.
  for (const Case& c : {Case{INPUT_MODE_0, false}, Case{INPUT_MODE_1, false},
                        Case{INPUT_MODE_2, false}, Case{TRANSLITERATION, true}}) {
    SCOPED_TRACE(c.input_mode);
    DecodingContext decoding_context;
    KeyboardRuntimeParams params;
    params.set_input_mode(c.input_mode);
    decoding_context.SetRuntimeParams(params);
    InputContext context = ContextFromNotation("([ka]{t1} [ra|]{t1})");
    context.mutable_spans(0)->set_transliteration("ka");
    context.mutable_spans(1)->set_transliteration("ra");
    EXPECT_EQ(MaybeUpdateTransliterationCandidates(decoding_context, &context),
              c.transliterating);
    EXPECT_EQ(context.spans(0).candidates_size(), c.transliterating ? 1 : 0);
    EXPECT_EQ(context.spans(1).candidates_size(), c.transliterating ? 1 : 0);
  }
  // Parameters never set: not transliterating.
  DecodingContext unset;
  InputContext context = ContextFromNotation("([ra|]{t1})");
  context.mutable_spans(0)->set_transliteration("ra");
  EXPECT_FALSE(MaybeUpdateTransliterationCandidates(unset, &context));
  EXPECT_EQ(context.spans(0).candidates_size(), 0);
}

TEST(SpanUtilsEditTest, LiteralCandidate) {
  TextSpan span;
  span.set_text("helo");
  DecodedCandidate* literal = span.add_candidates();
  literal->set_type(LITERAL);
  literal->set_text("helo");
  literal->set_score(-2.5f);
  span.add_candidates()->set_text("hello");
  // The literal candidate with the span's own text leaves the list and becomes literal_candidate,
  // score included. "hello" then moves to the front and is marked as the autocorrection.
  SetLiteralCandidateFromText(&span);
  EXPECT_EQ(span.literal_candidate().text(), "helo");
  EXPECT_EQ(span.literal_candidate().score(), -2.5f);
  ASSERT_EQ(span.candidates_size(), 1);
  EXPECT_EQ(span.candidates(0).text(), "hello");
  EXPECT_TRUE(span.candidates(0).is_autocorrection());

  // A literal candidate of another text clears the kept one.
  TextSpan other;
  other.set_text("abc");
  DecodedCandidate* different = other.add_candidates();
  different->set_type(LITERAL);
  different->set_text("abd");
  SetLiteralCandidateFromText(&other);
  EXPECT_FALSE(other.has_literal_candidate());
  // The candidate with the other text stays in the list.
  EXPECT_EQ(other.candidates_size(), 1);

  // Without a literal candidate in the list nothing happens.
  TextSpan none;
  none.set_text("x");
  none.add_candidates()->set_text("x");
  SetLiteralCandidateFromText(&none);
  EXPECT_TRUE(none.has_literal_candidate());
  EXPECT_EQ(none.candidates_size(), 1);
  EXPECT_FALSE(none.candidates(0).is_autocorrection());
}

TEST(SpanUtilsEditTest, NextCandidateId) {
  InputContext c = ContextFromNotation("([a|]) ; cand=41");
  // The counter is stored in the context and raised before it is returned, so two calls can't give
  // the same id.
  EXPECT_EQ(NextCandidateId(&c), 42);
  EXPECT_EQ(NextCandidateId(&c), 43);
}

}  // namespace
}  // namespace span_utils
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
