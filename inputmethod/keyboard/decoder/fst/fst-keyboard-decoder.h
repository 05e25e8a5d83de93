// FstKeyboardDecoder: the keyboard decoder of one loaded model. The touch
// updates of a word are scored by a spatial model (which the search also
// uses as its score cache) and searched over the lexicon composed on the fly
// with the composite LM (the model's LM, its literals FST and the user's
// extra words); the search lattice becomes the decode's result, its words
// spelled by a word generator.
//
// Words typed literally (the out-of-vocabulary begin label and the literal
// labels of the model's literal symbols) pay the result weight once.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_FST_KEYBOARD_DECODER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_FST_KEYBOARD_DECODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include <fst/expanded-fst.h>
#include <fst/mutable-fst.h>
#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder-interface.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/result-transform.h"
#include "inputmethod/keyboard/decoder/fst/result-word-generator.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"

namespace keyboard {
namespace decoder {

// The keyboard's own settings over `params`: the literal words become
// epsilon words when there is a word penalty, the search requires a final
// state, never expands the decoder graph, and its histogram scale is the
// local beam. An explicit value that is overridden logs an error.
speech_decoder::FstSearchParams OverrideKeyboardSearchParams(
    const speech_decoder::FstSearchParams& params, const LiteralSymbols* literals,
    const ::fst::SymbolTable& word_symbols);

// Adds `weight` to the second cost of every arc that starts a literal word:
// an arc of the out-of-vocabulary begin label, or of a literal label leaving
// a state where a word may start (the start state or the end of an arc of
// another word).
void PenalizeLiteralLattice(const LiteralSymbols& literals, float weight,
                            ::fst::MutableFst<LatticeArc>* lattice);

// Adds `weight` to each literal run of each path (segment and path second
// cost): a run starts at the out-of-vocabulary begin label or a literal
// label and goes on over literal labels; the segment after it is skipped.
void PenalizeLiteralPaths(const LiteralSymbols& literals, float weight,
                          std::vector<IntermediatePath>* paths);

// Keeps the paths of `lattice` whose output labels begin with `prefix`.
void RestrictLatticeToPrefix(const std::vector<int32_t>& prefix,
                             ::fst::MutableFst<LatticeArc>* lattice);

class FstKeyboardDecoder : public FstKeyboardDecoderInterface {
 public:
  using ExtraFst = ::fst::ExpandedFst<::fst::StdArc>;

  // Borrows the model, the word symbols, the extra FST (may be null) and
  // the spatial model, which must outlive the decoder. Null, after the
  // search's own error, when the search cannot be made over this model (a
  // lexicon without reachable-word data, say). Missing key symbols, word
  // symbols or lexicon and LM or literals FSTs that are not expanded are
  // fatal: the model loader refuses such models.
  static std::unique_ptr<FstKeyboardDecoder> Create(
      const speech_decoder::FstSearchParams& params, const fst::FstModel& model,
      const ::fst::SymbolTable* word_symbols, const ExtraFst* extra_fst,
      SpatialModel* spatial_model,
      std::unique_ptr<speech_decoder::keyboard::RescoringModel> rescoring_model,
      const speech_decoder::keyboard::CompletionPredictorFactory& completion_factory);
  ~FstKeyboardDecoder() override;

  std::unique_ptr<FstDecoderResultInterface> Decode(
      const TouchPointRange& touch_data, WordContextInterface* context,
      bool incremental, bool primary, bool make_result) override;
  IntermediateResults GetIntermediateResults(
      MultiWordPredictorInterface* predictor, WordContextInterface* context,
      bool extension) override;
  std::vector<KeyString> GetKeyStrings(
      const IntermediateResults& results) override;
  bool SetSearchParams(const speech_decoder::FstSearchParams& params,
                       bool reset) override;
  int NumFrames() override;
  SpatialModel* spatial_model() override { return spatial_model_; }
  void FixPrefix(const std::vector<int32_t>& labels) override;
  int NumFixedPrefixLabels() override {
    return static_cast<int>(fixed_prefix_.size());
  }
  void SetResultWeight(float weight) override { result_weight_ = weight; }
  bool GetUnigramWeight(int32_t label, float* weight) override;
  DecoderDebugStatePerLocale GetDebugState() override { return {}; }

 private:
  FstKeyboardDecoder(const speech_decoder::FstSearchParams& params,
                     const fst::FstModel& model,
                     const ::fst::SymbolTable* word_symbols,
                     const ExtraFst* extra_fst, SpatialModel* spatial_model);

  std::unique_ptr<::fst::SymbolTable> key_symbols_;
  const ::fst::SymbolTable* word_symbols_;
  std::unique_ptr<BiseResultTransform> result_transform_;
  SpatialModel* spatial_model_;
  const LiteralSymbols* literal_symbols_;
  int32_t key_label_base_;
  std::unique_ptr<ResultWordGenerator> word_generator_;
  float result_weight_;
  std::unique_ptr<speech_decoder::keyboard::CompositeLmFst> composite_lm_;
  std::unique_ptr<speech_decoder::keyboard::KeyboardDecoderInterface> decoder_;
  std::vector<int32_t> fixed_prefix_;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_FST_KEYBOARD_DECODER_H_
