// The neural character prediction model: after a text, how costly each of
// the bundle's thresholded characters and the space would be as the next
// character (negated log-probabilities; the caller compares them with the
// thresholds).
//
// Typing further into the same text only runs the network over what
// follows the last word boundary: a cache of network states keyed by text
// prefixes ending in a space (StateCache) keeps the state there. A text
// that does not extend the newest cached key beyond a word boundary starts
// again from a reset network and an empty cache.
//
// Not thread-safe: callers serialise every call, since the network state
// and the cache are shared by all of them.

#ifndef INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_PRED_MODEL_H_
#define INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_PRED_MODEL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/lm/neural/neural-char-model.h"
#include "inputmethod/keyboard/lm/neural/neural-char-prediction-model-data.h"

namespace keyboard {
namespace lm {

class NeuralCharPredictionModelInterface : public virtual NeuralCharModelInterface {
 public:
  using Thresholds = neural::NeuralCharPredictionModelData::Thresholds;
  using Costs = std::map<int32_t, float>;

  virtual const Thresholds& thresholds() const = 0;
  virtual bool IsThresholdedSymbol(int32_t code_point) const = 0;
  // Cost per code point: every thresholded one the outputs hold, and 32
  // when they hold " ".
  virtual Costs PredictNextCharCosts(const std::string& text) = 0;
};

// A ring of kCapacity network states keyed by text, newest last.
class StateCache {
 public:
  static constexpr int kCapacity = 10;

  struct Entry {
    std::string key;
    std::vector<uint8_t> state;
    std::vector<float> output;
  };

  // The newest entry whose key equals `key`, after dropping every entry
  // newer than it; null (nothing dropped) without one. Valid until the
  // next Add or Clear.
  const Entry* Find(const std::string& key);
  // Copies the state and the output into the slot of the oldest entry once
  // all are in use.
  void Add(const std::string& key, const void* state, size_t state_size, const float* output,
           size_t output_size);
  void Clear() { count_ = 0; }

  int count() const { return count_; }
  // The newest entry's key; count() must be positive.
  const std::string& newest_key() const;

 private:
  Entry slots_[kCapacity];
  int head_ = 0;   // next slot to write
  int count_ = 0;  // valid slots, newest just before head_
};

class NeuralCharPredictionModel : public NeuralCharModel,
                                  public NeuralCharPredictionModelInterface {
 public:
  // Null, after an error line, when the bundle cannot run: null data, the
  // engine refuses the network, an input symbol's key is not below the
  // number of input symbols or that number exceeds the network's inputs
  // (a column would not fit), or the outputs are not one per output
  // symbol.
  static std::unique_ptr<NeuralCharPredictionModel> Create(
      const neural::NeuralCharPredictionModelData* data);
  // As Create, with an engine of the caller's over the bundle's network.
  static std::unique_ptr<NeuralCharPredictionModel> Create(
      const neural::NeuralCharPredictionModelData* data,
      std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference);

  // `data` must outlive the model. Fatal where Create answers null.
  explicit NeuralCharPredictionModel(const neural::NeuralCharPredictionModelData* data);

  // The whole bundle; false in the library (see NeuralModelData).
  bool Write(std::ostream& stream) const override;
  // Lower-cased code points: the input symbol of each (-1 without one) and
  // the output symbol " " after a space, "-" otherwise. When the text's
  // last code point is thresholded, the last input is " " and the last
  // output that code point.
  void TextToLabels(const std::string& text, std::vector<int32_t>* input_labels,
                    std::vector<int32_t>* output_labels) const override;
  const Thresholds& thresholds() const override { return data_->thresholds(); }
  bool IsThresholdedSymbol(int32_t code_point) const override;
  Costs PredictNextCharCosts(const std::string& text) override;

  const StateCache& state_cache() const { return cache_; }

 private:
  NeuralCharPredictionModel(const neural::NeuralCharPredictionModelData* data,
                            std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference);

  // The cached prefix of `text` (which ends in a space) to start from.
  std::string CacheKeyFor(const std::string& text);
  CharMatrix RunOver(const std::string& text, bool keep_state);
  void AddToCache(const std::string& key, const CharMatrix& posteriors);

  const neural::NeuralCharPredictionModelData* data_;
  StateCache cache_;
};

}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_CHAR_PRED_MODEL_H_
