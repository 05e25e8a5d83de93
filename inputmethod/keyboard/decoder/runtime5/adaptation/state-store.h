// The adaptation state of each language, one file per language in a data
// directory: data directory + "/adapt_state." + language + ".dat".

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_STATE_STORE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_STATE_STORE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "inputmethod/keyboard/decoder/base/proto-store.h"
#include "proto/decoder-adaptation.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace adaptation {

// The magic number that starts every adaptation state file.
constexpr uint32_t kAdaptationStateMagic = 0xD77ECD89;

class StateStoreInterface {
 public:
  virtual ~StateStoreInterface() = default;

  // Fills *state from the language's file; false, with *state cleared, when
  // there is none or it cannot be used.
  virtual bool Load(const std::string& language, AdaptationState* state) = 0;
  virtual bool Save(const std::string& language, const AdaptationState& state) = 0;
};

class StateStore : public StateStoreInterface {
 public:
  StateStore(std::unique_ptr<ProtoStoreInterface> proto_store, std::string directory);
  ~StateStore() override;

  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // A language name becomes part of a file name: only [A-Za-z0-9_-]{1,64}
  // is accepted (en-US, sr_Latn), so that no name reaches outside the
  // directory. For any other name Load and Save log an error, touch no
  // file and answer false. With an empty directory they touch no file
  // either and answer false.
  bool Load(const std::string& language, AdaptationState* state) override;
  bool Save(const std::string& language, const AdaptationState& state) override;

  static bool IsValidLanguageName(const std::string& language);
  std::string PathFor(const std::string& language) const;

 private:
  bool AcceptsName(const std::string& language) const;

  const std::unique_ptr<ProtoStoreInterface> proto_store_;
  const std::string directory_;
};

}  // namespace adaptation
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_ADAPTATION_STATE_STORE_H_
