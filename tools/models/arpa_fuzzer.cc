// Fuzz target of the ARPA reader and the conversion behind it: any bytes
// give a model and an FST, or an error; never a crash.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/lm_scorer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  nl_models::ArpaModel model;
  std::string error;
  if (!nl_models::ReadArpa(in, &model, &error)) return 0;
  auto symbols = nl_models::SymbolsFromArpa(model);
  auto fst = nl_models::ArpaToFst(model, *symbols, &error);
  if (!fst) return 0;
  nl_models::ExactLmScorer scorer(*fst);
  scorer.SentenceCost({nl_models::kFirstWordLabel, nl_models::kUnknownLabel});
  return 0;
}
