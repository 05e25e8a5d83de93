// Inspector: watches the search frame by frame without changing it; a
// debugging aid. The search space shows it every frame start, the states,
// tokens and arcs of the frame, the frame's statistics and the end of the
// frame; FstSearch::Finish asks for a report at the end of a word.
//
// Inspectors are made by class name from a registry filled at load time
// ("BasicInspector", "BestPathInspector", "LabelInspector"). The search
// makes one only when the process-wide inspector class (empty by default)
// names one; only test or debug code sets it (SetInspectorClass), since
// inspectors log what the search reads.

#ifndef SPEECH_DECODER2_INSPECTOR_H_
#define SPEECH_DECODER2_INSPECTOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "speech/decoder2/trace.h"

namespace speech_decoder {

class Backtrace;

// What a search space reports at the end of a frame.
struct FrameStatistics {
  float best_cost = 0;      // absolute cost of the frame's best token
  int32_t last_count = 0;   // tokens made by the frame
  int32_t total_count = 0;  // tokens made by all frames of the word
  int32_t active_states = 0;
  bool collect = false;     // traces are collected after this frame
  float threshold = 0;      // the frame's pruning threshold
};

// A token and its (normalised) cost.
using InspectedToken = std::pair<Trace*, float>;

class Inspector {
 public:
  Inspector() = default;
  virtual ~Inspector() = default;

  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // May wrap the search's backtrace; the result replaces it.
  virtual Backtrace* WrapBacktrace(Backtrace* backtrace) { return backtrace; }
  virtual void Reset() {}
  virtual void StartFrame(int32_t /*frame*/, int64_t /*time*/) {}
  virtual bool WantsSearchSpace() const { return true; }
  virtual void VisitState(int32_t /*state*/) {}
  virtual void VisitStateToken(float /*cost*/, Trace* /*token*/) {}
  virtual void VisitArc(int32_t /*position*/, int32_t /*ilabel*/,
                        int32_t /*olabel*/, float /*weight*/,
                        int32_t /*nextstate*/) {}
  virtual bool WantsEpsilonArcs() const { return false; }
  virtual void VisitEpsilonArc(int32_t /*position*/, int32_t /*ilabel*/,
                               int32_t /*olabel*/, float /*weight*/,
                               int32_t /*nextstate*/) {}
  virtual void InspectTokens(const InspectedToken* /*tokens*/,
                             int32_t /*count*/) {}
  virtual bool WantsArcTokens() const { return false; }
  virtual void VisitArcToken(float /*cost*/, Trace* /*token*/) {}
  virtual void FrameStatistics(const speech_decoder::FrameStatistics& /*stats*/) {}
  virtual void FinalizeFrame() {}
  virtual void Report() {}
};

using InspectorFactory = std::function<std::unique_ptr<Inspector>()>;

// Adds `factory` under `name`; an existing name keeps its first factory.
void RegisterInspectorClass(const std::string& name, InspectorFactory factory);

// A new inspector of class `name`: null when no such class is registered
// (`*found` false) or its factory makes none.
std::unique_ptr<Inspector> NewRegisteredInspector(const std::string& name,
                                                  bool* found);

// Registers class T under `name` from a static initialiser.
template <class T>
struct InspectorRegisterer {
  explicit InspectorRegisterer(const std::string& name) {
    RegisterInspectorClass(name, [] { return std::make_unique<T>(); });
  }
};

// The process-wide inspector class the search creates (empty: none). For
// test and debug code only.
void SetInspectorClass(const std::string& name);
std::string InspectorClass();

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_INSPECTOR_H_
