#include "inputmethod/keyboard/decoder/runtime5/dynamic-lm-wrapper.h"

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

bool DynamicLmWrapper::Open(const LanguageModelDescriptor&) {
  base::MutexLock lock(&mutex_);
  return false;
}

void DynamicLmWrapper::Close(const LanguageModelDescriptor&) {
  base::MutexLock lock(&mutex_);
}

void DynamicLmWrapper::Flush(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
}

void DynamicLmWrapper::Clear(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
}

DynamicLmStats DynamicLmWrapper::GetStats(const LanguageModelDescriptor&) {
  base::ReaderMutexLock lock(&mutex_);
  return DynamicLmStats();
}

void DynamicLmWrapper::SetNgram(const LanguageModelDescriptor& descriptor,
                                const DynamicLmSetNgramRequest&) {
  base::MutexLock lock(&mutex_);
  LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
}

DynamicLmIncrementNgramResponse DynamicLmWrapper::IncrementNgram(
    const LanguageModelDescriptor& descriptor, const DynamicLmIncrementNgramRequest&) {
  base::MutexLock lock(&mutex_);
  LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
  return DynamicLmIncrementNgramResponse();
}

void DynamicLmWrapper::PruneIfNeeded(const LanguageModelDescriptor& descriptor,
                                     const DynamicLmPruneRequest&) {
  base::MutexLock lock(&mutex_);
  LOG(ERROR) << "No dynamic lm to prune for " << descriptor.file_path();
}

DynamicLmGetNgramResponse DynamicLmWrapper::GetNgram(const LanguageModelDescriptor& descriptor,
                                                     const DynamicLmGetNgramRequest&) {
  base::ReaderMutexLock lock(&mutex_);
  LOG(ERROR) << "Can't find dynamic lm for " << descriptor.file_path();
  return DynamicLmGetNgramResponse();
}

DynamicLmIterateResponse DynamicLmWrapper::IterateOver(const LanguageModelDescriptor&,
                                                       const DynamicLmIterateRequest&) {
  base::ReaderMutexLock lock(&mutex_);
  DynamicLmIterateResponse response;
  response.set_term("");
  return response;
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
