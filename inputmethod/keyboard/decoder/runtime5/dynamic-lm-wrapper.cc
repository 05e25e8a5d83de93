/*
 * Keeps one in-memory model for each file path and turns request messages into calls on it. Open
 * or Clear puts a model into the map, the other operations look it up through Find under the
 * mutex, and Close takes it out. Updates stay in memory until Flush, so a caller that wants to
 * keep them has to flush before closing. Times cross the message boundary as unsigned 32-bit
 * values, while the models take them as int.
 */
#include "inputmethod/keyboard/decoder/runtime5/dynamic-lm-wrapper.h"

#include <utility>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/lm-status.h"
#include "util/str_split.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// The n-gram record of the messages: the last word, and the words before it
// (unset for a unigram).
Ngram ToNgramMessage(const WordNgram& ngram) {
  Ngram message;
  const std::vector<StringPiece> pieces = StrSplit(ngram.ngram, ' ');
  // The term is the last piece, so "a b c" gives the term "c" and the context "a b".
  message.set_term(pieces.back().data(), pieces.back().size());
  if (pieces.size() >= 2) {
    std::string context;
    // Written as i + 1 < size rather than i < size - 1, so that the unsigned arithmetic cannot
    // wrap.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (i > 0) context += ' ';
      context.append(pieces[i].data(), pieces[i].size());
    }
    message.set_context(context);
  }
  message.set_count(ngram.count);
  // Undoes the narrowing done on the way in: 3000000000 is held as the int -1294967296, and going
  // through uint32_t gives 3000000000 again instead of a negative time.
  message.set_time(static_cast<uint32_t>(ngram.time));
  return message;
}

}  // namespace

DynamicLmWrapper::DynamicLmWrapper() : factory_(std::make_unique<lm::DynamicLmFactory>()) {}

// The caller must hold the mutex and use the pointer only while holding it, since Close and Clear
// destroy models. Only the path is compared; a descriptor with the same path and another format
// finds the same model.
lm::DynamicLm* DynamicLmWrapper::Find(const LanguageModelDescriptor& descriptor) {
  auto it = models_.find(descriptor.file_path());
  return it == models_.end() ? nullptr : it->second.get();
}

bool DynamicLmWrapper::Open(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  // Opening an open path again keeps its model, and with it the updates not yet flushed.
  if (Find(descriptor) != nullptr) return true;
  // Without a path a save would write into the process's working folder.
  if (descriptor.file_path().empty()) {
    LOG(ERROR) << "Cannot open a dynamic lm without a file path";
    return false;
  }
  const android::DynamicLmParams& p = params_.dynamic_lm_params();
  std::unique_ptr<lm::DynamicLm> model =
      factory_->LoadFromFile(descriptor, p.max_ngram_order(), p.prefix_logp(), p.max_words());
  if (model == nullptr) {
    // A file that yields no model does not fail the call: a new model takes its place in memory,
    // and the file stays as it is until a flush.
    model = factory_->Create(descriptor, p.max_ngram_order(), p.prefix_logp(), p.max_words());
  }
  // Nothing has been added to the map yet, so the path still counts as not open.
  if (model == nullptr) return false;
  models_[descriptor.file_path()] = std::move(model);
  return true;
}

void DynamicLmWrapper::Close(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  // Erasing a path that is not in the map does nothing, so closing twice is harmless.
  models_.erase(descriptor.file_path());
}

void DynamicLmWrapper::Flush(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  lm::DynamicLm* model = Find(descriptor);
  if (model == nullptr) {
    LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
    return;
  }
  // A model that is not valid leaves the existing file alone; only a status chosen by its format
  // is recorded.
  if (model->IsValid()) {
    model->Save(descriptor.file_path());
    return;
  }
  keyboard::lm::RecordLmStatus(model->format() == keyboard::lm::triemap::kMutableFormat
                                   ? keyboard::lm::kStatusFlushRefusedMutable
                                   : keyboard::lm::kStatusFlushRefusedTrieMap);
}

// Replaces the model without reading the file or asking whether the path was open, so the path is
// open afterwards.
void DynamicLmWrapper::Clear(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  if (descriptor.file_path().empty()) {
    LOG(ERROR) << "Cannot open a dynamic lm without a file path";
    return;
  }
  const android::DynamicLmParams& p = params_.dynamic_lm_params();
  std::unique_ptr<lm::DynamicLm> model =
      factory_->Create(descriptor, p.max_ngram_order(), p.prefix_logp(), p.max_words());
  // Saved before the move, which leaves the local pointer null. The old contents of the file are
  // replaced here, without waiting for a flush.
  model->SaveIfDirty(descriptor.file_path());
  models_[descriptor.file_path()] = std::move(model);
}

DynamicLmStats DynamicLmWrapper::GetStats(const LanguageModelDescriptor& descriptor) {
  base::ReaderMutexLock lock(&mutex_);
  DynamicLmStats stats;
  lm::DynamicLm* model = Find(descriptor);
  // The fields stay unset for a path that is not open, whereas an open empty model has them set to
  // 0.
  if (model == nullptr) return stats;
  stats.set_num_words(model->NumWords());
  stats.set_num_stored_ngrams(model->NumStoredNgrams());
  stats.set_total_count(model->TotalCount());
  return stats;
}

void DynamicLmWrapper::SetNgram(const LanguageModelDescriptor& descriptor,
                                const DynamicLmSetNgramRequest& request) {
  base::MutexLock lock(&mutex_);
  lm::DynamicLm* model = Find(descriptor);
  if (model == nullptr) {
    LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
    return;
  }
  const Ngram& ngram = request.ngram();
  model->SetNgram(ngram.term(), ngram.context(), ngram.count(),
                  static_cast<int>(static_cast<uint32_t>(ngram.time())));
}

DynamicLmIncrementNgramResponse DynamicLmWrapper::IncrementNgram(
    const LanguageModelDescriptor& descriptor, const DynamicLmIncrementNgramRequest& request) {
  base::MutexLock lock(&mutex_);
  DynamicLmIncrementNgramResponse response;
  lm::DynamicLm* model = Find(descriptor);
  if (model == nullptr) {
    LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
    return response;
  }
  // The count inside the request's n-gram is not read; increment and max_count decide the new
  // value.
  const Ngram& ngram = request.ngram();
  response.set_count(model->IncrementNgram(ngram.term(), ngram.context(), request.increment(),
                                           request.max_count(),
                                           static_cast<int>(static_cast<uint32_t>(ngram.time()))));
  return response;
}

void DynamicLmWrapper::PruneIfNeeded(const LanguageModelDescriptor& descriptor,
                                     const DynamicLmPruneRequest& request) {
  base::MutexLock lock(&mutex_);
  lm::DynamicLm* model = Find(descriptor);
  if (model == nullptr) {
    LOG(ERROR) << "No dynamic lm to prune for " << descriptor.file_path();
    return;
  }
  // Each limit applies only when asked for. Age and count come first, so the size limit works on
  // what they leave.
  if (request.older_than_time() > 0) {
    model->PruneOlderThan(static_cast<int>(static_cast<uint32_t>(request.older_than_time())));
  }
  if (request.min_count() > 0) model->PruneBelowCount(request.min_count());
  if (request.prune_to_max_size()) {
    // The request only switches this step on; the number of words comes from the parameters.
    model->PruneToMaxWords(params_.dynamic_lm_params().prune_max_words());
  }
}

DynamicLmGetNgramResponse DynamicLmWrapper::GetNgram(const LanguageModelDescriptor& descriptor,
                                                     const DynamicLmGetNgramRequest& request) {
  base::ReaderMutexLock lock(&mutex_);
  DynamicLmGetNgramResponse response;
  lm::DynamicLm* model = Find(descriptor);
  if (model == nullptr) {
    LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
    return response;
  }
  // first_term selects the listing of a word's n-grams and wins over term and context, which are
  // then ignored.
  if (!request.first_term().empty()) {
    std::vector<WordNgram> ngrams;
    model->GetNgramsOfWord(request.first_term(), 0, &ngrams);
    for (const WordNgram& ngram : ngrams) *response.add_ngrams() = ToNgramMessage(ngram);
    return response;
  }
  // A count query answers with exactly one n-gram that echoes the request; its time is left unset.
  Ngram* ngram = response.add_ngrams();
  ngram->set_term(request.term());
  ngram->set_context(request.context());
  ngram->set_count(model->GetNgramCount(request.term(), request.context()));
  return response;
}

DynamicLmIterateResponse DynamicLmWrapper::IterateOver(const LanguageModelDescriptor& descriptor,
                                                       const DynamicLmIterateRequest& request) {
  base::ReaderMutexLock lock(&mutex_);
  DynamicLmIterateResponse response;
  lm::DynamicLm* model = Find(descriptor);
  if (model == nullptr) {
    // Set explicitly, so that a caller's loop ends on an empty term just as it does after the last
    // word.
    response.set_term("");
    return response;
  }
  const int since = static_cast<int>(static_cast<uint32_t>(request.since_time()));
  // The caller passes each returned term back as after_term. The lock is released between calls,
  // so updates can come in between two steps.
  const std::string next = model->NextWord(request.after_term(), since);
  std::vector<WordNgram> ngrams;
  model->GetNgramsOfWord(next, since, &ngrams);
  for (const WordNgram& ngram : ngrams) *response.add_ngrams() = ToNgramMessage(ngram);
  response.set_term(next);
  return response;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
