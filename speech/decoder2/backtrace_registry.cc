#include "speech/decoder2/backtrace_registry.h"

#include <map>
#include <utility>

#include "base/call_once.h"

namespace speech_decoder {
namespace {

using FactoryMap = std::map<int32_t, BacktraceFactory>;

FactoryMap* Factories() {
  static base::OnceControl once;
  static FactoryMap* factories = nullptr;
  base::CallOnce(&once, [] { factories = new FactoryMap; });
  return factories;
}

}  // namespace

void RegisterBacktraceFactory(int32_t response_type, BacktraceFactory factory) {
  (*Factories())[response_type] = std::move(factory);
}

std::unique_ptr<Backtrace> NewRegisteredBacktrace(
    int32_t response_type, RescoringComponents* components) {
  const FactoryMap& factories = *Factories();
  auto it = factories.find(response_type);
  if (it == factories.end() || !it->second) return nullptr;
  return it->second(components);
}

}  // namespace speech_decoder
