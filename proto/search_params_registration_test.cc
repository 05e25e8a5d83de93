// Loads the built libvelmodecoder and looks the search-parameter types and
// extensions, and the alignment types, up by name and number, with no
// generated header in sight and none of the library's code linked: only
// what the deliverable registered when it was loaded is found.

#include <dlfcn.h>

#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "gtest/gtest.h"

namespace {

using ::google::protobuf::Descriptor;
using ::google::protobuf::DescriptorPool;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::Message;
using ::google::protobuf::MessageFactory;

class SearchParamsRegistrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Never closed: the registered descriptors point into it.
    ASSERT_NE(dlopen(VELMODECODER_LIBRARY, RTLD_NOW | RTLD_LOCAL), nullptr) << dlerror();
  }
  const DescriptorPool* pool_ = DescriptorPool::generated_pool();
};

TEST_F(SearchParamsRegistrationTest, TypesFoundByName) {
  for (const char* name :
       {"parlo.Loggable", "parlo.Params", "speech_decoder.FstSearchParams",
        "speech_decoder.ExpandedFstSearchParams", "speech_decoder.WordLatticeBacktraceParams",
        "speech_decoder.AcousticSearchParams", "speech_decoder.RescoringLmParams",
        "speech_decoder.WeightCombinationParams",
        "speech_decoder.keyboard.KeyboardFstDecoderParams",
        "speech_decoder.keyboard.KeyboardFstDecoderParams.GestureSearchParams",
        "AlignmentProto", "AlignmentProto.Segment"}) {
    const Descriptor* type = pool_->FindMessageTypeByName(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_NE(MessageFactory::generated_factory()->GetPrototype(type), nullptr) << name;
  }
  EXPECT_NE(pool_->FindFileByName(
                "speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.proto"),
            nullptr);
  EXPECT_NE(pool_->FindFileByName("speech/decoder/common/alignment.proto"), nullptr);
}

TEST_F(SearchParamsRegistrationTest, ExtensionsFoundByNumber) {
  const Descriptor* search = pool_->FindMessageTypeByName("speech_decoder.FstSearchParams");
  const Descriptor* params = pool_->FindMessageTypeByName("parlo.Params");
  ASSERT_NE(search, nullptr);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(pool_->FindExtensionByNumber(search, 108502173)->full_name(),
            "speech_decoder.keyboard.KeyboardFstDecoderParams.id");
  EXPECT_EQ(pool_->FindExtensionByNumber(search, 106940458)->full_name(),
            "speech_decoder.WordLatticeBacktraceParams.id");
  EXPECT_EQ(pool_->FindExtensionByNumber(params, 45171580)->full_name(),
            "speech_decoder.FstSearchParams.id");
  EXPECT_EQ(pool_->FindExtensionByNumber(params, 89883577)->full_name(),
            "speech_decoder.WeightCombinationParams.id");
}

// The generated prototype parses the keyboard extension as a message, not
// as unknown bytes, so its registration reached the library.
TEST_F(SearchParamsRegistrationTest, ParsingRecognisesTheKeyboardExtension) {
  const Descriptor* search = pool_->FindMessageTypeByName("speech_decoder.FstSearchParams");
  ASSERT_NE(search, nullptr);
  std::unique_ptr<Message> message(
      MessageFactory::generated_factory()->GetPrototype(search)->New());
  // Field 108502173 holding word_completion_num_states = 4.
  ASSERT_TRUE(message->ParseFromString(std::string("\xea\xc9\xf3\x9d\x03\x02\x08\x04", 8)));
  const auto* reflection = message->GetReflection();
  EXPECT_EQ(reflection->GetUnknownFields(*message).field_count(), 0);
  const FieldDescriptor* extension = pool_->FindExtensionByNumber(search, 108502173);
  ASSERT_TRUE(reflection->HasField(*message, extension));
  const Message& keyboard = reflection->GetMessage(*message, extension);
  const FieldDescriptor* states =
      keyboard.GetDescriptor()->FindFieldByName("word_completion_num_states");
  EXPECT_EQ(keyboard.GetReflection()->GetInt32(keyboard, states), 4);
  const FieldDescriptor* fraction =
      keyboard.GetDescriptor()->FindFieldByName("decoder_graph_cache_gc_fraction");
  EXPECT_EQ(keyboard.GetReflection()->GetFloat(keyboard, fraction), 0.666f);
}

}  // namespace
