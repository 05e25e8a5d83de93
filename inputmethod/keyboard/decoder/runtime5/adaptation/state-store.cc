#include "inputmethod/keyboard/decoder/runtime5/adaptation/state-store.h"

#include <utility>

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

namespace {

constexpr size_t kMaxLanguageNameSize = 64;

bool IsLanguageNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
}

// The name itself stays out of the log: it comes from the application.
void LogRefusedLanguageName(const std::string& language) {
  LOG(ERROR) << "Refusing a language name of " << language.size()
             << " bytes for an adaptation state file: only [A-Za-z0-9_-]{1,"
             << kMaxLanguageNameSize << "} is accepted";
}

}  // namespace

StateStore::StateStore(std::unique_ptr<ProtoStoreInterface> proto_store, std::string directory)
    : proto_store_(std::move(proto_store)), directory_(std::move(directory)) {
  CHECK_NOTNULL(proto_store_.get());
}

StateStore::~StateStore() = default;

bool StateStore::IsValidLanguageName(const std::string& language) {
  if (language.empty() || language.size() > kMaxLanguageNameSize) return false;
  for (char c : language) {
    if (!IsLanguageNameByte(c)) return false;
  }
  return true;
}

std::string StateStore::PathFor(const std::string& language) const {
  return directory_ + "/adapt_state." + language + ".dat";
}

bool StateStore::AcceptsName(const std::string& language) const {
  if (!IsValidLanguageName(language)) {
    LogRefusedLanguageName(language);
    return false;
  }
  return true;
}

// Without a directory a state file's name would start at the root of the
// file system: nothing is read or written. A language then starts from its
// base parameters, as with a state that was never saved.
bool StateStore::Load(const std::string& language, AdaptationState* state) {
  state->Clear();
  if (!AcceptsName(language)) return false;
  if (directory_.empty()) {
    LOG(INFO) << "No directory for adaptation state files: nothing to load";
    return false;
  }
  return proto_store_->Read(PathFor(language), state);
}

bool StateStore::Save(const std::string& language, const AdaptationState& state) {
  if (!AcceptsName(language)) return false;
  if (directory_.empty()) {
    LOG(ERROR) << "No directory for adaptation state files: nothing saved";
    return false;
  }
  return proto_store_->Write(PathFor(language), state);
}

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
