// Wire behaviour of the labeled-ink and recognition request/response
// schemas: required fields, unpacked output of packed input, the closed enum
// of ExternalSegment, the "codepoints" default.

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/wire_testing.h"
#include "research/handwriting/proto/portable_labeled_ink_proto.pb.h"
#include "research/handwriting/proto/portable_service_proto.pb.h"

namespace research_handwriting {
namespace {

using ::testing::ElementsAre;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;
using ::wire_testing::Row;
using ::wire_testing::WireCase;

// Each row gives a name, the input bytes, the bytes expected back and a check on the parsed
// message. Explicit zeros survive the round trip: in RangeWithoutEndPoint the range body 08 00 10
// 00 18 00 sets fields 1 to 3 to 0 and comes back unchanged, while the absent field 4 leaves the
// message uninitialized.
std::vector<WireCase> ServiceSchemaCases() {
  return {
      Row<Segment>("SegmentFieldOneOnly", "08 01", "08 01",
                   [](const Segment& m) { EXPECT_FALSE(m.IsInitialized()); }),
      Row<Segment>("SegmentPackedFieldThree", "08 01 10 02 1a 03 05 06 07",
                   "08 01 10 02 18 05 18 06 18 07", [](const Segment& m) {
                     // The tag 1a is field 3 as a length-delimited block, here three bytes holding
                     // 5, 6 and 7. The parser accepts this packed form, but the field is declared
                     // unpacked, so it is written back as one tag 18 per value.
                     EXPECT_TRUE(m.IsInitialized());
                     EXPECT_THAT(m.int32_field_3(), ElementsAre(5, 6, 7));
                   }),
      Row<ExternalSegment>("ExternalSegmentEnum33", "0a 01 61 18 21", "0a 01 61 18 21",
                           [](const ExternalSegment& m) {
                             // The byte 21 is hexadecimal for 33, a declared value. The next row
                             // sends 3, which the closed enum lacks, so it is kept as an unknown
                             // field; unknown fields are written after the known ones, which moves
                             // 18 03 behind the label.
                             EXPECT_EQ(m.enum_field_3(), ExternalSegment::FIELD3_ENUM_33);
                           }),
      Row<ExternalSegment>("ExternalSegmentEnumThreeIsUnknown", "18 03 0a 01 61",
                           "0a 01 61 18 03",
                           [](const ExternalSegment& m) { EXPECT_FALSE(m.has_enum_field_3()); }),
      Row<ExternalSegmentation>(
          "RangeWithoutEndPoint", "0a 0b 0a 01 61 12 06 08 00 10 00 18 00",
          "0a 0b 0a 01 61 12 06 08 00 10 00 18 00",
          [](const ExternalSegmentation& m) { EXPECT_FALSE(m.IsInitialized()); }),
      Row<RecognitionRequest>("RequestWithoutInk", "30 01", "30 01",
                              [](const RecognitionRequest& m) { EXPECT_FALSE(m.IsInitialized()); }),
      Row<RecognitionRequest>("RequestPackedSegmentIndices", "0a 00 32 02 02 00",
                              "0a 00 30 02 30 00", [](const RecognitionRequest& m) {
                                // An empty ink (0a 00) is enough to satisfy the required field.
                                // The indices keep their order, and the 0 is written out like any
                                // other element.
                                EXPECT_TRUE(m.IsInitialized());
                                EXPECT_THAT(m.segment_indices(), ElementsAre(2, 0));
                              }),
  };
}

class ServiceSchemaWireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(ServiceSchemaWireTest, ParsesReadsAndWritesBack) {
  const WireCase& c = GetParam();
  std::unique_ptr<google::protobuf::MessageLite> message = c.make();
  // The partial calls skip the required-field check, which rows such as SegmentFieldOneOnly would
  // fail. The assertion stops the case before the check reads a message that did not parse.
  ASSERT_TRUE(message->ParsePartialFromString(Bytes(c.input)));
  c.check(*message);
  EXPECT_EQ(Hex(message->SerializePartialAsString()), Hex(Bytes(c.output)));
}

INSTANTIATE_TEST_SUITE_P(Messages, ServiceSchemaWireTest,
                         ::testing::ValuesIn(ServiceSchemaCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ServiceSchemaDefaultsTest, NewSegmentationReadsCodepointsAndWritesNothing) {
  Segmentation segmentation;
  EXPECT_EQ(segmentation.string_field_3(), "codepoints");
  EXPECT_FALSE(segmentation.has_string_field_3());
  EXPECT_FALSE(segmentation.IsInitialized());
  EXPECT_EQ(segmentation.SerializePartialAsString(), "");
  // Setting a value and clearing it must bring back the declared default, not an empty string.
  segmentation.set_string_field_3("x");
  segmentation.Clear();
  EXPECT_EQ(segmentation.string_field_3(), "codepoints");
}

TEST(ServiceSchemaDefaultsTest, ResultWithLabelAndCostHoldsFieldsOneAndTwo) {
  RecognitionResult result;
  result.set_label("a");
  result.set_cost(1.0f);
  // 0a 01 61 is field 1 with the one byte "a". 15 is field 2 as a 32-bit value, and 1.0f is
  // 3f800000, stored low byte first.
  EXPECT_EQ(Hex(result.SerializeAsString()), "0a 01 61 15 00 00 80 3f");
  EXPECT_EQ(result.GetTypeName(), "research_handwriting.RecognitionResult");
  EXPECT_EQ(RecognitionResult::Costs().GetTypeName(), "research_handwriting.RecognitionResult.Costs");
}

// The trailing 1a 00 is field 3, a segmentation of length zero. Required fields are checked
// through nested messages, so the incomplete segmentation fails the whole ParseFromString although
// label and cost are complete.
TEST(ServiceSchemaDefaultsTest, SegmentationWithoutCutsFailsOnlyTheCheckingParse) {
  const std::string bytes = Bytes("0a 01 61 15 00 00 80 3f 1a 00");
  RecognitionResult result;
  EXPECT_FALSE(result.ParseFromString(bytes));
  EXPECT_TRUE(result.ParsePartialFromString(bytes));
  EXPECT_TRUE(result.has_segmentation());
}

}  // namespace
}  // namespace research_handwriting
