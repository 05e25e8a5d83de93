// Fuzz target: request bytes as the application hands them to the natives.
// The first byte picks the native, the rest is its request. A decoder is
// created first, so that the registry's handlers reach a wrapper. The
// natives that read or rewrite files named in the request and the metrics
// native (which waits for events) are left out.
//
// A fuzz target writes nowhere but in its own folder: every path a request
// names (model and user-model files, the adaptation state folder, the
// language identifier's file) is replaced by one of a few names in a
// scratch folder under TMPDIR before the native sees it, so requests still
// meet each other's files there.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "inputmethod/keyboard/client/velmo5/jni/natives.h"

namespace {

namespace velmo5 = keyboard::client::velmo5;
namespace decoder = keyboard::decoder;

const std::string& ScratchFolder() {
  static const std::string* folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/natives_fuzzer.XXXXXX";
    // Without a folder of its own the target must not run at all: a
    // relative or absent folder would put files in the working folder.
    if (mkdtemp(&name[0]) == nullptr || name[0] != '/') abort();
    static std::string removed_at_exit = name;
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    return new std::string(name);
  }();
  return *folder;
}

// The same path always gives the same name, and different paths share a
// few names, so that requests meet each other's files.
void Confine(std::string* path) {
  if (path->empty()) return;
  *path = ScratchFolder() + "/file" + std::to_string(path->size() % 4);
}

void Confine(decoder::LanguageModelDescriptor* descriptor) {
  if (descriptor->has_file_path()) Confine(descriptor->mutable_file_path());
}

// The request with every path it names confined; bytes that do not parse
// reach the native as they are (it refuses them).
template <typename Request, typename Edit>
std::string Confined(const std::string& bytes, Edit edit) {
  Request request;
  if (!request.ParseFromString(bytes)) return bytes;
  edit(&request);
  return request.SerializeAsString();
}

std::string Descriptor(const std::string& bytes) {
  return Confined<decoder::LanguageModelDescriptor>(
      bytes, [](decoder::LanguageModelDescriptor* d) { Confine(d); });
}

// A request whose user-model descriptor is its field language_model.
template <typename Request>
std::string WithDescriptor(const std::string& bytes) {
  return Confined<Request>(bytes, [](Request* r) {
    if (r->has_language_model()) Confine(r->mutable_language_model());
  });
}

std::string DecoderParams(const std::string& bytes) {
  return Confined<decoder::KeyboardDecoderParams>(bytes, [](decoder::KeyboardDecoderParams* p) {
    if (p->has_adaptation_state_directory()) Confine(p->mutable_adaptation_state_directory());
  });
}

std::string FileRead(const std::string& bytes) {
  return Confined<decoder::RawFileReadRequest>(bytes, [](decoder::RawFileReadRequest* r) {
    if (r->has_file_path()) Confine(r->mutable_file_path());
  });
}

void Serialize(const google::protobuf::MessageLite& message) {
  std::string bytes;
  message.SerializeToString(&bytes);
}

const std::vector<std::function<void(const std::string&)>>& Natives() {
  static const auto* const natives = new std::vector<std::function<void(const std::string&)>>{
      [](const std::string& r) { velmo5::CreateOrResetDecoder(DecoderParams(r)); },
      [](const std::string& r) { velmo5::SetKeyboardLayout(r); },
      [](const std::string& r) { velmo5::SetRuntimeParams(r); },
      [](const std::string& r) { velmo5::SetDecoderExperimentParams(r); },
      [](const std::string& r) { velmo5::LoadShortcutMap(r); },
      [](const std::string& r) { velmo5::LoadEmojiShortcutMap(r); },
      [](const std::string& r) { velmo5::LoadLanguageModel(Descriptor(r)); },
      [](const std::string& r) { velmo5::UnloadLanguageModel(Descriptor(r)); },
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
      [](const std::string& r) { velmo5::OpenDynamicLm(Descriptor(r)); },
      [](const std::string& r) { velmo5::CloseDynamicLm(Descriptor(r)); },
      [](const std::string& r) { velmo5::FlushDynamicLm(Descriptor(r)); },
      [](const std::string& r) { velmo5::ClearDynamicLm(Descriptor(r)); },
      [](const std::string& r) {
        Serialize(velmo5::GetNgramFromDynamicLm(
            WithDescriptor<decoder::DynamicLmGetNgramRequest>(r)));
      },
      [](const std::string& r) {
        velmo5::SetNgramInDynamicLm(WithDescriptor<decoder::DynamicLmSetNgramRequest>(r));
      },
      [](const std::string& r) {
        Serialize(velmo5::IncrementNgramInDynamicLm(
            WithDescriptor<decoder::DynamicLmIncrementNgramRequest>(r)));
      },
      [](const std::string& r) {
        velmo5::PruneDynamicLmIfNeeded(WithDescriptor<decoder::DynamicLmPruneRequest>(r));
      },
      [](const std::string& r) {
        Serialize(velmo5::IterateOverDynamicLm(WithDescriptor<decoder::DynamicLmIterateRequest>(r)));
      },
      [](const std::string& r) { Serialize(velmo5::GetDynamicLmStats(Descriptor(r))); },
      [](const std::string& r) {
        keyboard::decoder::LanguageIdentificationResponse response;
        if (velmo5::IdentifyLanguage(r, &response)) Serialize(response);
      },
      [](const std::string& r) { velmo5::ReadLanguageIdentifier(FileRead(r)); },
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
