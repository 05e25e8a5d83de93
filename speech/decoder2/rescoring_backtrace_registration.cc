// The lattice backtraces that rescore while the search runs, registered at
// load after the one-best ones and before the word lattice, in the order the
// start-up sequence lists them.

#include <memory>

#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/backtrace_registry.h"
#include "speech/decoder2/rescored_word_lattice_backtrace.h"
#include "speech/decoder2/token_set_lattice_backtrace.h"

namespace speech_decoder {
namespace {

// Both token-set modes choose here: without components there is nothing to rescore with, so the
// plain backtrace is made.
std::unique_ptr<Backtrace> NewTokenSetBacktrace(bool phoneme_mode,
                                                RescoringComponents* components) {
  if (components != nullptr) {
    return std::make_unique<RescoredTokenSetLatticeBacktrace>(phoneme_mode,
                                                              components);
  }
  return std::make_unique<TokenSetLatticeBacktrace>(phoneme_mode);
}

// Objects at namespace scope in one source file are initialised in the order they are defined, so
// moving these definitions changes the order of registration. This one shares its enum value with
// the last registerer but has another registerer type, whose factory also receives the
// reachability and the mapper.
const ProspectiveBacktraceRegisterer prospective_registerer(
    FstSearchParams::RESCORED_WORD_LATTICE,
    [](RescoringComponents* components, RescoringReachability* reachability,
       const FstTupleStateMapper* mapper) {
      // The base pointer type is spelled out because the lambda's return type is deduced from it.
      return std::unique_ptr<Backtrace>(
          new ProspectiveBacktrace(components, reachability, mapper));
    });
const BacktraceRegisterer token_phoneme_registerer(
    FstSearchParams::WORD_TOKEN_PHONEME_LATTICE,
    [](RescoringComponents* components) {
      return NewTokenSetBacktrace(/*phoneme_mode=*/true, components);
    });
const BacktraceRegisterer token_word_registerer(
    FstSearchParams::WORD_TOKEN_LATTICE, [](RescoringComponents* components) {
      return NewTokenSetBacktrace(/*phoneme_mode=*/false, components);
    });
const BacktraceRegisterer rescored_word_lattice_registerer(
    FstSearchParams::RESCORED_WORD_LATTICE, [](RescoringComponents* components) {
      // Components are passed on even when null, unlike in the token-set factories.
      return std::unique_ptr<Backtrace>(
          new RescoredWordLatticeBacktrace(components));
    });

}  // namespace
}  // namespace speech_decoder
