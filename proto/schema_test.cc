// The model-parameter and search-parameter schemas against their tables:
// files, packages, imports and options; every message's fields with number,
// name, type, label, default and deprecation, in declaration order; the
// enumerations; the extensions and extension ranges.
//
// The descriptors come from a descriptor set that protoc writes from the
// same sources as the generated code, loaded into a pool of the test's own.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::google::protobuf::Descriptor;
using ::google::protobuf::DescriptorPool;
using ::google::protobuf::EnumDescriptor;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::FileDescriptor;
using ::google::protobuf::FileDescriptorSet;
using ::google::protobuf::FileOptions;

// Compares protobuf descriptors with tables of expected values, so an unplanned change to a schema
// shows up as a failing test. Pool loads the serialized descriptor set named by MODEL_PARAMS_DESC
// on first use and hands the same pool to every test. Each test then walks its table, looks a name
// up in the pool and compares what it finds. Counts are checked before elements are indexed, and
// most comparisons go by position, so a table must follow the declaration order of its schema. A
// lookup of an unknown name gives null.
const DescriptorPool& Pool() {
  // A function-local static is initialised once, on the first call, even with several threads. The
  // pool is never deleted, so descriptor pointers taken from it stay valid for the whole run.
  static const DescriptorPool* const pool = [] {
    auto* p = new DescriptorPool;
    // Binary mode matters because the set is raw protobuf data; newline translation on some
    // platforms would corrupt it.
    std::ifstream in(MODEL_PARAMS_DESC, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    FileDescriptorSet set;
    if (!set.ParseFromString(bytes.str())) {
      // Only records a failure, and the pool is still returned, empty. Lookups then give null,
      // which the tests catch with their own assertions.
      ADD_FAILURE() << "cannot read " << MODEL_PARAMS_DESC;
      return p;
    }
    // protoc writes the files in dependency order.
    for (const auto& file : set.file()) {
      // BuildFile returns null when a file's imports are not in the pool yet, so the order of the
      // set matters. The loop goes on after a failure, so files that depend on the broken one are
      // reported as well.
      if (p->BuildFile(file) == nullptr) ADD_FAILURE() << "cannot build " << file.name();
    }
    return p;
  }();
  return *pool;
}

// ---------------------------------------------------------------------------
// Files.

struct FileRow {
  // The lookup key, spelled as protoc recorded it relative to its import root. Import lists use
  // the same spelling.
  const char* name;
  const char* package;
  // Decides which runtime the generated C++ classes need: LITE_RUNTIME classes have no descriptors
  // or reflection, which is one reason to read the schema from a descriptor set.
  FileOptions::OptimizeMode optimize_for;
  bool arenas_option;  // cc_enable_arenas written in the file
  // Direct imports only; what those files import in turn is not listed.
  std::vector<std::string> imports;
};

// One row for each file under test. An import such as keyboard-language-params.proto or
// keyboard-decoder.proto can appear in a list without a row of its own; its package and options
// are then not compared here. A new import in a listed file must be added to its row.
std::vector<FileRow> Files() {
  return {
      {"speech/parlo3/core/loggable.proto", "parlo", FileOptions::CODE_SIZE, true, {}},
      {"speech/parlo3/core/params.proto", "parlo", FileOptions::CODE_SIZE, true,
       {"speech/parlo3/core/loggable.proto"}},
      {"speech/decoder2/fst_search_params.proto", "speech_decoder", FileOptions::CODE_SIZE,
       false, {"speech/parlo3/core/params.proto"}},
      {"speech/decoder2/rescoring/rescoring_lm_params.proto", "speech_decoder",
       FileOptions::CODE_SIZE, false, {"speech/parlo3/core/params.proto"}},
      {"speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.proto",
       "speech_decoder.keyboard", FileOptions::CODE_SIZE, false,
       {"speech/decoder2/fst_search_params.proto"}},
      {"decoder-params.proto", "keyboard.decoder", FileOptions::LITE_RUNTIME, false, {}},
      {"android-decoder-params.proto", "keyboard.decoder.android", FileOptions::LITE_RUNTIME,
       false, {"decoder-params.proto"}},
      {"louds-lm.proto", "keyboard.lm", FileOptions::LITE_RUNTIME, false,
       {"android-decoder-params.proto", "decoder-params.proto",
        "keyboard-language-params.proto"}},
      {"bikey-model.proto", "keyboard.decoder.fst", FileOptions::LITE_RUNTIME, false,
       {"decoder-params.proto"}},
      {"fst-model-params.proto", "keyboard.decoder.fst", FileOptions::LITE_RUNTIME, false,
       {"bikey-model.proto", "keyboard-decoder.proto", "keyboard-language-params.proto",
        "louds-lm.proto", "speech/decoder2/fst_search_params.proto",
        "speech/decoder2/rescoring/rescoring_lm_params.proto"}},
      {"precomputed-predictions.proto", "keyboard.decoder.fst", FileOptions::LITE_RUNTIME,
       false, {}},
      {"keyboard.proto", "keyboard.decoder", FileOptions::LITE_RUNTIME, false, {}},
      {"neural_spatial_model.proto", "keyboard.spatial_model", FileOptions::LITE_RUNTIME,
       false, {"decoder-params.proto"}},
  };
}

TEST(SchemaTest, FilesPackagesImportsAndOptions) {
  for (const FileRow& row : Files()) {
    // Adds the file name to each failure message in this pass of the loop, since the comparisons
    // below do not print it.
    SCOPED_TRACE(row.name);
    const FileDescriptor* file = Pool().FindFileByName(row.name);
    // Ends the whole test when a file is not found, because the lines below dereference the
    // pointer; rows after it are then not examined.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
    EXPECT_EQ(file->package(), row.package);
    // With nothing written in the file this option reads as SPEED, which is in none of the rows,
    // so a dropped option is noticed.
    EXPECT_EQ(file->options().optimize_for(), row.optimize_for);
    // Compares whether the option is written, not its value: a file that sets it to false still
    // counts as having it.
    EXPECT_EQ(file->options().has_cc_enable_arenas(), row.arenas_option);
    std::vector<std::string> imports;
    for (int i = 0; i < file->dependency_count(); ++i) {
      imports.push_back(file->dependency(i)->name());
    }
    // Order is ignored, but the contents must match exactly: an import too many fails just like
    // one too few.
    EXPECT_THAT(imports, ::testing::UnorderedElementsAreArray(row.imports));
  }
}

// ---------------------------------------------------------------------------
// Messages. A field's type is a scalar type name or the full name of its
// message or enumeration, after "repeated " for a repeated field. An empty
// default stands for 0, false or empty; for an enumeration the default is
// the value's name.

struct FieldRow {
  // The number that identifies the field on the wire. It is compared by itself, as declaration
  // order often differs from number order.
  int number;
  std::string name;
  // Must match the text that TypeOf builds, so a nested type is spelled with the names of its
  // enclosing messages.
  std::string type;
  // Kept as text for every type and converted by ExpectDefault. For a repeated field it is not
  // looked at.
  std::string default_value;
  // The initializer lets a row stop after four values, and from C++14 on the struct can still be
  // filled from a braced list.
  bool deprecated = false;
};

// One expected message, which becomes one test case. The name is the full name without a leading
// dot, and the order of the fields is part of what is compared.
struct MessageRow {
  std::string name;
  std::vector<FieldRow> fields;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it, the failure output would show the raw bytes of the struct instead of the message name.
void PrintTo(const MessageRow& row, std::ostream* out) { *out << row.name; }

// Gives the fifth value of a row a readable name, where a bare true would say nothing.
constexpr bool kDeprecated = true;

// Fields follow their declaration, not their numbers: FstSearchParams starts with 1, 23, 2, 31. A
// field added to a schema needs its row at the same position, or the count check fails. A
// message-typed field is compared by type name only, so the contents of that message are covered
// only if it has a row too, as GestureSearchParams does. KeyboardLanguageParams, for one, appears
// just as a type.
std::vector<MessageRow> Messages() {
  return {
      // Search parameters, in declaration order.
      {"parlo.Loggable", {}},
      {"parlo.Params", {}},
      {"speech_decoder.FstSearchParams",
       {{1, "max_arcs", "int32", "100000"},
        {23, "min_arcs", "int32", "0"},
        {2, "local_beam", "float", "25"},
        {31, "rescoring_beam", "float", "0"},
        {32, "max_rescoring_arcs", "int32", "100"},
        {20, "histogram_scale", "float", "35"},
        {3, "histogram_buckets", "int32", "100"},
        {4, "lattice_beam", "float", "5"},
        {30, "state_pen", "float", "0"},
        {5, "next_pen", "float", "0.0693147"},
        {6, "loop_pen", "float", "0.0693147"},
        {7, "word_pen", "float", "0"},
        {8, "activate_with_lm", "bool", "true"},
        {9, "epsilon_prune", "bool", "true"},
        {10, "garbage_collect_interval", "int32", "50"},
        {11, "require_final", "bool", "false"},
        {12, "num_word_tokens", "int32", "1"},
        {13, "lattice_exclude_words", "repeated int32", ""},
        {14, "rescore_lm_cache", "int32", "0", kDeprecated},
        {15, "response", "speech_decoder.FstSearchParams.ResponseType", "ONEBEST_PHONEME"},
        {16, "score_type", "speech_decoder.FstSearchParams.ScoreType", "FLOAT"},
        {26, "expand_decoder_graph", "bool", "true"},
        {21, "epsilon_words", "repeated string", ""},
        {24, "sentence_end_symbol", "string", ""},
        {25, "sentence_end_label", "int32", "0"},
        {27, "num_threads", "int32", "0"},
        {28, "max_concurrency", "int32", "16"},
        {29, "search_buffer_size", "int32", "1048576"}}},
      {"speech_decoder.ExpandedFstSearchParams",
       {{1, "implicit_loop_model", "int32", "-1"}}},
      {"speech_decoder.WordLatticeBacktraceParams",
       {{1, "remove_epsilon", "bool", "true"},
        {2, "determinize", "bool", "false"},
        {3, "minimize", "bool", "false"},
        {4, "final_beam", "float", "0"},
        {5, "preserve_time", "bool", "true"},
        {6, "use_input_labels", "bool", "false"}}},
      {"speech_decoder.AcousticSearchParams",
       {{1, "ctc_blank_label", "int32", "0"},
        {2, "label_posterior_threshold", "float", "0"},
        {3, "ignore_blank_only_label", "bool", "true"}}},
      {"speech_decoder.keyboard.KeyboardFstDecoderParams",
       {{1, "word_completion_num_states", "int32", "3"},
        {13, "word_completion_max_states", "int32", "6"},
        {14, "word_completion_min_results", "int32", "5"},
        {4, "word_completion_max_results", "int32", "20"},
        {17, "word_completion_max_to_return", "int32", "6"},
        {12, "next_key_max_results", "int32", "10"},
        {5, "decoder_graph_cache_limit", "int32", "2097152"},
        {6, "decoder_graph_cache_size", "int32", "1048576"},
        {7, "decoder_graph_cache_gc_fraction", "float", "0.666"},
        {8, "state_table_max_size", "int32", "50000"},
        {9, "state_table_init_size", "int32", "60000"},
        {15, "omission_cost", "float", "0"},
        {16, "gesture_search_params",
         "speech_decoder.keyboard.KeyboardFstDecoderParams.GestureSearchParams", ""},
        {10, "num_nbest", "int32", "20", kDeprecated},
        {11, "max_nbest_path", "int32", "100", kDeprecated}}},
      {"speech_decoder.keyboard.KeyboardFstDecoderParams.GestureSearchParams",
       {{1, "local_beam", "float", ""}, {2, "max_arcs", "int32", ""}}},
      {"speech_decoder.RescoringLmParams",
       {{6, "model_name", "string", ""},
        {2, "lm_cache", "int32", "0"},
        {3, "rescore_lm_weight", "float", "1", kDeprecated},
        {4, "lattice_lm_weight", "float", "0", kDeprecated},
        {5, "positive_biasing", "bool", "false", kDeprecated},
        {7, "sentence_end_symbol", "string", ""},
        {8, "sentence_end_label", "int32", "0"},
        {1, "identifier", "speech_decoder.RescoreLmIdentifier", "UNKNOWN", kDeprecated}}},
      {"speech_decoder.WeightCombinationParams",
       {{1, "lattice_lm_scale", "float", "0"},
        {2, "rescore_lm_scale", "float", "1"},
        {10, "lm_mixing_method", "speech_decoder.LmMixingMethod", "LM_MIXING_METHOD_ASSIGN"},
        {4, "invalid_weight", "float", "0", kDeprecated},
        {5, "min_rescoring_weight", "float", "0"},
        {6, "use_oov_interpolation_scale", "bool", "false"},
        {7, "oov_lattice_lm_scale", "float", "0.01"},
        {8, "oov_rescore_lm_scale", "float", "0.99"},
        {9, "local_normalization", "bool", "false"},
        {3, "positive_biasing", "bool", "false", kDeprecated}}},

      // Decoder parameters.
      {"keyboard.decoder.DecoderParams",
       {{1, "min_gesture_point_distance", "float", "0.25"},
        {2, "int_param_2", "int32", "100"},
        {3, "int_param_3", "int32", "3"},
        {4, "int_param_4", "int32", "1000"},
        {5, "int_param_5", "int32", "20"},
        {6, "float_param_6", "float", "-12.0"},
        {7, "float_param_7", "float", "-6.0"},
        {8, "float_param_8", "float", "0.5"},
        {9, "float_param_9", "float", "-5.0"},
        {10, "gesture_spatial_params", "keyboard.decoder.GestureSpatialParams", ""},
        {11, "tap_spatial_params", "keyboard.decoder.TapSpatialParams", ""},
        {12, "int_param_12", "int32", "10"},
        {13, "float_param_13", "float", "-inf"}}},
      {"keyboard.decoder.TapSpatialParams",
       {{1, "key_distance_scale", "float", "0.7"},
        {2, "float_param_2", "float", "-4.0"},
        {3, "float_param_3", "float", "-5.0"},
        {4, "float_param_4", "float", "-0.5"},
        {5, "float_param_5", "float", "-8.0"},
        {6, "float_param_6", "float", "-8.0"},
        {7, "float_param_7", "float", "-8.0"},
        {8, "float_param_8", "float", "-2.0"},
        {9, "flag_9", "bool", "true"},
        {10, "float_param_10", "float", "0.0"},
        {11, "float_param_11", "float", "-8.0"},
        {12, "flag_12", "bool", "false"},
        {13, "non_nearest_key_score", "float", "0.0"}}},
      {"keyboard.decoder.GestureSpatialParams",
       {{1, "key_distance_scale", "float", "0.9"},
        {2, "direction_scale", "float", "0.7"},
        {3, "pause_score", "float", "-2.0"},
        {4, "corner_angle_weight", "float", "-4.0"},
        {6, "float_param_6", "float", "-2.0"},
        {7, "float_param_7", "float", "-4.0"},
        {10, "corner_angle_threshold", "float", "0.392699"},
        {11, "pause_time_threshold", "float", "200.0"},
        {12, "float_param_12", "float", "2.0"},
        {13, "float_param_13", "float", "-8.0"},
        {14, "float_param_14", "float", "-4.0"},
        {15, "float_param_15", "float", "2.0"},
        {16, "flag_16", "bool", "false"},
        {17, "flag_17", "bool", "false"},
        {18, "float_param_18", "float", "-1.0"},
        {19, "float_param_19", "float", "0.0"}}},

      // Android decoder parameters.
      {"keyboard.decoder.android.AndroidDecoderParams",
       {{1, "decoder_params", "keyboard.decoder.DecoderParams", ""},
        {2, "float_param_2", "float", "-10.0"},
        {3, "float_param_3", "float", "-2.0"},
        {4, "float_param_4", "float", "1.0"},
        {5, "float_param_5", "float", "0.2"},
        {6, "dynamic_lm_params", "keyboard.decoder.android.DynamicLmParams", ""},
        {7, "drop_filtered_results", "bool", "false"}}},
      {"keyboard.decoder.android.DynamicLmParams",
       {{6, "prefix_logp", "float", "-10.0"},
        {7, "max_ngram_order", "int32", "3"},
        {8, "prune_max_words", "int32", "10000"},
        {9, "int_param_9", "int32", "12000"},
        {10, "max_words", "int32", "13000"},
        {11, "unlearning_rate", "int32", "1"},
        {12, "first_min_denominator", "int32", "1000"},
        {13, "second_min_denominator", "int32", "10"}}},

      // LOUDS language model parameters.
      {"keyboard.lm.LoudsLmParams",
       {{1, "format_version", "keyboard.lm.LoudsLmFormatVersion",
         "LOUDS_LM_FORMAT_VERSION_052B7D54"},
        {2, "float_param_2", "float", "-1.0"},
        {3, "float_param_3", "float", "25.0"},
        {4, "int_param_4", "int32", "65536"},
        {5, "bool_param_5", "bool", "true"},
        {6, "content_version", "int32", "0"},
        {7, "string_list_7", "repeated string", ""},
        {8, "float_param_8", "float", "-100.0"},
        {9, "dynamic_lm_properties", "repeated keyboard.lm.DynamicLmProperties", ""},
        {10, "float_param_10", "float", "-100.0"},
        {11, "float_param_11", "float", "0"},
        {12, "decoder_params", "keyboard.decoder.DecoderParams", ""},
        {13, "bool_param_13", "bool", "false"},
        {14, "float_param_14", "float", "0.45"},
        {15, "dynamic_lm_params", "keyboard.decoder.android.DynamicLmParams", ""},
        {16, "keyboard_language_params", "keyboard.decoder.KeyboardLanguageParams", ""},
        {17, "bool_param_17", "bool", "false"},
        {18, "float_param_18", "float", "0"},
        {19, "bool_param_19", "bool", "false"},
        {20, "bool_param_20", "bool", "false"},
        {21, "float_param_21", "float", "0"},
        {22, "float_param_22", "float", "-1.0"}}},
      {"keyboard.lm.DynamicLmProperties",
       {{1, "name", "string", ""}, {2, "weight", "float", "0"}}},

      // FST model parameters.
      {"keyboard.decoder.fst.FstModelParams",
       {{1, "louds_lm_params", "keyboard.lm.LoudsLmParams", ""},
        {2, "lm_type", "keyboard.decoder.fst.LmType", "WORD"},
        {3, "search_params", "speech_decoder.FstSearchParams", ""},
        {4, "bikey_model_params", "keyboard.decoder.fst.BikeyModelParams", ""},
        {5, "tap_literal_cost", "double", "8.0"},
        {6, "gesture_literal_cost", "double", "inf"},
        {7, "typed_mismatch_cost", "double", "3.0"},
        {11, "word_terminator_symbol", "string", ""},
        {12, "phrase", "repeated keyboard.decoder.fst.Phrase", ""},
        {13, "non_primary_language_penalty", "double", "3.0"},
        {14, "content_version", "int32", "0"},
        {15, "second_search_params", "speech_decoder.FstSearchParams", ""},
        {17, "lm_accumulator_enabled", "bool", "true"},
        {18, "bise_begin_marker", "string", "B___"},
        {19, "bise_end_marker", "string", "E___"},
        {20, "bise_single_marker", "string", "S___"},
        {21, "bise_inside_marker", "string", ""},
        {22, "bise_max_units_per_word", "int32", "10"},
        {23, "streaming_window", "int32", "2"},
        {24, "primary_lead_margin", "double", "8.0"},
        {25, "latency_adaptation_params", "keyboard.decoder.fst.LatencyAdaptationParams", ""},
        {26, "bise_max_unit_length", "int32", "0"},
        {27, "dynamic_lm_params", "repeated keyboard.decoder.fst.DynamicLmParams", ""},
        {28, "autocorrection_penalty", "double", "0"},
        {29, "single_codepoint_mismatch_cost", "double", "9.0"},
        {30, "prediction_params", "keyboard.decoder.fst.PredictionParams", ""},
        {31, "rewrite_margin", "double", "2.0"},
        {32, "accumulator_arc_limit", "int32", "1000"},
        {33, "accumulator_arc_period", "int32", "20"},
        {34, "oov_word_cost", "double", "0"},
        {35, "compound_marker", "string", ""},
        {36, "compound_capitalization_mode", "keyboard.decoder.fst.CompoundCapitalizationMode",
         "COMPOUND_CAPITALIZATION_NONE"},
        {37, "prefix_filter_penalty", "float", "-1.0"},
        {38, "dynamic_lm_prediction_threshold", "int32", "200"},
        {39, "max_new_candidates", "int32", "20"},
        {40, "max_candidate_paths", "int32", "100"},
        {41, "capitalized_candidate_penalty", "float", "0"},
        {42, "keyboard_language_params", "keyboard.decoder.KeyboardLanguageParams", ""},
        {43, "other_language_margin", "float", "3.0"},
        {44, "int_param_44", "int32", "0"},
        {45, "pruning_margin", "float", "20.0"},
        {46, "single_span_non_primary_penalty", "double", "1.0"},
        {47, "oov_optional_characters", "repeated string", ""},
        {48, "compound_capitalization_rules",
         "keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules", ""},
        {49, "uppercase_candidate_penalty", "float", "3.0"},
        {50, "hyphen_penalty", "float", "3.0"},
        {51, "oov_subword_cost", "double", "0"},
        {52, "zero_width_space_margin", "float", "8.0"},
        {53, "language_lm_offset", "double", "0"},
        {54, "foreign_autocorrect_margin", "float", "-inf"},
        {55, "add_partial_phrase_candidates", "bool", "false"}}},
      {"keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules",
       {{1, "group_rule",
         "repeated keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules.GroupRule",
         ""}}},
      {"keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules.GroupRule",
       {{1, "term",
         "repeated keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules.Term", ""},
        {2, "separator", "repeated string", ""}}},
      {"keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules.Term",
       {{1, "literal",
         "repeated keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules.Literal",
         ""}}},
      {"keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules.Literal",
       {{1, "type",
         "keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules.Literal.LiteralType",
         "ALWAYS_FALSE"},
        {2, "negated", "bool", "false"}}},
      {"keyboard.decoder.fst.DynamicLmParams",
       {{1, "type", "keyboard.decoder.LanguageModelType", "LM_TYPE_0"},
        {2, "oov_cost", "double", "6.0"},
        {3, "weight_combination_params", "speech_decoder.WeightCombinationParams", ""},
        {4, "int_param_4", "int32", "10000"},
        {5, "int_param_5", "int32", "100"}}},
      {"keyboard.decoder.fst.LatencyAdaptationParams",
       {{1, "enabled", "bool", "false"},
        {2, "gesture_min_latency", "double", "40.0"},
        {3, "gesture_max_latency", "double", "50.0"},
        {4, "tap_min_latency", "double", "20.0"},
        {5, "tap_max_latency", "double", "25.0"},
        {6, "min_beam_size", "double", "12.0"},
        {7, "max_beam_size", "double", "17.0"},
        {8, "smoothing_factor", "double", "0.1"},
        {9, "beam_size_step", "double", "1.0"}}},
      {"keyboard.decoder.fst.Phrase", {{1, "label", "repeated int32", ""}}},
      {"keyboard.decoder.fst.PredictionParams",
       {{2, "max_predictions", "int32", "10"},
        {3, "dynamic_base_cost", "double", "5.0"},
        {4, "cost_offset", "double", "10.0"}}},
      {"keyboard.decoder.fst.BikeyModelParams",
       {{2, "decoder_params", "keyboard.decoder.DecoderParams", ""},
        {3, "cost_scale", "float", "1.0"},
        {4, "tap_key_cost_cap", "float", "8.0"},
        {5, "key_frame_pair_credit", "float", "8.0"},
        {6, "float_param_6", "float", "5.0"},
        {7, "transposition_penalty", "float", "6.0"},
        {8, "missing_space_cost", "float", "inf"},
        {10, "gesture_label1_cost", "float", "0"},
        {11, "tap_label1_cost", "float", "0"},
        {12, "gesture_label2_cost", "float", "0"},
        {13, "tap_label2_cost", "float", "0"},
        {14, "autocorrection_penalty", "float", "0"},
        {15, "space_neighbour_cost", "float", "8.0"}}},

      // Precomputed predictions.
      {"keyboard.decoder.fst.PrecomputedPredictionsData",
       {{1, "predictions_for_state", "repeated keyboard.decoder.fst.PredictionsForState", ""}}},
      {"keyboard.decoder.fst.PredictionsForState",
       {{1, "state", "int32", ""},
        {2, "prediction", "repeated keyboard.decoder.fst.Prediction", ""}}},
      {"keyboard.decoder.fst.Prediction",
       {{1, "label", "repeated int32", ""}, {2, "cost", "double", ""}}},

      // Keyboard layout.
      {"keyboard.decoder.KeyboardLayout",
       {{1, "distance_scale", "float", ""},
        {2, "neighbour_distance_unit", "float", ""},
        {3, "keyboard_width", "float", ""},
        {4, "keyboard_height", "float", ""},
        {5, "key", "repeated keyboard.decoder.Key", ""},
        {6, "dynamic_key", "repeated keyboard.decoder.DynamicKey", ""},
        {7, "dynamic_rule", "repeated keyboard.decoder.DynamicRule", ""},
        {8, "float_param_8", "float", ""},
        {9, "float_param_9", "float", ""}}},
      {"keyboard.decoder.Key",
       {{1, "code", "int32", ""},
        {2, "x", "float", ""},
        {3, "y", "float", ""},
        {4, "width", "float", ""},
        {5, "height", "float", ""},
        {6, "int_param_6", "int32", ""},
        {7, "excluded", "bool", ""},
        {9, "label", "string", ""}}},
      {"keyboard.decoder.DynamicKey",
       {{1, "code", "int32", ""},
        {2, "labels", "repeated string", ""},
        {3, "alternate_labels", "repeated string", ""}}},
      {"keyboard.decoder.DynamicRule",
       {{1, "pattern", "string", ""},
        {2, "replacement", "string", ""},
        {3, "key_press_rewrite", "string", ""}}},

      // Neural spatial model options.
      {"keyboard.spatial_model.NeuralSpatialModelOptions",
       {{1, "space_symbol", "string", "<space>"},
        {2, "silence_symbol", "string", "sil"},
        {3, "blank_symbol", "string", "<epsilon>"},
        {4, "tap_scale", "float", "1.0"},
        {5, "missing_key_cost", "float", "1e20"},
        {6, "tap_label1_cost", "float", "10.0"},
        {7, "gesture_label1_cost", "float", "0"},
        {8, "tap_label2_cost", "float", "12.0"},
        {9, "gesture_label2_cost", "float", "1e20"},
        {10, "float_param_10", "float", "7.0"},
        {11, "tap_blank_bias", "float", "0"},
        {12, "feature_extractor_options", "keyboard.spatial_model.FeatureExtractorOptions", ""},
        {13, "autocorrection_penalty", "float", "12.0"},
        {14, "gesture_label3_cost", "float", "1e20"},
        {15, "gesture_scale", "float", "1.0"},
        {16, "gesture_blank_bias", "float", "0"},
        {17, "tap_blank_scale", "float", "1.0"},
        {18, "gesture_blank_scale", "float", "1.0"},
        {19, "second_best_weight", "float", "1.0"},
        {20, "context_match_weight", "float", "0"},
        {21, "context_mismatch_weight", "float", "1e20"},
        {22, "model_name", "string", ""},
        {23, "max_tap_blank_cost", "float", "15.0"},
        {24, "gesture_key_boost", "float", "1.0"},
        {25, "skip_silence_cost", "float", "-inf"}}},
      {"keyboard.spatial_model.FeatureExtractorOptions",
       {{1, "use_time_feature", "bool", "true"},
        {2, "time_scale", "float", "0.001"},
        {3, "tap_feature_replication", "int32", "2"},
        {4, "gesture_feature_replication", "int32", "1"},
        {5, "max_time_feature", "float", "1.0"},
        {6, "float_param_6", "float", "0.001"},
        {7, "use_gesture_features", "bool", "true"},
        {8, "decoder_params", "keyboard.decoder.DecoderParams", ""},
        {9, "gesture_point_spacing", "float", "0"}}},
      {"keyboard.spatial_model.NeuralSpatialModelSpec",
       {{1, "string_1", "string", ""},
        {2, "string_2", "string", ""},
        {3, "string_3", "string", ""},
        {4, "string_4", "string", ""},
        {5, "options", "keyboard.spatial_model.NeuralSpatialModelOptions", ""},
        {6, "string_6", "string", ""}}},
  };
}

// Builds the text that the tables hold. The phrase field of FstModelParams gives "repeated
// keyboard.decoder.fst.Phrase", and a plain integer gives "int32".
std::string TypeOf(const FieldDescriptor* field) {
  std::string type;
  // The prefix puts the label into the same comparison as the type, so a field that changes
  // between singular and repeated fails without a separate column for it.
  if (field->is_repeated()) type = "repeated ";
  switch (field->type()) {
    case FieldDescriptor::TYPE_MESSAGE:
      // The full name contains the package and any enclosing messages. Two types with the same
      // short name stay apart, such as the DynamicLmParams of keyboard.decoder.android and that of
      // keyboard.decoder.fst.
      return type + field->message_type()->full_name();
    case FieldDescriptor::TYPE_ENUM:
      return type + field->enum_type()->full_name();
    default:
      // Uses the declared type, not the C++ type, so int32 and sint32 give different text although
      // both are int32_t in C++. Their encodings differ, so a swap between them must be noticed.
      return type + FieldDescriptor::TypeName(field->type());
  }
}

// Compares in the field's own type, so "0.392699" means the float nearest
// to it.
void ExpectDefault(const FieldDescriptor* field, const std::string& expected) {
  // Switches on the C++ type, which selects the default_value accessor that may be called; calling
  // one of another type is an error. Several declared types can share a case, which loses nothing,
  // as TypeOf already compares the exact one.
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      // strtol turns an empty string into 0, which is how an empty default in a table comes to
      // mean zero.
      EXPECT_EQ(field->default_value_int32(), std::strtol(expected.c_str(), nullptr, 10));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      // strtof also reads the "inf", "-inf" and "1e20" of the tables. Parsing as double would
      // break the exact comparison: 0.7 as a double is not equal to 0.7f. Infinities compare equal
      // to themselves, so they need no special case.
      EXPECT_EQ(field->default_value_float(), std::strtof(expected.c_str(), nullptr));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      // The same text can mean another number here than in a float field, so double fields are
      // read at full double precision: the 0.1 of smoothing_factor is the nearest double.
      EXPECT_EQ(field->default_value_double(), std::strtod(expected.c_str(), nullptr));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      // Any text but "true" expects false, so an empty default does as well.
      EXPECT_EQ(field->default_value_bool(), expected == "true");
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      // Compared exactly, so the case and the brackets of a default such as "<epsilon>" count.
      EXPECT_EQ(field->default_value_string(), expected);
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // Compares the name, not the number. A proto2 enumeration field with no default written in
      // the schema reports the first value declared, so reordering an enumeration can change the
      // result here.
      EXPECT_EQ(field->default_value_enum()->name(), expected);
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      // A message field cannot have a default, so this checks the table instead: a text entered
      // there by mistake fails.
      EXPECT_EQ(expected, "");
      break;
    default:
      // Reached for unsigned and 64-bit integers, which none of the rows use. A schema that starts
      // using one needs a case here as well as its row.
      ADD_FAILURE() << "unexpected type";
  }
}

// Exists to bind the parameter type; it holds no state, and each case reads the pool through
// Pool().
class MessageSchemaTest : public ::testing::TestWithParam<MessageRow> {};

TEST_P(MessageSchemaTest, FieldsInDeclarationOrder) {
  const MessageRow& row = GetParam();
  const Descriptor* message = Pool().FindMessageTypeByName(row.name);
  // A fatal check, because the descriptor is dereferenced next. It also fires when a message was
  // renamed or moved to another package.
  ASSERT_NE(message, nullptr);
  // Checked before the loop, so that row.fields[i] stays in range and a field missing at the end
  // of either side is noticed. The cast avoids comparing signed with unsigned.
  ASSERT_EQ(message->field_count(), static_cast<int>(row.fields.size()));
  for (int i = 0; i < message->field_count(); ++i) {
    // field(i) follows declaration order and leaves out extensions, so the id extensions declared
    // inside some messages do not shift the positions.
    const FieldDescriptor* field = message->field(i);
    const FieldRow& expected = row.fields[i];
    // Names the expected field in every failure below. When one is inserted in the middle and
    // another removed, the trace shows where the two orders part.
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(field->number(), expected.number);
    EXPECT_EQ(field->name(), expected.name);
    EXPECT_EQ(TypeOf(field), expected.type);
    // The tables have no way to mark a required field, so each listed field must be optional or
    // repeated. A message that lacks some of them can therefore still be parsed.
    EXPECT_FALSE(field->is_required());
    // Holds trivially for singular fields. For repeated numbers, such as the label of Phrase, it
    // fixes the wire form to one tag per element.
    EXPECT_FALSE(field->is_packed());
    // Compared in both directions: a deprecation mark that was removed fails just as one that was
    // added.
    EXPECT_EQ(field->options().deprecated(), expected.deprecated);
    // Repeated fields have no default, so the empty text in their rows is only a placeholder.
    if (!field->is_repeated()) ExpectDefault(field, expected.default_value);
  }
}

// GoogleTest allows only letters, digits and underscores in the name of a parameterized case, so
// dots are replaced: keyboard.decoder.fst.Phrase becomes keyboard_decoder_fst_Phrase. Names must
// stay distinct after this, since a.b and a_b would both turn into a_b.
std::string RowName(const ::testing::TestParamInfo<MessageRow>& info) {
  std::string name;
  for (char c : info.param.name) name.push_back(c == '.' ? '_' : c);
  return name;
}

// Makes one test per message, so a mismatch in one does not hide the others and each can be
// selected by name. Building the table does not touch the pool, which is loaded when a test first
// needs it.
INSTANTIATE_TEST_SUITE_P(Schemas, MessageSchemaTest, ::testing::ValuesIn(Messages()), RowName);

// ---------------------------------------------------------------------------
// Enumerations, values in declaration order.

TEST(SchemaTest, Enumerations) {
  // Maps the full name of each enumeration to its number and name pairs. Numbers may have gaps:
  // ResponseType goes from 1 to 4.
  const std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> kEnums = {
      {"speech_decoder.FstSearchParams.ResponseType",
       {{0, "ONEBEST_PHONEME"}, {1, "ONEBEST_WORD"}, {4, "WORD_TOKEN_LATTICE"},
        {5, "WORD_TOKEN_PHONEME_LATTICE"}, {6, "WORD_LATTICE"}, {7, "COMPLETE_LATTICE"},
        {8, "RESCORED_WORD_LATTICE"}}},
      {"speech_decoder.FstSearchParams.ScoreType", {{0, "FLOAT"}, {1, "INT"}}},
      {"speech_decoder.RescoreLmIdentifier",
       {{0, "UNKNOWN"}, {1, "UNUSED"}, {2, "MULTI"}, {3, "STATIC"}, {4, "GRAMMARS"},
        {5, "WEBHISTORY"}, {6, "RECENCY"}, {7, "GEOLM"}, {8, "PRODLM"},
        {9, "GRAMMARS_NEGATIVE"}}},
      {"speech_decoder.WeightMixingMethod", {{0, "SUM"}, {1, "MIN"}, {2, "MAX_THEN_MIN"}}},
      {"speech_decoder.LmMixingMethod",
       {{0, "LM_MIXING_METHOD_ASSIGN"}, {1, "LM_MIXING_METHOD_MIN"},
        {2, "LM_MIXING_METHOD_MAX"}}},
      {"keyboard.lm.LoudsLmFormatVersion",
       {{0, "LOUDS_LM_FORMAT_VERSION_0"}, {0x052B7D54, "LOUDS_LM_FORMAT_VERSION_052B7D54"}}},
      {"keyboard.decoder.fst.LmType", {{0, "WORD"}, {1, "SUBWORD"}, {2, "BISE_SUBWORD"}}},
      {"keyboard.decoder.fst.CompoundCapitalizationMode",
       {{0, "COMPOUND_CAPITALIZATION_NONE"}, {1, "COMPOUND_CAPITALIZATION_HYPHENATED"},
        {2, "COMPOUND_CAPITALIZATION_HYPHENATED_AND_LAST_PART"}}},
      {"keyboard.decoder.fst.FstModelParams.CompoundCapitalizationRules.Literal.LiteralType",
       {{0, "ALWAYS_FALSE"}, {1, "PART_CAPITALIZED"}, {2, "FIRST_PART"}, {3, "LAST_PART"},
        {4, "FIRST_PART_CAPITALIZED"}, {5, "LAST_PART_CAPITALIZED"}}},
  };
  for (const auto& [name, values] : kEnums) {
    SCOPED_TRACE(name);
    // An enumeration declared inside a message is found under that message's name, as with
    // FstSearchParams.ScoreType; one at file level needs only the package.
    const EnumDescriptor* type = Pool().FindEnumTypeByName(name);
    ASSERT_NE(type, nullptr);
    // Guards the indexing of values below and reports values added to or removed from the schema,
    // even at the end.
    ASSERT_EQ(type->value_count(), static_cast<int>(values.size()));
    for (int i = 0; i < type->value_count(); ++i) {
      // value(i) takes a position, not a number: position 2 of ResponseType holds number 4.
      // Comparing number and name separately shows whether a value was renumbered or renamed.
      EXPECT_EQ(type->value(i)->number(), values[i].first);
      EXPECT_EQ(type->value(i)->name(), values[i].second);
    }
  }
}

// ---------------------------------------------------------------------------
// Extensions: singular message fields, declared inside the message they
// carry (or at file level for log_id).

TEST(SchemaTest, Extensions) {
  struct ExtensionRow {
    // The message that gets the extra field. Together with the number it identifies the extension,
    // so the same number could be used again on a different message.
    const char* extended;
    int number;
    // An extension declared inside a message takes that message's name as its scope, hence names
    // such as speech_decoder.FstSearchParams.id. One declared at file level has only the package
    // before it.
    const char* name;
    const char* type;
  };
  // The rows form a chain: Loggable can carry Params, Params can carry FstSearchParams, and that
  // in turn can carry four more specific parameter messages. Changing a number would turn the
  // extension into an unknown field for data already written.
  const ExtensionRow kExtensions[] = {
      {"parlo.Loggable", 29829655, "parlo.log_id", "parlo.Params"},
      {"parlo.Params", 45171580, "speech_decoder.FstSearchParams.id",
       "speech_decoder.FstSearchParams"},
      {"speech_decoder.FstSearchParams", 89120881, "speech_decoder.ExpandedFstSearchParams.id",
       "speech_decoder.ExpandedFstSearchParams"},
      {"speech_decoder.FstSearchParams", 106940458,
       "speech_decoder.WordLatticeBacktraceParams.id",
       "speech_decoder.WordLatticeBacktraceParams"},
      {"speech_decoder.FstSearchParams", 120470980, "speech_decoder.AcousticSearchParams.id",
       "speech_decoder.AcousticSearchParams"},
      {"speech_decoder.FstSearchParams", 108502173,
       "speech_decoder.keyboard.KeyboardFstDecoderParams.id",
       "speech_decoder.keyboard.KeyboardFstDecoderParams"},
      {"parlo.Params", 75290240, "speech_decoder.RescoringLmParams.id",
       "speech_decoder.RescoringLmParams"},
      {"parlo.Params", 89883577, "speech_decoder.WeightCombinationParams.id",
       "speech_decoder.WeightCombinationParams"},
  };
  for (const ExtensionRow& row : kExtensions) {
    SCOPED_TRACE(row.name);
    const Descriptor* extended = Pool().FindMessageTypeByName(row.extended);
    ASSERT_NE(extended, nullptr);
    // Finds an extension only if the file that declares it has been built into the pool; that can
    // be a different file from the one with the extended message.
    const FieldDescriptor* extension = Pool().FindExtensionByNumber(extended, row.number);
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(extension->full_name(), row.name);
    // As a repeated extension would get the "repeated " prefix, this comparison covers the label
    // too; the next check states it outright.
    EXPECT_EQ(TypeOf(extension), row.type);
    EXPECT_FALSE(extension->is_repeated());
    // The scope is null for an extension at file level, here parlo.log_id. For the others, the
    // message that declares the extension must be the one it carries, so FstSearchParams.id has to
    // hold an FstSearchParams.
    if (extension->extension_scope() != nullptr) {
      EXPECT_EQ(extension->extension_scope()->full_name(), row.type);
    }
  }

  // Messages that leave room for extensions take 128 to max.
  for (const char* name : {"parlo.Loggable", "parlo.Params", "speech_decoder.FstSearchParams",
                           "speech_decoder.RescoringLmParams",
                           "speech_decoder.WeightCombinationParams"}) {
    SCOPED_TRACE(name);
    const Descriptor* message = Pool().FindMessageTypeByName(name);
    ASSERT_NE(message, nullptr);
    // Exactly one range, asserted because index 0 is read next. Splitting it would fail even if
    // the same numbers stayed covered.
    ASSERT_EQ(message->extension_range_count(), 1);
    EXPECT_EQ(message->extension_range(0)->start, 128);
    // The end of a range is exclusive in the descriptor, so a schema that says "to max" is stored
    // as kMaxNumber + 1, that is 536870911 + 1.
    EXPECT_EQ(message->extension_range(0)->end, FieldDescriptor::kMaxNumber + 1);
  }
  for (const char* name : {"speech_decoder.keyboard.KeyboardFstDecoderParams",
                           "speech_decoder.ExpandedFstSearchParams",
                           "keyboard.decoder.fst.FstModelParams"}) {
    // These accept no extensions, although the first two are themselves extensions of
    // FstSearchParams. The name is streamed into the message because this loop sets no trace.
    EXPECT_EQ(Pool().FindMessageTypeByName(name)->extension_range_count(), 0) << name;
  }
}

}  // namespace
