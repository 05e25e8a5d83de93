// Fuzz target: request bytes as the application hands them to the natives.
// The first byte picks the native, the rest is its request. A decoder is
// created first, so that the registry's handlers reach a wrapper. The
// natives that read or rewrite files named in the request and the metrics
// native (which waits for events) are left out; blacklist descriptors are
// moved into a folder of the fuzzer's own.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inputmethod/keyboard/client/velmo5/jni/natives.h"

namespace {

namespace velmo5 = keyboard::client::velmo5;

// A blacklist is written where its descriptor says when data is flushed:
// blacklists of the fuzzed requests live in a folder of their own.
std::string InFuzzFolder(const std::string& request) {
  keyboard::decoder::LanguageModelDescriptor descriptor;
  if (!descriptor.ParseFromString(request) || descriptor.type() != keyboard::decoder::BLACKLIST ||
      descriptor.file_path().empty()) {
    return request;
  }
  static const std::string* folder = [] {
    char name[] = "/tmp/natives_fuzzer.XXXXXX";
    return new std::string(mkdtemp(name) != nullptr ? name : "/nonexistent");
  }();
  descriptor.set_file_path(*folder + "/blacklist" + std::to_string(descriptor.file_path().size() % 4));
  return descriptor.SerializeAsString();
}

void Serialize(const google::protobuf::MessageLite& message) {
  std::string bytes;
  message.SerializeToString(&bytes);
}

const std::vector<std::function<void(const std::string&)>>& Natives() {
  static const auto* const natives = new std::vector<std::function<void(const std::string&)>>{
      [](const std::string& r) { velmo5::CreateOrResetDecoder(r); },
      [](const std::string& r) { velmo5::SetKeyboardLayout(r); },
      [](const std::string& r) { velmo5::SetRuntimeParams(r); },
      [](const std::string& r) { velmo5::SetDecoderExperimentParams(r); },
      [](const std::string& r) { velmo5::LoadShortcutMap(r); },
      [](const std::string& r) { velmo5::LoadEmojiShortcutMap(r); },
      [](const std::string& r) { velmo5::LoadLanguageModel(InFuzzFolder(r)); },
      [](const std::string& r) { velmo5::UnloadLanguageModel(r); },
      [](const std::string&) { velmo5::FlushPersonalizedDataToDisk(); },
      [](const std::string& r) { Serialize(velmo5::CheckSpelling(r)); },
      [](const std::string& r) { Serialize(velmo5::Decode(r)); },
      [](const std::string& r) { Serialize(velmo5::OnKeyPress(r)); },
      [](const std::string& r) { Serialize(velmo5::RecapitalizeSelection(r)); },
      [](const std::string& r) { Serialize(velmo5::OnScrubDelete(r)); },
      [](const std::string& r) { Serialize(velmo5::OnSuggestionPress(r)); },
      [](const std::string& r) { Serialize(velmo5::OnVoiceTranscription(r)); },
      [](const std::string& r) { Serialize(velmo5::GetLanguageModelsContainingTerms(r)); },
      [](const std::string& r) { Serialize(velmo5::ParseInputContext(r)); },
      [](const std::string& r) { Serialize(velmo5::PruneInputContext(r)); },
      [](const std::string& r) { Serialize(velmo5::AbortComposing(r)); },
      [](const std::string&) { Serialize(velmo5::GetBlacklistedWords()); },
      [](const std::string&) { Serialize(velmo5::GetDebugInputContext()); },
      [](const std::string& r) { Serialize(velmo5::GetInputContext(r)); },
      [](const std::string& r) { Serialize(velmo5::OverrideDecodedCandidates(r)); },
      [](const std::string&) { Serialize(velmo5::GetDebugState()); },
      [](const std::string&) { velmo5::GetSpatialModelVersion(); },
      [](const std::string& r) { Serialize(velmo5::OnBatchDelete(r)); },
      [](const std::string& r) { velmo5::OpenDynamicLm(r); },
      [](const std::string& r) { velmo5::CloseDynamicLm(r); },
      [](const std::string& r) { velmo5::FlushDynamicLm(r); },
      [](const std::string& r) { velmo5::ClearDynamicLm(r); },
      [](const std::string& r) { Serialize(velmo5::GetNgramFromDynamicLm(r)); },
      [](const std::string& r) { velmo5::SetNgramInDynamicLm(r); },
      [](const std::string& r) { Serialize(velmo5::IncrementNgramInDynamicLm(r)); },
      [](const std::string& r) { velmo5::PruneDynamicLmIfNeeded(r); },
      [](const std::string& r) { Serialize(velmo5::IterateOverDynamicLm(r)); },
      [](const std::string& r) { Serialize(velmo5::GetDynamicLmStats(r)); },
      [](const std::string& r) {
        keyboard::decoder::LanguageIdentificationResponse response;
        if (velmo5::IdentifyLanguage(r, &response)) Serialize(response);
      },
      [](const std::string& r) { velmo5::ReadLanguageIdentifier(r); },
      [](const std::string&) { velmo5::ReleaseLanguageIdentifier(); },
  };
  return *natives;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = [] {
    velmo5::EnableMetrics();
    velmo5::InstallNewDecoders();
    velmo5::InstallNewDynamicLmWrapper();
    keyboard::decoder::KeyboardDecoderParams params;
    params.add_language_params()->set_language_code("en");
    velmo5::CreateOrResetDecoder(params.SerializeAsString());
    return true;
  }();
  (void)initialised;
  if (size == 0) return 0;
  const auto& natives = Natives();
  natives[data[0] % natives.size()](
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
