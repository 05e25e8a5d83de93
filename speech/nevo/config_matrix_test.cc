/*
 * Tests the stored form of a matrix and the ConfigMatrix loaded from it. StoredMatrix builds the
 * bytes, and LoadInto loads them against an Owner whose two fields supply the size expression.
 * Failures are checked through the exact log line and through the matrix staying empty.
 */
#include "speech/nevo/config_matrix.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/micro/data/std_streams.h"
#include "speech/nevo/matrix_fields.h"
#include "speech/nevo/serialized_nevo_matrix.h"
#include "speech/nevo/test_networks.h"
#include "tools/micro_data/micro_data_writer.h"

namespace nevo {
namespace {

using ::nevo::testdata::LogLines;

// A configuration whose matrix is rows x cols.
struct Owner : speech_data::DataStruct {
  int32_t rows = 0;
  int32_t cols = 0;
  // Neither Read nor Write is needed here; the matrix only looks at the owner's fields.
  bool Read(speech_data::InputStream*) override { return false; }
  bool Write(speech_data::OutputStream*) override { return false; }
};

// Plain functions that read one field of the owner each time they are called, so later changes to
// rows or cols alter the matrix's size at once.
constexpr ConfigMatrix::Dimension kRows = &FieldDimension<Owner, &Owner::rows>;
constexpr ConfigMatrix::Dimension kCols = &FieldDimension<Owner, &Owner::cols>;

std::string StoredMatrix(int16_t version, uint32_t storage_type,
                         const std::vector<uint8_t>& values) {
  speech_data::MicroDataWriter w;
  w.BeginStruct();
  // Version 0 is left out of the stream, so those cases also rely on an absent version reading as
  // 0.
  if (version != 0) w.Scalar<int16_t>(1, version);
  // Counts bytes, not elements: a 3 x 4 matrix of floats has 48 here.
  w.Scalar<uint32_t>(253, static_cast<uint32_t>(values.size()));
  w.Array<uint8_t>(2, values);
  w.Scalar<uint32_t>(3, storage_type);
  w.Scalar<float>(4, -1.5f);
  w.Scalar<float>(5, 2.5f);
  w.Scalar<int32_t>(6, 1);
  w.EndStruct();
  return w.bytes();
}

// The matrix keeps the address of owner after the call, so the owner has to outlive it; the stream
// is used only during the load.
bool LoadInto(ConfigMatrix* matrix, const Owner& owner, const std::string& bytes) {
  std::istringstream in(bytes);
  speech_data::StdInputStream stream(&in);
  return matrix->Load(&owner, kRows, kCols, &stream);
}

TEST(SerializedNevoMatrixTest, ReadsTheDocumentedBytes) {
  // Three fields: FD (253) with the size 4, the values under id 2, and storage type 1 under id 3.
  // The id 02 ends at offset 7, nine zeros pad to 16, the four values end at 20, and the last
  // field brings the total to 25.
  const std::string bytes("\x03\xFD\x04\x00\x00\x00\x02"
                          "\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                          "\x0A\x0B\x0C\x0D"
                          "\x03\x01\x00\x00\x00",
                          25);
  std::istringstream in(bytes);
  speech_data::StdInputStream stream(&in);
  SerializedNevoMatrix m;
  ASSERT_TRUE(m.Read(&stream));
  EXPECT_EQ(stream.Tell(), 25);
  EXPECT_EQ(m.values_size, 4u);
  ASSERT_EQ(m.values.size(), 4u);
  EXPECT_EQ(m.values[0], 0x0A);
  EXPECT_EQ(m.values[3], 0x0D);
  EXPECT_EQ(m.storage_type, 1u);
  // Version, range and layout are not in the bytes and read as zero.
  EXPECT_EQ(m.version, 0);
  EXPECT_EQ(m.range_min, 0.0f);
  EXPECT_EQ(m.layout, 0);
  EXPECT_FALSE(m.Write(nullptr));
}

TEST(SerializedNevoMatrixTest, ReportsMissingFieldsInOrder) {
  // The first stream lacks both values_size and values, yet only values_size is reported: the
  // check stops at the first missing field. The second shows that values must be present even when
  // its size is 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("\x01\x03\x01\x00\x00\x00", 6), "values_size has not been set yet."},
      {std::string("\x02\x03\x01\x00\x00\x00\xFD\x00\x00\x00\x00", 11),
       "values has not been set yet."},
      {std::string("\x02\xFD\x00\x00\x00\x00\x02", 7), "storage_type has not been set yet."},
  };
  for (const auto& [bytes, line] : cases) {
    platform::LogCapture log;
    std::istringstream in(bytes);
    speech_data::StdInputStream stream(&in);
    SerializedNevoMatrix m;
    EXPECT_FALSE(m.Read(&stream));
    EXPECT_EQ(LogLines(log), std::vector<std::string>{line});
  }
}

TEST(ConfigMatrixTest, NewMatrixIsEmpty) {
  ConfigMatrix m;
  EXPECT_EQ(m.range_min, 0.0f);
  EXPECT_EQ(m.range_max, 0.0f);
  EXPECT_EQ(m.layout, 0);
  EXPECT_EQ(m.storage_type, 0);
  EXPECT_EQ(m.values(), nullptr);
  EXPECT_EQ(m.Rows(), 0);
  EXPECT_EQ(m.Cols(), 0);
  EXPECT_EQ(m.Count(), 0);
}

TEST(ConfigMatrixTest, LoadsValuesOfTheSizeExpression) {
  Owner owner;
  owner.rows = 3;
  owner.cols = 4;
  std::vector<uint8_t> bytes(12);
  // Distinct values that are not zero, so shifted or cleared bytes would be noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  ConfigMatrix m;
  ASSERT_TRUE(LoadInto(&m, owner, StoredMatrix(0, 1, bytes)));
  EXPECT_EQ(m.storage_type, 1);
  EXPECT_EQ(m.range_min, -1.5f);
  EXPECT_EQ(m.range_max, 2.5f);
  EXPECT_EQ(m.layout, 1);
  EXPECT_EQ(m.Count(), 12);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.values()) % 16, 0u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(m.values()),
                                 static_cast<const uint8_t*>(m.values()) + 12),
            bytes);

  // The size follows the owner's fields.
  owner.cols = 2;
  // 3 x 2 elements are now expected while 12 bytes are still held, so the matrix no longer matches
  // until it is allocated or loaded anew.
  EXPECT_EQ(m.Count(), 6);
  EXPECT_FALSE(m.MatchesSize());
}

TEST(ConfigMatrixTest, RejectsVersionsStorageTypesAndSizes) {
  Owner owner;
  owner.rows = 3;
  owner.cols = 4;
  // 44 bytes make 11 floats instead of 12, and 48 bytes of storage type 1 make 48 elements instead
  // of 12: the same byte count can be right for one type and wrong for the other.
  const struct {
    std::string bytes;
    std::string line;
  } cases[] = {
      {StoredMatrix(1, 1, std::vector<uint8_t>(12)),
       "Unknown version SerializedNevoMatrix version 1"},
      {StoredMatrix(0, 0, std::vector<uint8_t>(44)),
       "Loaded matrix does not match size expression"},  // 48 bytes expected
      {StoredMatrix(0, 1, std::vector<uint8_t>(48)),
       "Loaded matrix does not match size expression"},  // 12 bytes expected
      {StoredMatrix(0, 2, std::vector<uint8_t>(12)), "Unknown storage type 2"},
      {std::string(), "Failed to read field_count for SerializedNevoMatrix"},
  };
  for (const auto& c : cases) {
    platform::LogCapture log;
    // A new matrix for each case, so no values from an earlier one can cause the refusal.
    ConfigMatrix m;
    EXPECT_FALSE(LoadInto(&m, owner, c.bytes));
    EXPECT_EQ(LogLines(log), std::vector<std::string>{c.line});
    EXPECT_EQ(m.values(), nullptr);
  }
  ConfigMatrix m;
  ASSERT_TRUE(LoadInto(&m, owner, StoredMatrix(0, 0, std::vector<uint8_t>(48))));
  // A matrix that holds values is never loaded again.
  EXPECT_FALSE(LoadInto(&m, owner, StoredMatrix(0, 0, std::vector<uint8_t>(48))));
}

TEST(ConfigMatrixTest, AllocatesCountElementsOfTheStorageType) {
  Owner owner;
  owner.rows = 5;
  owner.cols = 3;
  ConfigMatrix m;
  m.Bind(&owner, kRows, kCols);
  m.storage_type = 0;
  m.Allocate();
  // 5 x 3 floats of 4 bytes.
  EXPECT_EQ(m.values_size(), 60u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.values()) % 16, 0u);
  EXPECT_TRUE(m.MatchesSize());
  // Changing the type does not resize the buffer; the following Allocate replaces the 60 bytes
  // with 15.
  m.storage_type = 1;
  m.Allocate();
  EXPECT_EQ(m.values_size(), 15u);
  // A count of 0 frees the old buffer and leaves a null pointer.
  owner.rows = 0;
  m.Allocate();
  EXPECT_EQ(m.values(), nullptr);
  EXPECT_EQ(StorageTypeSize(0), 4u);
  EXPECT_EQ(StorageTypeSize(1), 1u);
  EXPECT_EQ(StorageTypeSize(2), 0u);
}

}  // namespace
}  // namespace nevo
