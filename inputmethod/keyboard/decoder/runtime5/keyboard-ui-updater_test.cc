/*
 * Drives the label, shift-state and casing functions over contexts written in a compact notation
 * and compares what they leave behind. The label tests fill a layout through AddRule and AddKey,
 * build the indexes from it, and then run the update on a context, in that order, because the
 * update reads both layout and indexes. The shift and case tests share a fixture whose decoding
 * context takes new runtime params before a row that depends on them. Log captures are opened
 * before the call whose message they count. Tables of cases hold the rules, one row for each
 * combination, with the context printed on failure.
 */
#include "inputmethod/keyboard/decoder/runtime5/keyboard-ui-updater.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Rules are appended, so the order of the calls is the layout order, and the index in a "does not
// compile" message counts these calls from 0.
void AddRule(KeyboardLayout* layout, const std::string& pattern, const std::string& replacement) {
  DynamicRule* rule = layout->add_dynamic_rule();
  rule->set_pattern(pattern);
  rule->set_replacement(replacement);
}

// The returned key stays owned by the layout. An empty list adds nothing, which gives a key with
// labels only or alternate labels only.
DynamicKey* AddKey(KeyboardLayout* layout, int code, const std::vector<std::string>& labels,
                   const std::vector<std::string>& alternate_labels) {
  DynamicKey* key = layout->add_dynamic_key();
  key->set_code(code);
  for (const std::string& label : labels) key->add_labels(label);
  for (const std::string& label : alternate_labels) key->add_alternate_labels(label);
  return key;
}

// Copies the repeated field into a vector, so that a whole label list can be compared with one
// EXPECT_EQ and printed when it differs.
std::vector<std::string> Labels(const DynamicKeyMapping& mapping) {
  return std::vector<std::string>(mapping.labels().begin(), mapping.labels().end());
}

TEST(DynamicKeysTest, NoMappingsWithoutDynamicKeys) {
  KeyboardLayout layout;
  // The rule would match the "ab" before the cursor, but mappings are made per dynamic key, and
  // this layout has none.
  AddRule(&layout, "ab", "x");
  DynamicRuleIndexes indexes;
  BuildDynamicRuleIndexes(layout, &indexes);
  InputContext context = ContextFromNotation("([ab|])");
  context.add_dynamic_key_mappings()->set_key_code(5);  // stale, goes
  MaybeUpdateKeyboardDynamicKeys(layout, indexes, &context);
  EXPECT_EQ(context.dynamic_key_mappings_size(), 0);
}

TEST(DynamicKeysTest, LabelsFromRules) {
  KeyboardLayout layout;
  // A vowel sign after a consonant shows the consonant with the sign: the
  // match groups rewrite the label.
  AddRule(&layout, "([kg])a", "\\1A");                // by the label "a"
  // After "ban" the label "d" makes "band", which ends in "nd", so the label becomes "ND".
  AddRule(&layout, "nd", "ND");                        // by the last two code points
  // After "box" the label "y" makes "boxy"; the groups catch "x" and "y" and the replacement swaps
  // them to "yx".
  AddRule(&layout, "(x)(y)", "\\2\\1");                // by the label "y", ")"-ended
  // The regex means a digit followed by "d", so its last two characters "dd" are not literal text
  // and must not become a suffix key. None of the contexts below has a digit before the cursor, so
  // "never" must not show up.
  AddRule(&layout, "\\dd", "never");                   // a backslash before: label index
  // The unclosed group makes RE2 refuse the pattern. It is the fifth rule added, hence index 4 in
  // the message.
  AddRule(&layout, "(broken", "never");                // does not compile
  // No pattern ends in "q", so that label stays empty in every row; it shows that an unmatched
  // label keeps its place in the list.
  AddKey(&layout, 100, {"a", "d", "q"}, {"y"});
  // A key without labels still gets both of its mappings, the first of them with no labels.
  AddKey(&layout, 101, {}, {"a"});
  // The capture has to exist before the build, since the message is logged while the patterns
  // compile and not when labels are computed.
  platform::LogCapture log;
  DynamicRuleIndexes indexes;
  BuildDynamicRuleIndexes(layout, &indexes);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("Dynamic rule 4 does not compile"), std::string::npos);
  EXPECT_EQ(indexes.suffix_index.count("nd"), 1u);
  EXPECT_EQ(indexes.suffix_index.count("dd"), 0u);

  // The expected lists are those of mappings 0, 1 and 3. Mapping 2 belongs to key 101, which has
  // no labels, so it is checked the same way for each row.
  struct Case {
    const char* context;
    std::vector<std::string> labels, alternate_labels, second_alternate;
  };
  // In the first row "k" and the label "a" make "ka", which "([kg])a" rewrites to "kA", consonant
  // included, both for key 100 and for the alternate label of key 101. In the last row the "a"
  // after the cursor plays no part: only "g" is joined with the label.
  const Case cases[] = {
      {"([k|])", {"kA", "", ""}, {""}, {"kA"}},
      {"([ban|])", {"", "ND", ""}, {""}, {""}},
      {"([box|])", {"", "", ""}, {"yx"}, {""}},
      {"([|kx])", {"", "", ""}, {""}, {""}},  // nothing before the cursor
      {"([g|a])", {"gA", "", ""}, {""}, {"gA"}},
  };
  for (const Case& c : cases) {
    InputContext context = ContextFromNotation(c.context);
    MaybeUpdateKeyboardDynamicKeys(layout, indexes, &context);
    // A fatal assertion, because the checks below index mappings 0 to 3 and would read past the
    // end if there were fewer.
    ASSERT_EQ(context.dynamic_key_mappings_size(), 4) << c.context;
    // Two mappings per key: its labels, then its alternate labels.
    EXPECT_EQ(context.dynamic_key_mappings(0).key_code(), 100);
    EXPECT_FALSE(context.dynamic_key_mappings(0).uses_alternate_labels());
    EXPECT_TRUE(context.dynamic_key_mappings(1).uses_alternate_labels());
    EXPECT_EQ(context.dynamic_key_mappings(2).key_code(), 101);
    EXPECT_EQ(Labels(context.dynamic_key_mappings(0)), c.labels) << c.context;
    EXPECT_EQ(Labels(context.dynamic_key_mappings(1)), c.alternate_labels) << c.context;
    EXPECT_EQ(context.dynamic_key_mappings(2).labels_size(), 0);
    EXPECT_EQ(Labels(context.dynamic_key_mappings(3)), c.second_alternate) << c.context;
  }

  // A context without mappings must be accepted too. The temporary lives until the end of the full
  // expression, so the pointer is valid during the call.
  ClearDynamicKeyLabels(&*std::make_unique<InputContext>());
  InputContext cleared = ContextFromNotation("([k|])");
  MaybeUpdateKeyboardDynamicKeys(layout, indexes, &cleared);
  ClearDynamicKeyLabels(&cleared);
  ASSERT_EQ(cleared.dynamic_key_mappings_size(), 4);
  // The first label was "kA" before clearing. Three empty strings, and not an empty list, show
  // that only the texts go.
  EXPECT_EQ(Labels(cleared.dynamic_key_mappings(0)), (std::vector<std::string>{"", "", ""}));
}

TEST(DynamicKeysTest, TripleZwnjEmptiesTheTextBeforeTheCursor) {
  KeyboardLayout layout;
  AddRule(&layout, "([kg])a", "\\1A");
  AddKey(&layout, 100, {"a"}, {});
  DynamicRuleIndexes indexes;
  BuildDynamicRuleIndexes(layout, &indexes);
  // The escapes are U+200C in UTF-8, three bytes each, three times over, standing right before the
  // cursor.
  InputContext context = ContextFromNotation(
      "([k\xE2\x80\x8C\xE2\x80\x8C\xE2\x80\x8C|])");
  MaybeUpdateKeyboardDynamicKeys(layout, indexes, &context);
  // The run is gone from the span's text and the cursor has moved back with it to the place after
  // "k".
  EXPECT_INPUT_CONTEXT(context, "([k|])");
  // "k" is still in the context and "ka" would give "kA", but for this update the text before the
  // cursor counts as empty, so the label is empty.
  EXPECT_EQ(Labels(context.dynamic_key_mappings(0)), (std::vector<std::string>{""}));

  // A layout without dynamic keys has no labels to work out, and the run
  // goes all the same; a cursor past its span is still refused.
  KeyboardLayout plain;
  // Left as constructed, without a build: the plain layout has no rules to index.
  DynamicRuleIndexes no_rules;
  InputContext typed = ContextFromNotation("([k\xE2\x80\x8C\xE2\x80\x8C\xE2\x80\x8C|])");
  MaybeUpdateKeyboardDynamicKeys(plain, no_rules, &typed);
  EXPECT_INPUT_CONTEXT(typed, "([k|])");
  EXPECT_EQ(typed.dynamic_key_mappings_size(), 0);
  // The selection is at character 5 of span 0, while the span holds only three code points.
  InputContext past = ContextFromNotation("([\xE2\x80\x8C\xE2\x80\x8C\xE2\x80\x8C]) ; sel=0:5");
  platform::LogCapture log;
  MaybeUpdateKeyboardDynamicKeys(plain, no_rules, &past);
  EXPECT_EQ(log.entries().size(), 1u);
  // The run is still there, so a refused cursor leaves the text untouched.
  EXPECT_EQ(past.spans(0).text(), "\xE2\x80\x8C\xE2\x80\x8C\xE2\x80\x8C");
}

TEST(DynamicKeysTest, ACursorPastItsSpanIsLogged) {
  KeyboardLayout layout;
  AddKey(&layout, 100, {"a"}, {});
  DynamicRuleIndexes indexes;
  BuildDynamicRuleIndexes(layout, &indexes);
  // The cursor is in span 1 at character 5, and that span's text "ab" has 2 code points; these are
  // the two numbers in the expected message.
  InputContext context = ContextFromNotation("[secret] ([ab]) ; sel=1:5");
  platform::LogCapture log;
  MaybeUpdateKeyboardDynamicKeys(layout, indexes, &context);
  // The layout does have a dynamic key, so without the bad cursor there would be two mappings.
  EXPECT_EQ(context.dynamic_key_mappings_size(), 0);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find(
                "MaybeUpdateKeyboardDynamicKeys: invalid codepoint_index=5 length=2"),
            std::string::npos);
}

// Holds one decoding context and the language utilities built on it. A test changes the params
// through SetMode or directly and then calls the function under test with the same two objects.
class ShiftStateTest : public ::testing::Test {
 protected:
  // Starts from fresh params at each call, so the input mode is set only when transliteration is
  // asked for.
  void SetMode(bool auto_capitalization, CapitalizationMode mode, bool transliteration = false) {
    KeyboardRuntimeParams params;
    params.set_auto_capitalization(auto_capitalization);
    params.set_capitalization_mode(mode);
    if (transliteration) params.set_input_mode(TRANSLITERATION);
    decoding_context_.SetRuntimeParams(params);
  }
  // A "shift=" in the notation is the state before the update. A row that expects the same number
  // therefore checks that the state was kept.
  int Shift(const std::string& notation) {
    InputContext context = ContextFromNotation(notation);
    UpdateShiftState(*utils_, decoding_context_, &context);
    return context.shift_state();
  }
  // Declared before the utilities because they take its address: members are built in this order
  // and destroyed in the reverse one.
  DecodingContext decoding_context_;
  std::unique_ptr<LanguageUtils> utils_ =
      std::make_unique<LanguageUtils>(TestLanguageParams("en"), &decoding_context_);
};

TEST_F(ShiftStateTest, EveryMode) {
  struct Case {
    bool auto_capitalization;
    CapitalizationMode mode;
    const char* context;
    int shift;
  };
  // The pending gesture is an empty {t2} span. After "Hi." it raises shift 0 to 1; after "Hi" it
  // must keep what it finds, so that context appears twice, once starting from 0 and once from 1.
  // The caps lock rows start from 2 and expect 2 under three different settings.
  const Case cases[] = {
      // Sentences: the start of a sentence-start span.
      {true, SENTENCES, "([|Hi]{S})", 1},
      {true, SENTENCES, "([H|i]{S})", 0},
      {true, SENTENCES, "[Hi]{S} [ ]{s} ([|x])", 0},
      // A pending gesture after a sentence end that takes a space.
      {true, SENTENCES, "[Hi.]{S} ([|]{t2}) ; shift=0", 1},
      {true, SENTENCES, "[Hi]{S} ([|]{t2}) ; shift=0", 0},
      {true, SENTENCES, "[Hi]{S} ([|]{t2}) ; shift=1", 1},  // left as it was
      // Words: the start of every word.
      {true, WORDS, "[Hi] [ ]{s} ([|x])", 1},
      {true, WORDS, "[Hi] [ ]{s} ([x|])", 0},
      {true, WORDS, "[Hi] ([|]{t2}) ; shift=0", 1},
      {true, WORDS, "[ ]{s} ([|]{t2}) ; shift=0", 0},
      {true, WORDS, "[Hi]{t2} ([|]{t2}) ; shift=0", 0},
      {true, WORDS, "([swipe|]{t2})", 1},  // at the end of a gesture word
      {true, WORDS, "([sw|ipe]{t2})", 0},
      // Characters: always, unless a gesture is pending.
      {true, CHARACTERS, "([ab|])", 1},
      {true, CHARACTERS, "([|]{t2}) ; shift=0", 0},
      {true, NONE, "([|Hi]{S}) ; shift=1", 0},
      // Automatic capitalisation off.
      {false, SENTENCES, "([|Hi]{S}) ; shift=1", 0},
      {false, SENTENCES, "([|]{t2}) ; shift=1", 1},
      // Caps lock stays.
      {true, SENTENCES, "([a|]) ; shift=2", 2},
      {false, NONE, "([a|]) ; shift=2", 2},
      {true, CHARACTERS, "([|]{t2}) ; shift=2", 2},
  };
  for (const Case& c : cases) {
    // The params have to be in place before Shift, which reads them through the fixture's decoding
    // context.
    SetMode(c.auto_capitalization, c.mode);
    EXPECT_EQ(Shift(c.context), c.shift) << c.context << " mode " << c.mode;
  }
  // In transliteration mode a span with a transliteration has left its start.
  SetMode(true, SENTENCES, /*transliteration=*/true);
  InputContext context = ContextFromNotation("([|]{S})");
  // The span's text is still empty and the cursor is at character 0, so only the transliteration
  // shows that something was typed.
  context.mutable_spans(0)->set_transliteration("k");
  UpdateShiftState(*utils_, decoding_context_, &context);
  EXPECT_EQ(context.shift_state(), UNSHIFTED);
}

// Covers where the wanted case comes from: the typed text when there is some, otherwise the shift
// state, with mode and flag changing the outcome.
TEST_F(ShiftStateTest, CaseLikeTypedText) {
  struct Case {
    const char* context;
    int mode;
    int flag;
    const char* text;
    const char* expected;
  };
  // "HEL" gives "HELLO" with flag 0 and only "Hello" with flag 1. A lower-case "h" under shift 1
  // stays "hello" in mode 0 but becomes "HELLO" in mode 3. The literals are split after the hex
  // escapes because "C" is itself a hex digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {"([hel|])", 0, 0, "hello there", "hello there"},
      {"([Hel|])", 0, 0, "hello there", "Hello there"},
      {"([HEL|])", 0, 0, "hello", "HELLO"},
      {"([HEL|])", 0, 1, "hello", "Hello"},  // flag 1: upper case is not kept
      {"([H|])", 0, 0, "hello", "Hello"},    // one upper-case letter
      // An upper-case first letter of two bytes, the rest not capitalized.
      {"([\xC3\x89" "CO|])", 0, 1, "\xC3\xA9" "cole", "\xC3\x89" "cole"},
      {"([\xC3\xA9" "CO|])", 0, 1, "\xC3\xA9" "cole", "\xC3\xA9" "cole"},
      {"([|]) ; shift=1", 0, 0, "hello", "Hello"},
      {"([|]) ; shift=0", 0, 0, "hello", "hello"},
      {"([h|]) ; shift=2", 0, 0, "hello", "HELLO"},
      {"([h|]) ; shift=1", 3, 0, "hello", "HELLO"},
      {"([h|]) ; shift=1", 0, 0, "hello", "hello"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CaseLikeTypedText(*utils_, c.text, ContextFromNotation(c.context), c.mode, c.flag),
              c.expected)
        << c.context;
  }
  // The transliteration of the last composing span counts as the typed text.
  InputContext transliterated = ContextFromNotation("([x|])");
  // The span's text "x" is lower case and would leave the candidate as it is; "Namaste" can only
  // come from the "Na" set here.
  transliterated.mutable_spans(0)->set_transliteration("Na");
  EXPECT_EQ(CaseLikeTypedText(*utils_, "namaste", transliterated, 0, 0), "Namaste");
}

TEST_F(ShiftStateTest, CaseCompatibility) {
  struct Case {
    int compatibility;
    CapitalizationMode mode;
    const char* typed;
    const char* candidate;
    bool flag;
    bool expected;
  };
  // "Hello" against "hello" is refused in mode 2 with NONE, and the two rows after it change one
  // thing each, the flag or the WORDS mode, to have it accepted. All-capitals "HELLO" needs an
  // equally capital candidate in mode 0 and is refused in mode 2 even then.
  const Case cases[] = {
      {0, NONE, "hello", "Hello", false, true},      // lower-case typing fits anything
      {1, NONE, "HeLLo", "hello", false, true},      // mode 1 accepts all
      {2, NONE, "HeLLo", "two words", false, true},  // a space in the candidate
      {0, NONE, "Hello", "hello", false, true},      // capitalized, mode 0
      {2, NONE, "Hello", "hello", false, false},
      {2, NONE, "Hello", "hello", true, true},       // the flag
      {2, WORDS, "Hello", "hello", false, true},     // capitalisation of words
      {0, NONE, "HELLO", "HELLO", false, true},
      {0, NONE, "HELLO", "Hello", false, false},
      {2, NONE, "HELLO", "HELLO", false, false},
      {0, NONE, "hELLO", "hello", false, false},
  };
  for (const Case& c : cases) {
    KeyboardRuntimeParams params;
    params.set_case_compatibility_mode(
        static_cast<KeyboardRuntimeParams::CaseCompatibilityMode>(c.compatibility));
    // On in every row, so that rows differ by capitalisation mode and not by whether
    // capitalisation is automatic.
    params.set_auto_capitalization(true);
    params.set_capitalization_mode(c.mode);
    decoding_context_.SetRuntimeParams(params);
    EXPECT_EQ(IsCaseCompatible(*utils_, decoding_context_, c.typed, c.candidate, c.flag),
              c.expected)
        << c.typed << " " << c.candidate << " " << c.compatibility;
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
