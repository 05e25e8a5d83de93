// Token binding types: marker characters at the edges of a compound part
// say which neighbour it binds to ("Haus+" binds to the right, "+tür" to the
// left), and subword rewriters join such parts into one word.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_TOKEN_BINDING_TYPES_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_TOKEN_BINDING_TYPES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/decoder/base/caser_interface.h"
#include "proto/fst-model-params.pb.h"

namespace keyboard {
namespace decoder {

class TokenBindingTypeDecoderInterface {
 public:
  virtual ~TokenBindingTypeDecoderInterface() = default;
  // Binding types are 0 (binds to nothing) up to NumBindingTypes() - 1.
  virtual int NumBindingTypes() const = 0;
  // (left, right) binding types of a word.
  virtual std::pair<int, int> GetBindingTypes(const std::string& word) const = 0;
  virtual std::string StripBindingMarkers(const std::string& word) const = 0;
  // Empty when a type is out of range.
  virtual std::string AddBindingMarkers(const std::string& word,
                                        std::pair<int, int> types) const = 0;
};

// Plain words: nothing binds.
class WordBindingTypeDecoder : public TokenBindingTypeDecoderInterface {
 public:
  int NumBindingTypes() const override { return 1; }
  std::pair<int, int> GetBindingTypes(const std::string&) const override {
    return {0, 0};
  }
  std::string StripBindingMarkers(const std::string& word) const override {
    return word;
  }
  std::string AddBindingMarkers(const std::string& word,
                                std::pair<int, int> types) const override;
};

// Type i >= 1 is the i-th marker character; at a word's edge the marker of
// the highest type that matches counts.
class CompoundBindingTypeDecoder : public TokenBindingTypeDecoderInterface {
 public:
  // The markers must differ from each other (fatal otherwise).
  explicit CompoundBindingTypeDecoder(const std::string& marker_characters);

  int NumBindingTypes() const override {
    return static_cast<int>(markers_.size());
  }
  std::pair<int, int> GetBindingTypes(const std::string& word) const override;
  std::string StripBindingMarkers(const std::string& word) const override;
  std::string AddBindingMarkers(const std::string& word,
                                std::pair<int, int> types) const override;

  // Whether the code points of `marker_characters` all differ.
  static bool MarkersAreUnique(const std::string& marker_characters);

 private:
  std::vector<std::string> markers_;  // markers_[0] is ""
};

// Joins parts whose binding types chain: each part's left type equals the
// previous part's right type, and the compound ends with a part that binds
// nothing to its right.
class SubwordRewriter {
 public:
  // A null decoder means plain words.
  explicit SubwordRewriter(
      std::unique_ptr<TokenBindingTypeDecoderInterface> decoder = nullptr);
  virtual ~SubwordRewriter() = default;

  virtual void Reset();
  // Appends `part` (or refuses it, changing nothing) to `word`.
  bool AddPart(const std::string& part, std::string* word);

  bool HasParts() const { return num_parts_ > 0; }
  bool IsComplete() const { return num_parts_ > 0 && pending_right_ == 0; }

  // The binding types this rewriter reads; never null.
  const TokenBindingTypeDecoderInterface& binding_type_decoder() const {
    return *decoder_;
  }

 protected:
  // `part` without its markers, appended to `word`.
  virtual void AppendPart(const std::string& part, std::string* word);

  int num_parts() const { return num_parts_; }

 private:
  std::unique_ptr<TokenBindingTypeDecoderInterface> decoder_;
  int32_t pending_right_ = 0;
  int32_t num_parts_ = 0;
};

class CompoundSubwordRewriter : public SubwordRewriter {
 public:
  explicit CompoundSubwordRewriter(const std::string& marker_characters);
};

// A compound rewriter that re-cases the first letter of parts by group
// rules: a group is the parts since the rule's last group, closed by a part
// ending with one of the rule's separators or by the compound's end.
class CaseModifyingCompoundSubwordRewriter : public CompoundSubwordRewriter {
 public:
  using Rules = fst::FstModelParams::CompoundCapitalizationRules;

  // A null caser means language-independent casing.
  CaseModifyingCompoundSubwordRewriter(const std::string& marker_characters,
                                       const Rules& rules,
                                       std::unique_ptr<CaserInterface> caser);

  void Reset() override;

 protected:
  void AppendPart(const std::string& part, std::string* word) override;

 private:
  struct Part {
    size_t offset;  // in the word
    bool initial;   // capitalized as given
    bool current;
  };

  bool Capitalized(const std::string& text) const;
  // Upper- or lower-cases the first character of part `index` in `word`,
  // moving the later parts' offsets by the change of length.
  void Recase(size_t index, bool upper, std::string* word);

  Rules rules_;
  std::unique_ptr<CaserInterface> caser_;
  std::vector<Part> parts_;
  std::vector<size_t> group_starts_;
};

// The rewriter a model's parameters ask for: none unless the model has a
// word LM and compound markers. Duplicate markers come from a model file;
// they are logged and give no rewriter, so the model decodes without
// compound merging.
std::unique_ptr<SubwordRewriter> CreateCompoundRewriter(
    const fst::FstModelParams& params);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_TOKEN_BINDING_TYPES_H_
