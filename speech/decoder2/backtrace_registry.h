// The process-wide registry of backtrace factories by response type (the
// int32 value of FstSearchParams.response). Filled by load-time
// initialisers (BacktraceRegisterer) and only read afterwards.

#ifndef SPEECH_DECODER2_BACKTRACE_REGISTRY_H_
#define SPEECH_DECODER2_BACKTRACE_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "speech/decoder2/backtrace.h"

namespace speech_decoder {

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

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_BACKTRACE_REGISTRY_H_
