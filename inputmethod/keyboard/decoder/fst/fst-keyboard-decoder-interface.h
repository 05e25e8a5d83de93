// FstKeyboardDecoderInterface: what the per-language decoder of the runtime
// asks of a keyboard decoder over one loaded model. Touch updates of the
// current word go to Decode; between them the caller may ask for the live
// paths of the search and the typed keys, fix a committed output prefix or
// change the search parameters. One thread at a time (the runtime's
// per-language lock).

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_FST_KEYBOARD_DECODER_INTERFACE_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_FST_KEYBOARD_DECODER_INTERFACE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"
#include "inputmethod/keyboard/decoder/fst/spatial-model.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"

namespace keyboard {
namespace decoder {

class FstKeyboardDecoderInterface {
 public:
  virtual ~FstKeyboardDecoderInterface() = default;

  // Decodes the word's touch data after `context`. With `incremental` set
  // and data that extends the previous call's, only the new frames are
  // searched. `primary` tells whether this decoder serves the request's
  // primary language. Null when `make_result` is false.
  virtual std::unique_ptr<FstDecoderResultInterface> Decode(
      const TouchPointRange& touch_data, WordContextInterface* context,
      bool incremental, bool primary, bool make_result) = 0;

  // The live paths of the search as completions; `predictor` (may be null)
  // extends them into phrases when a context is given too.
  virtual IntermediateResults GetIntermediateResults(
      MultiWordPredictorInterface* predictor, WordContextInterface* context,
      bool extension) = 0;

  // The keys typed for the word, from the last frame backwards, each once.
  virtual std::vector<KeyString> GetKeyStrings(
      const IntermediateResults& results) = 0;

  // Applies new search parameters (the spatial model restarts when `reset`
  // is set); false when the search cannot run with them.
  virtual bool SetSearchParams(const speech_decoder::FstSearchParams& params,
                               bool reset) = 0;

  virtual int NumFrames() = 0;
  virtual SpatialModel* spatial_model() = 0;

  // Keeps only hypotheses whose words so far are `labels`.
  virtual void FixPrefix(const std::vector<int32_t>& labels) = 0;
  virtual int NumFixedPrefixLabels() = 0;

  // The cost added once to a word typed literally.
  virtual void SetResultWeight(float weight) = 0;

  // The LM's unigram cost of the word `label`; false when it has none.
  virtual bool GetUnigramWeight(int32_t label, float* weight) = 0;

  virtual DecoderDebugStatePerLocale GetDebugState() = 0;
};

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_FST_KEYBOARD_DECODER_INTERFACE_H_
