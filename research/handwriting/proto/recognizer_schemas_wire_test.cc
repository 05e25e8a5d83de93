// Wire behaviour of the RecognizerSpec, beam scorer and bundle
// schemas and of the text-recognition and input-engine schemas they embed:
// defaults that are not written, closed enums, extension ranges, oneofs,
// nesting and unpacked output.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/gesture/proto/config_portable_proto.pb.h"
#include "i18n/input/engine/hmm/proto/data_portable_proto.pb.h"
#include "i18n/input/engine/hmm/proto/setting_portable_proto.pb.h"
#include "proto/wire_testing.h"
#include "research/handwriting/proto/portable_hwr_beam_scorer_proto.pb.h"
#include "research/handwriting/proto/portable_ondevice_spec_proto.pb.h"
#include "research/handwriting/proto/portable_recognizer_bundle_proto.pb.h"
#include "research/handwriting/proto/portable_recognizer_spec_proto.pb.h"
#include "research/ocr/proto/portable_bounding_box.pb.h"
#include "research/ocr/proto/portable_decoder_options.pb.h"
#include "research/ocr/proto/portable_lattice.pb.h"

namespace research_handwriting {
namespace {

namespace hmm = ::i18n_input::engine::hmm::proto;
namespace gesture = ::i18n_input::engine::gesture::proto;

using ::testing::ElementsAre;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;
using ::wire_testing::Row;
using ::wire_testing::WireCase;

// Checks the exact bytes the schemas read and write, mostly through a table of hex strings. Each
// row names a message type, an input, the expected output and a check on the parsed fields; one
// parameterised test makes the message, parses, runs the check and compares what is written back.
// Separate tests below build messages in code to cover defaults, Clear, merging, truncated or too
// deeply nested bytes, and the bundle. Input and output differ in many rows on purpose, since
// writing puts fields into number order and unknown records at the end.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Tags of the extension-range records (field number << 3 | wire type).
const char kBeamScorerDataTag[] = "c2 ef c2 a6 04";  // 144316152, length-delimited
const char kEdgePosteriorTag[] = "c2 80 aa b3 01";   // 47009800, length-delimited
const char kOuterDerivativeTag[] = "82 98 e9 c8 02"; // 86198656, length-delimited
const char kNodeErrorTag[] = "ca c2 cb d5 02";       // 89545769, length-delimited
// Varints carry the low seven bits first: 0x48 + (0x3e << 7) = 8008, which is 1001 << 3 with wire
// type 0.
const char kUnknown1001[] = "c8 3e 01";              // 1001, varint 1
// The double 1.0 in little-endian order, so the sign and exponent bytes 3f f0 come last.
const char kDoubleOne[] = "00 00 00 00 00 00 f0 3f";

// Joins hex fragments with single spaces, the same layout Hex output is compared against below, so
// a joined string can serve as input or as expected text.
std::string Cat(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    // The separator depends on the text so far, so the first fragment gets no leading space.
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

std::vector<WireCase> RecognizerSchemaCases() {
  // The payload has length 3: tag 0a for field 1, length 1 and the byte 61, "a".
  const std::string beam_data = Cat({kBeamScorerDataTag, "03 0a 01 61"});
  // Length 9 covers the tag 09, which is field 1 as a 64-bit value, and the eight bytes of the
  // double.
  const std::string edge_posterior = Cat({kEdgePosteriorTag, "09 09", kDoubleOne});
  const std::string outer_derivative = Cat({kOuterDerivativeTag, "02 08 01"});
  const std::string node_error = Cat({kNodeErrorTag, "09 09", kDoubleOne});
  return {
      // Closed enums: a value outside the range is kept as an unknown record,
      // written after the known fields.
      Row<HandwritingRecognizerSpec>("SpecEnumThree", "70 03 20 05", "20 05 70 03",
                                     [](const HandwritingRecognizerSpec& m) {
                                       // Tag 70 is field 14 as a varint. The value 3 is not in the
                                       // enum, so the field reads as absent, but its record
                                       // survives and moves behind field 4.
                                       EXPECT_FALSE(m.has_enum_field_14());
                                       EXPECT_EQ(m.int32_field_4(), 5);
                                     }),
      Row<HandwritingRecognizerSpec>("SpecEnumTwo", "70 02", "70 02",
                                     [](const HandwritingRecognizerSpec& m) {
                                       // The value 2 is the accepted neighbour of the rejected 3
                                       // above, so the two rows together fix the upper end of this
                                       // enum.
                                       EXPECT_EQ(m.enum_field_14(),
                                                 HandwritingRecognizerSpec::FIELD14_ENUM_2);
                                     }),
      Row<hmm::DataInfo>("DataInfoKind36", "08 24 12 01 61", "12 01 61 08 24",
                         [](const hmm::DataInfo& m) {
                           // Hex 24 is 36, one past the accepted 35 (hex 23) in the next row.
                           // Adding an enum value 36 to the schema would break this row.
                           EXPECT_FALSE(m.has_enum_field_1());
                           EXPECT_EQ(m.string_field_2(), "a");
                         }),
      Row<hmm::DataInfo>("DataInfoKind35", "08 23", "08 23",
                         [](const hmm::DataInfo& m) { EXPECT_EQ(m.enum_field_1(), 35); }),
      Row<hmm::DecoderSetting>("DecoderSettingEnumTwo", "80 03 02 58 01", "58 01 80 03 02",
                               [](const hmm::DecoderSetting& m) {
                                 // The tag 80 03 is 3 << 7 = 384, or field 48 as a varint. Field
                                 // 11, tag 58, is written first although it arrived second.
                                 EXPECT_FALSE(m.has_enum_field_48());
                                 EXPECT_TRUE(m.bool_field_11());
                               }),
      Row<hmm::DictionaryDataSetting::Item>(
          "DictionaryItemKindFour", "08 04", "08 04",
          [](const hmm::DictionaryDataSetting::Item& m) { EXPECT_FALSE(m.has_enum_field_1()); }),
      Row<gesture::Config::DataInfo>("GestureDataInfoThree", "10 03 08 01", "08 01 10 03",
                                     [](const gesture::Config::DataInfo& m) {
                                       // Only the record of field 2 is out of range; field 1 in
                                       // the same message is still read as a normal enum value.
                                       EXPECT_FALSE(m.has_enum_field_2());
                                       EXPECT_EQ(m.enum_field_1(), 1);
                                     }),

      // Extension ranges: registered extensions are parsed and written in
      // number order after the fields; other numbers stay unknown and come
      // last.
      Row<HwrProdLMBeamScorerSpec>(
          "BeamScorerDataExtension", Cat({kUnknown1001, beam_data, "0a 01 78"}),
          Cat({"0a 01 78", beam_data, kUnknown1001}), [](const HwrProdLMBeamScorerSpec& m) {
            // The input order is unknown, extension, field, and the output is the reverse. Without
            // the registered extension the beam data would also count as unknown, and HasExtension
            // could not find it.
            ASSERT_TRUE(m.HasExtension(HwrProdLMBeamScorerSpecData::data));
            EXPECT_EQ(m.GetExtension(HwrProdLMBeamScorerSpecData::data).bytes_field_1(), "a");
          }),
      Row<HwrProdLMBeamScorerSpec>(
          "BeamScorerDataTwiceMerges",
          Cat({kBeamScorerDataTag, "03 0a 01 61", kBeamScorerDataTag, "03 0a 01 62"}),
          Cat({kBeamScorerDataTag, "03 0a 01 62"}), [](const HwrProdLMBeamScorerSpec& m) {
            // Both records go into one extension message. Its bytes field is singular, so the
            // later "b" replaces "a" and a single record is written.
            EXPECT_EQ(m.GetExtension(HwrProdLMBeamScorerSpecData::data).bytes_field_1(), "b");
          }),
      Row<scrivo::lattice::Edge>(
          "EdgePosteriorExtension", Cat({kUnknown1001, edge_posterior, "08 02"}),
          Cat({"08 02", edge_posterior, kUnknown1001}), [](const scrivo::lattice::Edge& m) {
            // Checked with ASSERT because GetExtension would return the default for an absent
            // extension and hide whether it had been parsed.
            ASSERT_TRUE(m.HasExtension(scrivo::lattice::EdgePosterior::edge_posterior));
            EXPECT_EQ(m.GetExtension(scrivo::lattice::EdgePosterior::edge_posterior)
                          .double_field_1(),
                      1.0);
          }),
      Row<scrivo::lattice::Node>(
          "NodeExtensionsInNumberOrder", Cat({node_error, outer_derivative}),
          Cat({outer_derivative, node_error}), [](const scrivo::lattice::Node& m) {
            // The input puts 89545769 before 86198656; the output swaps them, because extensions
            // are written by number and not by arrival.
            EXPECT_EQ(m.GetExtension(scrivo::lattice::OuterDerivativeComputerNode::
                                         outer_derivative_computer_node)
                          .int32_field_1(),
                      1);
            EXPECT_EQ(m.GetExtension(scrivo::lattice::NodeError::node_error).double_field_1(), 1.0);
          }),
      Row<RecognizerSpec>("RecognizerSpecRecord1000", "c0 3e 05 0a 01 61 60 03",
                          "0a 01 61 60 03 c0 3e 05", [](const RecognizerSpec& m) {
                            // The tag c0 3e is 8000, or field 1000 as a varint. The record for
                            // field 1 has to be there, because the table test uses the parse that
                            // rejects a RecognizerSpec without its required string.
                            EXPECT_EQ(m.string_field_1(), "a");
                            EXPECT_EQ(m.max_results(), 3);
                          }),
      Row<scrivo::BoundingBox>("BoundingBoxRecord20001", "88 e2 09 01 32 00", "32 00 88 e2 09 01",
                               [](const scrivo::BoundingBox& m) { EXPECT_TRUE(m.has_curve()); }),

      // Oneofs: a record of another member replaces the held one; records of
      // the held member merge into it.
      Row<BeamScorerSpec>("OneofLaterMemberWins", "22 05 0d 00 00 80 3f 4a 03 0a 01 61 0a 01 78",
                          "0a 01 78 4a 03 0a 01 61", [](const BeamScorerSpec& m) {
                            // The record with tag 22 sets one member and the one with tag 4a
                            // another, so the first is dropped whole and leaves no bytes in the
                            // output. Field 1 lies outside the oneof and is kept.
                            EXPECT_EQ(m.scorer_case(), BeamScorerSpec::kOpengrmLm);
                            EXPECT_FALSE(m.has_parenthesis());
                          }),
      Row<BeamScorerSpec>("OneofSameMemberMerges", "4a 06 0a 01 61 12 01 62 4a 03 12 01 63",
                          "4a 06 0a 01 61 12 01 63", [](const BeamScorerSpec& m) {
                            // The second record carries only field 2, so "c" replaces "b" while
                            // "a" from the first record stays. The merged member is written once,
                            // with length 6.
                            EXPECT_EQ(m.opengrm_lm().string_field_1(), "a");
                            EXPECT_EQ(m.opengrm_lm().string_field_2(), "c");
                          }),
      Row<CharClassesBeamScorerSpec>("CharClassesLaterMemberWins", "1a 01 61 22 01 62", "22 01 62",
                                     [](const CharClassesBeamScorerSpec& m) {
                                       // Tags 1a and 22 are fields 3 and 4, both strings. Strings
                                       // in a oneof do not merge, so only the last one remains.
                                       EXPECT_EQ(m.classes_case(),
                                                 CharClassesBeamScorerSpec::kStringField4);
                                     }),

      // Nesting re-serializes to the same bytes.
      Row<HandwritingRecognizerSpec>("SpecInItsOwnField", "0a 01 78 5a 07 0a 01 79 5a 02 20 01",
                                     "0a 01 78 5a 07 0a 01 79 5a 02 20 01",
                                     [](const HandwritingRecognizerSpec& m) {
                                       // The outer spec holds seven bytes in field 11, and those
                                       // end with another field 11 of two bytes, 20 01, which sets
                                       // field 4 to 1 two levels down.
                                       EXPECT_EQ(m.nested().nested().int32_field_4(), 1);
                                     }),
      Row<ImeRecognizerSpec>("ImeWithTwoSpecs", "0a 03 0a 01 61 12 02 20 02 18 01",
                             "0a 03 0a 01 61 12 02 20 02 18 01", [](const ImeRecognizerSpec& m) {
                               EXPECT_EQ(m.spec_1().string_field_1(), "a");
                               EXPECT_EQ(m.spec_2().int32_field_4(), 2);
                             }),
      Row<CombinerBeamScorerSpec>(
          "CombinerInCombiner", "0a 0b 2a 09 0a 07 32 05 0d 00 00 80 3f",
          "0a 0b 2a 09 0a 07 32 05 0d 00 00 80 3f", [](const CombinerBeamScorerSpec& m) {
            // The lengths shrink by two per level, 11, 9, 7 and 5, since each level spends one
            // byte on a tag and one on a length. The innermost five bytes are a tag and the float
            // 1.0.
            EXPECT_EQ(m.scorers(0).combiner().scorers(0).length_bonus().float_field_1(), 1.0f);
          }),
      Row<scrivo::DecoderOptionsList>(
          "OptionsListWithLatticeOptions",
          "0a 14 0a 01 61 12 0f 6a 0d 09 00 00 00 00 00 00 00 40 7a 02 08 03",
          "0a 14 0a 01 61 12 0f 6a 0d 09 00 00 00 00 00 00 00 40 7a 02 08 03",
          [](const scrivo::DecoderOptionsList& m) {
            // The lengths are 20 for the list entry, 15 for its options and 13 for the lattice
            // options, which hold nine bytes of double and a four-byte sub-message.
            const scrivo::lattice::LatticeOptions& options = m.configs(0).options().lattice_options();
            EXPECT_EQ(options.double_field_1(), 2.0);
            EXPECT_EQ(options.nbest_options().int32_field_1(), 3);
            // This field is not in the input, so it shows that a parsed sub-message still reads
            // its infinite default for what was left out.
            EXPECT_EQ(options.double_field_17(), kInfinity);
          }),
      Row<gesture::Config::SubDecoderConfig>(
          "DecoderParamsRecordsMerge", "12 02 10 05 12 02 18 07", "12 04 10 05 18 07",
          [](const gesture::Config::SubDecoderConfig& m) {
            // Two records of one singular sub-message add up: the first brings field 2, the second
            // field 3, and they are written as a single record of length 4.
            EXPECT_EQ(m.decoder_params().int_param_2(), 5);
            EXPECT_EQ(m.decoder_params().int_param_3(), 7);
          }),
      Row<hmm::ScriptModelParams>("ScriptDistributionsIndependent", "1a 05 0d 00 00 80 3f",
                                  "1a 05 0d 00 00 80 3f", [](const hmm::ScriptModelParams& m) {
                                    // Three fields of similar name that are not a oneof: setting
                                    // one must leave the other two absent and must not stand in
                                    // for them.
                                    EXPECT_FALSE(m.has_distribution_2());
                                    EXPECT_TRUE(m.has_distribution_3());
                                    EXPECT_FALSE(m.has_distribution_4());
                                  }),

      // Repeated scalars are read packed and written one record per element.
      Row<scrivo::lattice::Path>("PathPackedIntegers", "1a 03 01 02 03", "18 01 18 02 18 03",
                                 [](const scrivo::lattice::Path& m) {
                                   // Tag 1a is field 3 with wire type 2, the packed form; tag 18
                                   // is the same field as a plain varint. Marking the field packed
                                   // in the schema would change the output and fail here.
                                   EXPECT_THAT(m.int32_field_3(), ElementsAre(1, 2, 3));
                                 }),
      Row<hmm::DecoderSetting>("DecoderSettingPackedIntegers", "0a 03 05 06 07",
                               "08 05 08 06 08 07", [](const hmm::DecoderSetting& m) {
                                 EXPECT_THAT(m.int32_field_1(), ElementsAre(5, 6, 7));
                               }),
      Row<hmm::SubStateDecoderSetting>("SubStatePackedIntegers", "42 02 01 02", "40 01 40 02",
                                       [](const hmm::SubStateDecoderSetting& m) {
                                         EXPECT_THAT(m.int32_field_8(), ElementsAre(1, 2));
                                       }),

      // Values the defaults make worth pinning on the wire.
      Row<scrivo::DecoderOptions>(
          "Int64MaximumAfterField19", "a0 01 ff ff ff ff ff ff ff ff 7f 9a 01 01 61",
          "9a 01 01 61 a0 01 ff ff ff ff ff ff ff ff 7f", [](const scrivo::DecoderOptions& m) {
            // The value equals the field's default, so only presence tells it apart from an absent
            // field, and presence is why it is written. Its varint takes nine bytes, 9 * 7 = 63
            // bits.
            EXPECT_TRUE(m.has_int64_field_20());
            EXPECT_EQ(m.int64_field_20(), std::numeric_limits<int64_t>::max());
          }),
      Row<hmm::GenerationModelSetting>("Unsigned32Maximum", "10 ff ff ff ff 0f",
                                       "10 ff ff ff ff 0f", [](const hmm::GenerationModelSetting& m) {
                                         // Five bytes hold 28 + 4 bits, so the last byte is 0f. A
                                         // signed reading would give -1 here.
                                         EXPECT_EQ(m.uint32_field_2(), 4294967295u);
                                       }),
      Row<WordNGramLmSpec>("EmptyStringIsPresent", "0a 00", "0a 00", [](const WordNGramLmSpec& m) {
        // A record of length zero still sets the field. It must not fall back to the non-empty
        // default "char_over_word_lm".
        EXPECT_TRUE(m.has_string_field_1());
        EXPECT_EQ(m.string_field_1(), "");
      }),
      Row<scrivo::BoundingBox>("BoundingBoxSideZero", "10 00", "10 00",
                               [](const scrivo::BoundingBox& m) {
                                 // The sides default to -1, so an explicit zero has to be written;
                                 // dropping it would turn 0 into -1 for the reader.
                                 EXPECT_EQ(m.int32_field_1(), -1);
                                 EXPECT_EQ(m.int32_field_2(), 0);
                               }),
      Row<scrivo::DecoderWeights>(
          "WeightsInListOrder", Cat({"11", kDoubleOne, "0a 02 0a 00 0a 03 0a 01 62"}),
          Cat({"0a 02 0a 00 0a 03 0a 01 62 11", kDoubleOne}), [](const scrivo::DecoderWeights& m) {
            // The double arrives before the list but is written after it as field 2. Sizes are
            // asserted first because the next lines index the list.
            ASSERT_EQ(m.weights_size(), 2);
            EXPECT_EQ(m.weights(1).name(), "b");
            // The second weight carries only a name, so its value comes from the default of 1.0.
            EXPECT_EQ(m.weights(1).value(), 1.0);
          }),
      Row<scrivo::BoundingBox::Curve>("CurvePointsInListOrder", "10 01 0a 00 0a 00 0a 00",
                                      "0a 00 0a 00 0a 00 10 01",
                                      [](const scrivo::BoundingBox::Curve& m) {
                                        // Each point is an empty message of length zero, yet
                                        // counts as an element; empty entries must not be dropped.
                                        EXPECT_EQ(m.points_size(), 3);
                                      }),
      Row<hmm::DataScheme>("DataInfosInListOrder", "0a 02 08 01 0a 02 08 02",
                           "0a 02 08 01 0a 02 08 02", [](const hmm::DataScheme& m) {
                             ASSERT_EQ(m.data_infos_size(), 2);
                             EXPECT_EQ(m.data_infos(1).enum_field_1(), 2);
                           }),
      Row<hmm::DataInfo>("EmptyInput", "", "", [](const hmm::DataInfo& m) {
        // Empty input parses successfully. The creator then reads as its default but is not
        // present, so nothing is written.
        EXPECT_FALSE(m.has_creator());
        EXPECT_EQ(m.creator(), "GenericDataModelCreator");
      }),
  };
}

class RecognizerSchemaWireTest : public ::testing::TestWithParam<WireCase> {};

// Runs one table row from start to end. The parse also demands required fields, so a row's input
// has to contain them, not just the fields it is about.
TEST_P(RecognizerSchemaWireTest, ParsesReadsAndWritesBack) {
  const WireCase& c = GetParam();
  std::unique_ptr<google::protobuf::MessageLite> message = c.make();
  ASSERT_TRUE(message->ParseFromString(Bytes(c.input)));
  // Runs before writing, so the check sees the message exactly as parsed. A failed parse never
  // gets here, because the ASSERT above ends the test.
  c.check(*message);
  // The expected text passes through Bytes and Hex, so both sides have the same spelling and a
  // mismatch prints as hex.
  EXPECT_EQ(Hex(message->SerializeAsString()), Hex(Bytes(c.output)));
}

// The row name becomes the test name, so it must be unique in the table and consist of letters,
// digits or underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(Messages, RecognizerSchemaWireTest,
                         ::testing::ValuesIn(RecognizerSchemaCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Defaults read while absent, are not written, and come back after Clear.

TEST(RecognizerSchemaDefaultsTest, RecognizerSpec) {
  // Nothing is set in this message, so each getter below returns a default from the schema.
  // Readers of stored specs depend on these values, since absent fields are not on the wire.
  RecognizerSpec spec;
  EXPECT_TRUE(spec.bool_field_4());
  EXPECT_TRUE(spec.bool_field_20());
  EXPECT_TRUE(spec.bool_field_32());
  EXPECT_EQ(spec.double_field_10(), -2.0);
  EXPECT_EQ(spec.double_field_11(), 1.0);
  EXPECT_EQ(spec.max_results(), 20);
  EXPECT_EQ(spec.double_field_15(), 1e20);
  EXPECT_EQ(spec.double_field_25(), 1e20);
  EXPECT_EQ(spec.int32_field_16(), 100000);
  EXPECT_EQ(spec.int32_field_17(), 150);
  EXPECT_EQ(spec.float_field_18(), 1.0f);
  EXPECT_EQ(spec.int32_field_42(), 2);
  EXPECT_EQ(spec.int32_field_50(), 12);
  EXPECT_EQ(spec.string_field_21(), "ink");
  EXPECT_EQ(spec.string_field_27(), "codepoints");
  EXPECT_EQ(spec.string_field_49(), "default_semaphore");
  // Reading a default above must not have marked the field as present.
  EXPECT_FALSE(spec.has_max_results());
  EXPECT_FALSE(spec.has_string_field_21());
  // The partial form is needed because the required string is missing, as the next line confirms.
  EXPECT_EQ(spec.SerializePartialAsString(), "");
  EXPECT_FALSE(spec.IsInitialized());
  // Sub-messages read as their types' defaults.
  EXPECT_EQ(spec.decoder_weights().double_field_2(), 1.0);
  // Getters on an absent sub-message return its type's default instance, which allows long chains
  // such as the one through hmm_engine without creating anything.
  EXPECT_EQ(spec.i18n_lm().reader(), "ComposedNGramModelReader");
  EXPECT_EQ(spec.i18n_lm().float_field_5(), 0.1f);
  EXPECT_EQ(spec.word_ngram_lm().string_field_1(), "char_over_word_lm");
  EXPECT_TRUE(spec.word_ngram_lm().bool_field_4());
  EXPECT_EQ(spec.hmm_engine().setting().data_scheme().data_infos_size(), 0);
  EXPECT_FALSE(spec.has_hmm_engine());
}

TEST(RecognizerSchemaDefaultsTest, RecognizerSpecsNeedEveryNameField) {
  RecognizerSpecs specs;
  // The two bytes describe a list with one empty spec. The partial parse accepts it; the full
  // parse of the same bytes below returns false.
  ASSERT_TRUE(specs.ParsePartialFromString(Bytes("0a 00")));
  EXPECT_FALSE(specs.IsInitialized());
  EXPECT_FALSE(RecognizerSpecs().ParseFromString(Bytes("0a 00")));
  // Setting the required string is enough, even to an empty value, because the check is on
  // presence and not on content.
  specs.mutable_specs(0)->set_string_field_1("");
  EXPECT_TRUE(specs.IsInitialized());
  // The inner 0a 00 is the empty string and the outer 0a 02 is the list entry around it, two bytes
  // longer than the entry that failed.
  EXPECT_EQ(Hex(specs.SerializeAsString()), "0a 02 0a 00");
  EXPECT_TRUE(RecognizerSpecs().ParseFromString(Bytes("0a 02 0a 00")));
}

TEST(RecognizerSchemaDefaultsTest, TextRecognitionOptions) {
  scrivo::DecoderBeamOptions beam;
  EXPECT_EQ(beam.int32_field_1(), 200);
  EXPECT_EQ(beam.double_field_2(), kInfinity);
  EXPECT_EQ(beam.int32_field_3(), 0);
  EXPECT_EQ(beam.double_field_4(), 1.0);
  EXPECT_EQ(beam.double_field_5(), 2.0);
  EXPECT_EQ(beam.double_field_6(), 10.0);
  EXPECT_EQ(beam.double_field_7(), 200.0);
  EXPECT_EQ(beam.int64_field_8(), 256);
  EXPECT_EQ(beam.double_field_10(), kInfinity);
  EXPECT_EQ(beam.SerializeAsString(), "");

  scrivo::lattice::LatticeOptions lattice;
  EXPECT_EQ(lattice.double_field_1(), kInfinity);
  EXPECT_EQ(lattice.double_field_17(), kInfinity);
  EXPECT_EQ(lattice.double_field_18(), kInfinity);
  EXPECT_EQ(lattice.float_field_4(), 1.0f);
  EXPECT_FALSE(lattice.has_nbest_options());
  // The default is read through a sub-message that is absent, as the line before shows.
  EXPECT_TRUE(lattice.nbest_options().bool_field_2());
  EXPECT_EQ(lattice.SerializeAsString(), "");
  EXPECT_EQ(scrivo::lattice::CostType().double_field_2(), 1.0);

  scrivo::DecoderOptions options;
  EXPECT_EQ(options.string_field_1(), "scrivo");
  EXPECT_EQ(options.string_field_17(), "StandardTextReorderer");
  EXPECT_EQ(options.int64_field_20(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(options.SerializeAsString(), "");
  EXPECT_EQ(scrivo::DecoderWeights::Weight().value(), 1.0);

  scrivo::BoundingBox box;
  // Four separate fields share the default -1, so a zero side can be told from one that was not
  // given.
  for (int side : {box.int32_field_1(), box.int32_field_2(), box.int32_field_3(),
                   box.int32_field_4()}) {
    EXPECT_EQ(side, -1);
  }
  EXPECT_EQ(box.SerializeAsString(), "");
}

TEST(RecognizerSchemaDefaultsTest, InputEngineSettings) {
  hmm::DecoderSetting decoder;
  EXPECT_EQ(decoder.int32_field_24(), 1024);
  EXPECT_EQ(decoder.int32_field_27(), 10000);
  EXPECT_EQ(decoder.int32_field_31(), -1);
  EXPECT_EQ(decoder.int32_field_39(), 77);
  EXPECT_EQ(decoder.int32_field_42(), 26);
  EXPECT_EQ(decoder.int32_field_61(), -1);
  EXPECT_EQ(decoder.float_field_62(), 0.1f);
  EXPECT_TRUE(decoder.bool_field_32());
  EXPECT_TRUE(decoder.bool_field_68());
  EXPECT_EQ(decoder.token_decoder().string_field_1(), "TokenDecoder");
  EXPECT_EQ(decoder.suggestion().int32_field_3(), 10);
  EXPECT_EQ(decoder.SerializeAsString(), "");
  // Setting a field to its own default still makes it present, so it is written: c0 01 is 192,
  // field 24 as a varint, and 80 08 is 8 << 7 = 1024.
  decoder.set_int32_field_24(1024);
  EXPECT_EQ(Hex(decoder.SerializeAsString()), "c0 01 80 08");

  hmm::MutableDictionaryAccessorSetting dictionary;
  EXPECT_TRUE(dictionary.bool_field_1());
  EXPECT_EQ(dictionary.separators(), " '");
  EXPECT_EQ(dictionary.dictionary_type(), "DoubleTrieUserDictionary");
  EXPECT_EQ(dictionary.SerializeAsString(), "");

  hmm::GenerationModelSetting::DictionarySetting generation;
  EXPECT_EQ(generation.int32_field_3(), 1);
  EXPECT_EQ(generation.float_field_4(), 0.0002f);
  EXPECT_EQ(hmm::ContextModelSetting().float_field_4(), 0.3f);

  gesture::Config::SubDecoderConfig sub_decoder;
  EXPECT_EQ(sub_decoder.int32_field_3(), 18);
  EXPECT_EQ(sub_decoder.int32_field_4(), 0);
  EXPECT_EQ(sub_decoder.int32_field_5(), 26);
  EXPECT_EQ(sub_decoder.SerializeAsString(), "");

  hmm::DataInfo data;
  // An explicit empty string overrides the non-empty default and is written as field 9 with length
  // zero.
  data.set_creator("");
  EXPECT_EQ(Hex(data.SerializeAsString()), "4a 00");
}

TEST(RecognizerSchemaDefaultsTest, BeamScorers) {
  ParenthesisBeamScorerSpec parenthesis;
  EXPECT_EQ(parenthesis.float_field_1(), 1.0f);
  EXPECT_EQ(parenthesis.open(), "{");
  EXPECT_EQ(parenthesis.close(), "}");
  EXPECT_EQ(parenthesis.SerializeAsString(), "");
  OpengrmLMBeamScorerSpec opengrm;
  EXPECT_EQ(opengrm.unknown_word(), "<UNK>");
  EXPECT_EQ(opengrm.string_field_8(), "codepoints");
  EXPECT_EQ(BeamScorerSpec().scorer_case(), BeamScorerSpec::SCORER_NOT_SET);
}

TEST(RecognizerSchemaDefaultsTest, ClearRestoresNonZeroDefaults) {
  CloudRecognizerSpec cloud;
  EXPECT_TRUE(cloud.bool_field_3());
  EXPECT_FALSE(cloud.bool_field_4());
  // The value has to differ from the default before Clear, or a Clear that resets to plain false
  // would go unnoticed.
  cloud.set_bool_field_3(false);
  cloud.Clear();
  EXPECT_TRUE(cloud.bool_field_3());
  EXPECT_FALSE(cloud.has_bool_field_3());

  hmm::SubStateDecoderSetting sub_state;
  sub_state.set_int32_field_4(1);
  // Zero is used because the default is 4.6; a Clear that merely zeroed memory would leave 0 and
  // fail below.
  sub_state.set_float_field_17(0.0f);
  sub_state.add_int32_field_8(3);
  // MergeFromString adds to the fields already set, whereas ParseFromString would clear them
  // first. The tag f8 01 is 248, field 31 as a varint.
  ASSERT_TRUE(sub_state.MergeFromString(Bytes("f8 01 01")));  // unknown field 31
  sub_state.Clear();
  EXPECT_EQ(sub_state.int32_field_4(), 65536);
  EXPECT_EQ(sub_state.float_field_17(), 4.6f);
  // Empty output shows that the repeated values and the unknown record are gone too, not only the
  // scalars.
  EXPECT_EQ(sub_state.SerializeAsString(), "");

  hmm::DecoderSetting decoder;
  decoder.set_bool_field_32(false);
  decoder.Clear();
  EXPECT_TRUE(decoder.bool_field_32());

  RecognizerSpec spec;
  spec.set_string_field_21("x");
  spec.Clear();
  EXPECT_EQ(spec.string_field_21(), "ink");

  scrivo::BoundingBox box;
  box.set_int32_field_3(4);
  box.Clear();
  EXPECT_EQ(box.int32_field_3(), -1);

  BeamScorerSpec scorer;
  // Asking for the mutable member selects it in the oneof even though nothing inside it is set.
  scorer.mutable_combiner();
  scorer.Clear();
  EXPECT_EQ(scorer.scorer_case(), BeamScorerSpec::SCORER_NOT_SET);
}

// ---------------------------------------------------------------------------
// Merge and copy.

TEST(RecognizerSchemaMergeTest, OneofMergeSwitchesTheMember) {
  BeamScorerSpec target;
  // The target starts with a different member than the source, so the merge has to discard the
  // parenthesis before it takes over the language model.
  target.mutable_parenthesis()->set_open("(");
  BeamScorerSpec source;
  source.mutable_opengrm_lm()->set_string_field_1("lm");
  target.MergeFrom(source);
  EXPECT_EQ(target.scorer_case(), BeamScorerSpec::kOpengrmLm);
  EXPECT_EQ(target.opengrm_lm().string_field_1(), "lm");

  // Now both sides hold the same member, so the merge goes field by field: "lm" stays and "other"
  // is added beside it.
  BeamScorerSpec same;
  same.mutable_opengrm_lm()->set_string_field_2("other");
  target.MergeFrom(same);
  EXPECT_EQ(target.opengrm_lm().string_field_1(), "lm");
  EXPECT_EQ(target.opengrm_lm().string_field_2(), "other");

  CharClassesBeamScorerSpec classes;
  classes.set_string_field_3("a");
  CharClassesBeamScorerSpec other;
  other.set_string_field_4("b");
  classes.MergeFrom(other);
  EXPECT_EQ(classes.classes_case(), CharClassesBeamScorerSpec::kStringField4);
}

TEST(RecognizerSchemaMergeTest, ExtensionsAndUnknownsMerge) {
  HwrProdLMBeamScorerSpec target;
  ASSERT_TRUE(target.ParseFromString(Bytes("0a 01 61")));
  HwrProdLMBeamScorerSpec source;
  // The source has only an extension and an unknown record, so the expected text below is the
  // target's own field followed by both, in that order.
  ASSERT_TRUE(source.ParseFromString(Bytes(Cat({kBeamScorerDataTag, "03 0a 01 62", kUnknown1001}))));
  target.MergeFrom(source);
  EXPECT_EQ(Hex(target.SerializeAsString()),
            Cat({"0a 01 61", kBeamScorerDataTag, "03 0a 01 62", kUnknown1001}));
  // The copy must carry the extension and the unknown bytes as well, which comparing whole outputs
  // reveals.
  HwrProdLMBeamScorerSpec copy(target);
  EXPECT_EQ(copy.SerializeAsString(), target.SerializeAsString());
}

// ---------------------------------------------------------------------------
// Malformed bytes.

std::string RunawayNesting(int depth) {
  std::string bytes;
  // Wraps from the inside out, each round putting a tag and a length before all bytes so far.
  // Depth 1 gives 5a 00, depth 2 gives 5a 02 5a 00, and depth 0 gives an empty string.
  for (int i = 0; i < depth; ++i) {
    std::string length;
    // Writes the length as a varint. The loop has no condition of its own and ends at the break
    // once the rest fits seven bits; testing inside the loop gives a zero length its single byte
    // 00.
    for (size_t n = bytes.size(); ; n >>= 7) {
      if (n < 0x80) {
        length.push_back(static_cast<char>(n));
        break;
      }
      // Sets the top bit to say that more bytes follow. A length of 128, reached after 64 layers,
      // becomes 80 01.
      length.push_back(static_cast<char>(0x80 | (n & 0x7f)));
    }
    bytes = "\x5a" + length + bytes;  // field 11, the spec inside the spec
  }
  return bytes;
}

TEST(RecognizerSchemaMalformedTest, ParseFails) {
  // The record claims five bytes and only one follows. The partial parse is used so that the
  // missing required string cannot be the cause of the failure.
  EXPECT_FALSE(RecognizerSpec().ParsePartialFromString(Bytes("0a 05 61")));
  // The outer length is right here and the inner one is not: it asks for five bytes where one is
  // left in the enclosing record.
  EXPECT_FALSE(scrivo::lattice::Lattice().ParseFromString(Bytes("0a 03 0a 05 08")));
  // Truncation inside a registered extension must fail the whole parse instead of leaving the
  // record as unknown.
  EXPECT_FALSE(HwrProdLMBeamScorerSpec().ParseFromString(Bytes(Cat({kBeamScorerDataTag, "05 0a"}))));
  EXPECT_FALSE(gesture::Config::SubDecoderConfig().ParseFromString(Bytes("12 02 10")));
  EXPECT_FALSE(HandwritingRecognizerSpec().ParseFromString(Bytes("0c")));  // end group alone
  // Protobuf's default recursion limit of 100 lies between the two depths. Both inputs are well
  // formed, so the depth alone decides, and raising the limit past 500 would break the second
  // check.
  EXPECT_TRUE(HandwritingRecognizerSpec().ParseFromString(RunawayNesting(50)));
  EXPECT_FALSE(HandwritingRecognizerSpec().ParseFromString(RunawayNesting(500)));
}

// ---------------------------------------------------------------------------
// The recognizer bundle, the one message read at run time.

TEST(RecognizerBundleTest, EveryFieldRoundTrips) {
  SingleCharacterRecognizerBundle bundle;
  // Adding a label also creates the ink reader and its alphabet, which the bundle needs in order
  // to count as initialised.
  bundle.mutable_ink_reader()->mutable_alphabet()->add_label("a");
  bundle.mutable_ink_reader()->mutable_feature_extractor()->mutable_settings()->set_bitmap_size(16);
  // The explicit length is needed because the data starts with a zero byte, at which a plain C
  // string would end. The size check below guards the same point.
  bundle.set_classifier(std::string("\0\1\2", 3));
  bundle.set_max_results(5);
  bundle.set_char_classes_text("digits = 0123456789\n");
  // The bundle owns this entry, and the pointer is used again near the end of the test, so the
  // bundle must not be cleared or destroyed before then.
  CharClassesForLanguage* language = bundle.add_char_classes_for_languages();
  language->set_language("en");
  language->add_class_names("digits");
  const std::string bytes = bundle.SerializeAsString();
  // A fresh message, so nothing read below can be left over from the one that was written.
  SingleCharacterRecognizerBundle read;
  ASSERT_TRUE(read.ParseFromString(bytes));
  EXPECT_EQ(read.SerializeAsString(), bytes);
  EXPECT_EQ(read.ink_reader().alphabet().label(0), "a");
  EXPECT_EQ(read.classifier().size(), 3u);
  EXPECT_EQ(read.max_results(), 5);
  EXPECT_EQ(read.char_classes_for_languages(0).class_names(0), "digits");
  EXPECT_EQ(SingleCharacterRecognizerBundle().GetTypeName(),
            "research_handwriting.SingleCharacterRecognizerBundle");

  RecognizerBundle full;
  full.mutable_spec()->set_string_field_1("r");
  full.set_bytes_field_6("x");
  RecognizerBundle full_read;
  ASSERT_TRUE(full_read.ParseFromString(full.SerializeAsString()));
  // The spec takes five bytes, 0a 03 around 0a 01 72, and field 6 follows as 32 01 78.
  EXPECT_EQ(Hex(full_read.SerializeAsString()), "0a 03 0a 01 72 32 01 78");
  // An ink reader without its required alphabet makes the bundle
  // uninitialised.
  full_read.mutable_ink_reader();
  EXPECT_FALSE(full_read.IsInitialized());
  // The entry is assigned by value from the one inside the bundle, so the new list owns its own
  // copy.
  CharClassesForLanguages languages;
  *languages.add_languages() = *language;
  // Length 12 is four bytes for "en" and eight for "digits", each with its tag and length.
  EXPECT_EQ(Hex(languages.SerializeAsString()), "0a 0c 0a 02 65 6e 12 06 64 69 67 69 74 73");
}

}  // namespace
}  // namespace research_handwriting
