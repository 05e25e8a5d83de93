// Wire behaviour of the speech alternates and the streaming transcription:
// required fields (initialization against partial parsing) and groups.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/speech-alternates.pb.h"
#include "proto/transcription.pb.h"
#include "proto/wire_testing.h"

namespace corvalink {
namespace transcription {
namespace {

using ::speech::common::Alternate;
using ::speech::common::AlternateSpan;
using ::speech::common::RecognitionAlternates;
using ::speech::common::RecognitionClientAlternates;
using ::testing::ElementsAre;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;

// One span "hi" with the alternate "ho" (score 0.5) over bytes 0-2, final,
// with string_4 "v".
constexpr char kFullContext[] =
    "0a 25"                                      // span
    " 0a 02 68 69"                               //   text "hi"
    " 12 1a"                                     //   alternates
    "  0a 14"                                    //     span
    "   08 00 10 02"                             //       start 0, length 2
    "   1a 09 0a 02 68 6f 15 00 00 00 3f"        //       alternate "ho" 0.5
    "   25 00 00 80 3f"                          //       float_param_4 1.0
    "  10 01 18 02"                              //     int_param_2 1, int_param_3 2
    " 18 01"                                     //   final
    " 22 01 76";                                 //   string_4 "v"

// The nested lengths have to add up: the innermost span is 4 + 11 + 5 = 20 (14), the alternates
// are 22 + 4 = 26 (1a), and the outer span is 4 + 28 + 2 + 3 = 37 (25). Adding a byte anywhere
// means raising the length of every message around it.
TEST(TranscriptionWireTest, FullContextReadsAndWritesBack) {
  StreamingInputContext context;
  ASSERT_TRUE(context.ParseFromString(Bytes(kFullContext)));
  EXPECT_TRUE(context.IsInitialized());
  // The size checks are assertions that stop the test, because span(0) on an empty list would be
  // an invalid access.
  ASSERT_EQ(context.span_size(), 1);
  const StreamingTextSpan& span = context.span(0);
  EXPECT_EQ(span.text(), "hi");
  EXPECT_TRUE(span.final());
  EXPECT_EQ(span.string_4(), "v");
  EXPECT_EQ(span.alternates().int_param_2(), 1);
  EXPECT_EQ(span.alternates().int_param_3(), 2);
  ASSERT_EQ(span.alternates().span_size(), 1);
  const AlternateSpan& alternates = span.alternates().span(0);
  EXPECT_EQ(alternates.start(), 0);
  EXPECT_EQ(alternates.length(), 2);
  EXPECT_FLOAT_EQ(alternates.float_param_4(), 1.0f);
  ASSERT_EQ(alternates.alternate_size(), 1);
  EXPECT_EQ(alternates.alternate(0).text(), "ho");
  EXPECT_FLOAT_EQ(alternates.alternate(0).score(), 0.5f);
  // The literal is spaced for reading, so it goes through Bytes and Hex to give both sides the
  // same spacing.
  EXPECT_EQ(Hex(context.SerializeAsString()), Hex(Bytes(kFullContext)));
}

// The default instance returned by alternates() lacks its own required int_param_2, yet the span
// counts as initialized, because the check does not descend into submessages that are absent.
TEST(TranscriptionWireTest, SpanWithoutAlternatesReadsTheEmptyDefault) {
  StreamingTextSpan span;
  ASSERT_TRUE(span.ParseFromString(Bytes("0a 02 68 69")));
  EXPECT_TRUE(span.IsInitialized());
  EXPECT_FALSE(span.has_alternates());
  EXPECT_EQ(span.alternates().span_size(), 0);
  EXPECT_FALSE(span.has_final());
  EXPECT_EQ(Hex(span.SerializeAsString()), "0a 02 68 69");
}

// Contexts with one required field missing somewhere inside. A checked
// parse fails after filling in everything present; a partial parse keeps
// it all and writes it back unchanged.
TEST(TranscriptionWireTest, MissingRequiredFieldLeavesEverythingButInitialization) {
  struct Case {
    const char* name;
    const char* hex;
  };
  // The enclosing lengths are adjusted to each omission, so these inputs are well formed and fail
  // for the missing field alone. The first has no 08 (start), the second no 10 (length), the third
  // an alternate holding just a score, and the fourth no trailing 10 01. The fourth's text is 0a
  // 00, empty but present, which satisfies the requirement.
  const Case cases[] = {
      {"AlternateSpanWithoutStart",
       "0a 12 0a 02 68 69 12 0c 0a 08 10 02 1a 04 0a 02 68 6f 10 01"},
      {"AlternateSpanWithoutLength",
       "0a 12 0a 02 68 69 12 0c 0a 08 08 00 1a 04 0a 02 68 6f 10 01"},
      {"AlternateWithoutText",
       "0a 15 0a 02 68 69 12 0f 0a 0b 08 00 10 02 1a 05 15 00 00 00 3f 10 01"},
      {"AlternatesWithoutIntParam2", "0a 10 0a 02 68 69 12 0a 0a 08 08 00 10 02 1a 02 0a 00"},
  };
  for (const Case& c : cases) {
    // Adds the case name to failure messages, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    const std::string bytes = Bytes(c.hex);

    StreamingInputContext checked;
    EXPECT_FALSE(checked.ParseFromString(bytes));
    // A false result does not mean an empty message: the decoded content stays, so a caller that
    // ignores the result would go on with an incomplete one.
    ASSERT_EQ(checked.span_size(), 1);
    EXPECT_EQ(checked.span(0).text(), "hi");

    StreamingInputContext partial;
    ASSERT_TRUE(partial.ParsePartialFromString(bytes));
    // The check is recursive, so a gap in the innermost message makes each message that encloses
    // it uninitialized too.
    EXPECT_FALSE(partial.IsInitialized());
    EXPECT_FALSE(partial.span(0).IsInitialized());
    EXPECT_FALSE(partial.span(0).alternates().IsInitialized());
    EXPECT_EQ(partial.span(0).text(), "hi");
    ASSERT_EQ(partial.span(0).alternates().span_size(), 1);
    // The partial variant is needed because SerializeAsString expects an initialized message and
    // checks for that in debug builds.
    EXPECT_EQ(Hex(partial.SerializePartialAsString()), Hex(bytes));
  }
}

TEST(TranscriptionWireTest, PartialParseKeepsTheSpanThatLacksStart) {
  StreamingInputContext context;
  ASSERT_TRUE(context.ParsePartialFromString(
      Bytes("0a 12 0a 02 68 69 12 0c 0a 08 10 02 1a 04 0a 02 68 6f 10 01")));
  const AlternateSpan& span = context.span(0).alternates().span(0);
  EXPECT_FALSE(span.IsInitialized());
  EXPECT_FALSE(span.has_start());
  EXPECT_EQ(span.length(), 2);
  ASSERT_EQ(span.alternate_size(), 1);
  EXPECT_EQ(span.alternate(0).text(), "ho");
  // Incompleteness spreads outwards but not inwards: the alternate has its text and is complete,
  // although the span around it is not.
  EXPECT_TRUE(span.alternate(0).IsInitialized());
}

TEST(TranscriptionWireTest, RequiredFieldsOfEachMessage) {
  Alternate alternate;
  EXPECT_FALSE(alternate.IsInitialized());
  alternate.set_score(1.0f);
  EXPECT_FALSE(alternate.IsInitialized());
  // An empty string satisfies the requirement, because setting a field marks it present whatever
  // its value. The zeros for start, length and int_param_2 below work the same way.
  alternate.set_text("");
  EXPECT_TRUE(alternate.IsInitialized());

  AlternateSpan span;
  span.set_start(0);
  EXPECT_FALSE(span.IsInitialized());
  span.set_length(0);
  EXPECT_TRUE(span.IsInitialized());
  // Adding an empty element makes a complete span incomplete again, since the new alternate has no
  // text yet.
  span.add_alternate();
  EXPECT_FALSE(span.IsInitialized());
  span.mutable_alternate(0)->set_text("a");
  EXPECT_TRUE(span.IsInitialized());

  RecognitionClientAlternates alternates;
  EXPECT_FALSE(alternates.IsInitialized());
  alternates.set_int_param_2(0);
  EXPECT_TRUE(alternates.IsInitialized());
  *alternates.add_span() = span;
  EXPECT_TRUE(alternates.IsInitialized());
  // Fields are written by number, not in the order they were set: span is field 1 and comes before
  // int_param_2, which was assigned first. The span's length of 9 is 2 + 2 + 5 for start, length
  // and the alternate.
  EXPECT_EQ(Hex(alternates.SerializeAsString()), "0a 09 08 00 10 00 1a 03 0a 01 61 10 00");
}

// One slot {int_param_2 1, int_param_3 2, alternate {"a", 1.0}, 2.0}.
constexpr char kSlotAsGroup[] =
    "0b 10 01 18 02 23 2a 01 61 35 00 00 80 3f 24 3d 00 00 00 40 0c";

// A group has no length and is delimited by a pair of tags instead. Field 1 opens with 0b (1 * 8 +
// 3) and closes with 0c (1 * 8 + 4); the alternate inside is itself a group, field 4, between 23
// and 24.
TEST(TranscriptionWireTest, SlotsAreGroups) {
  RecognitionAlternates alternates;
  ASSERT_TRUE(alternates.ParseFromString(Bytes(kSlotAsGroup)));
  ASSERT_EQ(alternates.slot_size(), 1);
  const RecognitionAlternates::Slot& slot = alternates.slot(0);
  EXPECT_EQ(slot.int_param_2(), 1);
  EXPECT_EQ(slot.int_param_3(), 2);
  ASSERT_EQ(slot.alternate_size(), 1);
  EXPECT_EQ(slot.alternate(0).text(), "a");
  EXPECT_FLOAT_EQ(slot.alternate(0).score(), 1.0f);
  EXPECT_FLOAT_EQ(slot.float_param_7(), 2.0f);
  EXPECT_EQ(Hex(alternates.SerializeAsString()), Hex(Bytes(kSlotAsGroup)));
}

// The payload is the 19 bytes (13 hex) of the slot above, but tag 0a announces wire type 2 where
// the schema expects a group. The mismatch is not an error, and as no slot is created, no required
// field is checked either.
TEST(TranscriptionWireTest, LengthDelimitedSlotIsNotASlot) {
  const std::string bytes =
      Bytes("0a 13 10 01 18 02 23 2a 01 61 35 00 00 80 3f 24 3d 00 00 00 40");
  RecognitionAlternates alternates;
  ASSERT_TRUE(alternates.ParseFromString(bytes));
  EXPECT_EQ(alternates.slot_size(), 0);
  // Kept as an unknown field and written back as it came.
  EXPECT_EQ(Hex(alternates.SerializeAsString()), Hex(bytes));
}

TEST(TranscriptionWireTest, SlotRequiresItsFields) {
  // Without float_param_7.
  RecognitionAlternates alternates;
  EXPECT_FALSE(alternates.ParseFromString(Bytes("0b 10 01 18 02 0c")));
  // A parse clears the message first, so nothing from the failed attempt above is carried into
  // this one.
  ASSERT_TRUE(alternates.ParsePartialFromString(Bytes("0b 10 01 18 02 0c")));
  EXPECT_FALSE(alternates.IsInitialized());
  EXPECT_EQ(alternates.slot(0).int_param_3(), 2);
  // Inner alternate without score.
  EXPECT_FALSE(alternates.ParseFromString(
      Bytes("0b 10 01 18 02 23 2a 01 61 24 3d 00 00 00 40 0c")));
}

// Partial parsing rules out missing required fields as the cause, leaving the group structure as
// the reason for failure. An end tag must match the innermost open group: 14 closes field 2 while
// field 1 is open, and in the last input 0c arrives while field 4 is still open.
TEST(TranscriptionWireTest, BrokenGroupsFailToParse) {
  RecognitionAlternates alternates;
  EXPECT_FALSE(alternates.ParsePartialFromString(Bytes("0b 10 01")));        // no end
  EXPECT_FALSE(alternates.ParsePartialFromString(Bytes("0b 10 01 14")));     // wrong end
  EXPECT_FALSE(alternates.ParsePartialFromString(Bytes("0c")));              // end alone
  EXPECT_FALSE(alternates.ParsePartialFromString(Bytes("0b 23 2a 01 61 0c")));  // inner open
}

TEST(TranscriptionWireTest, ServiceInputContextReadsAndWritesBack) {
  const char* hex = "0a 01 61 12 01 62 12 01 63 18 01 22 01 64";
  ServiceInputContext context;
  ASSERT_TRUE(context.ParseFromString(Bytes(hex)));
  EXPECT_EQ(context.string_1(), "a");
  // Strings cannot be packed, so each element has its own tag 12, and the order of the elements is
  // kept.
  EXPECT_THAT(context.string_list_2(), ElementsAre("b", "c"));
  EXPECT_TRUE(context.bool_param_3());
  EXPECT_EQ(context.string_4(), "d");
  EXPECT_EQ(Hex(context.SerializeAsString()), Hex(Bytes(hex)));
}

TEST(TranscriptionWireTest, UnknownFieldsInsideRequiredMessagesAreKept) {
  // An alternate with an extra field 9: kept, and written after the known
  // fields.
  AlternateSpan span;
  // The alternate's length stays 0a after rewriting, because field 9 (48 07) merely moves behind
  // the score: 3 + 2 + 5 bytes become 3 + 5 + 2.
  ASSERT_TRUE(span.ParseFromString(Bytes("08 00 10 01 1a 0a 0a 01 61 48 07 15 00 00 80 3f")));
  ASSERT_EQ(span.alternate_size(), 1);
  EXPECT_EQ(Hex(span.SerializeAsString()), "08 00 10 01 1a 0a 0a 01 61 15 00 00 80 3f 48 07");
}

}  // namespace
}  // namespace transcription
}  // namespace corvalink
