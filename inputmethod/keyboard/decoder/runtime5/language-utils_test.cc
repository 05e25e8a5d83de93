#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "inputmethod/keyboard/decoder/runtime5/text/emoji-utils.h"
#include "platform/host_log.h"
#include "util/unicode_property.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

class LanguageUtilsTest : public ::testing::Test {
 protected:
  std::unique_ptr<LanguageUtils> Make(const std::string& code) {
    return std::make_unique<LanguageUtils>(TestLanguageParams(code), &decoding_context_);
  }
  // English, German, and English whose letters are `letters` (ASCII symbols
  // and digits among them): the languages the byte-wise tests compare.
  std::vector<std::unique_ptr<LanguageUtils>> ComparedLanguages(const std::string& letters) {
    KeyboardLanguageParams symbols = TestLanguageParams("en");
    symbols.set_language_letters(letters);
    std::vector<std::unique_ptr<LanguageUtils>> languages;
    languages.push_back(Make("en"));
    languages.push_back(Make("de"));
    languages.push_back(std::make_unique<LanguageUtils>(symbols, &decoding_context_));
    return languages;
  }
  DecodingContext decoding_context_;
};

TEST_F(LanguageUtilsTest, OnlyExactCodesSelectTheSpecialCasers) {
  EXPECT_EQ(Make("tr")->ToUpper("i"), "\xC4\xB0");  // İ
  EXPECT_EQ(Make("az")->ToLower("I"), "\xC4\xB1");  // ı
  EXPECT_EQ(Make("tr-TR")->ToUpper("i"), "I");
  EXPECT_EQ(Make("TR")->ToLower("I"), "i");
  // Lithuanian keeps the dot of i under an accent.
  EXPECT_EQ(Make("lt")->ToLower("\xC3\x8C"), "i\xCC\x87\xCC\x80");
  EXPECT_EQ(Make("lt-LT")->ToLower("\xC3\x8C"), "\xC3\xAC");
  EXPECT_EQ(Make("el")->ToLower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // ΟΣ -> ος
  EXPECT_EQ(Make("en")->GetLanguageCode(), "en");
}

TEST_F(LanguageUtilsTest, Casing) {
  const auto en = Make("en");
  EXPECT_EQ(en->CapitalizeWords("ab  cD"), "Ab  cD");
  EXPECT_EQ(en->CapitalizeWords(" x"), " X");
  EXPECT_EQ(en->CapitalizeWords(""), "");
  EXPECT_EQ(en->CapitalizeFirstWord("  hello world"), "  Hello world");
  EXPECT_EQ(en->CapitalizeFirstWord("hello"), "Hello");
  EXPECT_EQ(en->CapitalizeFirstWord("   "), "   ");
  EXPECT_EQ(en->CapitalizeFirstWord("iPhone x"), "iPhone x");
  struct Case {
    const char* text;
    bool capitalized, lower, upper;
  };
  const Case cases[] = {
      {"", false, true, false},        {"hello", false, true, false},
      {"Hello", true, false, false},   {"HELLO", false, false, true},
      {"Hello World", true, false, false}, {"hELLO", false, false, false},
      {"A", true, false, true},        {"42", false, true, false},
      {"\xC3\x89t\xC3\xA9", true, false, false},  // Été
  };
  for (const Case& c : cases) {
    EXPECT_EQ(en->IsCapitalized(c.text), c.capitalized) << c.text;
    EXPECT_EQ(en->IsLowerCase(c.text), c.lower) << c.text;
    EXPECT_EQ(en->IsUpperCase(c.text), c.upper) << c.text;
  }
}

// The case tests answer ASCII text (U+200B allowed) without casing it: the
// answers must be those of their definitions under every caser, here on
// every text of up to four characters from letters each caser treats apart
// (I and i under the Turkish and Lithuanian rules), a digit, separators,
// U+200B and, as the text that must take the long way, an accented capital
// and a lone first byte of U+200B.
TEST_F(LanguageUtilsTest, AsciiCaseTestsAgreeWithTheirDefinitions) {
  const std::vector<std::string> alphabet = {"a", "I", "i", "Z", "z", "1", " ", "-",
                                             "\xE2\x80\x8B", "\xC3\x89", "\xE2"};
  std::vector<std::string> texts = {""};
  for (size_t begin = 0, length = 1; length <= 4; ++length) {
    const size_t end = texts.size();
    for (size_t t = begin; t < end; ++t) {
      for (const std::string& c : alphabet) texts.push_back(texts[t] + c);
    }
    begin = end;
  }
  for (const char* code : {"en", "tr", "az", "lt"}) {
    const auto utils = Make(code);
    for (const std::string& text : texts) {
      const std::string lower = utils->ToLower(text);
      EXPECT_EQ(utils->IsLowerCase(text), lower == text) << code << " '" << text << "'";
      EXPECT_EQ(utils->IsUpperCase(text),
                !text.empty() && lower != text && utils->ToUpper(lower) == text)
          << code << " '" << text << "'";
    }
  }
}

// HasLettersAndDigits reads text byte by byte, each byte taken as a code
// point, through a per-language table of the byte's classes: it answers as
// the code-point tests do, for every pair of bytes and every language's
// letters, ASCII symbols and digits among them too.
TEST_F(LanguageUtilsTest, ByteWiseLettersAndDigitsAgreeWithTheirDefinition) {
  const std::vector<std::unique_ptr<LanguageUtils>> languages = ComparedLanguages("-'1\xC3\xA4_");
  const auto definition = [](const LanguageUtils& utils, const std::string& text) {
    bool letter = false, digit = false;
    for (const char byte : text) {
      const char32 c = static_cast<unsigned char>(byte);
      const bool word = utils.IsWordCodepoint(c);
      const bool language_letter = utils.IsLanguageLetter(c);
      if (!word && !language_letter) return false;
      const bool is_digit = IsLanguageDigit(c);
      if (word && !is_digit && !language_letter) {
        if (digit) return true;
        letter = true;
      } else if (is_digit || (language_letter && digit)) {
        if (letter) return true;
        digit = true;
      }
    }
    return false;
  };
  for (const auto& utils : languages) {
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        for (const std::string& tail : {"", "a", "7"}) {
          const std::string text =
              std::string(1, static_cast<char>(first)) + static_cast<char>(second) + tail;
          ASSERT_EQ(utils->HasLettersAndDigits(text), definition(*utils, text))
              << utils->GetLanguageCode() << " " << first << " " << second << " '" << tail << "'";
        }
      }
    }
  }
}

TEST_F(LanguageUtilsTest, FoldAndLower) {
  // Without a letter set every accented letter folds to its base letter.
  EXPECT_EQ(Make("en")->FoldAndLower("B\xC3\xA4r \xC3\x89" "cole"), "bar ecole");
  // The language's own letters are left out of the result.
  EXPECT_EQ(Make("de")->FoldAndLower("B\xC3\xA4r \xC3\x89" "cole"), "br ecole");
  EXPECT_EQ(Make("de")->FoldAndLower("Stra\xC3\x9F" "e"), "strae");
  EXPECT_EQ(Make("en")->FoldAndLower(""), "");
}

TEST_F(LanguageUtilsTest, WordLikeTexts) {
  const auto en = Make("en");
  struct Case {
    std::string text;
    bool word_like;
  };
  const Case cases[] = {
      {"ab12", true},    {"ab123", false}, {"2ab", false},   {"", false},
      {"a_b", false},    {"_", false},     {" ", true},      {"a b", true},
      {"a.b", false},    {"12", false},    {"x1y22z", true}, {CodepointsToUTF8({'h', 'i', 0x1F600}), false},
      {CodepointsToUTF8({'a', 0x4E2D}), false},  // CJK outside zh, ja and ko
      {"caf\xC3\xA9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(en->IsWordLike(c.text), c.word_like) << c.text;
  EXPECT_TRUE(Make("zh")->IsWordLike(CodepointsToUTF8({0x4E2D, 0x6587})));
  EXPECT_TRUE(Make("ja")->IsWordLike(CodepointsToUTF8({0x3042})));
  // The digit limit of the language.
  EXPECT_TRUE(Make("de")->IsWordLike("a1234"));
  EXPECT_FALSE(Make("de")->IsWordLike("a12345"));
  // A language letter that is also a word character counts as a word.
  EXPECT_TRUE(Make("de")->IsWordLike("\xC3\xA4"));
}

// IsWordLike answers for every ASCII code point as the code-point tests do
// (the word-character, emoji and white-space tables and the language's
// letters), alone and beside letters, digits and itself, in languages with
// and without ASCII symbols among their letters.
TEST_F(LanguageUtilsTest, WordLikeAsciiAgreesWithTheCodepointTests) {
  const std::vector<std::unique_ptr<LanguageUtils>> languages = ComparedLanguages("-'1\xC3\xA4_+");
  // Texts of ASCII with at most two digits in a row: below every digit limit.
  const auto definition = [](const LanguageUtils& utils, const std::string& text) {
    if (text.empty() || IsLanguageDigit(text[0])) return false;
    bool word = false, refused = false;
    for (const char byte : text) {
      const char32 c = static_cast<unsigned char>(byte);
      if (c == '_' || IsEmojiCodepoint(c)) {
        refused = true;
      } else if (IsLanguageDigit(c)) {
      } else if (IsWordCharacter(c)) {
        word = true;
      } else if (!IsHorizWhitespace(c) && !utils.IsLanguageLetter(c)) {
        refused = true;
      }
    }
    if (text.size() == 1 && IsHorizWhitespace(text[0])) return true;
    return !refused && word;
  };
  for (const auto& utils : languages) {
    for (int code = 1; code < 128; ++code) {
      const std::string c(1, static_cast<char>(code));
      for (const std::string& text : {c, "a" + c, c + "a", "1" + c + "b", c + c, " " + c}) {
        EXPECT_EQ(utils->IsWordLike(text), definition(*utils, text))
            << utils->GetLanguageCode() << " " << code << " '" << text << "'";
      }
    }
  }
}

TEST_F(LanguageUtilsTest, Numbers) {
  const auto en = Make("en");
  EXPECT_TRUE(en->StartsWithNumber("5-", true));
  EXPECT_FALSE(en->StartsWithNumber("5-", false));
  EXPECT_TRUE(en->StartsWithNumber("5", false));
  EXPECT_TRUE(en->StartsWithNumber("42abc", false));
  EXPECT_FALSE(en->StartsWithNumber("4a", false));
  EXPECT_FALSE(en->StartsWithNumber("", true));
  EXPECT_TRUE(en->HasNumberPart("x-12"));
  EXPECT_FALSE(en->HasNumberPart("12"));
  EXPECT_FALSE(en->HasNumberPart("x-y"));
  EXPECT_TRUE(en->IsAllDigits("0123"));
  EXPECT_FALSE(en->IsAllDigits(""));
  EXPECT_FALSE(en->IsAllDigits("\xD9\xA1"));  // U+0661 goes byte by byte
  EXPECT_TRUE(en->HasLettersAndDigits("a1"));
  EXPECT_TRUE(en->HasLettersAndDigits("1a"));
  EXPECT_FALSE(en->HasLettersAndDigits("abc"));
  EXPECT_FALSE(en->HasLettersAndDigits("a-1"));
  EXPECT_FALSE(en->HasLettersAndDigits("_1a"));
  // Digits of every listed block, and U+0600-U+0609.
  for (char32 zero : {0x30, 0x660, 0x6F0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6, 0xC66,
                      0xCE6, 0xD66, 0xE50, 0xED0, 0xF20, 0x1040, 0x17E0, 0xA8E0}) {
    EXPECT_TRUE(IsLanguageDigit(zero)) << zero;
    EXPECT_TRUE(IsLanguageDigit(zero + 9)) << zero;
    EXPECT_FALSE(IsLanguageDigit(zero + 10)) << zero;
  }
  EXPECT_TRUE(IsLanguageDigit(0x600));
  EXPECT_TRUE(IsLanguageDigit(0x609));
  EXPECT_FALSE(IsLanguageDigit(0xFF10));  // fullwidth digits are not listed
}

TEST_F(LanguageUtilsTest, ShortNumbersAndEmoji) {
  const auto en = Make("en");
  EXPECT_TRUE(en->IsShortNumberOrEmoji("42"));
  EXPECT_FALSE(en->IsShortNumberOrEmoji("421"));
  EXPECT_FALSE(en->IsShortNumberOrEmoji(CodepointsToUTF8({0x1F600})));
  KeyboardRuntimeParams params;
  params.set_enable_autocorrection(true);
  decoding_context_.SetRuntimeParams(params);
  EXPECT_TRUE(en->IsShortNumberOrEmoji(CodepointsToUTF8({0x1F600})));
  EXPECT_FALSE(en->IsShortNumberOrEmoji(CodepointsToUTF8({0x1F600, 0x1F600})));
}

TEST_F(LanguageUtilsTest, Characters) {
  const auto en = Make("en");
  const auto zh = Make("zh");
  EXPECT_FALSE(en->IsWordCodepoint('+'));
  EXPECT_FALSE(en->IsWordCodepoint('_'));
  EXPECT_TRUE(en->IsWordCodepoint('a'));
  // Surrogates are never stand-alone, whatever the lists say.
  KeyboardLanguageParams odd = TestLanguageParams("en");
  odd.set_standalone_characters("\xED\xA0\x80" ",");  // an encoded U+D800
  const LanguageUtils odd_utils(odd, &decoding_context_);
  EXPECT_FALSE(odd_utils.IsStandaloneCodepoint(0xD800));
  EXPECT_FALSE(odd_utils.IsStandaloneCodepoint(0x110000));
  EXPECT_TRUE(odd_utils.IsStandaloneCodepoint(','));
  EXPECT_TRUE(en->IsStandaloneCodepoint(0x1F600));
  EXPECT_TRUE(en->IsStandaloneCodepoint(0x4E2D));   // CJK stands alone in en
  EXPECT_FALSE(zh->IsStandaloneCodepoint(0x4E2D));  // not in zh
  EXPECT_TRUE(zh->IsStandaloneCodepoint(0x3002));
  EXPECT_TRUE(en->IsSentenceEndCodepoint('?'));
  EXPECT_TRUE(Make("hi")->IsSentenceBreakCodepoint(0x964));
  EXPECT_TRUE(Make("de")->IsLanguageLetter(0xE4));
  EXPECT_TRUE(en->IsListedSymbol('@'));
  EXPECT_TRUE(en->MixesSymbolAndWord("a@b"));
  EXPECT_TRUE(en->MixesSymbolAndWord("#1"));
  EXPECT_FALSE(en->MixesSymbolAndWord("@"));
  EXPECT_FALSE(en->MixesSymbolAndWord("ab"));
  EXPECT_FALSE(en->MixesSymbolAndWord("@#"));
  EXPECT_EQ(en->CountWordRuns("one, two three"), 2);  // "," and "'" stand alone
  EXPECT_EQ(en->CountWordRuns(CodepointsToUTF8({'a', 0x1F600, 'b', 'c'})), 2);
  EXPECT_EQ(en->CountWordRuns(""), 0);
  EXPECT_EQ(Make("th")->GetWordSeparator(), 0x200B);
  EXPECT_TRUE(Make("th")->HasNonSpaceSeparator());
  EXPECT_FALSE(en->HasNonSpaceSeparator());
  EXPECT_FALSE(Make("tr")->AllowsDoubleSpacePeriod());
  EXPECT_TRUE(en->AllowsDoubleSpacePeriod());
  EXPECT_TRUE(en->IsBlockedWord("darn"));
  EXPECT_FALSE(en->IsBlockedWord("Darn"));
}

TEST_F(LanguageUtilsTest, SpacesAroundCharacters) {
  const auto en = Make("en");
  const auto zh = Make("zh");
  struct Case {
    char32 c;
    bool before, after;
  };
  const Case cases[] = {
      {'a', true, true},    {'(', true, false},   {')', false, true},   {',', false, true},
      {'-', false, false},  {0x1F600, true, false}, {0x4E2D, false, false}, {0x3042, false, false},
      {0xE01, false, false},  // Thai letter
      {0xBF, true, false},    // ¿
  };
  for (const Case& c : cases) {
    EXPECT_EQ(en->AcceptsSpaceBeforeCodepoint(c.c, 0), c.before) << c.c;
    EXPECT_EQ(en->AcceptsSpaceAfterCodepoint(c.c), c.after) << c.c;
    // Without space_delimited no character takes a space.
    EXPECT_FALSE(zh->AcceptsSpaceBeforeCodepoint(c.c, 0)) << c.c;
    EXPECT_FALSE(zh->AcceptsSpaceAfterCodepoint(c.c)) << c.c;
  }
  EXPECT_TRUE(en->AcceptsSpaceBefore("(x", 0));
  EXPECT_FALSE(en->AcceptsSpaceBefore(")x", 0));
  EXPECT_TRUE(en->AcceptsSpaceAfter("x)"));
  EXPECT_FALSE(en->AcceptsSpaceAfter("x("));
  EXPECT_FALSE(en->AcceptsSpaceBefore("", 0));
  EXPECT_FALSE(en->AcceptsSpaceAfter(""));
}

TEST_F(LanguageUtilsTest, ShiftedNeighbourForm) {
  const auto en = Make("en");
  const std::set<int32_t> neighbours = {'q', 'w', 'e'};
  struct Case {
    const char* typed;
    const char* candidate;
    bool expected;
  };
  const Case cases[] = {
      {"Hi", "whi", true},    // H typed as the shifted w, then h
      {"aHi", "awhi", true},
      {"Hi", "hi", false},    // nothing to match
      {"hi", "whi", false},   // typed lower case
      {"Hi", "whix", false},  // the candidate runs on
      {"Hi", "wh", false},    // the typed text runs on
      {"Hi", "xhi", false},   // x is no neighbour
      {"H", "w", false},      // no lower-case form follows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(en->IsShiftedNeighbourForm(c.typed, c.candidate, neighbours), c.expected)
        << c.typed << " " << c.candidate;
  }
  EXPECT_FALSE(en->IsShiftedNeighbourForm("Hi", "whi", {}));
}

TEST_F(LanguageUtilsTest, CombinationRules) {
  const auto hi = Make("hi");
  EXPECT_TRUE(hi->HasCombinationRules());
  EXPECT_FALSE(Make("en")->HasCombinationRules());
  std::string text = "x\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 aa \xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7";
  EXPECT_TRUE(hi->ApplyCombinationRules(&text));
  // Only the first rule, only its first match.
  EXPECT_EQ(text, "x\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7 aa "
                  "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7");
  std::string plain = "no rule";
  EXPECT_FALSE(hi->ApplyCombinationRules(&plain));
  EXPECT_EQ(plain, "no rule");
  std::string second = "baab";
  EXPECT_TRUE(hi->ApplyCombinationRules(&second));
  EXPECT_EQ(second, "bAb");

  // A rule that does not compile is logged once, by index, and never matches;
  // the result of a rule is re-encoded.
  KeyboardLanguageParams params = TestLanguageParams("en");
  CombinationRule* broken = params.mutable_combination_rules()->add_rules();
  broken->set_pattern("(unclosed");
  broken->set_replacement("x");
  CombinationRule* bytes = params.mutable_combination_rules()->add_rules();
  bytes->set_pattern("q");
  bytes->set_replacement("\\x{80}");  // no rewrite RE2 takes: the text stays
  CombinationRule* invalid = params.mutable_combination_rules()->add_rules();
  invalid->set_pattern("z");
  invalid->set_replacement("\xC3");
  platform::LogCapture log;
  const LanguageUtils utils(params, &decoding_context_);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_NE(log.entries()[0].text.find("Combination rule 0 does not compile"), std::string::npos);
  EXPECT_EQ(log.entries()[0].text.find("unclosed"), std::string::npos);
  std::string unclosed = "(unclosed";
  EXPECT_FALSE(utils.ApplyCombinationRules(&unclosed));
  std::string q = "q\xFF";
  EXPECT_TRUE(utils.ApplyCombinationRules(&q));
  EXPECT_EQ(q, "q\xEF\xBF\xBD");
  std::string z = "z";
  EXPECT_TRUE(utils.ApplyCombinationRules(&z));
  EXPECT_EQ(z, "\xEF\xBF\xBD");
}

TEST_F(LanguageUtilsTest, ConstructionChecks) {
  KeyboardLanguageParams no_code;
  EXPECT_DEATH(LanguageUtils(no_code, &decoding_context_),
               "Check failed: language_params_.has_language_code\\(\\) No language was specified");
  EXPECT_DEATH(LanguageUtils(TestLanguageParams("en"), nullptr),
               "'decoding_context' Must be non NULL");
}

TEST_F(LanguageUtilsTest, ReadFromManyThreads) {
  const auto en = Make("en");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&en] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(en->IsWordLike("word"));
        EXPECT_EQ(en->CapitalizeWords("two words"), "Two Words");
        EXPECT_EQ(en->FoldAndLower("\xC3\x89t\xC3\xA9"), "ete");
        EXPECT_TRUE(en->IsBlockedWord("darn"));
        EXPECT_TRUE(en->IsStandaloneCodepoint(','));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// ---- Sentences ----

TEST_F(LanguageUtilsTest, SentenceStarts) {
  const auto en = Make("en");
  struct Case {
    const char* context;
    int span;
    bool starts;
  };
  const Case cases[] = {
      {"[Hello]{S} [.]{s} [ ]{s} ([World|])", 3, true},
      {"[Hello.]{S} [ ]{s} ([World|])", 2, false},   // the period is not split off yet
      {"[e.g.]{S} [.]{s} [ ]{s} ([x|])", 3, false},  // an abbreviation written with periods
      {"[a]{S} [b] [.]{s} [.]{s} [.]{s} [ ]{s} ([x|])", 6, true},  // three periods
      {"[a]{S} [.]{s} [.]{s} [ ]{s} ([x|])", 4, false},
      {"[Hi]{S} [!]{s t10} ([x|])", 2, true},        // punctuation span ends a sentence
      {"[Hi]{S} [ ]{s} ([x|])", 2, false},
      {"[ ]{S s} ([x|])", 1, true},                   // only white space before
      {"[ ]{s} ([x|])", 1, false},
      {"([x|]{S})", 0, true},
      {"[Hi]{S} [.]{s} ([ there|])", 2, true},        // the span brings its own space
      {"[Hi]{S} [.]{s} ([x|])", 2, false},
      {"[Hi]{S} [.]{s} [ ]{s} ([|]{t2})", 3, true},   // a pending gesture
  };
  for (const Case& c : cases) {
    EXPECT_EQ(en->IsSentenceStart(ContextFromNotation(c.context), c.span), c.starts)
        << c.context;
  }
  // A sentence break (here the Devanagari danda) starts a sentence after it.
  EXPECT_TRUE(Make("hi")->IsSentenceStart(
      ContextFromNotation("[x\xE0\xA5\xA4]{S} ([y|])"), 1));
  EXPECT_TRUE(en->EndsSentence(ContextFromNotation("([. ])").spans(0)));
  EXPECT_FALSE(en->EndsSentence(ContextFromNotation("([])").spans(0)));
}

TEST_F(LanguageUtilsTest, UpdateSentenceStartsStops) {
  const auto en = Make("en");
  InputContext c = ContextFromNotation("[Hi] [.]{s} [ ]{s S} [there]{S} [ ]{s} [you] ([x|]{S})");
  en->UpdateSentenceStarts(&c, 2);
  // Span 3 is set again, span 4 already has its value: span 6 is left as it
  // was.
  EXPECT_INPUT_CONTEXT(c, "[Hi] [.]{s} [ ]{s S} [there]{S} [ ]{s} [you] ([x|]{S})");
  // From span 1 on: span 2 loses its flag, span 3 keeps its own and ends
  // the walk.
  en->UpdateSentenceStarts(&c, 1);
  EXPECT_INPUT_CONTEXT(c, "[Hi] [.]{s} [ ]{s} [there]{S} [ ]{s} [you] ([x|]{S})");
}

TEST_F(LanguageUtilsTest, NormalizePeriodSpans) {
  const auto en = Make("en");
  struct Case {
    const char* what;
    const char* before;
    bool result;
    const char* after;
  };
  const Case cases[] = {
      {"an abbreviation takes its period", "[Mr]{S c1} [.]{s} [ ]{s} ([Smith|])", false,
       "[Mr.]{S k} [ ]{s} ([Smith|])"},
      // The merged span then contains a period, so the empty span after it
      // joins too (it is no separator) and the cursor moves along.
      {"a, \".\", b merge into one span", "[a]{S c2} [.]{s} [b]{c3} ([|])", true,
       "([a.b|]{S k})"},
      {"a span with a period takes the next word", "[e.g]{S} [x] [ ]{s} ([|])", false,
       "[e.gx]{S k} [ ]{s} ([|])"},
      {"a sentence end is split off", "[Hello.]{S} [ ]{s} ([World|])", true,
       "[Hello]{S} [.]{s} [ ]{s} ([World|])"},
      {"an abbreviation is not split", "[etc.]{S} [ ]{s} ([x|])", false,
       "[etc.]{S} [ ]{s} ([x|])"},
      {"gesture words are left alone", "[Mr]{S t2} [.]{s} [ ]{s} ([x|])", false,
       "[Mr]{S t2} [.]{s} [ ]{s} ([x|])"},
      {"the commit id goes when an uncommitted span joins", "[Mr]{S c4} [.]{s} [ ]{s} ([|])",
       false, "[Mr.]{S k} [ ]{s} ([|])"},
      {"a committed period: the larger commit id stays", "[Mr]{S c4} [.]{s c5} [ ]{s} ([|])",
       false, "[Mr.]{S k c5} [ ]{s} ([|])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputContext context = ContextFromNotation(c.before);
    EXPECT_EQ(en->NormalizePeriodSpans(&context), c.result);
    EXPECT_INPUT_CONTEXT(context, c.after);
  }
  // After the split the word starts a sentence (its flag is left to the
  // next update from before it).
  InputContext split = ContextFromNotation("[Hello.]{S} [ ]{s} ([World|])");
  EXPECT_FALSE(en->IsSentenceStart(split, 2));
  en->NormalizePeriodSpans(&split);
  EXPECT_TRUE(en->IsSentenceStart(split, 3));
  // A span with a transliteration is left alone too.
  InputContext transliterated = ContextFromNotation("[Mr]{S} [.]{s} ([|])");
  transliterated.mutable_spans(0)->set_transliteration("mr");
  EXPECT_FALSE(en->NormalizePeriodSpans(&transliterated));
  EXPECT_EQ(transliterated.spans_size(), 3);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
