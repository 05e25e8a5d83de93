/*
 * Checks DeleteTransformer on contexts written in a compact notation, where | marks the cursor and
 * <> a selection. Each case builds a context, deletes from it in place and compares the result
 * with the expected notation, or with single fields where transliterations are concerned. The
 * death tests cover counts that the checks refuse.
 */
#include "inputmethod/keyboard/decoder/runtime5/delete-transformer.h"

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using testing::EditingKit;

TEST(DeleteTransformerTest, Deletes) {
  struct Case {
    const char* name;
    const char* before;
    int count;
    const char* after;
  } cases[] = {
      {"one code point at the end of a word", "([word|]{t1 T4})", 1, "([wor|]{q t1 T3})"},
      {"nothing", "([word|]{t1 T4})", 0, "([word|]{t1 T4})"},
      {"at the start of the text nothing goes", "([|word]{t1 T4})", 0, "([|word]{t1 T4})"},
      {"across span boundaries, whole spans kept as history",
       "[ab]{c1 t1} [ ]{s c2} ([cd|]{t1 T2}) ; commit=2", 4, "([a|]{o t7 h3}) ; commit=5"},
      {"a selection goes whatever the count", "([a<bc>d]{t1 T4})", 3, "([a|]{q t1 T1}) [d]{t1 T1} ; hide"},
      {"a multibyte character goes whole", "([a\u00e9|]{t1})", 1, "([a|]{q t1})"},
  };
  // Kit, transformer and context are built anew for each case, so no state carries over from one
  // to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditingKit kit;
    DeleteTransformer transformer(&kit.decoding);
    InputContext context = ContextFromNotation(c.before);
    transformer.DeleteCodepoints(&context, c.count);
    EXPECT_INPUT_CONTEXT(context, c.after);
  }
}

TEST(DeleteTransformerTest, TransliterationLosesOneKey) {
  EditingKit kit;
  DeleteTransformer transformer(&kit.decoding);
  InputContext context = ContextFromNotation("([xy|]{t1 T2})");
  // The transliteration is set by hand on a span whose text is "xy". Deleting one key must leave
  // that text alone while the transliteration, its candidate and the touch points shrink.
  context.mutable_spans(0)->set_transliteration("ab");
  transformer.DeleteCodepoints(&context, 1);
  EXPECT_INPUT_CONTEXT(context, "([xy|]{q t1 C1 T1}) ; cand=1");
  EXPECT_EQ(context.spans(0).transliteration(), "a");
  EXPECT_EQ(context.spans(0).candidates(0).text(), "a");

  // A key of the language's own letters goes whole.
  context = ContextFromNotation("([xy|]{t1 T2})");
  // Two code points in three bytes: cutting a single byte would leave a broken character behind
  // the "a".
  context.mutable_spans(0)->set_transliteration("a\u00e4");
  transformer.DeleteCodepoints(&context, 1);
  EXPECT_EQ(context.spans(0).transliteration(), "a");

  // Without touch points the key still goes; the loss is logged.
  context = ContextFromNotation("([xy|]{t1})");
  // This notation gives the span no touch points, so the delete takes the branch that logs.
  context.mutable_spans(0)->set_transliteration("ab");
  platform::LogCapture log;
  transformer.DeleteCodepoints(&context, 1);
  EXPECT_EQ(context.spans(0).transliteration(), "a");
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("Missing touch data"), std::string::npos);
}

TEST(DeleteTransformerDeathTest, CountsBeyondTheText) {
  EditingKit kit;
  DeleteTransformer transformer(&kit.decoding);
  InputContext context = ContextFromNotation("([ab|]{t1})");
  // The text has 2 code points, so 3 is refused. The death runs in a child process, which leaves
  // the context unchanged for the next check.
  EXPECT_DEATH(transformer.DeleteCodepoints(&context, 3), "Not enough codepoints to delete");
  EXPECT_DEATH(transformer.DeleteCodepoints(&context, -1), "greater than or equal to 0");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
