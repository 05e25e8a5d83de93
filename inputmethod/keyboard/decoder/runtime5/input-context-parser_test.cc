#include "inputmethod/keyboard/decoder/runtime5/input-context-parser.h"

#include <memory>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/input-context-notation.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// English rules as the application sends them: white space stands alone.
KeyboardLanguageParams ParserLanguageParams(const std::string& code = "en") {
  KeyboardLanguageParams params = TestLanguageParams(code);
  params.set_standalone_characters(params.standalone_characters() + " ");
  return params;
}

struct ParserFixture {
  explicit ParserFixture(int capitalization_mode = 0, const std::string& code = "en") {
    KeyboardRuntimeParams params;
    if (capitalization_mode != 0) {
      params.set_auto_capitalization(true);
      params.set_capitalization_mode(static_cast<CapitalizationMode>(capitalization_mode));
    }
    decoding_context.SetRuntimeParams(params);
    language_utils = std::make_unique<LanguageUtils>(ParserLanguageParams(code), &decoding_context);
    parser = std::make_unique<InputContextParser>(language_utils.get(), &decoding_context);
  }
  InputContext Parse(const std::string& before, const std::string& selected,
                     const std::string& after, bool before_truncated = false,
                     bool after_truncated = false) const {
    ParseInputContextRequest request;
    request.set_text_before_cursor(before);
    request.set_selected_text(selected);
    request.set_text_after_cursor(after);
    request.set_text_before_cursor_truncated(before_truncated);
    request.set_text_after_cursor_truncated(after_truncated);
    return parser->Parse(request);
  }

  DecodingContext decoding_context;
  std::unique_ptr<LanguageUtils> language_utils;
  std::unique_ptr<InputContextParser> parser;
};

TEST(InputContextParserTest, SplitsTextIntoSpans) {
  struct Case {
    const char* before;
    const char* selected;
    const char* after;
    bool before_truncated;
    bool after_truncated;
    const char* expected;
  } cases[] = {
      // A word cut by the cursor stays one span, the cursor inside it.
      {"Hello wor", "", "ld", false, false, "[Hello]{S c-1} [ ]{s} ([wor|ld]{c-1})"},
      // One separator span per stand-alone character.
      {"a, b", "", "", false, false, "[a]{S c-1} [,]{s} [ ]{s} ([b|]{c-1})"},
      {"", "", "", false, false, "([|]{S t6})"},
      {"", "", "", true, false, "([|]{p k t6})"},
      {"Hello ", "", "", false, false, "[Hello]{S c-1} [ ]{s} ([|]{t6})"},
      // A cursor after a separator moves into the word that follows.
      {"Hello ", "", "world", false, false, "[Hello]{S c-1} [ ]{s} ([|world]{c-1})"},
      {" ", "", "x", false, false, "[ ]{S s} ([|x]{S c-1})"},
      // A separator at the very start gets a cursor span before it.
      {"", "", ", x", false, false, "([|]{S t6}) [,]{S s} [ ]{s S} [x]{S c-1}"},
      {"Hi ", "there", " you", false, false,
       "[Hi]{S c-1} [ ]{s} ([<there>]{c-1}) [ ]{s} [you]{c-1}"},
      {"Hi th", "er", "e", false, false, "[Hi]{S c-1} [ ]{s} ([th<er>e]{c-1})"},
      // Truncated ends follow pruned text and are not decoded.
      {"lo wor", "", "ld ag", true, true,
       "[lo]{p k c-1} [ ]{s} ([wor|ld]{c-1}) [ ]{s} [ag]{p k c-1}"},
      // Keycaps (with and without a selector), flags and joined emoji.
      {"1\u20E3", "", "", false, false, "([1\u20E3|]{S s k e})"},
      {"#\uFE0F\u20E3x", "", "", false, false, "[#\uFE0F\u20E3]{S s k e} ([x|]{c-1})"},
      {"\U0001F1E9\U0001F1EA", "", "", false, false, "([\U0001F1E9\U0001F1EA|]{S s k e})"},
      {"\U0001F468\u200D\U0001F469", "", "", false, false,
       "([\U0001F468\u200D\U0001F469|]{S s k e})"},
      {"ok\U0001F44D\U0001F3FD", "", "", false, false,
       "[ok]{S c-1} ([\U0001F44D\U0001F3FD|]{s k e})"},
      // Words that are not word-like are not decoded.
      {"a1b", "", "", false, false, "([a1b|]{S c-1})"},
      {"end.", "", "", false, false, "[end]{S c-1} [.]{s} ([|]{t6})"},
  };
  ParserFixture f;
  for (const Case& c : cases) {
    EXPECT_INPUT_CONTEXT(f.Parse(c.before, c.selected, c.after, c.before_truncated,
                                 c.after_truncated),
                         c.expected)
        << c.before << "|" << c.selected << "|" << c.after;
  }
}

TEST(InputContextParserTest, HanLettersAreSpansOfTheirOwn) {
  ParserFixture f(0, "zh");
  EXPECT_INPUT_CONTEXT(f.Parse("\u4E2D\u6587", "", ""),
                       "[\u4E2D]{S c-1} [\u6587]{c-1} ([|]{t6})");
  EXPECT_INPUT_CONTEXT(f.Parse("\u4E2D", "", "\u6587"), "[\u4E2D]{S c-1} ([|]{t6}) [\u6587]{c-1}");
}

TEST(InputContextParserTest, InvalidUtf8ParsesAsEmptyTexts) {
  ParserFixture f;
  for (int field = 0; field < 3; ++field) {
    std::string texts[3] = {"Hello", "", "world"};
    texts[field] += "\xC3";
    platform::LogCapture log;
    const InputContext parsed = f.Parse(texts[0], texts[1], texts[2]);
    EXPECT_INPUT_CONTEXT(parsed, "([|]{S t6})");
    EXPECT_EQ(parsed.revertible_span_index(), -1);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_NE(log.entries()[0].text.find("Error: Input not structurally valid UTF-8."),
              std::string::npos);
    EXPECT_EQ(log.entries()[0].text.find("Hello"), std::string::npos);
    EXPECT_EQ(ValidateInputContext(parsed).code, 0);
  }
  EXPECT_INPUT_CONTEXT(f.Parse("\xFF", "", "", /*before_truncated=*/true), "([|]{p k t6})");
}

TEST(InputContextParserTest, InitialShiftState) {
  struct Case {
    const char* before;
    int mode;
    int client_shift;  // -1: no earlier context
    int expected;
  } cases[] = {
      {"", 0, -1, 0},        {"", 1, -1, 1},        {"", 2, -1, 1},
      {"", 3, -1, 2},        {"Hello ", 1, -1, 0},  {"Hello ", 2, -1, 1},
      {"End. ", 1, -1, 1},   {"Hel", 1, -1, 0},     {"Hel", 2, -1, 0},
      {"Hel", 3, -1, 2},     {"Hello ", 0, 2, 2},   {"Hel", 1, 2, 2},
      {"", 1, 1, 1},         {"Hel", 2, 1, 0},
  };
  for (const Case& c : cases) {
    ParserFixture f(c.mode);
    ParseInputContextRequest request;
    request.set_text_before_cursor(c.before);
    if (c.client_shift >= 0) {
      InputContext* earlier = request.mutable_input_context();
      *earlier = ContextFromNotation("([x|])");
      earlier->set_shift_state(static_cast<ShiftState>(c.client_shift));
    }
    EXPECT_EQ(f.parser->Parse(request).shift_state(), c.expected)
        << c.before << " mode " << c.mode << " client " << c.client_shift;
  }
}

TEST(InputContextParserTest, FindSpanAlignment) {
  struct Case {
    const char* text;
    const char* pattern;
    bool start_before;
    bool end_after;
    int length;
    int text_offset;
    int pattern_offset;
  } cases[] = {
      {"[a] [b] [c]", "[a] [b] [c]", false, false, 3, 0, 0},
      {"[a] [b] [c] [d]", "[b] [c]", false, false, 2, 1, 0},
      {"[one]", "[one]", false, false, 1, 0, 0},
      // Pattern longer than the text: only with an overhang.
      {"[b] [c]", "[a] [b] [c] [d]", false, false, 0, 0, 0},
      {"[b] [c]", "[a] [b] [c]", true, false, 2, 0, 1},
      {"[a] [b]", "[a] [b] [c]", false, true, 2, 0, 0},
      // Pruned first or last spans match by suffix or prefix.
      {"[llo]{p} [x]", "[hello] [x]", false, false, 2, 0, 0},
      {"[hello] [x]", "[llo]{p} [x]", false, false, 2, 0, 0},
      {"[x] [wo]{p}", "[x] [world]", false, false, 2, 0, 0},
      {"[x] [world]", "[x] [wo]{p}", false, false, 2, 0, 0},
      {"[llo]{p} [wo]{p}", "[hello] [world]", false, false, 2, 0, 0},
      {"[llo]{p} [x]", "[ello]{p} [x]", false, false, 2, 0, 0},
      {"[x] [wor]{p}", "[x] [wo]{p}", false, false, 2, 0, 0},
      {"[llo]{p} [x]", "[yes] [x]", false, false, 0, 0, 0},
      // A mismatch after a partial match resumes through the failure table.
      {"[a] [a] [b] [a] [a] [a] [b]", "[a] [a] [a] [b]", false, false, 4, 3, 0},
      {"[a] [b] [a] [b] [c]", "[a] [b] [c]", false, false, 3, 2, 0},
      {"[a] [b]", "[c] [d]", true, true, 0, 0, 0},
      {"[a] [b]", "", true, true, 0, 0, 0},
      // Of two overhanging alignments the one covering more code points wins.
      {"[xyz] [a] [b]", "[a] [xyz] [a]", true, false, 2, 0, 1},
      {"[x] [a] [b]", "[a] [x] [a] [b] [q]", true, true, 3, 0, 1},
  };
  for (const Case& c : cases) {
    const SpanAlignment a = FindSpanAlignment(ContextFromNotation(c.text),
                                              ContextFromNotation(c.pattern), c.start_before,
                                              c.end_after);
    EXPECT_EQ(a.length, c.length) << c.text << " / " << c.pattern;
    if (a.length == 0) continue;
    EXPECT_EQ(a.text_offset, c.text_offset) << c.text << " / " << c.pattern;
    EXPECT_EQ(a.pattern_offset, c.pattern_offset) << c.text << " / " << c.pattern;
  }
}

TEST(InputContextParserTest, CarriesCandidatesHistoryAndCommitIdsOver) {
  ParserFixture f;
  struct Case {
    const char* before;
    const char* after;
    const char* earlier;
    const char* expected;
  } cases[] = {
      // Matched spans take over what the client knew; the composing word,
      // committed by nobody yet, gets the next commit id.
      {"Hello wor", "", "[Hello]{S c3 h1} [ ]{s} ([wor|]{C2}) ; commit=3",
       "[Hello]{S c3 h1} [ ]{s} ([wor|]{c4 C2}) ; commit=4"},
      // Split words of the earlier context are merged before aligning.
      {"Hello wor", "", "[Hello]{S c2} [ ]{s} ([wo]{c1} [r|]) ; commit=2",
       "[Hello]{S c2} [ ]{s} ([wor|]{c1}) ; commit=2"},
      // A word outside the earlier composing range keeps commit id 0.
      {"Hello wor", "", "[Hello]{S} [ ]{s} ([wor|]{C1})",
       "[Hello]{S} [ ]{s} ([wor|]{c1 C1}) ; commit=1"},
      // An alignment must reach the end of either side: a changed last word
      // leaves nothing aligned.
      {"Hello word", "", "[Hello]{S c3} [ ]{s} ([wor|]{C2}) ; commit=3",
       "[Hello]{S c-1} [ ]{s} ([word|]{c-1}) ; commit=3"},
      // Aligned spans whose texts differ (a pruned piece) take nothing over.
      {"Hello wor", "", "[llo]{p c3} [ ]{s} ([wor|]{C2}) ; commit=3",
       "[Hello]{S c-1} [ ]{s} ([wor|]{c4 C2}) ; commit=4"},
      // More parsed spans than earlier ones: the earlier context is the pattern.
      {"Oh. Hello wor", "", "[Hello]{c5} [ ]{s} ([wor|]{C2}) ; commit=5",
       "[Oh]{S c-1} [.]{s} [ ]{s} [Hello]{S c5} [ ]{s} ([wor|]{c6 C2}) ; commit=6"},
  };
  for (const Case& c : cases) {
    ParseInputContextRequest request;
    request.set_text_before_cursor(c.before);
    request.set_text_after_cursor(c.after);
    *request.mutable_input_context() = ContextFromNotation(c.earlier);
    EXPECT_INPUT_CONTEXT(f.parser->Parse(request), c.expected) << c.before;
  }
}

TEST(InputContextParserTest, NormalizeForLearning) {
  ParserFixture f;
  InputContext out;
  EXPECT_FALSE(f.parser->NormalizeForLearning(InputContext(), &out));
  const InputContext plain = ContextFromNotation("[Hello]{S} [ ]{s} ([wor|])");
  EXPECT_FALSE(f.parser->NormalizeForLearning(plain, &out));
  EXPECT_INPUT_CONTEXT(out, FormatInputContextNotation(plain));
  // The cursor moves to the end, split words are joined, and "e", ".", "go"
  // become one span.
  const InputContext dotted = ContextFromNotation("[Hi]{S} [ ]{s} ([e|]) [.]{s} [g]{c2} [o]{c3}");
  EXPECT_TRUE(f.parser->NormalizeForLearning(dotted, &out));
  EXPECT_INPUT_CONTEXT(out, "[Hi]{S} [ ]{s} ([e.go|]{k c3})");
}

// Random texts of letters, digits, spaces, punctuation, emoji pieces and Han
// parse into valid contexts whose span texts give back the texts.
TEST(InputContextParserTest, SeededPropertyOverRandomTexts) {
  const std::vector<std::string> pieces = {
      "a", "b", "Z", "\xC3\xA9", "1", "7", " ", " ", ",", ".", "!", "'", "\u4E2D",
      "\u6587", "\U0001F600", "\U0001F468", "\u200D", "\uFE0F", "\u20E3", "\U0001F3FD",
      "\U0001F1E9", "\U0001F1EA", "#", "\u3042"};
  std::mt19937 random(20261214);
  for (const char* code : {"en", "zh"}) {
    ParserFixture f(2, code);
    for (int round = 0; round < 2000; ++round) {
      std::string texts[3];
      for (std::string& text : texts) {
        const int length = std::uniform_int_distribution<int>(0, 8)(random);
        for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
      }
      if (round % 3 == 0) texts[1].clear();
      const InputContext parsed =
          f.Parse(texts[0], texts[1], texts[2], round % 5 == 1, round % 7 == 2);
      const std::string printed = FormatInputContextNotation(parsed);
      EXPECT_EQ(ValidateInputContext(parsed).code, 0) << printed;
      std::string joined;
      for (const TextSpan& span : parsed.spans()) joined += span.text();
      EXPECT_EQ(joined, texts[0] + texts[1] + texts[2]) << printed;
    }
  }
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
