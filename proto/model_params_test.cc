// Wire behaviour of the model-parameter messages (lite runtime): defaults
// read from empty bytes and restored by Clear, presence, unknown fields and
// undeclared enumeration values kept and written back, tag lists, packed
// input, and a params.pb encoded from text at build time.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/android-decoder-params.pb.h"
#include "proto/bikey-model.pb.h"
#include "proto/decoder-params.pb.h"
#include "proto/fst-model-params.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/louds-lm.pb.h"
#include "proto/neural_spatial_model.pb.h"
#include "proto/precomputed-predictions.pb.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "proto/wire_testing.h"

namespace {

using ::keyboard::decoder::DecoderParams;
using ::keyboard::decoder::DynamicKey;
using ::keyboard::decoder::DynamicRule;
using ::keyboard::decoder::GestureSpatialParams;
using ::keyboard::decoder::Key;
using ::keyboard::decoder::KeyboardLayout;
using ::keyboard::decoder::TapSpatialParams;
using ::keyboard::decoder::android::AndroidDecoderParams;
using ::keyboard::decoder::fst::BikeyModelParams;
using ::keyboard::decoder::fst::FstModelParams;
using ::keyboard::decoder::fst::LatencyAdaptationParams;
using ::keyboard::decoder::fst::PrecomputedPredictionsData;
using ::keyboard::decoder::fst::Prediction;
using ::keyboard::lm::LoudsLmParams;
using ::keyboard::spatial_model::FeatureExtractorOptions;
using ::keyboard::spatial_model::NeuralSpatialModelOptions;
using ::testing::ElementsAre;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;
using ::wire_testing::Row;
using ::wire_testing::WireCase;

namespace fst = ::keyboard::decoder::fst;
namespace android = ::keyboard::decoder::android;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kDoubleInf = std::numeric_limits<double>::infinity();

// Lets a test compare the exact bit pattern of a float. memcpy is used because reading it through
// a cast pointer would break the aliasing rules.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The tags of a serialized message with only scalar, string and nested
// message fields, in order.
std::vector<uint32_t> Tags(const std::string& bytes) {
  // Walks the top level only: each tag is number * 8 + wire type, and the value behind it is
  // skipped according to that type. For "3a 01 61" the tag is 58 (field 7, type 2), the length 1
  // is read and one byte is passed over, so a nested message contributes just its own outer tag.
  std::vector<uint32_t> tags;
  size_t i = 0;
  // Reads a base-128 number, least significant seven bits first, and leaves i behind it: 82 01
  // gives 2 + (1 << 7) = 130. The bound on i ends the loop when the input stops in mid-number.
  auto varint = [&] {
    uint64_t value = 0;
    for (int shift = 0; i < bytes.size(); shift += 7) {
      const unsigned char byte = static_cast<unsigned char>(bytes[i++]);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) break;
    }
    return value;
  };
  while (i < bytes.size()) {
    const uint32_t tag = static_cast<uint32_t>(varint());
    tags.push_back(tag);
    switch (tag & 7) {
      case 0: varint(); break;
      case 1: i += 8; break;
      // The length is read first, moving i past it, and is then added to the moved i; this relies
      // on the right side of an assignment being evaluated first, as C++17 defines.
      case 2: i += varint(); break;
      case 5: i += 4; break;
      // Groups (3 and 4) carry no length to skip by, so the walk stops and returns what it has.
      default: ADD_FAILURE() << "wire type " << (tag & 7); return tags;
    }
  }
  return tags;
}

// ---------------------------------------------------------------------------
// Defaults of empty messages, and what the absent sub-messages read.

void ExpectFstModelParamsDefaults(const FstModelParams& m) {
  EXPECT_EQ(m.lm_type(), fst::WORD);
  EXPECT_EQ(m.content_version(), 0);
  // An accessor of an absent sub-message returns that type's default instance, so its fields can
  // be read without creating it.
  EXPECT_EQ(m.louds_lm_params().content_version(), 0);
  EXPECT_EQ(m.bise_begin_marker(), "B___");
  EXPECT_EQ(m.bise_end_marker(), "E___");
  EXPECT_EQ(m.bise_single_marker(), "S___");
  EXPECT_EQ(m.bise_inside_marker(), "");
  EXPECT_EQ(m.tap_literal_cost(), 8.0);
  EXPECT_EQ(m.gesture_literal_cost(), kDoubleInf);
  EXPECT_EQ(m.foreign_autocorrect_margin(), -kInf);
  EXPECT_TRUE(m.lm_accumulator_enabled());
  EXPECT_EQ(m.streaming_window(), 2);
  EXPECT_EQ(m.max_new_candidates(), 20);
  EXPECT_EQ(m.max_candidate_paths(), 100);
  EXPECT_EQ(m.compound_capitalization_mode(), fst::COMPOUND_CAPITALIZATION_NONE);
  EXPECT_EQ(m.bikey_model_params().missing_space_cost(), kInf);
  EXPECT_EQ(m.latency_adaptation_params().smoothing_factor(), 0.1);
  EXPECT_EQ(m.prediction_params().cost_offset(), 10.0);
  EXPECT_EQ(m.search_params().max_arcs(), 100000);
  EXPECT_THAT(m.oov_optional_characters(), ElementsAre());
  // Zero bytes shows that no field is present, and that the reads above created no sub-message.
  EXPECT_EQ(m.ByteSizeLong(), 0u);
}

void ExpectLoudsLmParamsDefaults(const LoudsLmParams& m) {
  // The default is not the enumeration's zero, so an absent version and a stored 0 read
  // differently; the FormatVersionZero row covers the second.
  EXPECT_EQ(m.format_version(), 86736212);
  EXPECT_EQ(m.int_param_4(), 65536);
  EXPECT_TRUE(m.bool_param_5());
  EXPECT_FLOAT_EQ(m.float_param_14(), 0.45f);
  EXPECT_EQ(m.content_version(), 0);
  EXPECT_EQ(m.float_param_8(), -100.0f);
  EXPECT_EQ(m.dynamic_lm_params().unlearning_rate(), 1);
  EXPECT_EQ(m.ByteSizeLong(), 0u);
}

void ExpectNeuralSpatialModelOptionsDefaults(const NeuralSpatialModelOptions& m) {
  EXPECT_EQ(m.space_symbol(), "<space>");
  EXPECT_EQ(m.silence_symbol(), "sil");
  EXPECT_EQ(m.blank_symbol(), "<epsilon>");
  // 1e20 is the float nearest to it.
  EXPECT_EQ(Bits(m.missing_key_cost()), 0x60AD78ECu);
  EXPECT_EQ(Bits(m.gesture_label2_cost()), 0x60AD78ECu);
  EXPECT_EQ(Bits(m.context_mismatch_weight()), 0x60AD78ECu);
  EXPECT_EQ(m.autocorrection_penalty(), 12.0f);
  EXPECT_EQ(m.skip_silence_cost(), -kInf);
  EXPECT_EQ(m.feature_extractor_options().tap_feature_replication(), 2);
  EXPECT_EQ(m.feature_extractor_options().gesture_feature_replication(), 1);
  EXPECT_EQ(m.ByteSizeLong(), 0u);
}

void ExpectDecoderParamsDefaults(const DecoderParams& m) {
  EXPECT_EQ(m.min_gesture_point_distance(), 0.25f);
  EXPECT_EQ(m.float_param_13(), -kInf);
  EXPECT_EQ(m.gesture_spatial_params().corner_angle_threshold(), 0.392699f);
  EXPECT_EQ(Bits(m.gesture_spatial_params().corner_angle_threshold()), 0x3EC90FD8u);
  EXPECT_EQ(m.gesture_spatial_params().pause_time_threshold(), 200.0f);
  EXPECT_EQ(m.tap_spatial_params().key_distance_scale(), 0.7f);
  EXPECT_TRUE(m.tap_spatial_params().flag_9());
  EXPECT_EQ(m.ByteSizeLong(), 0u);
}

// Empty input is a valid encoding of each of these messages, because none has a required field at
// its top level.
TEST(ModelParamsTest, EmptyBytesReadAsDefaults) {
  FstModelParams model;
  ASSERT_TRUE(model.ParseFromString(""));
  ExpectFstModelParamsDefaults(model);

  LoudsLmParams louds;
  ASSERT_TRUE(louds.ParseFromString(""));
  ExpectLoudsLmParamsDefaults(louds);

  NeuralSpatialModelOptions options;
  ASSERT_TRUE(options.ParseFromString(""));
  ExpectNeuralSpatialModelOptionsDefaults(options);

  DecoderParams decoder;
  ASSERT_TRUE(decoder.ParseFromString(""));
  ExpectDecoderParamsDefaults(decoder);

  AndroidDecoderParams params;
  ASSERT_TRUE(params.ParseFromString(""));
  // Presence and value are separate: the sub-message is absent, yet the reads below return its
  // defaults.
  EXPECT_FALSE(params.has_dynamic_lm_params());
  EXPECT_EQ(params.dynamic_lm_params().prefix_logp(), -10.0f);
  EXPECT_EQ(params.dynamic_lm_params().max_ngram_order(), 3);
  // The schema's own default; DefaultAndroidDecoderParams() is what raises it to 2.
  EXPECT_EQ(params.dynamic_lm_params().unlearning_rate(), 1);
  EXPECT_EQ(params.dynamic_lm_params().max_words(), 13000);
  EXPECT_EQ(params.decoder_params().gesture_spatial_params().corner_angle_threshold(),
            0.392699f);

  PrecomputedPredictionsData predictions;
  ASSERT_TRUE(predictions.ParseFromString(""));
  EXPECT_EQ(predictions.predictions_for_state_size(), 0);

  KeyboardLayout layout;
  ASSERT_TRUE(layout.ParseFromString(""));
  EXPECT_EQ(layout.SerializeAsString(), "");
  EXPECT_FALSE(layout.has_distance_scale());
}

// Each message first gets values that differ from its defaults, so a Clear that zeroed the fields,
// emptied the strings or left a sub-message's old contents readable would fail the shared checks.
TEST(ModelParamsTest, ClearRestoresDefaults) {
  FstModelParams model;
  model.set_lm_type(fst::BISE_SUBWORD);
  model.set_bise_begin_marker("<");
  model.set_bise_end_marker(">");
  model.set_bise_single_marker("=");
  model.set_gesture_literal_cost(2);
  model.set_foreign_autocorrect_margin(1);
  model.set_lm_accumulator_enabled(false);
  model.add_oov_optional_characters("'");
  // Clear may keep the memory of allocated sub-messages for reuse, so their contents have to be
  // reset as well: content_version must read 0 again, not 7.
  model.mutable_louds_lm_params()->set_content_version(7);
  model.mutable_bikey_model_params()->set_missing_space_cost(1);
  model.Clear();
  ExpectFstModelParamsDefaults(model);

  LoudsLmParams louds;
  louds.set_format_version(keyboard::lm::LOUDS_LM_FORMAT_VERSION_0);
  louds.set_int_param_4(1);
  louds.set_bool_param_5(false);
  louds.set_float_param_14(0);
  louds.Clear();
  ExpectLoudsLmParamsDefaults(louds);  // the version back to 86736212, not 0

  NeuralSpatialModelOptions options;
  options.set_space_symbol("_");
  options.set_silence_symbol("_");
  options.set_blank_symbol("_");
  options.set_missing_key_cost(0);
  options.set_skip_silence_cost(0);
  options.mutable_feature_extractor_options()->set_tap_feature_replication(0);
  options.Clear();
  ExpectNeuralSpatialModelOptionsDefaults(options);

  DecoderParams decoder;
  decoder.set_float_param_13(0);
  decoder.mutable_gesture_spatial_params()->set_corner_angle_threshold(1);
  decoder.Clear();
  ExpectDecoderParamsDefaults(decoder);
}

// ---------------------------------------------------------------------------
// Bytes in, fields read, bytes out.

std::vector<WireCase> Cases() {
  // A row holds the test name, the input in hex, the expected output in hex and a check of the
  // parsed message. Names become part of the gtest name, so they must be unique and use only
  // letters, digits and underscores.
  return {
      // Undeclared enumeration values stay unknown fields; the field reads
      // its default and the value is written back.
      Row<FstModelParams>("LmTypeThree", "10 03", "10 03",
                          [](const FstModelParams& m) {
                            // Tag 10 is field 2 as a varint. A proto2 enumeration field does not
                            // store the undeclared 3, so it stays absent.
                            EXPECT_FALSE(m.has_lm_type());
                            EXPECT_EQ(m.lm_type(), fst::WORD);
                          }),
      Row<FstModelParams>("LmTypeBise", "10 02", "10 02",
                          [](const FstModelParams& m) {
                            EXPECT_EQ(m.lm_type(), fst::BISE_SUBWORD);
                          }),
      Row<fst::DynamicLmParams>("DynamicLmTypeNineteen", "08 13 11 00 00 00 00 00 00 f0 3f",
                                "11 00 00 00 00 00 00 f0 3f 08 13",
                                [](const fst::DynamicLmParams& m) {
                                  // The input is field 1 = 19, then field 2 = 1.0. Known fields
                                  // are written first and unknown ones after them, so 08 13 moves
                                  // to the end of the output.
                                  EXPECT_FALSE(m.has_type());
                                  EXPECT_EQ(m.type(), keyboard::decoder::LM_TYPE_0);
                                  EXPECT_EQ(m.oov_cost(), 1.0);
                                }),
      Row<fst::DynamicLmParams>("DynamicLmTypeEighteen", "08 12", "08 12",
                                [](const fst::DynamicLmParams& m) {
                                  EXPECT_EQ(m.type(), keyboard::decoder::LM_TYPE_18);
                                }),
      Row<LoudsLmParams>("FormatVersionOne", "08 01", "08 01",
                         [](const LoudsLmParams& m) {
                           EXPECT_FALSE(m.has_format_version());
                           EXPECT_EQ(m.format_version(), 86736212);
                         }),
      Row<LoudsLmParams>("FormatVersionZero", "08 00", "08 00",
                         [](const LoudsLmParams& m) {
                           // Present although zero: 0 is declared, while 1 in the row before is
                           // not.
                           EXPECT_TRUE(m.has_format_version());
                           EXPECT_EQ(m.format_version(), 0);
                         }),
      Row<fst::FstModelParams::CompoundCapitalizationRules::Literal>(
          "LiteralKindSix", "08 06 10 01", "10 01 08 06",
          [](const fst::FstModelParams::CompoundCapitalizationRules::Literal& m) {
            EXPECT_FALSE(m.has_type());
            EXPECT_TRUE(m.negated());
          }),
      Row<FstModelParams>("CompoundModeSeven", "a0 02 07", "a0 02 07",
                          [](const FstModelParams& m) {
                            // Tag a0 02 is 32 + 2 * 128 = 288, field 36 as a varint.
                            EXPECT_EQ(m.compound_capitalization_mode(),
                                      fst::COMPOUND_CAPITALIZATION_NONE);
                          }),

      // Fields outside the schema are kept, also inside sub-messages.
      Row<android::DynamicLmParams>("AndroidDynamicLmFieldOne", "08 05 58 02", "58 02 08 05",
                                    [](const android::DynamicLmParams& m) {
                                      // Field 1 is not declared in this message, so it follows
                                      // field 11 in the output even though it came first and has
                                      // the lower number.
                                      EXPECT_EQ(m.unlearning_rate(), 2);
                                    }),
      Row<Key>("KeyFieldEight", "08 61 40 05", "08 61 40 05",
               [](const Key& m) { EXPECT_EQ(m.code(), 97); }),
      Row<FstModelParams>("UnusedFieldsInsideSubMessages",
                          "0a 03 c0 0c 01 22 05 4d 00 00 80 3f 80 01 09",
                          "0a 03 c0 0c 01 22 05 4d 00 00 80 3f 80 01 09",
                          [](const FstModelParams& m) {
                            // c0 0c is 64 + 12 * 128 = 1600, field 200 inside the three bytes of
                            // field 1. A sub-message keeps its own unknown fields, so they come
                            // back at the same place and not at the end of the outer message.
                            EXPECT_TRUE(m.has_louds_lm_params());
                            EXPECT_EQ(m.bikey_model_params().cost_scale(), 1.0f);
                          }),

      // Infinities and the 1e20 pattern.
      Row<DecoderParams>("NegativeInfinitySet", "6d 00 00 80 ff", "6d 00 00 80 ff",
                         [](const DecoderParams& m) {
                           // Present and equal to the default: because presence is tracked, the
                           // value is still written, where an absent field would give no bytes.
                           EXPECT_TRUE(m.has_float_param_13());
                           EXPECT_EQ(m.float_param_13(), -kInf);
                         }),
      Row<FstModelParams>("GestureLiteralCostFinite", "31 00 00 00 00 00 00 14 40",
                          "31 00 00 00 00 00 00 14 40",
                          [](const FstModelParams& m) {
                            EXPECT_EQ(m.gesture_literal_cost(), 5.0);
                          }),

      // Bools read any non-zero varint as true and write 1.
      Row<TapSpatialParams>("BoolFromTwo", "60 02", "60 01",
                            [](const TapSpatialParams& m) { EXPECT_TRUE(m.flag_12()); }),
      Row<TapSpatialParams>("BoolFromLongVarint", "48 80 80 80 80 10", "48 01",
                            [](const TapSpatialParams& m) { EXPECT_TRUE(m.flag_9()); }),
      Row<GestureSpatialParams>("TwoByteTag", "80 01 01", "80 01 01",
                                [](const GestureSpatialParams& m) {
                                  // Tag 80 01 is 128, field 16 as a varint. The long varint in the
                                  // row before, 80 80 80 80 10, is 16 << 28 = 2^32; its low 32
                                  // bits are zero, so cutting it to 32 bits before testing for
                                  // non-zero would read false.
                                  EXPECT_TRUE(m.flag_16());
                                }),

      // Repeated scalars: packed and unpacked input in wire order, written
      // unpacked.
      Row<Prediction>("PackedAndUnpackedLabels", "0a 02 05 06 08 07 0a 01 08",
                      "08 05 08 06 08 07 08 08",
                      [](const Prediction& m) {
                        // Tag 0a is field 1 as a length-delimited run, 08 the same field with one
                        // value. The pieces 05 06, then 07, then 08 are appended in the order they
                        // arrive, and each label is written with its own tag 08.
                        EXPECT_THAT(m.label(), ElementsAre(5, 6, 7, 8));
                      }),
      Row<fst::Phrase>("PackedPhrase", "0a 03 01 02 03", "08 01 08 02 08 03",
                       [](const fst::Phrase& m) {
                         EXPECT_THAT(m.label(), ElementsAre(1, 2, 3));
                       }),
      // The cost keeps every bit of its double: 0.1 is not a float.
      Row<Prediction>("CostDoublePrecision", "11 9a 99 99 99 99 99 b9 3f",
                      "11 9a 99 99 99 99 99 b9 3f",
                      [](const Prediction& m) {
                        // Equality with the double literal fails if the value passes through a
                        // float, which would give about 0.1000000015.
                        EXPECT_TRUE(m.has_cost());
                        EXPECT_EQ(m.cost(), 0.1);
                      }),

      // Values the consumers reject are carried unchanged.
      Row<FeatureExtractorOptions>("ReplicationZero", "18 00 20 00", "18 00 20 00",
                                   [](const FeatureExtractorOptions& m) {
                                     // The zeros are present, so they are not replaced by the
                                     // defaults 2 and 1.
                                     EXPECT_EQ(m.tap_feature_replication(), 0);
                                     EXPECT_EQ(m.gesture_feature_replication(), 0);
                                   }),
      Row<LatencyAdaptationParams>(
          "BeamLimitsReversed",
          "08 01 31 00 00 00 00 00 00 34 40 39 00 00 00 00 00 00 24 40 "
          "41 00 00 00 00 00 00 00 40",
          "08 01 31 00 00 00 00 00 00 34 40 39 00 00 00 00 00 00 24 40 "
          "41 00 00 00 00 00 00 00 40",
          [](const LatencyAdaptationParams& m) {
            // Fields 6 and 7 hold 20.0 and 10.0, a minimum above the maximum, and field 8 holds
            // 2.0; parsing checks the wire format only, not how values relate.
            EXPECT_TRUE(m.enabled());
            EXPECT_EQ(m.min_beam_size(), 20.0);
            EXPECT_EQ(m.max_beam_size(), 10.0);
            EXPECT_EQ(m.smoothing_factor(), 2.0);
          }),
      Row<NeuralSpatialModelOptions>("SkipSilenceCostSet", "cd 01 00 00 a0 c0",
                                     "cd 01 00 00 a0 c0",
                                     [](const NeuralSpatialModelOptions& m) {
                                       // Tag cd 01 is 77 + 128 = 205, field 25 as a fixed32; the
                                       // bits 0xC0A00000 are -5.0.
                                       EXPECT_EQ(m.skip_silence_cost(), -5.0f);
                                     }),
  };
}

// Runs one test per row. WireCase hands out its message as a MessageLite, so rows of different
// types share one body.
class ModelParamsWireTest : public ::testing::TestWithParam<WireCase> {};

// make creates a message of the row's type, which is then parsed, checked and serialized again.
// The expected bytes go through Bytes and Hex as well, so both sides are spelled alike however the
// row spaces its text, and a mismatch prints as readable hex.
TEST_P(ModelParamsWireTest, ParsesReadsAndWritesBack) {
  const WireCase& c = GetParam();
  std::unique_ptr<google::protobuf::MessageLite> message = c.make();
  ASSERT_TRUE(message->ParseFromString(Bytes(c.input)));
  c.check(*message);
  EXPECT_EQ(Hex(message->SerializeAsString()), Hex(Bytes(c.output)));
}

INSTANTIATE_TEST_SUITE_P(Messages, ModelParamsWireTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Every field set: written in number order with the listed tags.

TEST(ModelParamsTest, LoudsLmParamsTagsInNumberOrder) {
  // Tags are number * 8 + type, so the expected list follows from the setters: a varint in field 1
  // gives 8, a float in field 2 gives 21, a string in field 7 gives 58.
  LoudsLmParams m;
  m.set_format_version(keyboard::lm::LOUDS_LM_FORMAT_VERSION_0);
  m.set_float_param_2(1);
  m.set_float_param_3(1);
  m.set_int_param_4(1);
  // false is still written, as tag 40, because the setter makes the field present.
  m.set_bool_param_5(false);
  m.set_content_version(20170515);
  m.add_string_list_7("a");
  m.set_float_param_8(1);
  auto* property = m.add_dynamic_lm_properties();
  property->set_name("n");
  property->set_weight(0.5f);
  m.set_float_param_10(1);
  m.set_float_param_11(1);
  // Calling mutable_ alone makes the sub-message present: it is written as tag 98 with length 0.
  m.mutable_decoder_params();
  m.set_bool_param_13(true);
  m.set_float_param_14(1);
  m.mutable_dynamic_lm_params();
  m.mutable_keyboard_language_params();
  m.set_bool_param_17(true);
  m.set_float_param_18(1);
  m.set_bool_param_19(true);
  m.set_bool_param_20(true);
  m.set_float_param_21(1);
  m.set_float_param_22(1);
  // Two-byte tags from field 16 on are listed by their value.
  EXPECT_THAT(Tags(m.SerializeAsString()),
              ElementsAre(8, 21, 29, 32, 40, 48, 58, 69, 74, 85, 93, 98, 104, 117, 122, 130,
                          136, 149, 152, 160, 173, 181));
  EXPECT_THAT(Tags(property->SerializeAsString()), ElementsAre(10, 21));
}

TEST(ModelParamsTest, KeyboardLayoutTagsInNumberOrder) {
  KeyboardLayout layout;
  layout.set_distance_scale(1);
  layout.set_neighbour_distance_unit(1);
  layout.set_keyboard_width(1);
  layout.set_keyboard_height(1);
  // The pointers returned by the add_ calls belong to layout and are used again below to check the
  // tags of each nested message, which Tags does not descend into.
  Key* key = layout.add_key();
  key->set_code(113);
  key->set_x(1);
  key->set_y(1);
  key->set_width(1);
  key->set_height(1);
  key->set_int_param_6(1);
  key->set_excluded(true);
  key->set_label("q");
  DynamicKey* dynamic_key = layout.add_dynamic_key();
  dynamic_key->set_code(1);
  dynamic_key->add_labels("a");
  dynamic_key->add_alternate_labels("b");
  DynamicRule* rule = layout.add_dynamic_rule();
  rule->set_pattern("a");
  rule->set_replacement("b");
  rule->set_key_press_rewrite("c");
  layout.set_float_param_8(1);
  layout.set_float_param_9(1);
  EXPECT_THAT(Tags(layout.SerializeAsString()),
              ElementsAre(13, 21, 29, 37, 42, 50, 58, 69, 77));
  // After 56 (field 7) comes 74 (field 9): there is no tag for field 8, the number the
  // KeyFieldEight row sends as an undeclared field.
  EXPECT_THAT(Tags(key->SerializeAsString()), ElementsAre(8, 21, 29, 37, 45, 48, 56, 74));
  EXPECT_THAT(Tags(dynamic_key->SerializeAsString()), ElementsAre(8, 18, 26));
  EXPECT_THAT(Tags(rule->SerializeAsString()), ElementsAre(10, 18, 26));

  KeyboardLayout copy;
  ASSERT_TRUE(copy.ParseFromString(layout.SerializeAsString()));
  EXPECT_EQ(copy.SerializeAsString(), layout.SerializeAsString());
}

TEST(ModelParamsTest, NeuralSpatialModelOptionsTags) {
  NeuralSpatialModelOptions m;
  m.set_space_symbol("s");
  m.set_tap_scale(2);
  // Sets one field to false so the sub-message has content as well as presence; at this level only
  // tag 98 shows.
  m.mutable_feature_extractor_options()->set_use_time_feature(false);
  m.set_gesture_blank_bias(1);
  m.set_model_name("m");
  m.set_skip_silence_cost(1);
  // Floats 8n+5, strings and messages 8n+2; two bytes from field 16 on.
  EXPECT_THAT(Tags(m.SerializeAsString()), ElementsAre(10, 37, 98, 133, 178, 205));
  // Hex separates bytes by spaces, so eight characters are the first three bytes: tag, length 1
  // and "s".
  EXPECT_EQ(Hex(m.SerializeAsString()).substr(0, 8), "0a 01 73");
}

// ---------------------------------------------------------------------------
// A params.pb encoded from text by the build (protoc --encode).

std::string ReadFile(const char* path) {
  // Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string,
  // which the caller asserts against.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ModelParamsTest, ParamsEncodedFromText) {
  const std::string bytes = ReadFile(PARAMS_PB);
  ASSERT_FALSE(bytes.empty()) << PARAMS_PB;
  FstModelParams m;
  ASSERT_TRUE(m.ParseFromString(bytes));
  EXPECT_EQ(m.lm_type(), fst::BISE_SUBWORD);
  EXPECT_EQ(m.content_version(), 20170516);
  EXPECT_EQ(m.louds_lm_params().content_version(), 20170515);
  EXPECT_EQ(m.louds_lm_params().dynamic_lm_properties(0).name(), "recency");
  EXPECT_EQ(m.word_terminator_symbol(), "</w>");
  EXPECT_EQ(m.bise_begin_marker(), "B___");
  // The schema default is empty, so this value can only come from the text.
  EXPECT_EQ(m.bise_inside_marker(), "I___");
  EXPECT_EQ(m.search_params().local_beam(), 12.0f);
  EXPECT_EQ(m.search_params().response(), speech_decoder::FstSearchParams::WORD_LATTICE);
  EXPECT_THAT(m.search_params().lattice_exclude_words(), ElementsAre(3, 4));
  // The extension lives in search_params and is looked up by its generated identifier. Its
  // generated code has to be linked in, or the parser would keep the field as unknown.
  const auto& keyboard_params =
      m.search_params().GetExtension(speech_decoder::keyboard::KeyboardFstDecoderParams::id);
  EXPECT_EQ(keyboard_params.word_completion_max_results(), 30);
  EXPECT_EQ(keyboard_params.word_completion_num_states(), 3);
  // local_beam is absent here although the outer search_params sets its own to 12; nothing is
  // inherited between the two messages.
  EXPECT_FALSE(keyboard_params.gesture_search_params().has_local_beam());
  EXPECT_EQ(keyboard_params.gesture_search_params().max_arcs(), 500);
  EXPECT_EQ(m.bikey_model_params().autocorrection_penalty(), 4.0f);
  EXPECT_EQ(m.bikey_model_params().decoder_params().tap_spatial_params().key_distance_scale(),
            0.5f);
  EXPECT_THAT(m.phrase(0).label(), ElementsAre(7, 8, 9));
  EXPECT_EQ(m.dynamic_lm_params(0).type(), keyboard::decoder::USER_HISTORY);
  EXPECT_EQ(m.dynamic_lm_params(0).weight_combination_params().rescore_lm_scale(), 0.25f);
  EXPECT_EQ(m.prediction_params().max_predictions(), 3);
  EXPECT_THAT(m.oov_optional_characters(), ElementsAre("'", "-"));
  const auto& literal = m.compound_capitalization_rules().group_rule(0).term(0).literal(1);
  EXPECT_EQ(literal.type(),
            fst::FstModelParams::CompoundCapitalizationRules::Literal::LAST_PART_CAPITALIZED);
  EXPECT_TRUE(literal.negated());
  EXPECT_EQ(m.foreign_autocorrect_margin(), -5.0f);

  // Written back byte for byte.
  EXPECT_EQ(Hex(m.SerializeAsString()), Hex(bytes));
}

}  // namespace
