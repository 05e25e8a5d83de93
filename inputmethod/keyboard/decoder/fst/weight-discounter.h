// Per-word weight adjustments: byte codes stored for word prefixes in a LOUDS
// trie keyed by the word's bytes. A word's discount is the tropical product
// (sum) of the weights of its non-empty prefixes that end at a terminal node.
//
// Image ("lm.wd", and the weight-discounter part of a packed model file;
// little-endian): int32 version 1, float32 scale, int32 region size R, then
// R bytes of LOUDS trie region (byte labels, byte values), with no padding.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_WEIGHT_DISCOUNTER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_WEIGHT_DISCOUNTER_H_

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <fst/fst.h>

#include "inputmethod/keyboard/decoder/fst/model-file-io.h"
#include "inputmethod/keyboard/lm/louds/louds-trie.h"

namespace keyboard {
namespace decoder {

class WeightDiscounter {
 public:
  using Trie = ::keyboard::lm::louds::LoudsTrie<unsigned char, unsigned char>;
  // The code of a word that is excluded: its weight is infinite.
  static constexpr unsigned char kExcludedCode = 254;

  // A discounter over `trie` (with explicit terminals): every other code c
  // weighs c * scale.
  WeightDiscounter(float scale, std::unique_ptr<Trie> trie);
  virtual ~WeightDiscounter();

  // Reads an image at the stream's position; null after one logged error.
  // The options give the source file and whether it may be mapped.
  static std::unique_ptr<WeightDiscounter> Read(
      std::istream& stream, const ::fst::FstReadOptions& options);

  // The discount of a word's bytes, a tropical weight (0 is neutral).
  virtual float GetDiscount(const std::string& word) const;

  // Writes the image at the stream's position; the options are not used.
  virtual bool Write(std::ostream& stream,
                     const ::fst::FstWriteOptions& options) const;
  virtual bool Write(const std::string& path) const;

  float scale() const { return scale_; }
  const Trie& trie() const { return *trie_; }
  float CodeWeight(unsigned char code) const;

 private:
  WeightDiscounter(float scale, std::unique_ptr<Trie> trie,
                   std::unique_ptr<ModelRegion> region);

  float scale_;
  std::unique_ptr<Trie> trie_;
  // Holds the trie's bytes when it was read from a file.
  std::unique_ptr<ModelRegion> region_;
};

// Walks a word through a discounter one byte at a time. A small value,
// copied freely; the discounter must outlive it. A cursor without a
// discounter is dead from the start.
class DiscountCursor {
 public:
  explicit DiscountCursor(const WeightDiscounter* discounter)
      : discounter_(discounter), node_(discounter == nullptr ? -1 : 0) {}

  // Moves to the child reached by `byte`; false, and dead from then on, when
  // there is none. A dead cursor stays dead and answers false.
  bool Advance(unsigned char byte) {
    if (node_ < 0) return false;
    node_ = discounter_->trie().FindChild(node_, byte);
    return node_ >= 0;
  }

  // The weight of the prefix walked so far: 0 unless it ends at a terminal
  // node.
  float Weight() const {
    if (node_ < 0) return 0.0f;
    const WeightDiscounter::Trie& trie = discounter_->trie();
    // No value: not terminal, or the root of a trie whose terminals are
    // implicit.
    if (trie.ValueIndex(node_) < 0) return 0.0f;
    return discounter_->CodeWeight(trie.GetValue(node_));
  }

  bool dead() const { return node_ < 0; }

 private:
  const WeightDiscounter* discounter_;
  int node_;  // 0 is the root, -1 dead
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_WEIGHT_DISCOUNTER_H_
