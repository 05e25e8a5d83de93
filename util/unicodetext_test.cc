/*
 * Tests UnicodeText through its public interface: iteration in both directions, repair of bad
 * input, sharing of a caller's buffer, and growth. Contents are compared as code points or as
 * bytes by the helpers below. Tests that expect warnings create a LogCapture before the text is
 * touched and then compare the messages in order.
 */
#include "util/unicodetext.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace {

std::vector<char32> Codepoints(const UnicodeText& text) {
  // The iterator pair decodes the text one code point per element.
  return std::vector<char32>(text.begin(), text.end());
}

std::string Utf8(const UnicodeText& text) {
  // Built from pointer and length, as the bytes are not promised to end in a NUL.
  return std::string(text.utf8_data(), text.utf8_length());
}

std::vector<std::string> Texts(const platform::LogCapture& log) {
  std::vector<std::string> texts;
  for (const platform::LogEntry& entry : log.entries()) {
    EXPECT_EQ(entry.priority, 5);  // warning
    // "file:line text\n"
    const size_t start = entry.text.find(' ') + 1;
    // In "f.cc:12 text" plus newline, 13 characters, the space is at 7, so start is 8 and 13 - 1 -
    // 8 = 4 characters remain: "text". The file name must not contain a space.
    texts.push_back(entry.text.substr(start, entry.text.size() - 1 - start));
  }
  return texts;
}

TEST(UnicodeTextTest, IteratesForwardAndBack) {
  UnicodeText text;
  // An empty text has a null data pointer and size 0, so both iterators compare equal.
  EXPECT_EQ(text.begin(), text.end());
  const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  text.CopyFromUTF8(bytes.data(), bytes.size());
  EXPECT_EQ(Codepoints(text), (std::vector<char32>{'a', 0xE9, 0x20AC, 0x1F600}));

  std::vector<int> lengths;
  for (auto it = text.begin(); it != text.end(); ++it) lengths.push_back(it.utf8_length());
  EXPECT_EQ(lengths, (std::vector<int>{1, 2, 3, 4}));

  std::vector<char32> backwards;
  // The step sits in the body because end() is not on a character: it has to move back before it
  // is read, and the loop ends once the first character has been taken.
  for (auto it = text.end(); it != text.begin();) backwards.push_back(*--it);
  EXPECT_EQ(backwards, (std::vector<char32>{0x1F600, 0x20AC, 0xE9, 'a'}));
  auto it = text.begin();
  EXPECT_EQ(*it++, 'a');
  EXPECT_TRUE(text.begin() < it);
  EXPECT_EQ(it.utf8_data(), text.utf8_data() + 1);
}

TEST(UnicodeTextTest, PushBack) {
  platform::LogCapture log;
  UnicodeText text;
  // Two kinds of bad value are mixed in: 0xD800, 0x110000 and -1 are no code points, while 0xFFFE
  // and 0x0B are but may not be interchanged. The newline is a control that is allowed.
  for (char32 c : {char32{'x'}, char32{0xE9}, char32{0x1F600}, char32{0xFFFE}, char32{0xD800},
                   char32{0x110000}, char32{-1}, char32{0x0B}, char32{'\n'}}) {
    text.push_back(c);
  }
  // Nine values in, nine characters out: each of the five bad ones leaves a space.
  EXPECT_EQ(Codepoints(text),
            (std::vector<char32>{'x', 0xE9, 0x1F600, ' ', ' ', ' ', ' ', ' ', '\n'}));
  EXPECT_EQ(Texts(log), (std::vector<std::string>{
                            "Unicode value 0xfffe is not valid for interchange",
                            "Illegal Unicode value: 0xd800",
                            "Illegal Unicode value: 0x110000",
                            "Illegal Unicode value: 0xffffffff",
                            "Unicode value 0xb is not valid for interchange",
                        }));
}

TEST(UnicodeTextTest, CopyFromUTF8RepairsAndWarns) {
  platform::LogCapture log;
  UnicodeText text;
  // The explicit length keeps the NUL inside the string. The literal is split before "c" because a
  // hex escape would otherwise take that letter as a further digit.
  const std::string with_nul("a\0b\xEF\xBF\xBE" "c\xC0", 8);
  text.CopyFromUTF8(with_nul.data(), with_nul.size());
  // NUL, the three bytes of U+FFFE and the lone C0 become one space each, so 8 bytes shrink to 6.
  EXPECT_EQ(Utf8(text), "a b c ");
  const std::string fine = "fine";
  text.CopyFromUTF8(fine.data(), fine.size());
  EXPECT_EQ(Utf8(text), "fine");
  EXPECT_NE(text.utf8_data(), fine.data());
  text.CopyFromUTF8(nullptr, 0);
  EXPECT_EQ(text.utf8_length(), 0);
  // Of the three copies only the first had anything to repair, so there is one warning.
  EXPECT_EQ(Texts(log), (std::vector<std::string>{"UTF-8 buffer is not interchange-valid."}));
}

TEST(UnicodeTextTest, PointToUTF8BufferSharesValidBytesOnly) {
  platform::LogCapture log;
  std::string valid = "shared \xC3\xA9";
  UnicodeText text;
  text.PointToUTF8Buffer(valid.data(), valid.size());
  EXPECT_EQ(text.utf8_data(), valid.data());

  // A copy, and any change, no longer refers to the caller's buffer.
  UnicodeText copy = text;
  EXPECT_NE(copy.utf8_data(), valid.data());
  // Appending reserves room first, which moves a borrowed text into a buffer of its own; the
  // caller's string stays as it was.
  text.push_back('!');
  EXPECT_NE(text.utf8_data(), valid.data());
  EXPECT_EQ(Utf8(text), "shared \xC3\xA9!");
  EXPECT_EQ(valid, "shared \xC3\xA9");
  EXPECT_EQ(Utf8(copy), valid);

  // The byte 0x01 is well-formed UTF-8 but a control character, so the buffer cannot be shared and
  // a repaired copy is made.
  const std::string invalid = "bad\x01";
  for (int i = 0; i < 3; ++i) {
    text.PointToUTF8Buffer(invalid.data(), invalid.size());
    EXPECT_NE(text.utf8_data(), invalid.data());
    EXPECT_EQ(Utf8(text), "bad ");
  }
  // Rate-limited: one warning for the three.
  EXPECT_EQ(Texts(log), (std::vector<std::string>{"UTF-8 buffer is not interchange-valid."}));
}

TEST(UnicodeTextTest, AppendGrowsAndToleratesItself) {
  UnicodeText text;
  std::string expected;
  // 200 characters of 3 bytes make 600 bytes, which takes the capacity through 20, 50, 95, 162,
  // 263, 414 and 641.
  for (int i = 0; i < 200; ++i) {
    text.push_back(0x4E00 + i);
    char buffer[4];
    expected.append(buffer, EncodeUTF8Codepoint(0x4E00 + i, buffer));
  }
  EXPECT_EQ(Utf8(text), expected);
  // 1200 bytes do not fit in 641, so the buffer being read is replaced during the call, and the
  // source has to be found again in the new one.
  text.append(text);
  EXPECT_EQ(Utf8(text), expected + expected);

  UnicodeText other;
  other.CopyFromUTF8("xyz", 3);
  // Appending nothing returns early and never touches the null data pointer.
  other.append(UnicodeText());
  EXPECT_EQ(Utf8(other), "xyz");
  other = text;
  EXPECT_EQ(Utf8(other), expected + expected);
  UnicodeText& same = other;  // self-assignment, not flagged as a slip
  other = same;
  EXPECT_EQ(Utf8(other), expected + expected);
  // Copying a part of itself.
  other.CopyFromUTF8(other.utf8_data() + 3, 6);
  // Bytes 3 to 8 are the second and third characters, U+4E01 and U+4E02. They move to the front
  // over a range that overlaps their old place.
  EXPECT_EQ(Utf8(other), expected.substr(3, 6));
}

}  // namespace
