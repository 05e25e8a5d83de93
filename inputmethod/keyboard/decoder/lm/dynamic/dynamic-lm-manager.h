// The dynamic models one per-language decoder learns from and rescores
// with, loaded from their files and keyed by file path: every loaded model
// and the active ones among them.
//
// Every operation takes the manager's mutex (shared for queries, exclusive
// otherwise) except Activate and FindLm, whose callers hold it (mutex()).
// Parameters that would trip a model's fatal checks later are refused with
// an error line.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_MANAGER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_MANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "proto/android-decoder-params.pb.h"
#include "proto/keyboard-decoder.pb.h"
#include "util/stringpiece.h"

namespace keyboard {
namespace decoder {
namespace lm {

class DynamicLmManager {
 public:
  DynamicLmManager(std::unique_ptr<DynamicLmFactory> factory,
                   const android::AndroidDecoderParams& params);
  DynamicLmManager(const DynamicLmManager&) = delete;
  DynamicLmManager& operator=(const DynamicLmManager&) = delete;

  // Loads the descriptor's file (or, with `create`, makes an empty model
  // when it cannot be read) and activates it. True only for a newly loaded
  // or created model; false when the path is loaded already.
  bool LoadOrCreate(const LanguageModelDescriptor& descriptor, bool create);
  // Saves a valid model when it is modified, then drops it. False when
  // the path is not loaded.
  bool Unload(const LanguageModelDescriptor& descriptor);
  // Caller holds mutex() exclusively.
  void Activate(const std::string& name);
  // Caller holds mutex(). The loaded model, or null.
  DynamicLm* FindLm(const std::string& name);
  // Saves the model when it is modified and valid (status 17 or 1 when it
  // is not valid). False when not loaded or not valid.
  bool FlushLm(const std::string& name);
  bool RemoveTerm(const std::string& name, StringPiece word);
  // True when a positive increment made a new n-gram, or a negative one
  // removed the word.
  bool IncrementNgram(const std::string& name, StringPiece word, StringPiece context,
                      int increment, int time);
  int GetNgramCount(const std::string& name, StringPiece word, StringPiece context);
  bool ContainsWord(StringPiece word);
  bool ContainsWordOfType(StringPiece word, int type);
  // In name order.
  std::vector<std::string> GetLmsContainingWord(StringPiece word);
  std::vector<DynamicLm*> GetActiveLms();

  base::Mutex* mutex() { return &mutex_; }

 private:
  base::Mutex mutex_;
  const std::unique_ptr<DynamicLmFactory> factory_;
  const android::AndroidDecoderParams params_;
  std::map<std::string, std::unique_ptr<DynamicLm>> loaded_;
  std::map<std::string, DynamicLm*> active_;
};

// Whether new models may be made with these limits; logs why not.
bool DynamicLmParamsUsable(const android::DynamicLmParams& params);

}  // namespace lm
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_MANAGER_H_
