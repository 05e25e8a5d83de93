// The LM accumulator cache: precomputed cumulative log-semiring arc sums of
// the LM FST, kept in a file beside the model ("lm.acc" in a model
// directory; "<packed path>.<content version>.lm.acc" beside a packed model
// file) so that they are computed once per model and then memory-mapped.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_LM_ACCUMULATOR_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_LM_ACCUMULATOR_H_

#include <memory>
#include <string>

#include <fst/accumulator.h>
#include <fst/fst.h>

#include "proto/fst-model-params.pb.h"
#include "speech/portable/fst/compact/const_accumulator_data.h"

namespace keyboard {
namespace decoder {

// Reads the accumulator file at `path`, mapping it where possible. Null for
// an empty path (silently) and after one logged error otherwise.
std::unique_ptr<speech::ConstFastLogAccumulatorData> ReadLmAccumulatorFile(
    const std::string& path);

// True when every state of `lm_fst` that has precomputed weights in `data`
// finds all its sums inside the weight block; a cache built for another LM
// would otherwise be read beyond its end.
bool LmAccumulatorFitsFst(const ::fst::FastLogAccumulatorData& data,
                          const ::fst::StdFst& lm_fst);

// The accumulator data of `lm_fst` for the cache file `path`: null without
// an LM. When params disable the cache, accumulator data without
// precomputed sums and no file touched. Otherwise the file is read, after
// being built (under "<path>.tmp", renamed into place when complete) when it
// is missing; stale caches of the same stem in its folder are removed
// first. Null after a logged failure.
std::shared_ptr<::fst::FastLogAccumulatorData> CreateLmAccumulator(
    const std::string& path, const ::fst::StdFst* lm_fst,
    const fst::FstModelParams& params);

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_LM_ACCUMULATOR_H_
