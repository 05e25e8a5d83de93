// The prefix search tables a decoder has loaded (emoji and other prefix
// suggestions), one per model descriptor, searched together.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_PREFIX_SEARCH_TABLE_WRAPPER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_PREFIX_SEARCH_TABLE_WRAPPER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {

class PrefixSearchTableWrapperInterface {
 public:
  virtual ~PrefixSearchTableWrapperInterface() = default;

  // Appends the matches of `text` in every table, tables in key order.
  // Nothing for an empty text.
  virtual void Lookup(const std::string& text, std::vector<std::string>* out) = 0;
  // Reads the descriptor's file unless a table of its key is loaded; the
  // first table of a key stays. A file that cannot be read stores nothing.
  virtual void Load(const LanguageModelDescriptor& descriptor) = 0;
  // Drops the table of the descriptor's key, if any.
  virtual void Unload(const LanguageModelDescriptor& descriptor) = 0;
};

// Safe for lookups on several threads while tables are loaded and dropped;
// a file is read outside the lock, so lookups do not wait for it.
class PrefixSearchTableWrapper : public PrefixSearchTableWrapperInterface {
 public:
  PrefixSearchTableWrapper();
  ~PrefixSearchTableWrapper() override;

  // A descriptor's key: its locale followed directly by its string_8.
  static std::string KeyOf(const LanguageModelDescriptor& descriptor);

  void Lookup(const std::string& text, std::vector<std::string>* out) override;
  void Load(const LanguageModelDescriptor& descriptor) override;
  void Unload(const LanguageModelDescriptor& descriptor) override;

 private:
  base::Mutex mutex_;
  std::map<std::string, std::unique_ptr<lm::PrefixSearchTable>> tables_;  // guarded by mutex_
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_PREFIX_SEARCH_TABLE_WRAPPER_H_
