// The wrapper's language models: loading a locale's main model, the dynamic
// models that wait for it, unloading, and flushing what the user taught.
// A load or unload holds model_change_mutex_ from start to end and replaces
// the descriptor maps whole under the wrapper lock, so decodes under way keep
// the snapshot they took.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

bool AndroidDecoderWrapper::AddLexiconAndLm(const LanguageModelDescriptor& descriptor,
                                            int32_t value) {
  base::MutexLock changing(&model_change_mutex_);
  // Models load outside the wrapper lock: a load takes long and must not
  // hold up decodes of the languages already loaded.
  if (!android_decoder_->LoadLanguageModel(descriptor.file_path(), descriptor.locale(),
                                           value)) {
    return false;
  }
  std::vector<LanguageModelDescriptor> ready;
  {
    // The main model's entry and the taking of its waiting models happen
    // together, so that a model parked meanwhile is either taken here or
    // finds the main model and loads at once.
    WriterRwLock lock(&mutex_);
    auto models = std::make_shared<LoadedLanguageModels>(*loaded_language_models_);
    (*models)[descriptor.type()].push_back(descriptor);
    loaded_language_models_ = std::move(models);
    auto waiting = std::stable_partition(
        pending_language_models_.begin(), pending_language_models_.end(),
        [&descriptor](const LanguageModelDescriptor& pending) {
          return pending.locale() != descriptor.locale();
        });
    ready.assign(waiting, pending_language_models_.end());
    pending_language_models_.erase(waiting, pending_language_models_.end());
  }
  for (const LanguageModelDescriptor& pending : ready) LoadDynamicModelLocked(pending);
  return true;
}

LoadedLanguageModels AndroidDecoderWrapper::loaded_language_models() {
  ReaderRwLock lock(&mutex_);
  return *loaded_language_models_;
}

std::vector<LanguageModelDescriptor> AndroidDecoderWrapper::pending_language_models() {
  ReaderRwLock lock(&mutex_);
  return pending_language_models_;
}

std::shared_ptr<const LoadedLanguageModels> AndroidDecoderWrapper::loaded_language_models_snapshot() {
  ReaderRwLock lock(&mutex_);
  return loaded_language_models_;
}

namespace {

bool HasMainModel(const LoadedLanguageModels& models, const std::string& locale) {
  auto mains = models.find(MAIN);
  if (mains == models.end()) return false;
  return std::any_of(mains->second.begin(), mains->second.end(),
                     [&locale](const LanguageModelDescriptor& d) { return d.locale() == locale; });
}

}  // namespace

bool AndroidDecoderWrapper::LoadLanguageModel(const LanguageModelDescriptor& descriptor) {
  // A user model without a path could not be told from the others, and
  // the learner insists on one.
  if (descriptor.file_path().empty()) {
    LOG(ERROR) << "Refusing a language model of type " << descriptor.type()
               << " without a file path";
    return false;
  }
  if (descriptor.type() == BLACKLIST) {
    return blacklist_ != nullptr && blacklist_->LoadBlacklist(descriptor);
  }
  if (descriptor.type() == PREFIX_SEARCH_TABLE) {
    prefix_search_tables_->Load(descriptor);
    return true;
  }
  if (android_decoder_ == nullptr) return false;
  base::MutexLock changing(&model_change_mutex_);
  return LoadDynamicModelLocked(descriptor);
}

bool AndroidDecoderWrapper::LoadDynamicModelLocked(const LanguageModelDescriptor& descriptor) {
  model_change_mutex_.AssertHeld();
  {
    WriterRwLock lock(&mutex_);
    if (!HasMainModel(*loaded_language_models_, descriptor.locale())) {
      pending_language_models_.push_back(descriptor);
      return true;
    }
  }
  if (!android_decoder_->LoadDynamicLm(descriptor, /*create=*/true)) return false;
  if (descriptor.type() == USER_HISTORY && user_history_learner_ != nullptr) {
    user_history_learner_->AddUserHistoryLm(
        descriptor, android_decoder_->DecoderIdForLocale(descriptor.locale()));
  }
  WriterRwLock lock(&mutex_);
  auto models = std::make_shared<LoadedLanguageModels>(*loaded_language_models_);
  (*models)[descriptor.type()].push_back(descriptor);
  loaded_language_models_ = std::move(models);
  return true;
}

void AndroidDecoderWrapper::UnloadLanguageModel(const LanguageModelDescriptor& descriptor) {
  if (descriptor.type() == BLACKLIST) {
    if (blacklist_ != nullptr) blacklist_->UnloadBlacklist(descriptor);
    return;
  }
  if (descriptor.type() == PREFIX_SEARCH_TABLE) {
    prefix_search_tables_->Unload(descriptor);
    return;
  }
  if (android_decoder_ == nullptr) return;
  // Waits for a load of the same model that is under way: undone half-way,
  // the load would register a model that is gone.
  base::MutexLock changing(&model_change_mutex_);
  if (descriptor.type() == USER_HISTORY && user_history_learner_ != nullptr) {
    user_history_learner_->RemoveUserHistoryLm(
        android_decoder_.get(), descriptor,
        android_decoder_->DecoderIdForLocale(descriptor.locale()));
  }
  {
    WriterRwLock lock(&mutex_);
    auto same = [&descriptor](const LanguageModelDescriptor& d) {
      return d.type() == descriptor.type() && d.file_path() == descriptor.file_path();
    };
    // A model unloaded while it waits must not load when its main model
    // comes.
    pending_language_models_.erase(
        std::remove_if(pending_language_models_.begin(), pending_language_models_.end(), same),
        pending_language_models_.end());
    auto models = std::make_shared<LoadedLanguageModels>(*loaded_language_models_);
    auto found = models->find(descriptor.type());
    if (found != models->end()) {
      auto& list = found->second;
      list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
      if (list.empty()) models->erase(found);
    }
    loaded_language_models_ = std::move(models);
  }
  android_decoder_->UnloadDynamicLm(descriptor);
}

bool AndroidDecoderWrapper::FlushPersonalizedData() {
  // All three run whatever the others answer: a failed user-model flush
  // must not cost the blacklist or the adaptation state.
  bool flushed = true;
  if (user_history_learner_ != nullptr && android_decoder_ != nullptr &&
      !user_history_learner_->FlushUserHistoryLms(android_decoder_.get())) {
    flushed = false;
  }
  if (blacklist_ != nullptr && !blacklist_->SaveAll()) flushed = false;
  if (adaptation_learner_ != nullptr && !adaptation_learner_->FlushToDisk()) flushed = false;
  return flushed;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
