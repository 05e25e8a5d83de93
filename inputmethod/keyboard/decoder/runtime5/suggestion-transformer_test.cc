/*
 * Drives three transformers over contexts written in a compact notation and compares what they
 * leave behind with expected contexts in the same notation. The first tests insert
 * suggestion-strip candidates through ApplySuggestion, the next checks the list of suggested
 * marks, and the last two cover reverting a correction and cycling the capitals of a selection. An
 * EditingKit supplies the language rules and the decoding context, and it has to outlive the
 * transformer because the transformer keeps pointers into it. The suggestion tests pass null for
 * the decoder and the segmentation, so these paths have to work without either.
 */
#include "inputmethod/keyboard/decoder/runtime5/suggestion-transformer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/revert-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/selection-recapitalization-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/editing-kit.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using testing::EditingKit;
using testing::FakeAndroidDecoder;

// Each case starts from a committed word and an automatic space, and the mark decides what happens
// to that space: a comma goes in front of it, a hyphen replaces it, an opening bracket follows it.
// The new mark carries commit id 2, one above the context's previous count.
TEST(SuggestionTransformerTest, Punctuation) {
  struct Case {
    const char* name;
    const char* before;
    const char* text;
    const char* after;
  } cases[] = {
      {"a comma goes between the word and the automatic space",
       "[word]{c1 t1} [ ]{s t6} ([|]{t4}) ; commit=1", ",",
       "[word]{c1 t1} [,]{s k t10 c2} [ ]{s t6} ([|]{t4}) ; commit=2"},
      {"a mark without a space after it takes the space's place",
       "[word]{c1 t1} [ ]{s t6} ([|]{t4}) ; commit=1", "-",
       "[word]{c1 t1} [-]{s k t10 c2} ([|]{t4}) ; commit=2"},
      {"a mark that takes a space before it goes after the space",
       "[word]{c1 t1} [ ]{s t6} ([|]{t4}) ; commit=1", "(",
       "[word]{c1 t1} [ ]{s t6} [(]{s k t10 c2} ([|]) ; commit=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditingKit kit;
    // Only the full stop and comma are listed as suggestions here, yet the hyphen and bracket
    // cases must work too, so inserting a mark does not depend on that list.
    SuggestionTransformer transformer(&kit.utils, nullptr, nullptr, &kit.decoding, ".,");
    InputContext context = ContextFromNotation(c.before);
    platform::LogCapture log;
    transformer.ApplySuggestion(&context, CANDIDATE_PUNCTUATION, 99, c.text, 0);
    EXPECT_INPUT_CONTEXT(context, c.after);
  }
}

// A candidate that ends in a sentence mark has to become two spans. "Hi." gives "Hi" followed by
// ".", and the Chinese case does the same with its multi-byte full stop and no space in the
// starting text.
TEST(SuggestionTransformerTest, WordsAndFinalSentenceEnds) {
  struct Case {
    const char* language;
    const char* before;
    const char* text;
    const char* word;
    const char* mark;
  } cases[] = {
      {"en", "[a]{c1 t1} [ ]{s t6} ([|]{t4}) ; commit=1", "Hi.", "Hi", "."},
      {"zh", "[a]{c1 t1} ([|]{t4}) ; commit=1", "\u4F60\u597D\u3002", "\u4F60\u597D",
       "\u3002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    EditingKit kit(c.language);
    SuggestionTransformer transformer(&kit.utils, nullptr, nullptr, &kit.decoding, "");
    InputContext context = ContextFromNotation(c.before);
    platform::LogCapture log;
    transformer.ApplySuggestion(&context, CANDIDATE_TYPE_UNSPECIFIED, 7, c.text, 2);
    int word = -1;
    for (int i = 0; i < context.spans_size(); ++i) {
      if (context.spans(i).text() == c.word) word = i;
    }
    // These assertions are fatal because the code below indexes the word's span and the one after
    // it; a missing word would otherwise read a neighbour of index -1.
    ASSERT_GE(word, 0) << FormatInputContextNotation(context);
    ASSERT_LT(word + 1, context.spans_size());
    const TextSpan& mark = context.spans(word + 1);
    EXPECT_EQ(mark.text(), c.mark);
    EXPECT_EQ(mark.type(), SPAN_PUNCTUATION);
    EXPECT_TRUE(mark.is_separator());
    EXPECT_TRUE(mark.skip_decoding());
    EXPECT_EQ(mark.decoder_id(), 2);
    // Word and mark come from one pick, so they must share a commit id rather than take one each.
    EXPECT_EQ(mark.commit_id(), context.spans(word).commit_id());
  }
}

TEST(SuggestionTransformerTest, Syllables) {
  EditingKit kit;
  SuggestionTransformer transformer(&kit.utils, nullptr, nullptr, &kit.decoding, "");
  // Builds a fresh span for each scenario, since ApplySuggestion edits the context in place. The
  // candidate's own transliteration is left for the scenario to set, as it decides how much of
  // "abc" the syllable uses up.
  auto make = [] {
    InputContext context = ContextFromNotation("([abc|]{t1 T3 C1})");
    TextSpan* span = context.mutable_spans(0);
    span->set_transliteration("abc");
    DecodedCandidate* candidate = span->mutable_candidates(0);
    candidate->set_id(5);
    candidate->set_type(CANDIDATE_SYLLABLE);
    candidate->set_text("X");
    candidate->set_decoder_id(1);
    return context;
  };
  platform::LogCapture log;
  InputContext context = make();
  // "ab" is a prefix of the span's "abc", so the press turns those two letters into "X" and leaves
  // "c" in a second span with the cursor.
  context.mutable_spans(0)->mutable_candidates(0)->set_transliteration("ab");
  transformer.ApplySuggestion(&context, CANDIDATE_SYLLABLE, 5, "X", 1);
  EXPECT_INPUT_CONTEXT(context, "([X]{t15 d1 C1 T2} [c|]{t1 C1 T1})");
  EXPECT_EQ(context.spans(0).transliteration(), "ab");
  EXPECT_EQ(context.spans(1).transliteration(), "c");

  // Neither value is a prefix of "abc": "ac" differs at its second letter and "abcd" is too long.
  // The press must then leave the context as it was.
  for (const char* out_of_sync : {"ac", "abcd"}) {
    context = make();
    context.mutable_spans(0)->mutable_candidates(0)->set_transliteration(out_of_sync);
    const InputContext before = context;
    transformer.ApplySuggestion(&context, CANDIDATE_SYLLABLE, 5, "X", 1);
    EXPECT_INPUT_CONTEXT(context, FormatInputContextNotation(before));
  }
  // An unknown id ends a syllable press.
  context = make();
  transformer.ApplySuggestion(&context, CANDIDATE_SYLLABLE, 6, "X", 1);
  EXPECT_INPUT_CONTEXT(context, "([abc|]{t1 C1 T3})");
  // Four presses were made and three had to be refused, two out of step and one with an unknown
  // id, which matches the three entries.
  EXPECT_EQ(log.entries().size(), 3u);
}

TEST(SuggestionTransformerTest, PunctuationSuggestionsInOrder) {
  EditingKit kit;
  SuggestionTransformer transformer(&kit.utils, nullptr, nullptr, &kit.decoding, ".,?\u00BF");
  std::vector<DecoderResult> results;
  transformer.GetPunctuationSuggestions(&results);
  // The last mark takes two bytes in UTF-8, so the string has five bytes but four characters; a
  // split by bytes would fail here.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].text, ".");
  EXPECT_EQ(results[3].text, "\u00BF");
  EXPECT_EQ(results[3].total_score(), 0);
}

// Reverting swaps the span with its original: "helo" returns to the text and "hello" becomes the
// original. The automatic space after the word goes away and the word is composing again.
TEST(RevertTransformerTest, Reverts) {
  EditingKit kit;
  RevertTransformer transformer(&kit.decoding);
  InputContext context =
      ContextFromNotation("[hello]{t5 o c1} [ ]{s t1 T1} ([|]{t4}) ; rev=0 commit=1");
  context.mutable_spans(0)->mutable_original_span()->set_text("helo");
  context.mutable_spans(0)->mutable_original_span()->set_type(TYPED_WORD);
  EXPECT_TRUE(transformer.Revert(&context));
  EXPECT_INPUT_CONTEXT(context, "([helo|]{t8 o}) ; commit=2");
  EXPECT_EQ(context.spans(0).original_span().text(), "hello");

  // With keep_text_on_revert an autocorrected word keeps its text.
  kit.runtime.mutable_experiment_values()->set_keep_text_on_revert(true);
  // Editing kit.runtime alone does not reach the transformer, which reads the decoding context;
  // Update passes the parameters on.
  kit.Update();
  context = ContextFromNotation("([hello|]{t5 o c1}) ; rev=0 commit=1");
  EXPECT_TRUE(transformer.Revert(&context));
  EXPECT_INPUT_CONTEXT(context, "([hello|]{t8 o}) ; commit=2");

  platform::LogCapture log;
  // One condition is broken at a time: no original span, no revert position, and a selection that
  // is not empty.
  for (const char* refused : {"([hello|]{t5 c1}) ; rev=0 commit=1", "([hello|]{t5 o c1})",
                              "([he<ll>o]{t5 o c1}) ; rev=0 commit=1"}) {
    SCOPED_TRACE(refused);
    context = ContextFromNotation(refused);
    EXPECT_FALSE(transformer.Revert(&context));
  }
  // Only one of the three refusals may log, and the fatal size check protects the access to entry
  // 0 below.
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("No original span"), std::string::npos);
}

TEST(SelectionRecapitalizationTransformerTest, Cycles) {
  EditingKit kit;
  SelectionRecapitalizationTransformer transformer(&kit.utils);
  InputContext context = ContextFromNotation("[one]{c1} [ ]{s} ([<word>]{c2}) ; commit=2");
  const char* const expected[] = {
      "[one]{c1} [ ]{s} ([<Word>]{c2 o t13}) ; commit=2",
      "[one]{c1} [ ]{s} ([<WORD>]{c2 o t13}) ; commit=2",
      "[one]{c1} [ ]{s} ([<word>]{c2 o t13}) ; commit=2",
  };
  // The context is carried from one pass to the next, so each step starts from the previous
  // result: word, Word, WORD and back to word.
  for (const char* after : expected) {
    transformer.Recapitalize(&context);
    EXPECT_INPUT_CONTEXT(context, after);
  }
  // Part of a word is split off and cycled alone.
  context = ContextFromNotation("([w<or>d]{c1}) ; commit=1");
  transformer.Recapitalize(&context);
  EXPECT_EQ(span_utils::GetSelectedText(context), "Or");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
