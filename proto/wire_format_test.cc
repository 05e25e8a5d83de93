// Wire behaviour of the keyboard decoder's JNI messages, checked against
// hand-written bytes: non-zero defaults, presence, unknown fields and
// out-of-range enumeration values, packed input of repeated scalars, and
// malformed input.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/decoder-adaptation.pb.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard-language-params.pb.h"
#include "proto/touch-points.pb.h"
#include "proto/wire_testing.h"

namespace keyboard {
namespace decoder {
namespace {

using ::google::protobuf::MessageLite;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::IsEmpty;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;
using ::wire_testing::Row;
using ::wire_testing::WireCase;

// Each row gives a name, the input bytes, the bytes expected when writing back, and a check on the
// parsed message. Input and output differ where parsing normalizes something, such as packed lists
// or undeclared enumeration values. The name becomes part of the test name, so it must be unique
// and limited to letters, digits and underscores.
std::vector<WireCase> Cases() {
  return {
      // Defaults that are not zero, and are not written back when absent.
      Row<TouchPoint>("TouchPointNoKeyCode", "", "",
                      [](const TouchPoint& m) {
                        EXPECT_FALSE(m.has_key_code());
                        // An absent key code reads as -1, which keeps it apart from a real 0; the
                        // row TouchPointKeyCodeZero covers that other side.
                        EXPECT_EQ(m.key_code(), -1);
                      }),
      Row<BatchDeleteRequest>("BatchDeleteDefault", "", "",
                              [](const BatchDeleteRequest& m) {
                                EXPECT_FALSE(m.has_num_codepoints_to_delete());
                                EXPECT_EQ(m.num_codepoints_to_delete(), 1);
                              }),
      Row<BatchDeleteRequest>("BatchDeleteThree", "18 03", "18 03",
                              [](const BatchDeleteRequest& m) {
                                EXPECT_EQ(m.num_codepoints_to_delete(), 3);
                              }),
      Row<VoiceTranscriptionData>("VoiceEventDefault", "", "",
                                  [](const VoiceTranscriptionData& m) {
                                    EXPECT_FALSE(m.has_event());
                                    // The default is not the enumeration's zero value. Zero is
                                    // SELECT_WORD_AT_CURSOR, as the next row shows, so a sender
                                    // who means that value has to write it explicitly.
                                    EXPECT_EQ(m.event(),
                                              VoiceTranscriptionData::APPLY_TRANSCRIPTION);
                                  }),
      Row<VoiceTranscriptionData>("VoiceEventZeroPresent", "08 00", "08 00",
                                  [](const VoiceTranscriptionData& m) {
                                    EXPECT_TRUE(m.has_event());
                                    EXPECT_EQ(m.event(),
                                              VoiceTranscriptionData::SELECT_WORD_AT_CURSOR);
                                  }),
      Row<LanguageModelDescriptor>("DescriptorDefaults", "", "",
                                   [](const LanguageModelDescriptor& m) {
                                     EXPECT_FALSE(m.has_value_3());
                                     EXPECT_EQ(m.value_3(), 1);
                                     EXPECT_FALSE(m.has_file_format_version());
                                     // The default is a large constant rather than a small
                                     // ordinal; DescriptorFormatSeven shows it to be
                                     // DYNAMIC_LM_FORMAT_1. A descriptor without this field
                                     // therefore claims that format.
                                     EXPECT_EQ(m.file_format_version(), 0x052FAD3D);
                                   }),
      Row<LanguageModelDescriptor>("DescriptorFormatTwo", "58 d2 94 ef 4b", "58 d2 94 ef 4b",
                                   [](const LanguageModelDescriptor& m) {
                                     EXPECT_EQ(m.file_format_version(), DYNAMIC_LM_FORMAT_2);
                                     // The varint stores seven bits per byte, lowest first: 0x52 +
                                     // (0x14 << 7) + (0x6f << 14) + (0x4b << 21) = 0x097BCA52.
                                     EXPECT_EQ(m.file_format_version(), 0x097BCA52);
                                   }),
      Row<CrashInfo>("CrashInfoDefaults", "", "",
                     [](const CrashInfo& m) {
                       EXPECT_FALSE(m.has_kind());
                       EXPECT_EQ(m.kind(), CrashInfo::OTHER_SIGNAL);
                       EXPECT_THAT(m.operations(), IsEmpty());
                     }),
      Row<CrashInfo>("CrashInfoAbortDuringTwoOperations",
                     "08 03 10 06 18 01 18 0b", "08 03 10 06 18 01 18 0b",
                     [](const CrashInfo& m) {
                       EXPECT_EQ(m.kind(), CrashInfo::ABORT);
                       EXPECT_EQ(m.signal(), 6);
                       // The list is field 3 written unpacked, with one 18 tag per element: 1 is
                       // CREATE_OR_RESET_DECODER and 0b is DECODE.
                       EXPECT_THAT(m.operations(),
                                   ElementsAre(CREATE_OR_RESET_DECODER, DECODE));
                     }),
      Row<AutocorrectionAdaptationSettings>(
          "AutocorrectionSettingsDefaults", "", "",
          [](const AutocorrectionAdaptationSettings& m) {
            // Adaptation is off by default although its step sizes are not zero, so switching it
            // on without further settings uses steps of 0.1 and an upper penalty of 20.
            EXPECT_FALSE(m.enabled());
            EXPECT_FLOAT_EQ(m.autocorrection_step(), 0.1f);
            EXPECT_FLOAT_EQ(m.min_penalty(), 0.0f);
            EXPECT_FLOAT_EQ(m.max_penalty(), 20.0f);
            EXPECT_FLOAT_EQ(m.max_score_difference(), 0.0f);
            EXPECT_FLOAT_EQ(m.bad_autocorrection_step(), 0.1f);
            EXPECT_FLOAT_EQ(m.missed_autocorrection_step(), 0.1f);
          }),

      // Presence, not value, decides what is written.
      Row<TouchPoint>("TouchPointKeyCodeZero", "30 00", "30 00",
                      [](const TouchPoint& m) {
                        EXPECT_TRUE(m.has_key_code());
                        EXPECT_EQ(m.key_code(), 0);
                      }),
      Row<KeyboardDiff>("KeyboardDiffShiftReleased", "08 00", "08 00",
                        [](const KeyboardDiff& m) {
                          // UNSHIFTED has the value 0, so without the presence bit a released
                          // shift would look the same as a diff that says nothing about shift.
                          EXPECT_TRUE(m.has_shift_state());
                          EXPECT_EQ(m.shift_state(), UNSHIFTED);
                        }),
      Row<TouchData>("EmptyGesture", "10 01", "10 01",
                     [](const TouchData& m) {
                       EXPECT_TRUE(m.is_gesture());
                       // The flag and the points are independent fields, so a gesture can arrive
                       // with no points; code that reads the first point has to check the size.
                       EXPECT_EQ(m.touch_points_size(), 0);
                     }),

      // Negative int32 is a sign-extended ten-byte varint; int64 compares
      // signed.
      Row<TouchPoint>("SpecialKeyCode", "30 d5 b1 ff ff ff ff ff ff ff 01",
                      "30 d5 b1 ff ff ff ff ff ff ff 01",
                      [](const TouchPoint& m) { EXPECT_EQ(m.key_code(), -10027); }),
      Row<DecoderRequestMetadata>("NegativeRequestOrder",
                                  "18 ff ff ff ff ff ff ff ff ff 01",
                                  "18 ff ff ff ff ff ff ff ff ff 01",
                                  [](const DecoderRequestMetadata& m) {
                                    // Nine bytes of ff supply 63 set bits and the final 01
                                    // supplies the last, giving 64 ones, which is -1 in two's
                                    // complement.
                                    EXPECT_EQ(m.request_order(), -1);
                                  }),

      // An int32 keeps any value; an enumeration keeps only its own values
      // and stores the rest with the unknown fields, after the known ones.
      Row<KeyboardDecoderResponse>("InputContextErrorTwenty", "20 14", "20 14",
                                   [](const KeyboardDecoderResponse& m) {
                                     // The field is a plain int32, so 20 is stored without any
                                     // check against known codes, and range checks are left to the
                                     // reader.
                                     EXPECT_EQ(m.input_context_error(), 20);
                                   }),
      Row<TextSpan>("SpanTypeSixteen", "08 10 12 01 61", "12 01 61 08 10",
                    [](const TextSpan& m) {
                      // Type 16 (10 hex) is not declared, so it joins the unknown fields. Those
                      // are written last, which is why the output starts with the text.
                      EXPECT_FALSE(m.has_type());
                      EXPECT_EQ(m.type(), SPAN_TYPE_UNSPECIFIED);
                      EXPECT_EQ(m.text(), "a");
                    }),
      Row<TouchPoint>("TouchActionSeven", "08 07 10 02", "10 02 08 07",
                      [](const TouchPoint& m) {
                        EXPECT_FALSE(m.has_action());
                        // The fallback is DOWN, so an unrecognized action looks like a touch going
                        // down unless has_action() is consulted first.
                        EXPECT_EQ(m.action(), DOWN);
                        EXPECT_EQ(m.pointer_id(), 2);
                      }),
      Row<TouchPoint>("TouchActionThreeIsAValue", "08 03", "08 03",
                      [](const TouchPoint& m) {
                        EXPECT_TRUE(m.has_action());
                        EXPECT_EQ(m.action(), TOUCH_ACTION_3);
                      }),
      Row<CrashInfo>("CrashKindZero", "08 00", "08 00",
                     [](const CrashInfo& m) {
                       // This enumeration has no value 0, so even a zero on the wire counts as
                       // undeclared and leaves the field absent.
                       EXPECT_FALSE(m.has_kind());
                       EXPECT_EQ(m.kind(), CrashInfo::OTHER_SIGNAL);
                     }),
      Row<CrashInfo>("PackedOperationsWithOutOfRange", "1a 03 0b 2b 01",
                     "18 0b 18 01 18 2b",
                     [](const CrashInfo& m) {
                       // The packed bytes hold 11, 43 and 1. The undeclared 43 (2b) is taken out
                       // of the middle and written after the others as a single field of its own,
                       // so its position in the list is lost.
                       EXPECT_THAT(m.operations(), ElementsAre(DECODE, CREATE_OR_RESET_DECODER));
                     }),
      Row<LanguageModelDescriptor>("DescriptorFormatSeven", "58 07", "58 07",
                                   [](const LanguageModelDescriptor& m) {
                                     EXPECT_FALSE(m.has_file_format_version());
                                     // An unrecognized format reads as the first format, so a
                                     // caller that needs to tell the two apart must look at
                                     // presence.
                                     EXPECT_EQ(m.file_format_version(), DYNAMIC_LM_FORMAT_1);
                                   }),
      Row<SuggestionPressRequest>("SuggestionActionThree", "08 03", "08 03",
                                  [](const SuggestionPressRequest& m) {
                                    EXPECT_FALSE(m.has_action());
                                    EXPECT_EQ(m.action(), SuggestionPressRequest::UNKNOWN);
                                  }),
      Row<AdaptationStatsCounter>("StatTypeTwenty", "08 14 10 02", "10 02 08 14",
                                  [](const AdaptationStatsCounter& m) {
                                    EXPECT_FALSE(m.has_type());
                                    // Losing the type does not affect its neighbours: the count is
                                    // kept, even though what it counts is no longer readable
                                    // through the accessor.
                                    EXPECT_EQ(m.count(), 2);
                                  }),
      Row<KeyboardRuntimeParams>("RuntimeParamsUnusedField21", "08 01 a8 01 01",
                                 "08 01 a8 01 01",
                                 [](const KeyboardRuntimeParams& m) {
                                   // The tag a8 01 decodes to 168, which is 21 * 8, so field 21
                                   // with a varint. It has no field in the schema and goes back
                                   // out as an unknown one.
                                   EXPECT_TRUE(m.enable_autocorrection());
                                 }),

      // Repeated scalars are read packed and written unpacked.
      Row<TextSpan>("PackedDeletedIndices", "ca 01 03 01 02 03",
                    "c8 01 01 c8 01 02 c8 01 03",
                    [](const TextSpan& m) {
                      // Field numbers from 16 upwards need a two-byte tag. Here ca 01 is 202 = 25
                      // * 8 + 2 (packed) and c8 01 is 200 = 25 * 8 (single varint), so the
                      // unpacked output repeats two tag bytes per element.
                      EXPECT_THAT(m.deleted_touch_point_indices(), ElementsAre(1, 2, 3));
                    }),
      Row<PerLmAdaptationInfo>("PackedAppliedChanges", "12 08 00 00 80 3e 00 00 c0 bf",
                               "15 00 00 80 3e 15 00 00 c0 bf",
                               [](const PerLmAdaptationInfo& m) {
                                 // Packed floats have no separators: the length of 8 divided by 4
                                 // bytes gives two elements. Unpacked, each takes tag 15, field 2
                                 // with wire type 5.
                                 EXPECT_THAT(m.applied_changes(),
                                             ElementsAre(FloatEq(0.25f), FloatEq(-1.5f)));
                               }),
      Row<ShortcutMap>("PackedFlags", "1a 02 01 00", "18 01 18 00",
                       [](const ShortcutMap& m) {
                         EXPECT_THAT(m.flags(), ElementsAre(true, false));
                       }),

      // A span nested through original_span and history keeps unknown
      // fields at every level.
      Row<TextSpan>("NestedSpanWithUnknownFields",
                    "08 01 12 01 61 22 10 12 01 62 6a 06 12 01 63 98 06 01 "
                    "a2 06 02 78 79 95 03 ef be ad de",
                    "08 01 12 01 61 22 10 12 01 62 6a 06 12 01 63 98 06 01 "
                    "a2 06 02 78 79 95 03 ef be ad de",
                    [](const TextSpan& m) {
                      EXPECT_EQ(m.type(), TYPED_WORD);
                      EXPECT_EQ(m.original_span().text(), "b");
                      // The three levels carry unknown fields of different wire types: field 99 as
                      // a varint in history, field 100 as a string in original_span, and field 50
                      // as a fixed32 at the top. Each already follows the known fields of its own
                      // level, so the output equals the input.
                      EXPECT_EQ(m.original_span().history().text(), "c");
                    }),
  };
}

// The parameterized tests are registered under Messages/WireFormatTest. The plain TEST cases below
// reuse the name without that prefix and form a separate suite that does not use this fixture.
class WireFormatTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireFormatTest, ParsesReadsAndWritesBack) {
  const WireCase& c = GetParam();
  std::unique_ptr<MessageLite> message = c.make();
  // A failed parse ends the test here, so the row's check does not run on a half-filled message.
  ASSERT_TRUE(message->ParseFromString(Bytes(c.input)));
  c.check(*message);
  // The expected bytes also pass through Bytes and Hex, so the spacing used in a row has no
  // effect.
  EXPECT_EQ(Hex(message->SerializeAsString()), Hex(Bytes(c.output)));
}

// Cases() supplies the parameter values, and the lambda replaces the default numeric suffix with
// the row's name, so a failure points directly to its row.
INSTANTIATE_TEST_SUITE_P(Messages, WireFormatTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(WireFormatTest, BuiltMessagesWriteOnlyWhatIsSet) {
  TouchData gesture;
  gesture.set_is_gesture(true);
  EXPECT_EQ(Hex(gesture.SerializeAsString()), "10 01");

  KeyboardDiff diff;
  diff.set_shift_state(UNSHIFTED);
  // UNSHIFTED is both zero and explicitly set, so it costs two bytes; leaving out the setter would
  // give an empty string.
  EXPECT_EQ(Hex(diff.SerializeAsString()), "08 00");

  CrashInfo crash;
  crash.set_kind(CrashInfo::SEGMENTATION_FAULT);
  crash.set_signal(11);
  EXPECT_EQ(Hex(crash.SerializeAsString()), "08 02 10 0b");
  crash.add_operations(DECODE);
  // Serializing does not alter the message, so it can be extended and written again. The operation
  // is field 3 and is appended after the signal.
  EXPECT_EQ(Hex(crash.SerializeAsString()), "08 02 10 0b 18 0b");
}

TEST(WireFormatTest, ClearRestoresNonZeroDefaults) {
  AutocorrectionAdaptationSettings settings;
  settings.set_max_penalty(3);
  settings.set_autocorrection_step(1);
  settings.Clear();
  EXPECT_FLOAT_EQ(settings.max_penalty(), 20.0f);
  EXPECT_FLOAT_EQ(settings.autocorrection_step(), 0.1f);
  // Clear removes presence as well as values; had it stored the defaults as set values, they would
  // be written and the size would not be zero.
  EXPECT_EQ(settings.ByteSizeLong(), 0u);

  TouchPoint point;
  point.set_key_code(97);
  point.Clear();
  EXPECT_EQ(point.key_code(), -1);

  CrashInfo crash;
  crash.set_kind(CrashInfo::ABORT);
  crash.Clear();
  EXPECT_EQ(crash.kind(), CrashInfo::OTHER_SIGNAL);
}

// Merging treats fields by kind: repeated ones are concatenated, scalars present in the source
// replace the target's, and unknown ones are carried over.
TEST(WireFormatTest, MergeFollowsTheMessageRules) {
  InputContext into;
  ASSERT_TRUE(into.ParseFromString(Bytes("12 03 12 01 61 58 05")));  // span "a"
  InputContext from;
  // Tag 58 is field 11, last_commit_id, here present with the value 0. Tag e0 07 is 96 + 7 * 128 =
  // 992 = 124 * 8, an undeclared field 124.
  ASSERT_TRUE(from.ParseFromString(Bytes("12 03 12 01 62 58 00 e0 07 01")));
  into.MergeFrom(from);
  ASSERT_EQ(into.spans_size(), 2);  // Repeated fields append.
  EXPECT_EQ(into.spans(1).text(), "b");
  // The target held 5. Had the source left the field out instead of sending 0, the 5 would have
  // stayed.
  EXPECT_EQ(into.last_commit_id(), 0);  // A present scalar overwrites.
  // Unknown fields are appended too.
  EXPECT_EQ(Hex(into.SerializeAsString()), "12 03 12 01 61 12 03 12 01 62 58 00 e0 07 01");
}

TEST(WireFormatTest, MalformedInputFailsToParse) {
  const char* const kMalformed[] = {
      "08",           // truncated varint
      "08 ff",        // varint without its last byte
      "12 05 61",     // length past the end
      "0f",           // wire type 7
      "0c",           // end group without a start
      "1a 02 12",     // nested span truncated inside
      "08 ff ff ff ff ff ff ff ff ff ff 01",  // eleven-byte varint
  };
  for (const char* hex : kMalformed) {
    // A fresh span per input keeps one case from influencing the next, and the hex text in the
    // message identifies the entry that failed.
    TextSpan span;
    EXPECT_FALSE(span.ParseFromString(Bytes(hex))) << hex;
  }
}

// The parser counts nested messages and gives up beyond a limit, 100 by default in protobuf, so
// that deep input cannot exhaust the stack. The depths 90 and 150 lie clearly on either side. The
// bytes are well formed in both cases, so depth is what decides the outcome.
TEST(WireFormatTest, NestingBeyondTheRecursionLimitFailsToParse) {
  // The message is built from the inside out: it starts with a span whose text is "a", and each
  // round wraps the bytes so far as the original_span of a new outer span.
  auto nested = [](int depth) {
    std::string bytes = Bytes("12 01 61");
    for (int i = 0; i < depth; ++i) {
      std::string wrapped = Bytes("22");  // original_span
      // The length as a varint.
      for (size_t n = bytes.size(); ; n >>= 7) {
        // A value below 0x80 fits into one last byte with the high bit clear, which ends the
        // varint.
        if (n < 0x80) { wrapped.push_back(static_cast<char>(n)); break; }
        // The low seven bits go out first, with the high bit marking that more follow. For a
        // length of 129 this writes 81, then 129 >> 7 = 1 is written as 01. Depth 90 already needs
        // such two-byte lengths, as each level adds at least two bytes.
        wrapped.push_back(static_cast<char>(0x80 | (n & 0x7f)));
      }
      // The tag and the length must precede the content, and the length was taken from bytes
      // before this assignment replaces it.
      bytes = wrapped + bytes;
    }
    return bytes;
  };
  TextSpan span;
  EXPECT_TRUE(span.ParseFromString(nested(90)));
  EXPECT_FALSE(span.ParseFromString(nested(150)));
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
