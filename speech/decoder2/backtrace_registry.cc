/*
 * Keeps two process-wide maps from response type to backtrace factory and builds backtraces from
 * them. Registration fills the maps, the lookup functions call the stored factory, and
 * CreateBacktrace chooses which map to ask from the response type and the arguments given.
 */
#include "speech/decoder2/backtrace_registry.h"

#include <map>
#include <utility>

#include "base/call_once.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"

namespace speech_decoder {
namespace {

using FactoryMap = std::map<int32_t, BacktraceFactory>;

// The map is made on first use, so a static initialiser in another source file can register before
// this file's own statics would be ready. It is never deleted, so it also stays usable during
// process exit.
FactoryMap* Factories() {
  static base::OnceControl once;
  static FactoryMap* factories = nullptr;
  base::CallOnce(&once, [] { factories = new FactoryMap; });
  return factories;
}

using ProspectiveFactoryMap = std::map<int32_t, ProspectiveBacktraceFactory>;

ProspectiveFactoryMap* ProspectiveFactories() {
  static base::OnceControl once;
  static ProspectiveFactoryMap* factories = nullptr;
  base::CallOnce(&once, [] { factories = new ProspectiveFactoryMap; });
  return factories;
}

}  // namespace

// CallOnce guards only the creation of the map; this write takes no lock, so it must not overlap
// with lookups.
void RegisterBacktraceFactory(int32_t response_type, BacktraceFactory factory) {
  (*Factories())[response_type] = std::move(factory);
}

std::unique_ptr<Backtrace> NewRegisteredBacktrace(
    int32_t response_type, RescoringComponents* components) {
  const FactoryMap& factories = *Factories();
  auto it = factories.find(response_type);
  // Calling an empty std::function would throw, so an empty factory counts as absent.
  if (it == factories.end() || !it->second) return nullptr;
  return it->second(components);
}

void RegisterProspectiveBacktraceFactory(int32_t response_type,
                                         ProspectiveBacktraceFactory factory) {
  (*ProspectiveFactories())[response_type] = std::move(factory);
}

std::unique_ptr<Backtrace> NewRegisteredProspectiveBacktrace(
    int32_t response_type, RescoringComponents* components,
    RescoringReachability* reachability, const FstTupleStateMapper* mapper) {
  // Lookups use find on a const map, since operator[] would insert an empty entry for an unknown
  // type.
  const ProspectiveFactoryMap& factories = *ProspectiveFactories();
  auto it = factories.find(response_type);
  if (it == factories.end() || !it->second) return nullptr;
  return it->second(components, reachability, mapper);
}

std::unique_ptr<Backtrace> CreateBacktrace(const FstSearchParams& params,
                                           RescoringComponents* components,
                                           RescoringReachability* reachability,
                                           const FstTupleStateMapper* mapper) {
  const int32_t type = params.response();
  // There is no fallback: if the prospective registry lacks this type the result is null, even
  // when the plain registry has it.
  if (type == FstSearchParams::RESCORED_WORD_LATTICE &&
      reachability != nullptr && mapper != nullptr) {
    return NewRegisteredProspectiveBacktrace(type, components, reachability,
                                             mapper);
  }
  return NewRegisteredBacktrace(type, components);
}

}  // namespace speech_decoder
