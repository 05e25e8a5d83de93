// The search parameters under the full runtime: extensions by identifier,
// unknown fields and undeclared enumeration values, packed input,
// deprecated fields, and a lite model-parameter message that carries them.

#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "proto/fst-model-params.pb.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "proto/speech/decoder2/rescoring/rescoring_lm_params.pb.h"
#include "proto/speech/parlo3/core/loggable.pb.h"
#include "proto/speech/parlo3/core/params.pb.h"
#include "proto/wire_testing.h"

namespace speech_decoder {
namespace {

using ::keyboard::decoder::fst::FstModelParams;
using ::speech_decoder::keyboard::KeyboardFstDecoderParams;
using ::testing::ElementsAre;
using ::wire_testing::Bytes;
using ::wire_testing::Hex;

// Field 108502173, wire type 2.
const char kKeyboardTag[] = "ea c9 f3 9d 03";

// The bytes are in ascending field order with minimal varints, so serializing can reproduce them
// exactly. The extension's length of 8 covers 08 04 (field 1, value 4) and 82 01 03 10 f4 03,
// where 82 01 is field 16 with wire type 2, and f4 03 decodes as 116 + 3 * 128 = 500. A changed
// value must keep both lengths in step.
TEST(SearchParamsTest, KeyboardExtensionParsedFromBytes) {
  FstSearchParams params;
  // local_beam 12, then the extension with word_completion_num_states 4 and
  // gesture_search_params { max_arcs 500 }.
  const std::string bytes =
      Bytes("15 00 00 40 41") + Bytes(kKeyboardTag) + Bytes("08 08 04 82 01 03 10 f4 03");
  ASSERT_TRUE(params.ParseFromString(bytes));
  EXPECT_EQ(params.local_beam(), 12.0f);
  ASSERT_TRUE(params.HasExtension(KeyboardFstDecoderParams::id));
  const KeyboardFstDecoderParams& keyboard = params.GetExtension(KeyboardFstDecoderParams::id);
  EXPECT_EQ(keyboard.word_completion_num_states(), 4);
  // This field is not in the bytes, so the declared default reads through a parsed extension as
  // well.
  EXPECT_EQ(keyboard.word_completion_max_results(), 20);
  EXPECT_TRUE(keyboard.gesture_search_params().has_max_arcs());
  // Presence is tracked per field inside the nested message: max_arcs was sent, local_beam was
  // not.
  EXPECT_FALSE(keyboard.gesture_search_params().has_local_beam());
  EXPECT_EQ(keyboard.gesture_search_params().max_arcs(), 500);
  EXPECT_EQ(Hex(params.SerializeAsString()), Hex(bytes));
}

// GetExtension on an absent extension returns the type's default instance, so the declared
// defaults can be read without creating anything in params.
TEST(SearchParamsTest, AbsentExtensionReadsAsDefaults) {
  FstSearchParams params;
  // Empty input is a valid encoding of a message without required fields, so the parse succeeds
  // and leaves every field absent.
  ASSERT_TRUE(params.ParseFromString(""));
  EXPECT_FALSE(params.HasExtension(KeyboardFstDecoderParams::id));
  const KeyboardFstDecoderParams& keyboard = params.GetExtension(KeyboardFstDecoderParams::id);
  EXPECT_EQ(keyboard.word_completion_num_states(), 3);
  // Comparing floats exactly works here because the default and the literal round to the same
  // float; a literal without the f suffix would be a double and compare unequal.
  EXPECT_EQ(keyboard.decoder_graph_cache_gc_fraction(), 0.666f);
  EXPECT_EQ(keyboard.state_table_init_size(), 60000);
  EXPECT_EQ(keyboard.state_table_max_size(), 50000);
  EXPECT_FALSE(keyboard.has_omission_cost());
  EXPECT_EQ(params.GetExtension(WordLatticeBacktraceParams::id).remove_epsilon(), true);
  EXPECT_EQ(params.GetExtension(ExpandedFstSearchParams::id).implicit_loop_model(), -1);
  EXPECT_EQ(params.GetExtension(AcousticSearchParams::id).ignore_blank_only_label(), true);

  EXPECT_EQ(params.max_arcs(), 100000);
  EXPECT_EQ(params.next_pen(), 0.0693147f);
  EXPECT_EQ(params.response(), FstSearchParams::ONEBEST_PHONEME);
  EXPECT_TRUE(params.expand_decoder_graph());
  EXPECT_EQ(params.search_buffer_size(), 1048576);
  // Defaults are supplied on reading and take no bytes. A size of zero also shows that the
  // GetExtension calls above added nothing, which MutableExtension would have done.
  EXPECT_EQ(params.ByteSizeLong(), 0u);
}

TEST(SearchParamsTest, ClearRestoresDefaultsAndDropsExtensions) {
  FstSearchParams params;
  params.set_max_arcs(1);
  params.set_activate_with_lm(false);
  params.set_response(FstSearchParams::WORD_LATTICE);
  // MutableExtension creates the extension as a side effect, so it is present before Clear runs.
  params.MutableExtension(KeyboardFstDecoderParams::id)->set_state_table_init_size(1);
  params.Clear();
  EXPECT_EQ(params.max_arcs(), 100000);
  EXPECT_TRUE(params.activate_with_lm());
  EXPECT_EQ(params.response(), FstSearchParams::ONEBEST_PHONEME);
  EXPECT_FALSE(params.HasExtension(KeyboardFstDecoderParams::id));
  EXPECT_EQ(params.ByteSizeLong(), 0u);

  WeightCombinationParams weights;
  weights.set_rescore_lm_scale(0.5f);
  // The zero is an explicitly stored value that differs from the default of 0.99, so Clear has to
  // restore the default rather than zero the memory.
  weights.set_oov_rescore_lm_scale(0);
  weights.Clear();
  EXPECT_EQ(weights.rescore_lm_scale(), 1.0f);
  EXPECT_EQ(weights.oov_lattice_lm_scale(), 0.01f);
  EXPECT_EQ(weights.oov_rescore_lm_scale(), 0.99f);
}

TEST(SearchParamsTest, UnknownFieldsKeptInsideAndOutsideTheExtensionRange) {
  // Field 50 (below the range) and field 1000 (inside it, unclaimed), and an
  // unclaimed field inside the keyboard extension.
  const std::string bytes = Bytes("08 05 90 03 07 c0 3e 09") + Bytes(kKeyboardTag) +
                            Bytes("05 08 02 c8 01 05");
  FstSearchParams params;
  ASSERT_TRUE(params.ParseFromString(bytes));
  EXPECT_EQ(params.max_arcs(), 5);
  // The count covers the top level alone, fields 50 and 1000. The extension's stray field (c8 01
  // is 200, or 25 * 8, so field 25) sits in the extension message's own unknown set.
  EXPECT_EQ(params.GetReflection()->GetUnknownFields(params).field_count(), 2);
  EXPECT_EQ(params.GetExtension(KeyboardFstDecoderParams::id).word_completion_num_states(), 2);
  FstSearchParams copy;
  // The first write moves the unknown fields behind the extension, so its output differs from the
  // input. Parsing that output and writing it again must change nothing more.
  ASSERT_TRUE(copy.ParseFromString(params.SerializeAsString()));
  EXPECT_EQ(Hex(copy.SerializeAsString()), Hex(params.SerializeAsString()));
  // Known fields and extensions by number, then the unknown ones.
  EXPECT_EQ(Hex(params.SerializeAsString()),
            Hex(Bytes("08 05") + Bytes(kKeyboardTag) + Bytes("05 08 02 c8 01 05") +
                Bytes("90 03 07 c0 3e 09")));
}

// Field 15 (tag 78) is a closed proto2 enumeration. Values 2 and 3 are not declared, so the parser
// puts them among the unknown fields; 8 is declared and is stored normally.
TEST(SearchParamsTest, UndeclaredResponseIsKeptAsUnknown) {
  for (const char* hex : {"78 02", "78 03"}) {
    FstSearchParams params;
    ASSERT_TRUE(params.ParseFromString(Bytes(hex)));
    // The parse succeeds even though the value was not accepted, so callers see an absent field
    // and its default, with no error to act on.
    EXPECT_FALSE(params.has_response());
    EXPECT_EQ(params.response(), FstSearchParams::ONEBEST_PHONEME);
    EXPECT_EQ(Hex(params.SerializeAsString()), hex);
  }
  FstSearchParams params;
  ASSERT_TRUE(params.ParseFromString(Bytes("78 08")));
  EXPECT_EQ(params.response(), FstSearchParams::RESCORED_WORD_LATTICE);
}

// Both tags name field 13: 6a is the packed form with a length of 2, and 68 is a single varint. A
// parser accepts either and appends in input order, while the writer follows the declared unpacked
// form with one tag per element.
TEST(SearchParamsTest, LatticeExcludeWordsReadPackedWrittenUnpacked) {
  FstSearchParams params;
  ASSERT_TRUE(params.ParseFromString(Bytes("6a 02 01 02 68 03")));
  EXPECT_THAT(params.lattice_exclude_words(), ElementsAre(1, 2, 3));
  EXPECT_EQ(Hex(params.SerializeAsString()), "68 01 68 02 68 03");
}

TEST(SearchParamsTest, DeprecatedFieldsRoundTrip) {
  struct Case {
    // Default instances live as long as the program, so a plain pointer is enough. They serve only
    // to name the type from which New() makes an empty message.
    const google::protobuf::Message* prototype;
    const char* hex;
  };
  const Case kCases[] = {
      {&FstSearchParams::default_instance(), "70 07"},  // rescore_lm_cache
      {&KeyboardFstDecoderParams::default_instance(), "50 03 58 04"},  // num_nbest, max_nbest_path
      // identifier, rescore_lm_weight, lattice_lm_weight, positive_biasing
      {&RescoringLmParams::default_instance(),
       "08 09 1d 00 00 00 40 25 00 00 80 3f 28 01"},
      {&WeightCombinationParams::default_instance(),
       "18 01 25 00 00 80 3f"},  // positive_biasing, invalid_weight
  };
  for (const Case& c : kCases) {
    // New() hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<google::protobuf::Message> message(c.prototype->New());
    ASSERT_TRUE(message->ParseFromString(Bytes(c.hex)));
    // The byte comparison below would also pass for undeclared fields, because unknown fields are
    // written back too. A count of zero is what proves that the schema still declares these
    // fields.
    EXPECT_EQ(message->GetReflection()->GetUnknownFields(*message).field_count(), 0)
        << c.hex;
    EXPECT_EQ(Hex(message->SerializeAsString()), c.hex);
  }
}

TEST(SearchParamsTest, ParamsCarryTheirExtensions) {
  parlo::Params params;
  // Three extensions of one message sit side by side under different field numbers, and the whole
  // of params then becomes an extension of Loggable, so reading it back resolves extensions at two
  // levels.
  params.MutableExtension(FstSearchParams::id)->set_max_arcs(7);
  params.MutableExtension(RescoringLmParams::id)->set_model_name("user");
  params.MutableExtension(WeightCombinationParams::id)->set_lm_mixing_method(
      LM_MIXING_METHOD_MAX);
  parlo::Loggable loggable;
  *loggable.MutableExtension(parlo::log_id) = params;

  parlo::Loggable copy;
  ASSERT_TRUE(copy.ParseFromString(loggable.SerializeAsString()));
  const parlo::Params& read = copy.GetExtension(parlo::log_id);
  EXPECT_EQ(read.GetExtension(FstSearchParams::id).max_arcs(), 7);
  EXPECT_EQ(read.GetExtension(RescoringLmParams::id).model_name(), "user");
  EXPECT_EQ(read.GetExtension(WeightCombinationParams::id).lm_mixing_method(),
            LM_MIXING_METHOD_MAX);
}

// A lite message with a full-runtime child: the child's extensions survive
// parsing and writing through the parent.
TEST(SearchParamsTest, ModelParamsKeepTheSearchParamsExtension) {
  FstModelParams model;
  FstSearchParams* search = model.mutable_search_params();
  search->set_local_beam(9);
  // The returned pointer belongs to search, which in turn belongs to model; it must not be deleted
  // or used after either is cleared or destroyed.
  KeyboardFstDecoderParams* keyboard = search->MutableExtension(KeyboardFstDecoderParams::id);
  keyboard->set_word_completion_max_to_return(2);
  keyboard->mutable_gesture_search_params()->set_local_beam(14);
  search->MutableExtension(WordLatticeBacktraceParams::id)->set_use_input_labels(true);
  // The second instance of the same type gets no keyboard extension, so the check on copy below
  // can show that the two extension sets stay separate.
  model.mutable_second_search_params()->add_epsilon_words("<eps>");
  model.add_dynamic_lm_params()->mutable_weight_combination_params()->set_rescore_lm_scale(
      0.5f);
  const std::string bytes = model.SerializeAsString();

  FstModelParams copy;
  ASSERT_TRUE(copy.ParseFromString(bytes));
  EXPECT_EQ(copy.search_params().local_beam(), 9.0f);
  ASSERT_TRUE(copy.search_params().HasExtension(KeyboardFstDecoderParams::id));
  const KeyboardFstDecoderParams& read =
      copy.search_params().GetExtension(KeyboardFstDecoderParams::id);
  EXPECT_EQ(read.word_completion_max_to_return(), 2);
  EXPECT_EQ(read.gesture_search_params().local_beam(), 14.0f);
  EXPECT_TRUE(copy.search_params().GetExtension(WordLatticeBacktraceParams::id).use_input_labels());
  EXPECT_FALSE(copy.second_search_params().HasExtension(KeyboardFstDecoderParams::id));
  EXPECT_THAT(copy.second_search_params().epsilon_words(), ElementsAre("<eps>"));
  EXPECT_EQ(copy.dynamic_lm_params(0).weight_combination_params().rescore_lm_scale(), 0.5f);
  // If an extension had not been recognized while parsing through the parent, its bytes would land
  // here and still survive the round trip unnoticed.
  EXPECT_EQ(copy.search_params().GetReflection()->GetUnknownFields(copy.search_params())
                .field_count(),
            0);
  EXPECT_EQ(Hex(copy.SerializeAsString()), Hex(bytes));

  // Copies and merges through the lite parent keep them too.
  FstModelParams merged;
  // Merging into an empty message amounts to a deep copy, so merged depends on the child's own
  // merge code to carry its extensions across.
  merged.MergeFrom(copy);
  EXPECT_EQ(merged.search_params()
                .GetExtension(KeyboardFstDecoderParams::id)
                .word_completion_max_to_return(),
            2);
}

// Malformed search parameters inside the lite parent fail the whole parse.
TEST(SearchParamsTest, MalformedSearchParamsFailTheModelParams) {
  // Tag 1a is field 3, search_params, with a length. In the third entry the 7 bytes are a
  // five-byte tag, the length 05 and a single byte of content, so the extension claims four bytes
  // more than its parent holds. In the fourth the lengths agree (5 + 1 + 2 = 8), and the fault
  // lies in ff, whose high bit promises another byte.
  const char* const kMalformed[] = {
      "1a 05 15 00 00",                 // search_params shorter than its length
      "1a 03 ea c9 f3",                 // extension tag cut short
      "1a 07 ea c9 f3 9d 03 05 08",     // extension longer than search_params
      "1a 08 ea c9 f3 9d 03 02 08 ff",  // varint cut short inside the extension
      "1a 02 0f 00",                    // wire type 7 inside search_params
  };
  for (const char* hex : kMalformed) {
    FstModelParams model;
    EXPECT_FALSE(model.ParseFromString(Bytes(hex))) << hex;
  }
}

TEST(SearchParamsTest, TypesByFullName) {
  // The generated pool holds the descriptors of the full-runtime schemas linked into the binary. A
  // descriptor exists once per pool, so comparing pointers compares identity.
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  EXPECT_EQ(pool->FindMessageTypeByName("speech_decoder.FstSearchParams"),
            FstSearchParams::descriptor());
  EXPECT_EQ(pool->FindMessageTypeByName("speech_decoder.keyboard.KeyboardFstDecoderParams."
                                        "GestureSearchParams"),
            KeyboardFstDecoderParams::GestureSearchParams::descriptor());
  // The registered name is the path the schema compiler was given, without the proto/ prefix that
  // the include lines carry. Files importing this schema must use the same name.
  EXPECT_EQ(FstSearchParams::descriptor()->file()->name(),
            "speech/decoder2/fst_search_params.proto");
  // The lite schemas carry no descriptors.
  EXPECT_EQ(pool->FindMessageTypeByName("keyboard.decoder.fst.FstModelParams"), nullptr);
  // A lite message still knows its own full name as a string, although the pool cannot look it up.
  EXPECT_EQ(FstModelParams().GetTypeName(), "keyboard.decoder.fst.FstModelParams");
}

}  // namespace
}  // namespace speech_decoder
