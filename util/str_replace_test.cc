/*
 * Runs a table of replacements, covering first-only and replace-all modes, shrinking, growing and
 * empty inputs, then checks that the appending form keeps what the output already held.
 */
#include "util/str_replace.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(StrReplaceTest, Table) {
  struct Case {
    const char* text;
    const char* old_sub;
    const char* new_sub;
    bool all;
    const char* expected;
  };
  const Case cases[] = {
      {"aaa", "aa", "b", true, "ba"},  // left to right, no overlap
      {"aaa", "a", "b", false, "baa"},
      {"aaa", "a", "bb", true, "bbbbbb"},
      {"abcabc", "bc", "", true, "aa"},
      {"abc", "", "x", true, "abc"},  // an empty old text changes nothing
      {"abc", "d", "x", true, "abc"},
      {"", "a", "x", true, ""},
      {"a.b.c", ".", "::", true, "a::b::c"},
      {"xyz", "xyz", "q", true, "q"},
  };
  for (const Case& c : cases) {
    // The inputs are streamed on failure because the rows share one assertion and its line number
    // would not tell them apart.
    EXPECT_EQ(ReplaceSubstrings(c.text, c.old_sub, c.new_sub, c.all), c.expected)
        << c.text << " " << c.old_sub << " -> " << c.new_sub;
  }
}

TEST(StrReplaceTest, IntoAppends) {
  std::string out = "head:";
  ReplaceSubstringsInto("a-b-c", "-", "+", true, &out);
  EXPECT_EQ(out, "head:a+b+c");
}

}  // namespace
