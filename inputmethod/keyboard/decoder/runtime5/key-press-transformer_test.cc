/*
 * Checks how one tap, or one inserted text, changes an input context. A typical case writes a
 * context in a compact notation, builds a transformer on an EditingKit, sets a layout, applies a
 * single tap and compares the result with a second notation string. The other tests read single
 * fields, such as touch points, the cursor or the original span, that they need to see exactly.
 * Changes to the kit's runtime settings are followed by Update() before the transformer is built.
 */
#include "inputmethod/keyboard/decoder/runtime5/key-press-transformer.h"

#include <cmath>
#include <string>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using testing::EditingKit;
using testing::EditingTapData;

// Walks the string byte by byte, so it suits ASCII letters only: a two-byte letter would add two
// keys with meaningless codes. The keys get a code and no position.
KeyboardLayout KeyPressLayout(const std::string& letters) {
  KeyboardLayout layout;
  for (char c : letters) layout.add_key()->set_code(c);
  return layout;
}

struct KeyPressCase {
  const char* name;
  const char* before;
  int32_t key_code;
  const char* after;
};

// In the notation the bar is the cursor, angle brackets enclose a selection, and the number after
// T follows the span's touch points: typing "l" after "hel" takes T3 to T4. Splitting a word
// divides them as well, so "he|lo" with T4 plus one tap ends as T3 and T2.
TEST(KeyPressTransformerTest, InsertsKeys) {
  const KeyPressCase cases[] = {
      {"a letter at the end of a word", "([hel|]{t1 T3})", 'l', "([hell|]{t1 T4})"},
      {"a letter into an empty span", "([|]{t4})", 'a', "([a|]{t1 T1})"},
      {"a letter inside an uncommitted word splits it; the key ends the first part", "([he|lo]{t1 T4})", 'l',
       "([hel|]{t1 T3}) [lo]{t1 T2}"},
      {"typing into a committed word keeps its former state", "([wo|rd]{c1 t1 C2})", 'x',
       "([wox|rd]{t7 o C2}) ; hide"},
      {"a stand-alone key after a word opens a separator span", "([word|]{t1 T4})", ',',
       "([word]{t1 T4} [,|]{s t1 T1})"},
      {"a letter after a separator opens a word", "[word]{c1} ([,|]{s t1 T1})", 'a',
       "[word]{c1} ([,]{s t1 T1} [a|]{t1 T1})"},
      {"punctuation after an automatic space takes its place",
       "[word]{c1} [ ]{s t6} ([|]{t4})", ',', "[word]{c1} ([,|]{s t1 T1})"},
      {"unless the language keeps a space before it", "[word]{c1} [ ]{s t6} ([|]{t4})", '(',
       "[word]{c1} [ ]{s t6} ([(|]{s t1 T1})"},
      {"a typed space is not removed", "[word]{c1} [ ]{s t1 T1} ([|]{t4})", ',',
       "[word]{c1} [ ]{s t1 T1} ([,|]{s t1 T1})"},
      {"a selection is replaced and the word edited", "([w<or>d]{t1 T4})", 'x',
       "([wx|]{q t1 h1 T2}) [d]{t1 T1} ; commit=1 hide"},
      {"a key without a code types nothing", "([ab|]{t1 T2})", -1, "([ab|]{t1 T2})"},
  };
  for (const KeyPressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh kit and transformer for each case keep one case's layout and context from leaking
    // into the next.
    EditingKit kit;
    KeyPressTransformer transformer(&kit.utils, &kit.decoding);
    // The list includes the comma, the parenthesis and the space, so -1 is the one code in the
    // table that is off the layout.
    transformer.SetKeyboardLayout(KeyPressLayout("abcdefghijklmnopqrstuvwxyz,( "));
    InputContext context = ContextFromNotation(c.before);
    platform::LogCapture log;
    transformer.ApplyKeyPress(EditingTapData(c.key_code), &context);
    EXPECT_INPUT_CONTEXT(context, c.after);
  }
}

TEST(KeyPressTransformerTest, KeyOffTheLayoutIsAtMinusInfinity) {
  EditingKit kit;
  KeyPressTransformer transformer(&kit.utils, &kit.decoding);
  transformer.SetKeyboardLayout(KeyPressLayout("ab"));
  const TouchData off = transformer.AdjustTouchDataForLayout(EditingTapData('c'));
  // isinf() is true for both infinities, so the sign needs its own check.
  EXPECT_TRUE(std::isinf(off.touch_points(0).x()) && off.touch_points(0).x() < 0);
  EXPECT_TRUE(std::isinf(off.touch_points(0).y()) && off.touch_points(0).y() < 0);
  // An upper-case letter is looked up in lower case.
  const TouchData on = transformer.AdjustTouchDataForLayout(EditingTapData('A'));
  // 'A' is not among the keys "ab" but 'a' is, so the tap keeps the x that the test data gave it.
  EXPECT_EQ(on.touch_points(0).x(), 10);
  // The span keeps the adjusted point: that is what the decoder reads.
  InputContext context = ContextFromNotation("([|]{t4})");
  transformer.ApplyKeyPress(EditingTapData('c'), &context);
  // Must stop the test on failure, because the next line reads touch point 0.
  ASSERT_EQ(context.spans(0).touch_data().touch_points_size(), 1);
  EXPECT_TRUE(std::isinf(context.spans(0).touch_data().touch_points(0).x()));
}

// Text keys may carry U+200B, which the span never stores: the cursor
// lands after what stays of the inserted text, wherever the text went in.
TEST(KeyPressTransformerTest, ZeroWidthSpacesOfInsertedTextAreDropped) {
  // One code point in three bytes, so a cursor counted in bytes, or before the marks are dropped,
  // would miss the expected places.
  const std::string zwsp = "\xE2\x80\x8B";
  struct Case {
    const char* name;
    const char* before;
    std::string text;
    std::string after_text;
    // Counted in code points: in "wo\xC3\xA9rd" the cursor after the accented letter is 3,
    // although that is byte 4.
    int cursor;
  } cases[] = {
      {"into an empty span", "([|]{t4})", "a" + zwsp + "b", "ab", 2},
      {"inside a committed word", "([wo|rd]{c1 t1 C2})", "x" + zwsp, "woxrd", 3},
      {"inside a committed word, marks on both sides", "([wo|rd]{c1 t1 C2})",
       zwsp + "\xC3\xA9" + zwsp, "wo\xC3\xA9rd", 3},
      {"without marks, after a two-byte letter", "([\xC3\xA9|rd]{c1 t1 C1})", "x",
       "\xC3\xA9xrd", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditingKit kit;
    KeyPressTransformer transformer(&kit.utils, &kit.decoding);
    transformer.SetKeyboardLayout(KeyPressLayout("abdorwx"));
    InputContext context = ContextFromNotation(c.before);
    TouchData tap = EditingTapData('x');
    TouchPoint* point = tap.mutable_touch_points(0);
    // With the key code cleared, the text is all the point has to insert.
    point->clear_key_code();
    point->set_text(c.text);
    transformer.ApplyKeyPress(tap, &context);
    const int e = context.end_of_selection_span_index();
    EXPECT_EQ(context.spans(e).text(), c.after_text);
    // Both ends of the selection are compared, so the result must be a plain cursor and not a
    // selection over the inserted text.
    EXPECT_EQ(context.end_of_selection_character_index(), c.cursor);
    EXPECT_EQ(context.start_of_selection_character_index(), c.cursor);
  }
}

// A word, the space typed after it at time 100 (committed as a separator)
// and the empty span the commit opened.
InputContext AfterWordAndSpace(const char* notation) {
  InputContext context = ContextFromNotation(notation);
  for (TextSpan& span : *context.mutable_spans()) {
    // The check for touch points comes first because a space without one has no point 0 to give a
    // time to.
    if (span.touch_data().touch_points_size() > 0 && span.text() == " ") {
      span.mutable_touch_data()->mutable_touch_points(0)->set_time(100);
    }
  }
  return context;
}

// The first space has time 100, so a second at 900 is 800 later and makes the period, while one at
// 1200 is 1100 later and stays a space. The last three cases also use 900, which shows that the
// spans before the cursor, not the time, prevent the period there.
TEST(KeyPressTransformerTest, DoubleSpacePeriod) {
  struct Case {
    const char* name;
    const char* before;
    int32_t time;
    const char* after;
  } cases[] = {
      {"within a second", "[word]{c1 t1} [ ]{s t1 T1} ([|]{t4}) ; commit=1", 900,
       "[word]{c1 t1} [. ]{s t9 o c2} ([|]{t4 S}) ; commit=2"},
      {"too late", "[word]{c1 t1} [ ]{s t1 T1} ([|]{t4}) ; commit=1", 1200,
       "[word]{c1 t1} [ ]{s t1 T1} ([ |]{s t1 T1}) ; commit=1"},
      {"fewer than two spans before the space", "[ ]{s t1 T1} ([|]{t4}) ; commit=1", 900,
       "[ ]{s t1 T1} ([ |]{s t1 T1}) ; commit=1"},
      {"a period two spans back", "[. ]{s t9 c1} [ ]{s t1 T1} ([|]{t4}) ; commit=1", 900,
       "[. ]{s t9 c1} [ ]{s t1 T1} ([ |]{s t1 T1}) ; commit=1"},
      {"after the end of a sentence", "[word.]{c1 t1} [ ]{s t1 T1} ([|]{t4}) ; commit=1", 900,
       "[word.]{c1 t1} [ ]{s t1 T1} ([ |]{s t1 T1}) ; commit=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditingKit kit;
    kit.runtime.set_enable_double_space_period(true);
    kit.Update();
    KeyPressTransformer transformer(&kit.utils, &kit.decoding);
    transformer.SetKeyboardLayout(KeyPressLayout("abc "));
    InputContext context = AfterWordAndSpace(c.before);
    transformer.ApplyKeyPress(EditingTapData(' ', c.time), &context);
    EXPECT_INPUT_CONTEXT(context, c.after);
    // Only the first case produces this type at index 1; the others go without these checks.
    if (context.spans(1).type() == DOUBLE_SPACE_PERIOD) {
      const TextSpan& original = context.spans(1).original_span();
      EXPECT_EQ(original.text(), " ");
      EXPECT_TRUE(original.is_separator());
      ASSERT_EQ(original.touch_data().touch_points_size(), 1);
      // Time 100 shows that the original span holds the first space with its own tap, not the
      // second one made at 900.
      EXPECT_EQ(original.touch_data().touch_points(0).time(), 100);
    }
  }
}

TEST(KeyPressTransformerTest, TransliterationExtendsTheTypedKeys) {
  EditingKit kit;
  kit.runtime.set_input_mode(static_cast<InputMode>(3));
  kit.Update();
  KeyPressTransformer transformer(&kit.utils, &kit.decoding);
  // 'm' is left out on purpose of the check: a key off the layout still extends the
  // transliteration and adds a touch point.
  transformer.SetKeyboardLayout(KeyPressLayout("abcn"));
  InputContext context = ContextFromNotation("([na|]{t1 T2})");
  context.mutable_spans(0)->set_transliteration("na");
  transformer.ApplyKeyPress(EditingTapData('m'), &context);
  // The visible text stays "na" while the touch points go from two to three; the new letter shows
  // up only in the transliteration.
  EXPECT_INPUT_CONTEXT(context, "([na|]{t1 T3})");
  EXPECT_EQ(context.spans(0).transliteration(), "nam");
}

// Three independent scenarios, each with its own kit and transformer; the log capture spans them
// all because the first one compiles a broken rule on purpose.
TEST(KeyPressTransformerTest, RewriteRules) {
  platform::LogCapture log;
  {
    SCOPED_TRACE("a dynamic rule rewrites the text before the cursor");
    EditingKit kit;
    KeyPressTransformer transformer(&kit.utils, &kit.decoding);
    KeyboardLayout layout = KeyPressLayout("abk");
    DynamicRule* rule = layout.add_dynamic_rule();
    // The text before the cursor plus the key is "ka", which this matches; group 1 is "k", so the
    // rewrite gives "kA".
    rule->set_pattern("(k)a");
    rule->set_key_press_rewrite("\\1A");
    // The unclosed group does not compile. The rule before it must work all the same.
    layout.add_dynamic_rule()->set_pattern("(broken");
    transformer.SetKeyboardLayout(layout);
    InputContext context = ContextFromNotation("([k|b]{t1 T2})");
    context.add_dynamic_key_mappings()->add_labels("kA");
    transformer.ApplyKeyPress(EditingTapData('a'), &context);
    // The "b" behind the cursor is split off into a span of its own and has no touch points left.
    EXPECT_INPUT_CONTEXT(context, "([kA|]{t1 T2}) [b]{t1}");

    // A second layout's rules replace the first's.
    KeyboardLayout second = KeyPressLayout("abk");
    second.add_dynamic_rule()->set_pattern("zz");
    transformer.SetKeyboardLayout(second);
    context = ContextFromNotation("([k|]{t1 T1})");
    context.add_dynamic_key_mappings()->add_labels("kA");
    transformer.ApplyKeyPress(EditingTapData('a'), &context);
    // If the first layout's rule were still there, this would read "kA" again.
    EXPECT_INPUT_CONTEXT(context, "([ka|]{t1 T2})");
  }
  {
    SCOPED_TRACE("the combining rule joins letters");
    EditingKit kit("hi");
    KeyPressTransformer transformer(&kit.utils, &kit.decoding);
    // No layout is set here or in the next block, and the keys still produce their text.
    InputContext context = ContextFromNotation("([\u0915\u094D|]{t1 T2})");
    transformer.ApplyKeyPress(EditingTapData(0x0937), &context);
    // U+200D is put between the sign and the new letter, and the span keeps two touch points. The
    // original span holds the same text without the joiner.
    EXPECT_INPUT_CONTEXT(context, "([\u0915\u094D\u200D\u0937|]{t12 o T2})");
    EXPECT_EQ(context.spans(0).original_span().text(), "\u0915\u094D\u0937");
  }
  {
    SCOPED_TRACE("key -10027 types its text between directional isolates");
    EditingKit kit;
    kit.runtime.set_wrap_in_directional_isolates(true);
    kit.Update();
    KeyPressTransformer transformer(&kit.utils, &kit.decoding);
    InputContext context = ContextFromNotation("([|]{t4})");
    TouchData data = EditingTapData(-10027);
    data.mutable_touch_points(0)->set_text("abc");
    transformer.ApplyKeyPress(data, &context);
    // The isolates U+2066 and U+2069 enclose the text, the cursor lands behind the closing one,
    // and the span stores no touch point.
    EXPECT_INPUT_CONTEXT(context, "([\u2066abc\u2069|]{s k t1 T0})");
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
