/*
 * Checks that reserved words and ids map to each other both ways, and that near misses and other
 * ids are turned away.
 */
#include "inputmethod/keyboard/lm/base/constants.h"

#include <string>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace keyboard {
namespace lm {
namespace {

TEST(ConstantsTest, ReservedWordsAndIds) {
  struct Case {
    const char* word;
    int id;
  };
  const Case reserved[] = {{"<S>", 0}, {"</S>", 1}, {"<UNK>", 2}, {"<NONE>", 3}};
  for (const Case& c : reserved) {
    EXPECT_EQ(ReservedTermId(c.word), c.id);
    EXPECT_EQ(ReservedTerm(c.id), c.word);
    EXPECT_FALSE(IsRegularTermId(c.id));
  }
  // Matching is exact: case, a missing bracket or an extra letter each make a regular word.
  for (const char* word : {"", "word", "<s>", "<UNK", "<UNK>x", "S"}) {
    EXPECT_EQ(ReservedTermId(word), kFirstRegularTermId) << word;
  }
  // The explicit length keeps the zero byte, so this word has four characters and must not equal
  // "<S>".
  EXPECT_EQ(ReservedTermId(StringPiece("<S>\0", 4)), kFirstRegularTermId);
  EXPECT_TRUE(IsRegularTermId(4));
}

TEST(ConstantsTest, OtherIdsHaveNoReservedWord) {
  platform::LogCapture log;
  EXPECT_EQ(ReservedTerm(4), "");
  EXPECT_EQ(ReservedTerm(-1), "");
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_NE(log.entries()[0].text.find("Not a reserved termid: 4"), std::string::npos);
  EXPECT_NE(log.entries()[1].text.find("Not a reserved termid: -1"), std::string::npos);
}

}  // namespace
}  // namespace lm
}  // namespace keyboard
