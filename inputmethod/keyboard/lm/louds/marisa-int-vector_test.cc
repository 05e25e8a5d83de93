/*
 * Pins the stored bytes of the integer vector as well as the values read back. The mapping test
 * goes through Serialize, an aligned copy and a Mapper, and the copy has to outlive the vector
 * mapped from it. Malformed forms must be refused with the target still empty.
 */
#include "inputmethod/keyboard/lm/louds/marisa-int-vector.h"

#include <string>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/louds/region-testing.h"
#include "proto/wire_testing.h"

namespace keyboard {
namespace lm {
namespace louds {
namespace {

using wire_testing::Bytes;
using wire_testing::Hex;

TEST(MarisaIntVectorTest, StoresValuePlusOne) {
  MarisaIntVector vector(2);
  vector.PushBack(65534);
  vector.PushBack(-1);
  vector.PushBack(-7);
  // 258 + 1 is 0x0103, stored as 03 01, so a swapped byte order would show.
  vector.PushBack(258);
  ASSERT_EQ(vector.Size(), 4u);
  EXPECT_EQ(vector.Get(0), 65534);
  EXPECT_EQ(vector.Get(1), -1);
  EXPECT_EQ(vector.Get(2), -1);
  EXPECT_EQ(vector.Get(3), 258);
  EXPECT_EQ(Hex(Serialize(vector)),
            Hex(Bytes("02 00 00 00 00 00 00 00  08 00 00 00 00 00 00 00"
                      "ff ff 00 00 00 00 03 01")));

  MarisaIntVector wide(3);
  // The largest value for three bytes; two such entries take 6 bytes, so 2 bytes of padding
  // follow.
  wide.PushBack(0xFFFFFE);
  wide.PushBack(5);
  EXPECT_EQ(Hex(Serialize(wide)),
            Hex(Bytes("03 00 00 00 00 00 00 00  06 00 00 00 00 00 00 00"
                      "ff ff ff 06 00 00 00 00")));
  EXPECT_EQ(MarisaIntVector::BytesRequiredForValue(254), 1);
  EXPECT_EQ(MarisaIntVector::BytesRequiredForValue(255), 2);
}

TEST(MarisaIntVectorDeathTest, ValueTooLarge) {
  MarisaIntVector vector(2);
  // 65535 + 1 is 65536, which needs a third byte.
  EXPECT_DEATH(vector.PushBack(65535),
               "BytesRequiredForValue\\(value\\) <= sizeof_int_.*value too large");
}

TEST(MarisaIntVectorTest, MapsInPlace) {
  MarisaIntVector vector(4);
  // 4294967294 is stored as 0xFFFFFFFF, the most that four bytes hold.
  for (int64_t v : {int64_t{-1}, int64_t{0}, int64_t{4294967294}, int64_t{77}}) vector.PushBack(v);
  const std::string image = Serialize(vector);
  AlignedBytes aligned(image);
  Mapper mapper(aligned.data(), aligned.size());
  // Starts at another width, so the 4 expected below can only come from the mapped data.
  MarisaIntVector mapped(1);
  ASSERT_TRUE(mapped.Map(&mapper));
  EXPECT_EQ(mapper.remaining(), 0u);
  EXPECT_EQ(mapped.width(), 4);
  ASSERT_EQ(mapped.Size(), 4u);
  EXPECT_EQ(mapped.Get(2), 4294967294);
  EXPECT_EQ(mapped.Get(3), 77);
  EXPECT_EQ(Serialize(mapped), image);

  // The third form has 3 bytes, no multiple of its width 2; the last ends inside the 4 zero bytes
  // after the width.
  for (const char* broken :
       {"00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00",   // width 0
        "05 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00",   // width 5
        "02 00 00 00 00 00 00 00  03 00 00 00 00 00 00 00 01 02 03 00 00 00 00 00",
        "02 00 00 00 00 00 00 00  08 00 00 00 00 00 00 00 01 02",  // truncated
        "02 00 00 00 00 00 00 00  00 00 00 00 00 00 00 01",   // huge count
        "02 00 00 00 00 00 00"}) {
    AlignedBytes bytes(Bytes(broken));
    Mapper broken_mapper(bytes.data(), bytes.size());
    MarisaIntVector refused(2);
    EXPECT_FALSE(refused.Map(&broken_mapper)) << broken;
    EXPECT_EQ(refused.Size(), 0u);
  }
}

}  // namespace
}  // namespace louds
}  // namespace lm
}  // namespace keyboard
