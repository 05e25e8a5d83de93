/*
 * Checks how a StructSchema turns bytes into structs and which error lines it logs on bad input.
 * Pair and Record each describe their fields in a schema; the tests feed them bytes, spelled out
 * or built with MicroDataWriter, and compare fields, stream position and captured log. In bytes, a
 * struct is a field count followed by an id byte and a little-endian value for each field. An
 * array stores no length of its own: it is computed from other fields, so those must come earlier
 * in the stream.
 */
#include "speech/micro/data/struct_schema.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/micro/data/std_streams.h"
#include "tools/micro_data/micro_data_writer.h"

namespace speech_data {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Pair : SchemaStruct<Pair> {
  int16_t id = -1;
  int16_t to = -1;

  static const StructSchema<Pair>& Schema() {
    // Built on the first call and never deleted, so references to the schema stay valid until the
    // program ends.
    static const StructSchema<Pair>* schema = [] {
      auto* s = new StructSchema<Pair>("Pair");
      s->Add(Scalar(1, "id", &Pair::id));
      s->Add(Scalar(2, "to", &Pair::to));
      s->Resolve();
      return s;
    }();
    return *schema;
  }
};

struct Record : SchemaStruct<Record> {
  AlignedArray<float> values;  // declared before its count on purpose
  uint32_t n = 0;
  bool flag = false;
  int16_t version = 7;  // read default 1
  AlignedArray<uint8_t> flagged;
  uint16_t n_pairs = 0;
  std::vector<Pair> pairs;
  std::vector<std::unique_ptr<Pair>> owned;

  static const StructSchema<Record>& Schema() {
    static const StructSchema<Record>* schema = [] {
      auto* s = new StructSchema<Record>("Record", [](Record* r) { r->version = 1; });
      // Added before n although it depends on n. What counts is the order in the stream: there, n
      // must come before values.
      s->Add(PrimitiveArray(3, "values", &Record::values,
                            [](const Record& r) -> int64_t { return r.n; }, {"n"}));
      s->Add(Required(Scalar(1, "n", &Record::n)));
      s->Add(Scalar(2, "flag", &Record::flag));
      s->Add(Scalar(6, "version", &Record::version));
      // Holds n elements while flag is set and version is at most 1, and none otherwise. version
      // is not listed as a dependency, so a stream may leave it out and the read default 1
      // applies.
      s->Add(PrimitiveArray(
          7, "flagged", &Record::flagged,
          [](const Record& r) -> int64_t { return r.flag && r.version <= 1 ? r.n : 0; },
          {"flag", "n"}));
      s->Add(Scalar(4, "n_pairs", &Record::n_pairs));
      s->Add(StructArray(5, "pairs", &Record::pairs,
                         [](const Record& r) -> int64_t { return r.n_pairs; }, {"n_pairs"}));
      // The cast makes the count signed: n_pairs 2 gives one element, 1 gives none, and 0xFFFE
      // becomes -2 and so -1, which reaches the negative-count error.
      s->Add(StructPointerArray(
          8, "owned", &Record::owned,
          [](const Record& r) -> int64_t { return static_cast<int16_t>(r.n_pairs) / 2; },
          {"n_pairs"}));
      // Comes after the last Add because values names n as a dependency before n itself has been
      // added.
      s->Resolve();
      return s;
    }();
    return *schema;
  }
};

std::vector<std::string> MicroDataLines(const platform::LogCapture& log) {
  std::vector<std::string> lines;
  for (const platform::LogEntry& entry : log.entries()) {
    // Entries under other tags are skipped, so unrelated logging cannot upset the exact comparison
    // of lines.
    if (entry.tag != "MicroData") continue;
    EXPECT_EQ(entry.priority, 6);  // error
    lines.push_back(entry.text);
  }
  return lines;
}

template <typename T>
bool ReadFrom(const std::string& bytes, T* s) {
  std::istringstream in(bytes);
  StdInputStream stream(&in);
  return s->Read(&stream);
}

TEST(StructSchemaTest, ReadsScalarsLittleEndianInAnyOrder) {
  Pair pair;
  // Two fields: id 1 with 01 00, then id 2 with 02 00. The explicit length is needed because the
  // literal contains zero bytes, at which a plain C string would end.
  ASSERT_TRUE(ReadFrom(std::string("\x02\x01\x01\x00\x02\x02\x00", 7), &pair));
  EXPECT_EQ(pair.id, 1);
  EXPECT_EQ(pair.to, 2);
  // Here field 2 comes first: 34 12 reads as 0x1234, and FE FF as -2.
  ASSERT_TRUE(ReadFrom(std::string("\x02\x02\x34\x12\x01\xFE\xFF", 7), &pair));
  EXPECT_EQ(pair.id, -2);
  EXPECT_EQ(pair.to, 0x1234);
  // No fields: constructed values; a repeated field counts with its last value.
  ASSERT_TRUE(ReadFrom(std::string("\x00", 1), &pair));
  EXPECT_EQ(pair.id, -1);
  EXPECT_EQ(pair.to, -1);
  ASSERT_TRUE(ReadFrom(std::string("\x02\x01\x05\x00\x01\x06\x00", 7), &pair));
  EXPECT_EQ(pair.id, 6);
}

TEST(StructSchemaTest, ReadsArraysAlignedToTheStreamOrigin) {
  // Neither 5 nor 100 is a multiple of 16, so a reader that padded by absolute position would look
  // for the arrays in the wrong place.
  for (const size_t origin : {0, 5, 100}) {
    SCOPED_TRACE(origin);
    MicroDataWriter w;  // padding counts from the stream's origin
    w.BeginStruct();
    w.Scalar<uint32_t>(1, 3);
    w.Scalar<uint8_t>(2, 2);  // any non-zero byte is true
    w.Array<float>(3, {1.5f, -2.0f, 3.25f});
    w.Array<uint8_t>(7, {9, 8, 7});
    // Gives two pairs and, halved, one owned struct.
    w.Scalar<uint16_t>(4, 2);
    w.Field(5);
    for (int16_t i = 0; i < 2; ++i) {
      w.BeginStruct();
      // Only the second field is written, so id must keep its constructed -1 in both elements.
      w.Scalar<int16_t>(2, static_cast<int16_t>(10 + i));
      w.EndStruct();
    }
    w.Field(8);
    w.BeginStruct();
    w.Scalar<int16_t>(1, 4);
    w.EndStruct();
    w.EndStruct();

    std::istringstream in(std::string(origin, 'z') + w.bytes());
    // The stream object is created after this seek, so its position 0 is the first byte of the
    // struct and not the first 'z'.
    in.seekg(origin);
    StdInputStream stream(&in);
    Record r;
    ASSERT_TRUE(r.Read(&stream));
    EXPECT_EQ(stream.Tell(), static_cast<int32_t>(w.bytes().size()));
    EXPECT_TRUE(r.flag);
    // The stream has no version, so the read default 1 replaces the constructed 7. This is also
    // what gives flagged its three elements.
    EXPECT_EQ(r.version, 1);
    EXPECT_THAT(r.values, ElementsAre(1.5f, -2.0f, 3.25f));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.values.data()) % 16, 0u);
    EXPECT_THAT(r.flagged, ElementsAre(9, 8, 7));
    ASSERT_EQ(r.pairs.size(), 2u);
    EXPECT_EQ(r.pairs[1].to, 11);
    EXPECT_EQ(r.pairs[1].id, -1);
    ASSERT_EQ(r.owned.size(), 1u);
    EXPECT_EQ(r.owned[0]->id, 4);
  }
}

TEST(StructSchemaTest, PaddingDependsOnThePositionAfterTheFieldId) {
  // The field id ends at 33, 48 or 40: 15, 0 or 8 padding bytes.
  for (const auto& [position, padding] : std::vector<std::pair<size_t, size_t>>{
           {33, 15}, {48, 0}, {40, 8}}) {
    std::string bytes(position, '\0');
    // Filler that is not zero: if too little of it were skipped, the float would not come out as
    // 1.0, whose bytes are 00 00 80 3F.
    bytes += std::string(padding, '\x77');
    bytes += std::string("\x00\x00\x80\x3F", 4);
    std::istringstream in(bytes);
    StdInputStream stream(&in);
    ASSERT_TRUE(stream.Skip(position));
    AlignedArray<float> values;
    ASSERT_TRUE(ReadPrimitiveArray(&stream, 1, &values)) << position;
    EXPECT_THAT(values, ElementsAre(1.0f));
    EXPECT_EQ(stream.Tell(), static_cast<int32_t>(bytes.size()));
  }
}

TEST(StructSchemaTest, EmptyArrayIsTheIdAlone) {
  MicroDataWriter w;
  w.BeginStruct();
  w.Scalar<uint32_t>(1, 0);
  w.Array<float>(3, {});
  w.Scalar<uint16_t>(4, 1);
  w.Field(8);  // n_pairs / 2 == 0 owned structs
  w.Scalar<int16_t>(6, 2);
  w.Field(5);
  w.BeginStruct();
  w.EndStruct();
  w.EndStruct();
  // Six fields in 16 bytes. The ids 03 and 08 stand alone, with neither padding nor elements after
  // them, and 05 is followed by the 00 of a struct without fields.
  EXPECT_EQ(w.bytes(), std::string("\x06\x01\x00\x00\x00\x00\x03\x04\x01\x00\x08\x06\x02\x00\x05\x00", 16));
  Record r;
  ASSERT_TRUE(ReadFrom(w.bytes(), &r));
  EXPECT_TRUE(r.values.empty());
  EXPECT_EQ(r.values.data(), nullptr);
  EXPECT_EQ(r.version, 2);
  EXPECT_EQ(r.pairs.size(), 1u);
  EXPECT_THAT(r.owned, IsEmpty());
}

TEST(StructSchemaTest, RejectsMalformedStructsWithOneLinePerLevel) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A nested failure logs from the inside out: the unknown id in Pair, then the element, then the
  // field pairs. Dependencies are checked before any array data is read, so the two bytes 01 03
  // already give the message about n. In the cases with "abcd", the id ends at offset 7, nine
  // zeros pad to 16, and the four letters make one float where two are wanted or where n later
  // changes to 2.
  const std::vector<Case> cases = {
      {"", {"Failed to read field_count for Record"}},
      {std::string("\x01", 1), {"Failed to read field_id for Record"}},
      {std::string("\x01\x09", 2), {"Unknown field id 9 in Record\n"}},
      {std::string("\x01\x03", 2),
       {"n has not been set yet, but is a dependency for values."}},
      {std::string("\x02\x01\x01\x00\x00\x00\x07", 7),
       {"flag has not been set yet, but is a dependency for flagged."}},
      {std::string("\x01\x01\x01\x00", 4), {"Failed to read n"}},
      {std::string("\x00", 1), {"n has not been set yet."}},
      {std::string("\x02\x01\x02\x00\x00\x00\x03", 7) + std::string(9, '\0') + "abcd",
       {"Failed to read in primitive array.", "Failed to read values"}},
      // Absent or stale arrays: the count on the final fields must hold.
      {std::string("\x01\x01\x02\x00\x00\x00", 6), {"values is absent, but its count is 2"}},
      {std::string("\x03\x01\x01\x00\x00\x00\x03", 7) + std::string(9, '\0') +
           std::string("abcd\x01\x02\x00\x00\x00", 9),
       {"values holds 1 elements, but its count is 2"}},
      {std::string("\x02\x04\x01\x00\x05\x01\x07", 7),
       {"Unknown field id 7 in Pair\n", "Failed to read element 0 of a struct array",
        "Failed to read pairs"}},
      // n_pairs 0xFFFE: owned would need -1 elements.
      {std::string("\x03\x01\x00\x00\x00\x00\x04\xFE\xFF\x08", 10),
       {"Invalid count -1 for owned", "Failed to read owned"}},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so its lines hold nothing from the case before.
    platform::LogCapture log;
    Record r;
    EXPECT_FALSE(ReadFrom(c.bytes, &r)) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(MicroDataLines(log), c.lines) << ::testing::PrintToString(c.bytes);
  }
}

TEST(StructSchemaTest, HugeCountOnAShortStreamFailsWithoutAllocatingIt) {
  // 2^32 - 1 floats announced, a few bytes present.
  std::string bytes("\x02\x01\xFF\xFF\xFF\xFF\x03", 7);
  // Nine bytes pad from offset 7 to 16; the other 64 are just 16 floats.
  bytes += std::string(9 + 64, '\0');
  platform::LogCapture log;
  Record r;
  EXPECT_FALSE(ReadFrom(bytes, &r));
  // The first line tells where the read stopped. With a 4-byte size_t the size in bytes, 2^34 - 4,
  // cannot be represented, so allocation fails; with a wider one the stream runs out first.
  EXPECT_EQ(MicroDataLines(log).front(), sizeof(size_t) == 4
                                             ? "Failed to allocate memory for primitive array"
                                             : "Failed to read in primitive array.");
}

TEST(StructSchemaTest, LongArraysGrowAcrossChunks) {
  std::vector<float> values(70000);
  // Each element equals its index, which a float holds exactly in this range, so a lost, repeated
  // or misplaced chunk shows up in the comparison.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  MicroDataWriter w;
  w.BeginStruct();
  w.Scalar<uint32_t>(1, static_cast<uint32_t>(values.size()));
  w.Array<float>(3, values);
  w.EndStruct();
  Record r;
  ASSERT_TRUE(ReadFrom(w.bytes(), &r));
  ASSERT_EQ(r.values.size(), values.size());
  EXPECT_TRUE(std::equal(values.begin(), values.end(), r.values.begin()));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.values.data()) % 16, 0u);
}

TEST(StructSchemaTest, ReadReplacesEverythingOfAnEarlierRead) {
  MicroDataWriter w;
  w.BeginStruct();
  w.Scalar<uint32_t>(1, 1);
  w.Array<float>(3, {4.0f});
  w.Scalar<uint16_t>(4, 1);
  w.Field(5);
  w.BeginStruct();
  w.EndStruct();
  w.EndStruct();
  Record r;
  ASSERT_TRUE(ReadFrom(w.bytes(), &r));
  // Carries only n = 0. The array, the pair and n_pairs from the first read must all be gone, not
  // merged with the new data.
  ASSERT_TRUE(ReadFrom(std::string("\x01\x01\x00\x00\x00\x00", 6), &r));
  EXPECT_TRUE(r.values.empty());
  EXPECT_TRUE(r.pairs.empty());
  EXPECT_EQ(r.n_pairs, 0);
  EXPECT_FALSE(r.Write(nullptr));
}

TEST(StructSchemaTest, AllocationFollowsTheCountExpression) {
  Record r;
  // Set directly, without a read: Allocate takes the count from the current fields.
  r.n = 5;
  ASSERT_TRUE(Record::Schema().Allocate(&r, "values"));
  EXPECT_EQ(r.values.size(), 5u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.values.data()) % 16, 0u);
  r.n = 0;
  ASSERT_TRUE(Record::Schema().Allocate(&r, "values"));
  EXPECT_EQ(r.values.data(), nullptr);
}

}  // namespace
}  // namespace speech_data
