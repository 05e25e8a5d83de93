/*
 * Tests LanguageUtilsDelegator on top of real LanguageUtils objects built from test parameters.
 * The tests cover how decoder ids map to languages, which language answers a question, how
 * delegates replace one another, and what the two span operations do to an input context. Every
 * test gets its delegator from the fixture, where the first language given is the current one. The
 * span tests write a context in text notation, run one operation on it and compare the whole
 * context with the expected notation.
 */
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"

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

// The decoding context is a fixture member because each LanguageUtils keeps a pointer to it. The
// delegators are locals of the test bodies, so they are destroyed before the context is.
class LanguageUtilsDelegatorTest : public ::testing::Test {
 protected:
  std::unique_ptr<LanguageUtils> Make(const std::string& code) {
    return std::make_unique<LanguageUtils>(TestLanguageParams(code), &decoding_context_);
  }
  // A delegator for the languages, the first one current.
  std::unique_ptr<LanguageUtilsDelegator> Delegator(const std::vector<std::string>& codes) {
    // `codes` must not be empty, as its first entry is read unconditionally. Later entries should
    // name other languages: repeating the current language would replace it and so change which
    // delegate is current.
    auto delegator = std::make_unique<LanguageUtilsDelegator>();
    delegator->ResetDelegates(Make(codes[0]));
    for (size_t i = 1; i < codes.size(); ++i) delegator->AddDelegateUtils(Make(codes[i]));
    return delegator;
  }
  DecodingContext decoding_context_;
};

TEST_F(LanguageUtilsDelegatorTest, DecoderIdsFollowSuccessfulLoads) {
  const auto delegator = Delegator({"en", "de"});
  // Ids start at 1, and installing delegates takes none, so id 1 stays empty here even though en
  // and de can already answer questions.
  EXPECT_EQ(delegator->GetLanguage(0), "");
  EXPECT_EQ(delegator->GetLanguage(1), "");
  // en failed to load (no AddDelegate); de loaded as decoder 1.
  platform::LogCapture log;
  delegator->AddDelegate("de");
  EXPECT_EQ(delegator->GetLanguage(1), "de");
  // en loaded twice: ids 2 and 3, listed once.
  delegator->AddDelegate("en");
  delegator->AddDelegate("en");
  EXPECT_EQ(delegator->GetLanguage(2), "en");
  EXPECT_EQ(delegator->GetLanguage(3), "en");
  EXPECT_EQ(delegator->GetLanguage(4), "");
  EXPECT_EQ(delegator->GetLanguages(), (std::vector<std::string>{"de", "en"}));
  std::vector<std::string> lines;
  // The text up to the first space is cut off before comparing. For an entry without a space, find
  // gives npos, npos + 1 wraps to 0, and the whole text is kept.
  for (const platform::LogEntry& entry : log.entries()) {
    lines.push_back(entry.text.substr(entry.text.find(' ') + 1));
  }
  // The second load of en logs only that it is being added: it takes id 3, but the language is
  // already in the list.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Adding de to delegate.\n", "language de not found, so added it.\n",
                       "Adding en to delegate.\n", "language en not found, so added it.\n",
                       "Adding en to delegate.\n"}));
}

TEST_F(LanguageUtilsDelegatorTest, Dispatch) {
  const auto delegator = Delegator({"zh", "en"});
  delegator->AddDelegate("zh");
  delegator->AddDelegate("en");
  // The current language answers...
  EXPECT_FALSE(delegator->IsSpaceDelimited());
  // The letter "a" would take a space after it in a space-delimited language. The refusal comes
  // from zh, whose AcceptsSpaceAfterCodepoint gives up before it looks at the character.
  EXPECT_FALSE(delegator->AcceptsSpaceAfter("a"));
  // ...except for the space before a decoder's text: decoder 2 is en.
  EXPECT_TRUE(delegator->AcceptsSpaceBefore("a", 2));
  EXPECT_TRUE(delegator->AcceptsSpaceBeforeCodepoint('a', 2));
  // Decoder id 0 and ids beyond the list fall back to the current language.
  EXPECT_FALSE(delegator->AcceptsSpaceBefore("a", 0));
  EXPECT_FALSE(delegator->AcceptsSpaceBefore("a", 9));
  // A word blocked in any language.
  EXPECT_TRUE(delegator->IsBlockedWord("darn"));
  EXPECT_TRUE(delegator->IsBlockedWord("\xE5\x9D\x8F"));
  // A false answer needs both delegates to say no, while one yes was enough for the two words
  // above.
  EXPECT_FALSE(delegator->IsBlockedWord("fine"));
  EXPECT_DEATH(delegator->GetLanguageCode(), "Check failed: false Not supported");
}

// Whether any word can be blocked: the decode leaves the lower-casing of
// one-word hypotheses out when none can.
TEST_F(LanguageUtilsDelegatorTest, BlocksWordsWhenAnyLanguageDoes) {
  // The three cases put the blocking language nowhere, second and first, so the answer cannot
  // depend on which delegate is current.
  EXPECT_FALSE(Delegator({"hi"})->BlocksWords());
  EXPECT_TRUE(Delegator({"hi", "en"})->BlocksWords());
  EXPECT_TRUE(Delegator({"de", "hi"})->BlocksWords());
}

// The per-language decoders register locales, the delegates their language
// codes: a decoder's text is still judged by its own language.
TEST_F(LanguageUtilsDelegatorTest, DecodersOfALocaleUseTheirLanguagesDelegate) {
  const auto delegator = Delegator({"zh", "en"});
  for (const char* locale : {"zh-CN", "en-US", "en_GB", "fr-FR", "-US"}) {
    delegator->AddDelegate(locale);
  }
  // Ids 2 and 3 reach en through either separator, '-' or '_'. Id 1 reaches zh itself. Id 4 has a
  // language without a delegate, id 5 has nothing before its separator, and id 6 was never given
  // out, so these three fall back to zh.
  const struct {
    int decoder_id;
    bool accepts_space;  // en does, zh (current) does not
  } cases[] = {{1, false}, {2, true}, {3, true}, {4, false}, {5, false}, {6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(delegator->GetLanguage(c.decoder_id));
    EXPECT_EQ(delegator->AcceptsSpaceBefore("a", c.decoder_id), c.accepts_space);
    EXPECT_EQ(delegator->AcceptsSpaceBeforeCodepoint('a', c.decoder_id), c.accepts_space);
  }
}

TEST_F(LanguageUtilsDelegatorTest, ManagingDelegates) {
  // A repeated language replaces the earlier delegate and becomes current.
  const auto delegator = Delegator({"en"});
  KeyboardLanguageParams other_en = TestLanguageParams("en");
  // The changed setting marks the replacement: IsSpaceDelimited now tells which of the two en
  // delegates answers.
  other_en.set_space_delimited(false);
  delegator->AddDelegateUtils(std::make_unique<LanguageUtils>(other_en, &decoding_context_));
  EXPECT_FALSE(delegator->IsSpaceDelimited());
  // A delegate of another language is only added.
  delegator->AddDelegateUtils(Make("de"));
  EXPECT_FALSE(delegator->IsSpaceDelimited());
  // The current delegate is still the changed en one, but IsBlockedWord also asks those that are
  // not current.
  EXPECT_TRUE(delegator->IsBlockedWord("Mist"));
  // SetCurrentDelegate makes a language current.
  delegator->SetCurrentDelegate(Make("tr"));
  EXPECT_FALSE(delegator->AllowsDoubleSpacePeriod());
  // ResetDelegates forgets the others.
  delegator->ResetDelegates(Make("el"));
  EXPECT_FALSE(delegator->IsBlockedWord("Mist"));
  EXPECT_TRUE(delegator->IsSpaceDelimited());
}

TEST_F(LanguageUtilsDelegatorTest, InsertSpaceBeforeSpan) {
  // Emoji accept a space before them but not after them in LanguageUtils. The case of a word after
  // emoji still expects a separator, so that pair does not follow from AcceptsSpaceAfter alone;
  // two emoji in a row stay together.
  const std::string emoji = CodepointsToUTF8(std::vector<char32>{0x1F600});
  struct Case {
    const char* what;
    const char* language;
    std::string before;
    int index;
    std::string after;
  };
  // In the first case 'o' takes a space after it and 'w' one before it, so the separator goes in
  // at position 1 and "world" moves from 1 to 2. Both returned indices are then 2, the composing
  // range of the new context.
  const Case cases[] = {
      {"between two words", "en", "[Hello] ([world|])", 1, "[Hello] [ ]{s t6} ([world|])"},
      {"nothing before the first span", "en", "([Hello|])", 0, "([Hello|])"},
      {"an index past the spans", "en", "[Hello] ([world|])", 2, "[Hello] ([world|])"},
      {"no space before a closing parenthesis", "en", "[Hello] ([)|])", 1, "[Hello] ([)|])"},
      {"no space after an opening parenthesis", "en", "[(] ([x|])", 1, "[(] ([x|])"},
      {"a whitespace span before", "en", "[Hello] [ ]{s} ([world|])", 2,
       "[Hello] [ ]{s} ([world|])"},
      {"emoji after a word", "en", "[Hi] ([" + emoji + "|]{s e})", 1,
       "[Hi] [ ]{s t6} ([" + emoji + "|]{s e})"},
      {"a word after emoji", "en", "[" + emoji + "]{s e} ([x|])", 1,
       "[" + emoji + "]{s e} [ ]{s t6} ([x|])"},
      {"emoji on both sides", "en", "[" + emoji + "]{s e} ([" + emoji + "|]{s e})", 1,
       "[" + emoji + "]{s e} ([" + emoji + "|]{s e})"},
      {"a language without spaces", "zh", "[\xE4\xB8\xAD] ([\xE6\x96\x87|])", 1,
       "[\xE4\xB8\xAD] ([\xE6\x96\x87|])"},
      {"a separator that is not the space", "th", "[\xE0\xB8\x81] ([\xE0\xB8\x82|])", 1,
       "[\xE0\xB8\x81] []{s t6} ([\xE0\xB8\x82|])"},
      {"not after an empty separator", "th", "[\xE0\xB8\x81] []{s} ([\xE0\xB8\x82|])", 2,
       "[\xE0\xB8\x81] []{s} ([\xE0\xB8\x82|])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto delegator = Delegator({c.language});
    InputContext context = ContextFromNotation(c.before);
    const int spans_before = context.spans_size();
    // The -1 shows whether the call wrote the end index: it has to survive when nothing is
    // inserted.
    int index = c.index, end = -1;
    delegator->InsertSpaceBeforeSpan(&index, &end, &context);
    // A grown span count is the sign that a separator went in; only then do the two indices become
    // the composing range.
    if (context.spans_size() > spans_before) {
      EXPECT_EQ(index, context.start_of_composing_span_index());
      EXPECT_EQ(end, context.end_of_composing_span_index());
    } else {
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(end, -1);
    }
    EXPECT_INPUT_CONTEXT(context, c.after);
  }
}

TEST_F(LanguageUtilsDelegatorTest, OpenSpanAfterComposing) {
  struct Case {
    const char* what;
    const char* language;
    const char* before;
    bool add_separator;
    bool result;
    const char* after;
  };
  // The text after the new span counts too: a separator is left out before a closing parenthesis
  // or an existing empty separator. Where the result is true, the new empty span also carries the
  // sentence-start mark.
  const Case cases[] = {
      {"after a word at the end", "en", "[Hi]{S} ([there|])", true, false,
       "[Hi]{S} [there] [ ]{s t6} ([|])"},
      {"without a separator", "en", "[Hi]{S} ([there|])", false, false,
       "[Hi]{S} [there] ([|])"},
      {"after a sentence end", "en", "[Hi]{S} ([.|]{s})", true, true,
       "[Hi]{S} [.]{s} [ ]{s t6} ([|]{S})"},
      {"no space after an opening parenthesis", "en", "[Hi]{S} ([(|]{s})", true, false,
       "[Hi]{S} [(]{s} ([|])"},
      {"before a word", "en", "([a|]) [b]", true, false, "[a] [ ]{s t6} ([|]) [b]"},
      {"before a closing parenthesis", "en", "([a|]) [)]{s}", true, false, "[a] ([|]) [)]{s}"},
      {"a language without spaces", "zh", "([\xE4\xB8\xAD|])", true, false,
       "[\xE4\xB8\xAD] ([|])"},
      {"a separator that is not the space", "th", "([\xE0\xB8\x81|])", true, false,
       "[\xE0\xB8\x81] []{s t6} ([|])"},
      {"not before an empty separator", "th", "([\xE0\xB8\x81|]) []{s}", true, false,
       "[\xE0\xB8\x81] ([|]) []{s}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto delegator = Delegator({c.language});
    InputContext context = ContextFromNotation(c.before);
    EXPECT_EQ(delegator->OpenSpanAfterComposing(&context, c.add_separator), c.result);
    EXPECT_INPUT_CONTEXT(context, c.after);
  }
  // The composing range claims to end at span 3 while the context has a single span, so the bounds
  // check must stop the process before any span is touched.
  InputContext bad = ContextFromNotation("([a|]) ; comp=0-3");
  const auto delegator = Delegator({"en"});
  EXPECT_DEATH(delegator->OpenSpanAfterComposing(&bad, true),
               "Check failed: last_composing_span_index < input_context->spans_size\\(\\)");
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
