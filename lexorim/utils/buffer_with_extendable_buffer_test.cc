/*
 * Exercises the two-part buffer through its public methods: reads and writes at the borders of
 * both parts, growth up to the maximum, and the saved bytes and checksum. Most cases use a 4-byte
 * base, so position 4 is the first extension byte. Cases that taint a buffer get a new one each,
 * because the taint is never cleared. Two helpers search captured log lines and read back what
 * Save wrote.
 */
#include "lexorim/utils/buffer_with_extendable_buffer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "util/crc.h"

namespace lexorim {
namespace {

// True when at least one captured entry contains the text as a substring, so prefixes added by the
// logger do not matter.
bool Logged(const platform::LogCapture& log, const std::string& text) {
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Saves to a temporary file and returns its bytes. The result of Save goes to *ok, so a caller can
// check it apart from the content.
std::string Saved(const BufferWithExtendableBuffer& buffer, bool* ok) {
  FILE* file = tmpfile();
  *ok = buffer.Save(file);
  // After writing, the stream position equals the number of bytes written, which gives the length
  // to read back.
  std::string bytes(ftell(file), '\0');
  // C streams need a repositioning call between writing and reading; this one also returns to the
  // first byte.
  rewind(file);
  EXPECT_EQ(fread(&bytes[0], 1, bytes.size(), file), bytes.size());
  fclose(file);
  return bytes;
}

TEST(BufferWithExtendableBufferTest, ReadsBothPartsAndRefusesOutsideThem) {
  uint8_t base[4] = {0x01, 0x02, 0x03, 0x04};
  BufferWithExtendableBuffer buffer(base, 4, 100);
  // Position 4 is both the end of the base and the logical end, so this write is an append and
  // makes the extension allocate.
  int position = 4;
  ASSERT_TRUE(buffer.writeUintAndAdvancePosition(0xA0B0C0, 3, &position));
  EXPECT_EQ(position, 7);
  EXPECT_EQ(buffer.getTailPosition(), 7);
  EXPECT_EQ(buffer.getExtensionAreaSize(), 100);  // one step, capped at the maximum

  EXPECT_EQ(buffer.readUint(4, 0), 0x01020304u);
  EXPECT_EQ(buffer.readUint(3, 4), 0xA0B0C0u);
  // The allocated area is readable, not only its used part: the last valid
  // position is 4 + 100 - 1.
  EXPECT_EQ(buffer.readUint(1, 103), 0u);
  EXPECT_FALSE(buffer.isTainted());

  struct Case {
    int size;
    int position;
  };
  const Case invalid[] = {
      {1, 104},       // one byte past the area
      {2, 3},         // straddles base and extension
      {4, -1},        // before the start, although it ends inside
      {4, 0x7FFFFFFE},  // the end overflows 32 bits
  };
  // The local LogCapture and buffer are new in each round, so neither a log line nor a taint from
  // an earlier case can satisfy the checks.
  for (const Case& c : invalid) {
    platform::LogCapture log;
    BufferWithExtendableBuffer fresh(base, 4, 100);
    EXPECT_EQ(fresh.readUint(c.size, c.position), 0u);
    EXPECT_TRUE(fresh.isTainted()) << c.position;
    EXPECT_TRUE(Logged(log, "Invalid readUint pos=" + std::to_string(c.position) +
                                " size=" + std::to_string(c.size)));
  }
}

TEST(BufferWithExtendableBufferTest, WritesOnlyInsideOrAtTheEnd) {
  uint8_t base[4] = {};
  struct Case {
    const char* what;
    int position;
    int size;
    bool ok;
  };
  // The base holds 4 bytes and nothing is appended yet, so the logical end is 4. A write at 2 of 4
  // bytes would end at 6 and cross the border, while one at 5 would leave position 4 skipped.
  const Case cases[] = {
      {"inside the base", 0, 4, true},
      {"from the base past its end", 2, 4, false},
      {"append at the end", 4, 2, true},
      {"beyond the end", 5, 1, false},
      {"negative position", -1, 1, false},
      {"negative size", 0, -1, false},
  };
  for (const Case& c : cases) {
    BufferWithExtendableBuffer buffer(base, 4, 8);
    EXPECT_EQ(buffer.checkAndPrepareWriting(c.position, c.size), c.ok) << c.what;
    // Holds because none of the refused cases is an append that lacks room, the one refusal that
    // leaves the buffer untainted.
    EXPECT_EQ(buffer.isTainted(), !c.ok) << c.what;
  }

  BufferWithExtendableBuffer buffer(base, 4, 8);
  int position = 4;
  ASSERT_TRUE(buffer.writeUintAndAdvancePosition(0x11223344, 4, &position));
  // Position 5 is extension byte 1, so bytes 1 and 2 of 11 22 33 44 are replaced, giving 11 AA BB
  // 44. The logical end stays at 8.
  int rewrite = 5;
  EXPECT_TRUE(buffer.writeUintAndAdvancePosition(0xAABB, 2, &rewrite));  // inside the used extension
  EXPECT_EQ(buffer.readUint(4, 4), 0x11AABB44u);
  EXPECT_EQ(buffer.getTailPosition(), 8);
  // Four more bytes reach the maximum of 8; a fifth does not fit.
  ASSERT_TRUE(buffer.writeUintAndAdvancePosition(1, 4, &position));
  EXPECT_FALSE(buffer.isTainted());
  // No room is refused without taint: the buffer stays usable.
  EXPECT_FALSE(buffer.writeUintAndAdvancePosition(1, 1, &position));
  EXPECT_FALSE(buffer.isTainted());
  // The refused write moved neither the caller's position nor the logical end: 4 base bytes plus 8
  // used ones make 12.
  EXPECT_EQ(position, 12);
  EXPECT_EQ(buffer.getTailPosition(), 12);
  EXPECT_EQ(buffer.readUint(4, 8), 1u);
}

// Calls extendBuffer directly, which changes the allocated size but not the used size, so the used
// size is still 0 at the end.
TEST(BufferWithExtendableBufferTest, ExtensionGrowsInSteps) {
  BufferWithExtendableBuffer buffer(3 * BufferWithExtendableBuffer::kExtendStep);
  EXPECT_TRUE(buffer.extendBuffer(1));
  EXPECT_EQ(buffer.getExtensionAreaSize(), BufferWithExtendableBuffer::kExtendStep);
  // A request above the step is granted in full: one step plus (one step + 5) gives two steps + 5.
  EXPECT_TRUE(buffer.extendBuffer(BufferWithExtendableBuffer::kExtendStep + 5));
  EXPECT_EQ(buffer.getExtensionAreaSize(), 2 * BufferWithExtendableBuffer::kExtendStep + 5);
  // What is left (step - 5 bytes) is granted, one byte more is not.
  EXPECT_FALSE(buffer.extendBuffer(BufferWithExtendableBuffer::kExtendStep - 4));
  EXPECT_TRUE(buffer.extendBuffer(BufferWithExtendableBuffer::kExtendStep - 5));
  EXPECT_EQ(buffer.getExtensionAreaSize(), 3 * BufferWithExtendableBuffer::kExtendStep);
  EXPECT_EQ(buffer.getUsedExtensionSize(), 0);

  // An append takes only what it lacks: the last byte below the maximum.
  BufferWithExtendableBuffer full(3);
  int position;
  ASSERT_TRUE(full.checkAndPrepareAppending(2, &position));
  EXPECT_EQ(position, 0);
  EXPECT_TRUE(full.checkAndPrepareAppending(1, &position));
  EXPECT_EQ(position, 2);
  EXPECT_FALSE(full.checkAndPrepareAppending(1, &position));
}

TEST(BufferWithExtendableBufferTest, SaveAndChecksumCoverBothParts) {
  bool ok = false;
  BufferWithExtendableBuffer empty(16);
  // An empty buffer still saves its size field, four zero bytes.
  EXPECT_EQ(Saved(empty, &ok), std::string(4, '\0'));
  EXPECT_TRUE(ok);

  uint8_t base[3] = {'a', 'b', 'c'};
  BufferWithExtendableBuffer split(base, 3, 16);
  int position = 3;
  ASSERT_TRUE(split.writeUintAndAdvancePosition(0x6465, 2, &position));  // "de"
  // The literal is split after \x05 because the following letters are hex digits and would join
  // the escape. The explicit length 9 is needed since the text starts with zero bytes.
  EXPECT_EQ(Saved(split, &ok), std::string("\0\0\0\x05" "abcde", 9));
  EXPECT_TRUE(ok);

  // The checksum is that of the logical bytes, wherever the parts split.
  BufferWithExtendableBuffer whole(16);
  position = 0;
  for (char c : std::string("abcde")) {
    ASSERT_TRUE(whole.writeUintAndAdvancePosition(static_cast<uint8_t>(c), 1, &position));
  }
  const CRC* crc = CRC::GetDefault(32, 0);
  uint64_t lo, hi;
  crc->InitialValue(&lo, &hi);
  crc->Extend(&lo, &hi, "abcde", 5);
  crc->Scramble(&lo, &hi);
  EXPECT_EQ(split.ComputeCrc(), static_cast<uint32_t>(lo));
  EXPECT_EQ(whole.ComputeCrc(), static_cast<uint32_t>(lo));

  FILE* readOnly = fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  // The stream is open for reading only, so the write of the size field already fails.
  EXPECT_FALSE(split.Save(readOnly));
  fclose(readOnly);
}

// The size is tested before the position or the room, so 5 is fatal even though 5 bytes would fit
// into the maximum of 16.
TEST(BufferWithExtendableBufferDeathTest, InvalidWriteSizeIsFatal) {
  BufferWithExtendableBuffer buffer(16);
  int position = 0;
  EXPECT_DEATH(buffer.writeUintAndAdvancePosition(1, 5, &position),
               "writeUintAndAdvancePosition\\(\\) is called with invalid size: 5");
}

}  // namespace
}  // namespace lexorim
