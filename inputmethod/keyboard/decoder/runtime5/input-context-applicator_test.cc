/*
 * Feeds pairs of old and new contexts to ComputeClientDiff and checks which texts, alternates, key
 * mappings and suggestions the diff carries. Contexts are built from a notation in which brackets
 * enclose a span, parentheses the composing range, a bar marks the cursor and angle brackets the
 * selection. Several tests also pass the diff to ExpectClientModelReaches along with both
 * contexts, besides comparing single fields. Later tests cover the per-context ClientDiffSide,
 * both when computed directly and when handed along a chain of changes, and text that is not valid
 * UTF-8.
 */
#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"

#include <functional>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/client-text-model.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using Setup = std::function<void(InputContext* old_context, InputContext* new_context)>;

// One change from an old to a new context. The seven entries of text_field are, in order: replaced
// before, replaced after, replacement before, autocorrected, replacement after, composing before
// and composing after. The selected text is not among them.
struct DiffCase {
  const char* what;
  const char* old_context;
  const char* new_context;
  // Edits both parsed contexts before the diff is taken; a null one is skipped.
  Setup setup;
  // Fields 1 to 7 of the text field diff, or nullptr when none is expected.
  const char* const* text_field;
};

const char* const* const kNoTextFieldDiff = nullptr;

TEST(ClientDiffTest, TheClientModelReachesTheNewText) {
  // The two committed spans are shared and skipped, so only the composing text is left to report.
  static const char* const kGrow[] = {"", "", "", "", "", "worl", ""};
  // "Helo " and "Hello " share the prefix "Hel", which leaves "o " to be replaced by "lo ". The
  // autocorrected text is not cut by that prefix: it starts at the first differing span, hence the
  // whole "Hello".
  static const char* const kCommitted[] = {"o ", "", "lo ", "Hello", "", "", ""};
  // The first two spans are equal and skipped; then "cat " and "cow " lose their common "c".
  static const char* const kSharedLetter[] = {"at ", "", "ow ", "", "", "", ""};
  // The two accented letters share their first byte, C3, so the raw common prefix is 4 bytes long.
  // It would end inside a character and is cut back to the 3 bytes of "caf", so the whole letter
  // is replaced.
  static const char* const kAccent[] = {"\xC3\xA9 ", "", "\xC3\xA8 ", "", "", "", ""};
  // "thsi si " and "this is " share only "th". The autocorrected text runs from the first
  // differing span through the last changed autocorrected one, so it keeps "th" but not the
  // trailing space.
  static const char* const kAutocorrect[] = {"si si ", "", "is is ", "this is", "", "", ""};
  static const char* const kDeleteAcross[] = {"two ", "", "", "", "", "", "ree"};
  // A non-empty selection means the composing text is no longer shown as composing. Its parts "t"
  // and "o" therefore appear as plain replacement text on either side, and both composing fields
  // are empty.
  static const char* const kSelect[] = {"", "", "t", "", "o", "", ""};
  // The reverse of kSelect: the plain "t" and "o" are taken out of the surrounding text and come
  // back as composing text.
  static const char* const kDeleteSelected[] = {"t", "o", "", "", "", "t", "o"};
  // The trailing " " and "end" spans are shared and skipped. After the cursor only a common suffix
  // is trimmed, so the leading space that " a" and " the" share stays in both texts.
  static const char* const kAfter[] = {"", " a", "", "", " the", "x", ""};
  const DiffCase cases[] = {
      {"typing into the composing word", "[Hello] [ ]{s} ([wor|])",
       "[Hello] [ ]{s} ([worl|])", nullptr, kGrow},
      {"nothing changed", "[Hello] [ ]{s} ([wor|])", "[Hello] [ ]{s} ([wor|])", nullptr,
       kNoTextFieldDiff},
      {"replacing a committed word", "[Helo]{c1} [ ]{s} ([|])",
       "[Hello]{t5 c1} [ ]{s} ([|])", nullptr, kCommitted},
      {"a shared first letter is stripped", "[The] [ ]{s} [cat] [ ]{s} ([|])",
       "[The] [ ]{s} [cow] [ ]{s} ([|])", nullptr, kSharedLetter},
      {"an accent is the only difference", "[caf\xC3\xA9] [ ]{s} ([|])",
       "[caf\xC3\xA8] [ ]{s} ([|])", nullptr, kAccent},
      {"a multi-span autocorrection", "[thsi] [ ]{s} [si] [ ]{s} ([|])",
       "[this]{t5} [ ]{s} [is]{t5} [ ]{s} ([|])", nullptr, kAutocorrect},
      {"deleting across spans", "[one] [ ]{s} [two] [ ]{s} ([th|ree])",
       "[one] [ ]{s} ([|ree])", nullptr, kDeleteAcross},
      {"selecting inside the composing word", "[one] ([two|])", "[one] ([t<w>o])", nullptr,
       kSelect},
      {"deleting the selection", "[one] ([t<w>o])", "[one] ([t|o])", nullptr, kDeleteSelected},
      {"text after the cursor", "([x|]) [ ]{s} [a] [ ]{s} [end]", "([x|]) [ ]{s} [the] [ ]{s} [end]",
       nullptr, kAfter},
      {"the composing text goes hidden",
       "[Hello]{c1} [ ]{s} ([wor|ld]{c2})", "[Hello]{c1} [ ]{s} ([worX|ld]{c2}) ; hide", nullptr,
       nullptr},
      {"the composing text shows again", "[a] [ ]{s} ([b|c]) ; hide", "[a] [ ]{s} ([bd|c])",
       nullptr, nullptr},
      {"a composing span that skips decoding", "[a] ([,|]{s k})", "[a] ([,|]{s k}) [b]", nullptr,
       nullptr},
      {"everything removed", "[The] [ ]{s} ([quick|])", "([|]{t6})", nullptr, nullptr},
      {"a new first span", "([a|])", "[x] [ ]{s} ([a|])", nullptr, nullptr},
      {"multi-byte rest after the cursor", "([a|]) [\xE2\x82\xAC\xC3\xA9]",
       "([a|]) [\xE2\x82\xAC\xC3\xA8]", nullptr, nullptr},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(c.what);
    InputContext old_context = ContextFromNotation(c.old_context);
    InputContext new_context = ContextFromNotation(c.new_context);
    if (c.setup) c.setup(&old_context, &new_context);
    const ClientDiff diff = ComputeClientDiff(old_context, new_context);
    ExpectClientModelReaches(old_context, new_context, diff);
    // Rows given a plain nullptr also come here, since kNoTextFieldDiff is null itself. Only the
    // unchanged row requires the field to be absent; the others rely on the model check above.
    if (c.text_field == kNoTextFieldDiff) {
      if (std::string(c.what) == "nothing changed") {
        EXPECT_FALSE(diff.has_text_field_diff());
      }
      continue;
    }
    ASSERT_TRUE(diff.has_text_field_diff());
    const TextFieldDiff& t = diff.text_field_diff();
    EXPECT_EQ(t.replaced_text_before_cursor(), c.text_field[0]);
    EXPECT_EQ(t.replaced_text_after_cursor(), c.text_field[1]);
    EXPECT_EQ(t.replacement_text_before_cursor(), c.text_field[2]);
    EXPECT_EQ(t.autocorrected_text(), c.text_field[3]);
    EXPECT_EQ(t.replacement_text_after_cursor(), c.text_field[4]);
    EXPECT_EQ(t.composing_text_before_cursor(), c.text_field[5]);
    EXPECT_EQ(t.composing_text_after_cursor(), c.text_field[6]);
  }
}

// The composing text is compared as the application shows it, joined around
// the cursor: a cursor that moves inside an unchanged word changes nothing
// the application shows, a changed letter on either side of it does.
TEST(ClientDiffTest, ComposingTextComparedJoinedAroundTheCursor) {
  struct Case {
    const char* old_context;
    const char* new_context;
    // "wor" + "ld" equals "wo" + "rld": after the common head "wo", the leftover "r" is compared
    // with the start of "rld", then "ld" with "ld". With "xld" the "r" meets an "x" and the texts
    // differ, while "ab" against "abc" already fails on length.
    bool text_field_diff;
  } cases[] = {
      {"([wor|ld])", "([wo|rld])", false},
      {"([ab|c])", "([abc|])", false},
      {"([|abc])", "([ab|c])", false},
      {"([wor|ld])", "([wo|xld])", true},
      {"([ab|c])", "([ab|d])", true},
      {"([ab|c])", "([x|bc])", true},
      {"([|abc])", "([abd|])", true},
      {"([ab|])", "([a|bc])", true},
      {"([ab|c])", "([ab|])", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_context) + " -> " + c.new_context);
    const InputContext old_context = ContextFromNotation(c.old_context);
    const InputContext new_context = ContextFromNotation(c.new_context);
    const ClientDiff diff = ComputeClientDiff(old_context, new_context);
    EXPECT_EQ(diff.has_text_field_diff(), c.text_field_diff);
    ExpectClientModelReaches(old_context, new_context, diff);
  }
}

TEST(ClientDiffTest, AllEightTextsAreWrittenWhenTheTextChanges) {
  const ClientDiff diff = ComputeClientDiff(ContextFromNotation("[Hello] [ ]{s} ([wor|])"),
                                            ContextFromNotation("[Hello] [ ]{s} ([worl|])"));
  const TextFieldDiff& t = diff.text_field_diff();
  // Presence is tested rather than value, because most of these texts are empty here: once
  // anything in the text changes, all eight fields are set, empty ones included.
  EXPECT_TRUE(t.has_replaced_text_before_cursor() && t.has_replaced_text_after_cursor() &&
              t.has_replacement_text_before_cursor() && t.has_autocorrected_text() &&
              t.has_replacement_text_after_cursor() && t.has_composing_text_before_cursor() &&
              t.has_composing_text_after_cursor() && t.has_selected_text());
  // The old composing text is recorded whenever the old context showed it, even a part that is
  // empty, as the one after the cursor is here.
  EXPECT_EQ(diff.old_composing_text_before_cursor(), "wor");
  EXPECT_TRUE(diff.has_old_composing_text_after_cursor());
  EXPECT_FALSE(diff.has_input_context_version());
}

TEST(ClientDiffTest, AlternatesMoveToTheReplacementText) {
  // Starts and lengths are bytes of UTF-8.
  InputContext old_context = ContextFromNotation("[I] [ ]{s} [sc]{t14} ([|])");
  InputContext new_context = ContextFromNotation("[I] [ ]{s} [sc\xC3\xA9ne]{t14} [ ]{s} [go]{t14} ([|])");
  auto add = [](TextSpan* span, int start, int length, const char* text) {
    TextViewCandidate* alternate = span->add_alternates();
    alternate->set_start(start);
    alternate->set_length(length);
    alternate->add_texts(text);
    alternate->add_scores(0.5f);
  };
  add(new_context.mutable_spans(2), 1, 4, "cene");   // starts inside the common prefix
  add(new_context.mutable_spans(2), 2, 3, "ene");    // at the end of the prefix
  // The span is 6 bytes long, as é takes two, and 4 + 3 = 7 exceeds it. Ranges are checked against
  // their own span before they are moved, so one cannot reach into the next span.
  add(new_context.mutable_spans(2), 4, 3, "long");   // runs past its span
  add(new_context.mutable_spans(2), -1, 1, "neg");   // before its span
  // The word and the space before this span hold 6 + 1 bytes, so its start 0 becomes 7 in the
  // joined text and 5 without the prefix.
  add(new_context.mutable_spans(4), 0, 2, "to");     // in a later span
  add(new_context.mutable_spans(4), 1, 2, "ox");     // runs past its span
  const ClientDiff diff = ComputeClientDiff(old_context, new_context);
  ASSERT_TRUE(diff.has_text_field_diff());
  EXPECT_EQ(diff.text_field_diff().replacement_text_before_cursor(), "\xC3\xA9ne go");
  ASSERT_EQ(diff.text_view_suggestion_diff().candidates_size(), 2);
  const TextViewCandidate& first = diff.text_view_suggestion_diff().candidates(0);
  EXPECT_EQ(first.start(), 0);
  EXPECT_EQ(first.length(), 3);
  EXPECT_EQ(first.texts(0), "ene");
  EXPECT_EQ(first.scores(0), 0.5f);
  const TextViewCandidate& second = diff.text_view_suggestion_diff().candidates(1);
  EXPECT_EQ(second.start(), 5);  // "éne " is 5 bytes
  EXPECT_EQ(second.texts(0), "to");
  ExpectClientModelReaches(old_context, new_context, diff);

  // No alternates left: no text view suggestion diff.
  InputContext plain = ContextFromNotation("[I] [ ]{s} [sc]{t14} ([|])");
  EXPECT_FALSE(ComputeClientDiff(old_context, plain).has_text_view_suggestion_diff());
}

TEST(ClientDiffTest, KeyboardDiff) {
  const InputContext unshifted = ContextFromNotation("([a|])");
  const InputContext shifted = ContextFromNotation("([a|]) ; shift=1");
  EXPECT_FALSE(ComputeClientDiff(unshifted, unshifted).has_keyboard_diff());
  const ClientDiff released = ComputeClientDiff(shifted, unshifted);
  ASSERT_TRUE(released.has_keyboard_diff());
  // Releasing shift has to be written out explicitly, so the presence of the field is checked
  // apart from its value.
  EXPECT_TRUE(released.keyboard_diff().has_shift_state());
  EXPECT_EQ(released.keyboard_diff().shift_state(), UNSHIFTED);

  InputContext mapped = unshifted;
  DynamicKeyMapping* mapping = mapped.add_dynamic_key_mappings();
  mapping->set_key_code(97);
  mapping->add_labels("x");
  mapped.add_dynamic_key_mappings()->set_key_code(98);
  // The same context on both sides still gives a keyboard diff: mappings are not compared with the
  // old ones, and a non-empty new list is copied whole. Its presence in turn causes the unchanged
  // shift state to be written.
  const ClientDiff keys = ComputeClientDiff(mapped, mapped);
  ASSERT_TRUE(keys.has_keyboard_diff());
  EXPECT_EQ(keys.keyboard_diff().dynamic_key_mappings_size(), 2);  // the whole list
  EXPECT_EQ(keys.keyboard_diff().dynamic_key_mappings(0).labels(0), "x");
  EXPECT_TRUE(keys.keyboard_diff().has_shift_state());
}

TEST(ClientDiffTest, SuggestionDiff) {
  InputContext old_context = ContextFromNotation("[a] ([b|])");
  InputContext new_context = ContextFromNotation("[a] ([bc|]) ; sugg=1");
  // Candidates are read from the last span of the composing range, which is index 1 here.
  TextSpan* last = new_context.mutable_spans(1);
  last->add_candidates()->set_text("bcd");
  DecodedCandidate* hidden = last->add_candidates();
  hidden->set_text("hidden");
  hidden->set_is_hidden(true);
  last->add_candidates()->set_text("bce");
  ClientDiff diff = ComputeClientDiff(old_context, new_context);
  ASSERT_TRUE(diff.has_suggestion_diff());
  // The hidden candidate is left out and the other two keep their order.
  ASSERT_EQ(diff.suggestion_diff().candidates_size(), 2);
  EXPECT_EQ(diff.suggestion_diff().candidates(0).text(), "bcd");
  EXPECT_EQ(diff.suggestion_diff().candidates(1).text(), "bce");
  EXPECT_EQ(diff.suggestion_diff().suggestion_type(), CANDIDATES);

  // Same type and no candidates: nothing to say.
  EXPECT_FALSE(ComputeClientDiff(old_context, old_context).has_suggestion_diff());
  // A changed type alone is written.
  InputContext predictions = ContextFromNotation("[a] ([b|]) ; sugg=2");
  diff = ComputeClientDiff(old_context, predictions);
  EXPECT_EQ(diff.suggestion_diff().candidates_size(), 0);
  EXPECT_EQ(diff.suggestion_diff().suggestion_type(), NEXT_WORD_PREDICTIONS);
  // Composing text not shown: present and empty, even with candidates.
  InputContext hidden_context = new_context;
  hidden_context.set_hide_composing_text(true);
  diff = ComputeClientDiff(old_context, hidden_context);
  ASSERT_TRUE(diff.has_suggestion_diff());
  // A size of zero means that no field is set, not even the suggestion type.
  EXPECT_EQ(diff.suggestion_diff().ByteSizeLong(), 0u);
}

TEST(ClientDiffTest, WithoutSuggestionsOnlyTheSuggestionDiffIsLeftOut) {
  InputContext candidates = ContextFromNotation("[a] ([bc|]) ; sugg=1");
  candidates.mutable_spans(1)->add_candidates()->set_text("bcd");
  candidates.mutable_spans(1)->add_candidates()->set_text("bce");
  // Copied after the candidates were added, so this context and the shifted one below carry them
  // too.
  InputContext hidden = candidates;
  hidden.set_hide_composing_text(true);
  InputContext shifted = candidates;
  shifted.set_shift_state(CAPS_LOCK);
  const InputContext old_context = ContextFromNotation("[a] ([b|])");
  const struct {
    const char* what;
    InputContext new_context;
  } cases[] = {
      {"candidates and a grown word", candidates},
      {"another suggestion type alone",
       ContextFromNotation("[a] ([b|]) ; sugg=2")},
      {"composing text not shown", hidden},
      {"a new shift state", shifted},
      {"nothing changed", old_context},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientDiff full = ComputeClientDiff(old_context, c.new_context);
    const ClientDiff without = ComputeClientDiff(old_context, c.new_context, false);
    EXPECT_FALSE(without.has_suggestion_diff());
    // With the suggestion diff removed from the full result, comparing the serialized bytes covers
    // all the remaining fields at once.
    full.clear_suggestion_diff();
    EXPECT_EQ(full.SerializeAsString(), without.SerializeAsString());
  }
  // The cases above do reach the suggestion diff when it is asked for.
  EXPECT_EQ(ComputeClientDiff(old_context, candidates).suggestion_diff().candidates_size(), 2);
}

// Along a chain of contexts, handing each new side on (into a side object
// that still holds the previous one's texts) gives the same diffs as
// working both sides out for every pair.
TEST(ClientDiffTest, HandingTheSideOnGivesTheSameDiffs) {
  // Neighbouring contexts switch between shown and unshown composing text, through the hide flag,
  // a selection and a span that skips decoding, and also change the texts, so each kind of
  // leftover could show up in the next step.
  const char* const chain[] = {
      "[Hello] [ ]{s} ([wor|])",
      "[Hello] [ ]{s} ([worl|ds])",
      "[Hello] [ ]{s} ([worl|ds]) ; hide",
      "[Hello] [ ]{s} ([w<orl>ds])",
      "[Hello] [ ]{s} ([w|ds])",
      "[a] ([,|]{s k})",
      "[a] ([b|]{C2}) ; sugg=1",
      "[a] [b] [ ]{s} ([|]) [after]",
      "([|]{t6})",
      "[x] [ ]{s} ([<a>])",
      "[Hello] [ ]{s} ([wor|])",
  };
  // `side` belongs to the old context of the current step; `next` receives the side of the new
  // one.
  ClientDiffSide side, next;
  ComputeClientDiffSide(ContextFromNotation(chain[0]), &side);
  for (size_t i = 1; i < sizeof(chain) / sizeof(chain[0]); ++i) {
    SCOPED_TRACE(chain[i]);
    const InputContext old_context = ContextFromNotation(chain[i - 1]);
    const InputContext new_context = ContextFromNotation(chain[i]);
    for (bool suggestions : {false, true}) {
      const ClientDiff expected = ComputeClientDiff(old_context, new_context, suggestions);
      // Both runs start from their own copy of the leftover side. Writing into `next` directly
      // would let the first run refresh it, and the second would no longer start from old texts.
      ClientDiffSide handed = next;
      ClientDiff diff;
      ComputeClientDiff(side, old_context, new_context, suggestions, &handed, &diff);
      EXPECT_EQ(diff.SerializeAsString(), expected.SerializeAsString()) << suggestions;
      // Kept only in the second pass, after both runs have copied the old contents.
      if (suggestions) next = handed;
    }
    // The new side becomes the old side of the next step, and `next` is left with the texts of the
    // context before it, which the next call must overwrite.
    std::swap(side, next);
    // Comparing with a side computed into an empty object also finds leftovers that happen not to
    // alter a diff.
    ClientDiffSide fresh;
    ComputeClientDiffSide(new_context, &fresh);
    EXPECT_EQ(side.shown, fresh.shown);
    EXPECT_EQ(side.before, fresh.before);
    EXPECT_EQ(side.after, fresh.after);
    EXPECT_EQ(side.selected, fresh.selected);
  }
}

TEST(ClientDiffTest, ComposingTextAroundTheCursor) {
  struct Case {
    const char* context;
    const char* before;
    const char* after;
  };
  // In the first row the text before the cursor is "ab" + "c" and the text after it "d" + "e"; the
  // spans outside the parentheses do not count. The two rows with k differ in their candidates: a
  // span that skips decoding hides the composing text only if it has none.
  const Case cases[] = {
      {"[x] ([ab] [c|d] [e]) [y]", "abc", "de"},
      {"([|]{t6})", "", ""},
      {"([ab|]) ; hide", "", ""},
      {"([a<b>c])", "", ""},
      {"([ab|]{k})", "", ""},
      {"([a] [b|]{k C1})", "ab", ""},
      {"([\xC3\xA9\xC3\xA8|\xE2\x82\xAC])", "\xC3\xA9\xC3\xA8", "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    // Filled beforehand because the function must clear both outputs even when the composing text
    // is not shown.
    std::string before = "stale", after = "stale";
    GetComposingTextAroundCursor(ContextFromNotation(c.context), &before, &after);
    EXPECT_EQ(before, c.before) << c.context;
    EXPECT_EQ(after, c.after) << c.context;
  }
}

// The side keeps the composing text around a selection whether it is shown
// or not: each end of the selection cuts its own span.
TEST(ClientDiffTest, SideTextsAroundTheSelection) {
  struct Case {
    const char* context;
    const char* before;
    const char* after;
    const char* selected;
  };
  // In the second row the selection ends are character indexes 1 and 2 but byte offsets 2 and 3,
  // since é takes two bytes. In the third row the ends lie in different spans: the first is cut
  // after "a", the second before "e", and the selected text joins "bc" and "d".
  const Case cases[] = {
      {"([a<b>c])", "a", "c", "b"},
      {"([\xC3\xA9<b>\xC3\xA8])", "\xC3\xA9", "\xC3\xA8", "b"},
      {"[x] ([a<bc] [d>e])", "a", "e", "bcd"},
      {"([ab|cd]) ; hide", "ab", "cd", ""},
  };
  for (const Case& c : cases) {
    ClientDiffSide side;
    ComputeClientDiffSide(ContextFromNotation(c.context), &side);
    EXPECT_EQ(side.before, c.before) << c.context;
    EXPECT_EQ(side.after, c.after) << c.context;
    EXPECT_EQ(side.selected, c.selected) << c.context;
  }
}

TEST(ClientDiffTest, BrokenTextNeverSplitsASequence) {
  platform::LogCapture log;
  // The common bytes are continuation bytes only: no prefix can be kept.
  InputContext old_context = ContextFromNotation("[\\x{80}\\x{81}] ([|])");
  InputContext new_context = ContextFromNotation("[\\x{80}\\x{82}] ([|])");
  const ClientDiff diff = ComputeClientDiff(old_context, new_context);
  // The texts share the byte 80, but a cut after it would fall before another continuation byte.
  // The prefix shrinks to 0, the whole text is replaced, and the error is logged because even
  // position 0 holds a continuation byte.
  EXPECT_EQ(diff.text_field_diff().replaced_text_before_cursor(), "\x80\x81");
  EXPECT_EQ(diff.text_field_diff().replacement_text_before_cursor(), "\x80\x82");
  // A stray byte that is followed by a character is a boundary.
  EXPECT_EQ(ComputeClientDiff(ContextFromNotation("[\\x{80}a] ([|])"),
                              ContextFromNotation("[\\x{80}b] ([|])"))
                .text_field_diff()
                .replaced_text_before_cursor(),
            "a");
  // Only the first diff logs: in the second one the byte after the shared 80 is a letter, so the
  // prefix of 1 stands.
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("Incoming strings are structurally invalid."),
            std::string::npos);
  // The message must not quote bytes of the text itself.
  EXPECT_EQ(log.entries()[0].text.find("\x80"), std::string::npos);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
