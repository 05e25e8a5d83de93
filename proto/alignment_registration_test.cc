// The alignment schema as code that only knows its name sees it: found in
// the generated descriptor pool and used through reflection. This file
// includes no generated header, so nothing refers to the schema's symbols
// and it is present only because its objects are linked whole.

#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include "gtest/gtest.h"
#include "proto/wire_testing.h"

namespace {

using ::google::protobuf::Descriptor;
using ::google::protobuf::DescriptorPool;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::FileDescriptor;
using ::google::protobuf::Message;
using ::google::protobuf::MessageFactory;
using ::google::protobuf::Reflection;
using ::google::protobuf::UnknownField;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;

// frame_duration 1.0, total_cost 2.0, am_cost 0.5, lm_cost 1.5.
constexpr char kCosts[] = "0d 00 00 80 3f 15 00 00 00 40 1d 00 00 00 3f 25 00 00 c0 3f";
// The fields of one complete segment, in number order: start 0, end 3,
// cost 2.0, am_cost 0.5, lm_cost 1.5, ilabel 4, olabel 5, ilabel_str "a",
// olabel_str "b", states 1 and 2, confidence 1.0.
constexpr char kSegmentFields[] =
    "30 00 38 03 45 00 00 00 40 4d 00 00 00 3f 55 00 00 c0 3f 58 04 60 05"
    " 6a 01 61 72 01 62 78 01 78 02 85 01 00 00 80 3f";

// Looks up the outer message and its nested Segment by name before each test; a fatal failure in
// SetUp keeps the test body from running, so the bodies use both descriptors unchecked. The tests
// build messages through the generated factory and address fields by descriptor, not by generated
// accessors.
class AlignmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names in the pool are fully qualified; without a package the bare message name is enough.
    type_ = DescriptorPool::generated_pool()->FindMessageTypeByName("AlignmentProto");
    ASSERT_NE(type_, nullptr) << "AlignmentProto is not in the generated pool";
    segment_type_ = type_->FindNestedTypeByName("Segment");
    ASSERT_NE(segment_type_, nullptr);
  }

  // Returns a new empty message owned by the caller; the prototype stays with the factory. EXPECT
  // is used because ASSERT can only return from a void function.
  std::unique_ptr<Message> NewAlignment() const {
    const Message* prototype = MessageFactory::generated_factory()->GetPrototype(type_);
    EXPECT_NE(prototype, nullptr);
    return std::unique_ptr<Message>(prototype->New());
  }

  // Looks the field up on the outer message only; Segment fields go through segment_type_.
  const FieldDescriptor* Field(const char* name) const {
    const FieldDescriptor* field = type_->FindFieldByName(name);
    EXPECT_NE(field, nullptr) << name;
    return field;
  }

  // Both point into the generated pool, which owns them for the life of the process.
  const Descriptor* type_ = nullptr;
  const Descriptor* segment_type_ = nullptr;
};

TEST_F(AlignmentTest, FoundByNameWithItsFileAndNoPackage) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const FileDescriptor* file = pool->FindFileByName("speech/decoder/common/alignment.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(type_->file(), file);
  EXPECT_EQ(file->package(), "");
  // CODE_SIZE still generates full messages with descriptors and reflection, which a LITE_RUNTIME
  // file would lack.
  EXPECT_EQ(file->options().optimize_for(), google::protobuf::FileOptions::CODE_SIZE);
  EXPECT_EQ(pool->FindMessageTypeByName("AlignmentProto.Segment"), segment_type_);
  const auto* label_type = pool->FindEnumTypeByName("AlignmentProto.LabelAlignType");
  ASSERT_NE(label_type, nullptr);
  EXPECT_EQ(label_type->FindValueByNumber(0)->name(), "UNDEFINED");
  EXPECT_EQ(label_type->FindValueByNumber(1)->name(), "WORD_INITIAL");
  EXPECT_EQ(label_type->FindValueByNumber(2)->name(), "WORD_FINAL");
}

// Renders each field as name=number, with ! for required and * for repeated, so one string
// comparison covers names, numbers, labels and order. field(i) follows the .proto text, not the
// numbers: in Segment, cost=8 comes after lm_cost=10, although on the wire it is written before
// it.
TEST_F(AlignmentTest, FieldsInDeclarationOrder) {
  std::string outer;
  for (int i = 0; i < type_->field_count(); ++i) {
    const FieldDescriptor* f = type_->field(i);
    outer += f->name() + "=" + std::to_string(f->number()) + (f->is_required() ? "!" : "") +
             (f->is_repeated() ? "*" : "") + " ";
  }
  EXPECT_EQ(outer,
            "frame_duration=1! total_cost=2! am_cost=3! lm_cost=4! segment=5* "
            "itable_checksum=17 itable_filename=18 otable_checksum=19 otable_filename=20 "
            "word_label_position=21 ");
  EXPECT_EQ(Field("segment")->type(), FieldDescriptor::TYPE_GROUP);

  std::string inner;
  for (int i = 0; i < segment_type_->field_count(); ++i) {
    const FieldDescriptor* f = segment_type_->field(i);
    inner += f->name() + "=" + std::to_string(f->number()) + (f->is_required() ? "!" : "") +
             (f->is_repeated() ? "*" : "") + " ";
  }
  EXPECT_EQ(inner,
            "start=6! end=7! am_cost=9! lm_cost=10! cost=8! ilabel=11! olabel=12! "
            "ilabel_str=13! olabel_str=14! states=15* confidence=16! ");
  // Unpacked, each state carries its own tag: 78 01 78 02 in kSegmentFields.
  EXPECT_FALSE(segment_type_->FindFieldByName("states")->is_packed());

  ASSERT_EQ(type_->extension_range_count(), 1);
  EXPECT_EQ(type_->extension_range(0)->start, 1000);
  // The range's end is exclusive, so end - 1 is the last usable number, 536870911.
  EXPECT_EQ(type_->extension_range(0)->end - 1, FieldDescriptor::kMaxNumber);
}

// The segment is framed by tag 2b (5 * 8 + 3, start group) and 2c (5 * 8 + 4, end group) instead
// of a length. After it come field 18 as 92 01 (146 = 18 * 8 + 2) with the string "x", and field
// 21 as a8 01 (168 = 21 * 8) with value 2.
TEST_F(AlignmentTest, SegmentsAreGroupsOnTheWire) {
  const std::string bytes =
      Bytes(std::string(kCosts) + " 2b " + kSegmentFields + " 2c 92 01 01 78 a8 01 02");
  std::unique_ptr<Message> alignment = NewAlignment();
  ASSERT_TRUE(alignment->ParseFromString(bytes));
  EXPECT_TRUE(alignment->IsInitialized());
  const Reflection* reflection = alignment->GetReflection();
  EXPECT_FLOAT_EQ(reflection->GetFloat(*alignment, Field("lm_cost")), 1.5f);
  ASSERT_EQ(reflection->FieldSize(*alignment, Field("segment")), 1);
  const Message& segment = reflection->GetRepeatedMessage(*alignment, Field("segment"), 0);
  const Reflection* inner = segment.GetReflection();
  EXPECT_EQ(inner->GetInt64(segment, segment_type_->FindFieldByName("end")), 3);
  EXPECT_FLOAT_EQ(inner->GetFloat(segment, segment_type_->FindFieldByName("cost")), 2.0f);
  EXPECT_EQ(inner->GetString(segment, segment_type_->FindFieldByName("olabel_str")), "b");
  EXPECT_EQ(inner->FieldSize(segment, segment_type_->FindFieldByName("states")), 2);
  EXPECT_EQ(reflection->GetString(*alignment, Field("itable_filename")), "x");
  EXPECT_EQ(reflection->GetEnum(*alignment, Field("word_label_position"))->name(),
            "WORD_FINAL");
  EXPECT_TRUE(reflection->GetUnknownFields(*alignment).empty());
  // Holds because the input already lists its fields in number order, the order the serializer
  // uses.
  EXPECT_EQ(Hex(alignment->SerializeAsString()), Hex(bytes));
}

// The same 39 (0x27) bytes of fields, but behind tag 2a, field 5 with wire type 2. The declared
// type is a group, so the wire types do not match and the whole field is kept as unknown. Parsing
// still succeeds because the four required costs are there and no segment exists whose required
// fields could be missing.
TEST_F(AlignmentTest, LengthDelimitedSegmentIsNotASegment) {
  const std::string bytes =
      Bytes(std::string(kCosts) + " 2a 27 " + kSegmentFields);
  std::unique_ptr<Message> alignment = NewAlignment();
  ASSERT_TRUE(alignment->ParseFromString(bytes));
  const Reflection* reflection = alignment->GetReflection();
  EXPECT_EQ(reflection->FieldSize(*alignment, Field("segment")), 0);
  const auto& unknown = reflection->GetUnknownFields(*alignment);
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), 5);
  EXPECT_EQ(unknown.field(0).type(), UnknownField::TYPE_LENGTH_DELIMITED);
  EXPECT_EQ(Hex(alignment->SerializeAsString()), Hex(bytes));
}

// Required fields are checked inside nested groups too. Every input here is well formed, so
// ParseFromString fails only for a missing required field, while ParsePartialFromString accepts it
// and leaves the verdict to IsInitialized.
TEST_F(AlignmentTest, InitializedOnlyWithEveryRequiredField) {
  struct Case {
    const char* name;
    std::string hex;
    bool initialized;
  };
  const Case cases[] = {
      {"CostsOnly", kCosts, true},
      {"NoLmCost", "0d 00 00 80 3f 15 00 00 00 40 1d 00 00 00 3f", false},
      {"CompleteSegment", std::string(kCosts) + " 2b " + kSegmentFields + " 2c", true},
      // Without states: they are not required.
      {"SegmentWithoutStates",
       std::string(kCosts) +
           " 2b 30 00 38 03 45 00 00 00 40 4d 00 00 00 3f 55 00 00 c0 3f 58 04 60 05"
           " 6a 01 61 72 01 62 85 01 00 00 80 3f 2c",
       true},
      // Without confidence.
      {"SegmentWithoutConfidence",
       std::string(kCosts) +
           " 2b 30 00 38 03 45 00 00 00 40 4d 00 00 00 3f 55 00 00 c0 3f 58 04 60 05"
           " 6a 01 61 72 01 62 78 01 2c",
       false},
      // Without ilabel_str; the empty olabel_str counts as present.
      {"SegmentWithoutIlabelStr",
       std::string(kCosts) +
           " 2b 30 00 38 03 45 00 00 00 40 4d 00 00 00 3f 55 00 00 c0 3f 58 04 60 05"
           " 72 00 85 01 00 00 80 3f 2c",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.hex);
    std::unique_ptr<Message> checked = NewAlignment();
    EXPECT_EQ(checked->ParseFromString(bytes), c.initialized);

    std::unique_ptr<Message> partial = NewAlignment();
    ASSERT_TRUE(partial->ParsePartialFromString(bytes));
    EXPECT_EQ(partial->IsInitialized(), c.initialized);
    // SerializeAsString expects an initialized message; the partial form writes whichever fields
    // are present.
    EXPECT_EQ(Hex(partial->SerializePartialAsString()), Hex(bytes));
  }
}

// The default is the value numbered 1, not 0, so an absent field and a stored zero read
// differently.
TEST_F(AlignmentTest, WordLabelPositionDefaultsToWordInitial) {
  std::unique_ptr<Message> alignment = NewAlignment();
  const Reflection* reflection = alignment->GetReflection();
  EXPECT_FALSE(reflection->HasField(*alignment, Field("word_label_position")));
  EXPECT_EQ(reflection->GetEnum(*alignment, Field("word_label_position"))->name(),
            "WORD_INITIAL");
  // Present with value 0 is not the default.
  ASSERT_TRUE(alignment->ParsePartialFromString(Bytes("a8 01 00")));
  EXPECT_TRUE(reflection->HasField(*alignment, Field("word_label_position")));
  EXPECT_EQ(reflection->GetEnum(*alignment, Field("word_label_position"))->name(),
            "UNDEFINED");
}

// The tag c0 3e decodes to 64 + 62 * 128 = 8000 = 1000 * 8, and fd ff ff ff 0f to 4294967293 =
// 536870911 * 8 + 5, which uses the largest field number there is.
TEST_F(AlignmentTest, ExtensionNumbersAreKept) {
  // Field 1000 (varint 7) and field 536870911 (fixed32): in the extension
  // range but unregistered, so kept as unknown and written back.
  const std::string bytes = Bytes(std::string(kCosts) + " c0 3e 07 fd ff ff ff 0f 01 02 03 04");
  std::unique_ptr<Message> alignment = NewAlignment();
  ASSERT_TRUE(alignment->ParseFromString(bytes));
  EXPECT_EQ(alignment->GetReflection()->GetUnknownFields(*alignment).field_count(), 2);
  EXPECT_EQ(Hex(alignment->SerializeAsString()), Hex(bytes));
}

// The tails are a group cut off before its end tag, a group for field 5 closed by the end tag of
// field 6 (34), and an end tag with no group open. The partial parse is used so that missing
// required fields cannot be the cause of the failure.
TEST_F(AlignmentTest, BrokenGroupsFailToParse) {
  for (const char* tail : {" 2b 30 00", " 2b 30 00 34", " 2c"}) {
    std::unique_ptr<Message> alignment = NewAlignment();
    EXPECT_FALSE(alignment->ParsePartialFromString(Bytes(std::string(kCosts) + tail))) << tail;
  }
}

}  // namespace
