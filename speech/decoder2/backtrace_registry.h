// The process-wide registries of backtrace factories by response type (the
// int32 value of FstSearchParams.response): the plain registry, and the
// prospective one for backtraces that also look ahead through rescoring
// reachability. Filled by load-time initialisers and only read afterwards.

#ifndef SPEECH_DECODER2_BACKTRACE_REGISTRY_H_
#define SPEECH_DECODER2_BACKTRACE_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "speech/decoder2/backtrace.h"

namespace speech_decoder {

class FstSearchParams;
class FstTupleStateMapper;
class RescoringReachability;
struct RescoringComponents;

// Makes a new backtrace; the rescoring components may be null, and factories
// that do not rescore ignore them.
using BacktraceFactory =
    std::function<std::unique_ptr<Backtrace>(RescoringComponents*)>;

// Stores a copy of `factory` under `response_type`, replacing an earlier one.
void RegisterBacktraceFactory(int32_t response_type, BacktraceFactory factory);

// A new backtrace from the factory registered under `response_type`; null
// when there is none or it is empty.
std::unique_ptr<Backtrace> NewRegisteredBacktrace(
    int32_t response_type, RescoringComponents* components);

// Registers a factory from a static initialiser.
struct BacktraceRegisterer {
  BacktraceRegisterer(int32_t response_type, BacktraceFactory factory) {
    RegisterBacktraceFactory(response_type, std::move(factory));
  }
};

// Makes a new backtrace that looks ahead through `reachability`, with
// `mapper` turning search states into rescoring states.
using ProspectiveBacktraceFactory = std::function<std::unique_ptr<Backtrace>(
    RescoringComponents*, RescoringReachability*, const FstTupleStateMapper*)>;

void RegisterProspectiveBacktraceFactory(int32_t response_type,
                                         ProspectiveBacktraceFactory factory);
std::unique_ptr<Backtrace> NewRegisteredProspectiveBacktrace(
    int32_t response_type, RescoringComponents* components,
    RescoringReachability* reachability, const FstTupleStateMapper* mapper);

struct ProspectiveBacktraceRegisterer {
  ProspectiveBacktraceRegisterer(int32_t response_type,
                                 ProspectiveBacktraceFactory factory) {
    RegisterProspectiveBacktraceFactory(response_type, std::move(factory));
  }
};

// The backtrace for `params.response()`: from the prospective registry when
// it is RESCORED_WORD_LATTICE and both `reachability` and `mapper` are
// given, else from the plain registry. Null when the registry has none.
std::unique_ptr<Backtrace> CreateBacktrace(const FstSearchParams& params,
                                           RescoringComponents* components,
                                           RescoringReachability* reachability,
                                           const FstTupleStateMapper* mapper);

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_BACKTRACE_REGISTRY_H_
