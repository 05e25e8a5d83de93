/*
 * Keeps dynamic language models in memory by file path and passes learning, lookups and saves on
 * to them. Two maps share the state: loaded_ owns the models and active_ holds bare pointers to
 * the same objects, so a path must leave active_ before its model is destroyed. Loading enters a
 * path in both maps; unloading saves the model if needed and takes the path out of both. Changes
 * and flushes find their model through loaded_, while the queries read active_.
 */
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"

#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"

namespace keyboard {
namespace decoder {
namespace lm {

bool DynamicLmParamsUsable(const android::DynamicLmParams& params) {
  // Negating the comparison refuses NaN as well, which fails every ordering test: 0 and -10 pass,
  // 0.5 and NaN do not.
  if (!(params.prefix_logp() <= 0.0f)) {
    LOG(ERROR) << "Refused dynamic lm parameters: prefix_logp " << params.prefix_logp()
               << " is above 0";
    return false;
  }
  if (params.max_ngram_order() < 1 || params.max_words() < 1) {
    LOG(ERROR) << "Refused dynamic lm parameters: max order " << params.max_ngram_order()
               << ", max words " << params.max_words();
    return false;
  }
  return true;
}

namespace {

// The status follows the back end the model runs on, which can differ from its descriptor's
// format: a TrieMap file read under a mutable descriptor still reports the TrieMap status.
void RecordFlushRefused(const DynamicLm& lm) {
  keyboard::lm::RecordLmStatus(lm.format() == keyboard::lm::triemap::kMutableFormat
                                   ? keyboard::lm::kStatusFlushRefusedMutable
                                   : keyboard::lm::kStatusFlushRefusedTrieMap);
}

}  // namespace

DynamicLmManager::DynamicLmManager(std::unique_ptr<DynamicLmFactory> factory,
                                   const android::AndroidDecoderParams& params)
    : factory_(std::move(factory)), params_(params) {}

bool DynamicLmManager::LoadOrCreate(const LanguageModelDescriptor& descriptor, bool create) {
  base::MutexLock lock(&mutex_);
  const std::string& name = descriptor.file_path();
  // Checked before the file is read, so a second call cannot replace a model that holds unsaved
  // counts or whose pointer is in use.
  if (loaded_.count(name) != 0) return false;
  const android::DynamicLmParams& p = params_.dynamic_lm_params();
  if (!DynamicLmParamsUsable(p)) return false;
  std::unique_ptr<DynamicLm> lm =
      factory_->LoadFromFile(descriptor, p.max_ngram_order(), p.prefix_logp(), p.max_words());
  // An empty model is only the fallback: the file is tried first even with create set, so existing
  // counts are kept whenever it can be read.
  if (lm == nullptr && create) {
    lm = factory_->Create(descriptor, p.max_ngram_order(), p.prefix_logp(), p.max_words());
  }
  if (lm == nullptr) return false;
  // Activate returns early for a path found in active_, so an entry there would keep its old
  // pointer. loaded_ is filled before the call because Activate looks the model up in it.
  active_.erase(name);
  loaded_[name] = std::move(lm);
  Activate(name);
  return true;
}

bool DynamicLmManager::Unload(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  const std::string& name = descriptor.file_path();
  auto it = loaded_.find(name);
  if (it == loaded_.end()) return false;
  // Must come before the erase, which destroys the model and its unsaved counts. A model that is
  // not valid is dropped without writing, so the file keeps its earlier content.
  if (it->second->IsValid()) it->second->SaveIfDirty(name);
  active_.erase(name);
  loaded_.erase(it);
  return true;
}

void DynamicLmManager::Activate(const std::string& name) {
  if (active_.count(name) != 0) return;
  auto it = loaded_.find(name);
  if (it == loaded_.end()) {
    LOG(ERROR) << "Cannot activate dynamic LM: " << name;
    return;
  }
  // Entered before the denominators are checked, so bad ones do not keep the model from becoming
  // active.
  active_[name] = it->second.get();
  const android::DynamicLmParams& p = params_.dynamic_lm_params();
  // A denominator below 1 would end the process in the LM's setter.
  if (p.first_min_denominator() >= 1 && p.second_min_denominator() >= 1) {
    it->second->lm_backend()->SetMinUnigramDenominator(p.first_min_denominator());
    it->second->lm_backend()->SetMinNgramDenominator(p.second_min_denominator());
  } else {
    // One bad value drops the pair: with 0 and 10 neither setter runs, and the model keeps the
    // denominators it was built with.
    LOG(ERROR) << "Refused dynamic lm denominators " << p.first_min_denominator() << ", "
               << p.second_min_denominator();
  }
}

DynamicLm* DynamicLmManager::FindLm(const std::string& name) {
  auto it = loaded_.find(name);
  return it == loaded_.end() ? nullptr : it->second.get();
}

bool DynamicLmManager::FlushLm(const std::string& name) {
  base::MutexLock lock(&mutex_);
  DynamicLm* lm = FindLm(name);
  if (lm == nullptr) return false;
  if (!lm->IsValid()) {
    RecordFlushRefused(*lm);
    return false;
  }
  // The true below means that a valid model was found, not that a file was written: an unmodified
  // model writes nothing.
  lm->SaveIfDirty(name);
  return true;
}

bool DynamicLmManager::RemoveTerm(const std::string& name, StringPiece word) {
  base::MutexLock lock(&mutex_);
  DynamicLm* lm = FindLm(name);
  return lm != nullptr && lm->DeleteWord(word);
}

bool DynamicLmManager::IncrementNgram(const std::string& name, StringPiece word,
                                      StringPiece context, int increment, int time) {
  base::MutexLock lock(&mutex_);
  DynamicLm* lm = FindLm(name);
  if (lm == nullptr) {
    LOG(ERROR) << "Cannot increment: unknown lm_filename: " << name;
    return false;
  }
  const int count = lm->IncrementNgram(word, context, increment, 0, time);
  // A count equal to the increment means it started from zero: adding 1 gives 1 for a new n-gram,
  // but 2 for one seen once before.
  if (increment > 0) return count == increment;
  if (increment == 0) return false;
  return count == 0;
}

int DynamicLmManager::GetNgramCount(const std::string& name, StringPiece word,
                                    StringPiece context) {
  base::ReaderMutexLock lock(&mutex_);
  auto it = active_.find(name);
  return it == active_.end() ? 0 : it->second->GetNgramCount(word, context);
}

bool DynamicLmManager::ContainsWord(StringPiece word) {
  base::ReaderMutexLock lock(&mutex_);
  for (const auto& entry : active_) {
    if (entry.second->ContainsWord(word)) return true;
  }
  return false;
}

bool DynamicLmManager::ContainsWordOfType(StringPiece word, int type) {
  base::ReaderMutexLock lock(&mutex_);
  for (const auto& entry : active_) {
    if (entry.second->type() == type && entry.second->ContainsWord(word)) return true;
  }
  return false;
}

std::vector<std::string> DynamicLmManager::GetLmsContainingWord(StringPiece word) {
  base::ReaderMutexLock lock(&mutex_);
  std::vector<std::string> names;
  for (const auto& entry : active_) {
    if (entry.second->ContainsWord(word)) names.push_back(entry.first);
  }
  return names;
}

// The pointers stay owned by loaded_, and the lock ends with this call, so a caller may use one
// only until its model is unloaded.
std::vector<DynamicLm*> DynamicLmManager::GetActiveLms() {
  base::ReaderMutexLock lock(&mutex_);
  std::vector<DynamicLm*> lms;
  for (const auto& entry : active_) lms.push_back(entry.second);
  return lms;
}

}  // namespace lm
}  // namespace decoder
}  // namespace keyboard
