#include "inputmethod/keyboard/decoder/base/left-context.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

struct Span {
  const char* text;  // null: the text field unset
  bool sentence_start = false;
  bool separator = false;
};

InputContext Context(const std::vector<Span>& spans) {
  InputContext context;
  for (const Span& s : spans) {
    TextSpan* span = context.add_spans();
    if (s.text != nullptr) span->set_text(s.text);
    if (s.sentence_start) span->set_is_sentence_start(true);
    if (s.separator) span->set_is_separator(true);
  }
  return context;
}

std::string Upper(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper;
}

// The same spans through both builders: where they agree and each
// difference the header names.
TEST(LeftContextTest, BothBuildersSideBySide) {
  const Span kStart{"", true};
  struct Case {
    const char* what;
    std::vector<Span> spans;
    int count;
    std::string sentence;
    std::string decoder;
  };
  const Case cases[] = {
      {"words", {{"hello"}, {"world"}, {"x"}}, 2, "hello world", "hello world"},
      {"a sentence start before words", {kStart, {"one"}, {"two"}}, 3, "<S> one two",
       "<S> one two"},
      {"the span at count starts a sentence", {{"end."}, kStart}, 1, "end. <S>", "end. <S>"},
      {"nothing before", {{"word"}}, 0, "", ""},
      {"a count past the spans", {{"a"}, {"b"}}, 9, "a b", "a b"},
      {"empty separator (1)", {{"a"}, {"", false, true}, {"b"}}, 3, "a b", "a b"},
      {"empty word span", {{"a"}, {""}, {"b"}}, 3, "a b", "a b"},
      {"lone space span (2)", {{"a"}, {" ", false, true}, {"b"}}, 3, "a  b", "a b"},
      {"sentence start with its text set empty (3)", {{"x."}, {"", true}}, 2, "x. <S> ",
       "x. <S>"},
      {"sentence start with text", {{"x."}, {"Yes", true}}, 2, "x. <S> Yes", "x. <S> Yes"},
      {"sentence start without a text field", {{"x."}, {nullptr, true}}, 2, "x. <S>",
       "x. <S>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const InputContext context = Context(c.spans);
    EXPECT_EQ(BuildSentenceContext(context, c.count), c.sentence);
    EXPECT_EQ(BuildDecoderLeftContext(context, c.count, false, nullptr), c.decoder);
  }
}

// The decoder's own inputs: a sentence the language says has ended, and
// lower-casing (here upper-casing, to see it act).
TEST(LeftContextTest, DecoderContextEndsSentencesAndCases) {
  const InputContext context = Context({{"Hi"}, {"there."}, {"now"}});
  EXPECT_EQ(BuildDecoderLeftContext(context, 2, true, nullptr), "<S>");
  // Only a word after some span can follow an ended sentence.
  EXPECT_EQ(BuildDecoderLeftContext(context, 0, true, nullptr), "");
  EXPECT_EQ(BuildDecoderLeftContext(context, 2, false, Upper), "HI THERE.");
  EXPECT_EQ(BuildSentenceContext(context, 2), "Hi there.");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
