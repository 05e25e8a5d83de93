#include "inputmethod/keyboard/decoder/runtime5/prefix-search-table-wrapper.h"

#include <utility>

namespace keyboard {
namespace decoder {

PrefixSearchTableWrapper::PrefixSearchTableWrapper() = default;
PrefixSearchTableWrapper::~PrefixSearchTableWrapper() = default;

std::string PrefixSearchTableWrapper::KeyOf(const LanguageModelDescriptor& descriptor) {
  return descriptor.locale() + descriptor.string_8();
}

void PrefixSearchTableWrapper::Lookup(const std::string& text, std::vector<std::string>* out) {
  if (text.empty()) return;
  base::ReaderMutexLock lock(&mutex_);
  for (const auto& [key, table] : tables_) table->Search(text, out);
}

void PrefixSearchTableWrapper::Load(const LanguageModelDescriptor& descriptor) {
  const std::string key = KeyOf(descriptor);
  {
    base::ReaderMutexLock lock(&mutex_);
    if (tables_.count(key) > 0) return;
  }
  // Create logs why a file cannot be read; such a descriptor stores no
  // entry, so every stored table can be searched.
  std::unique_ptr<lm::PrefixSearchTable> table = lm::PrefixSearchTable::Create(descriptor.file_path());
  if (table == nullptr) return;
  base::MutexLock lock(&mutex_);
  // A load of the same key that finished meanwhile keeps its table.
  tables_.emplace(key, std::move(table));
}

void PrefixSearchTableWrapper::Unload(const LanguageModelDescriptor& descriptor) {
  std::unique_ptr<lm::PrefixSearchTable> dropped;
  base::MutexLock lock(&mutex_);
  auto it = tables_.find(KeyOf(descriptor));
  if (it == tables_.end()) return;
  dropped = std::move(it->second);
  tables_.erase(it);
}

}  // namespace decoder
}  // namespace keyboard
