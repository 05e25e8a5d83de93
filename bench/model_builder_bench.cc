// The model builder's ARPA-to-const conversion beside the estimator's own
// compiler turning the same ARPA file into its binary form, in one run.
// Each iteration reads the ARPA file and writes the result to a file.
//
//   build/host/bench/model_builder_bench
//
// Cases: en-small (always built) and en-50k when the `models` target made
// it. Counters: bytes (the output's size).

#include <unistd.h>

#include <fstream>
#include <string>

#include <fst/const-fst.h>

#include "benchmark/benchmark.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/model_paths.h"
#include "tools/models/subprocess.h"

namespace {

std::string Arpa(const std::string& preset) {
  const std::string pruned = nl_models::DataDir(preset) + "/lm.pruned.arpa";
  return access(pruned.c_str(), R_OK) == 0 ? pruned : nl_models::DataDir(preset) + "/lm.arpa";
}

std::string Output(const std::string& name) {
  return "/tmp/model_builder_bench." + std::to_string(getpid()) + "." + name;
}

void BM_ArpaToConst(benchmark::State& state, const std::string& preset) {
  const std::string arpa = Arpa(preset), out = Output("lm.fst");
  std::string error;
  nl_models::ArpaModel probe;
  if (!nl_models::ReadArpaFile(arpa, &probe, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const auto symbols = nl_models::SymbolsFromArpa(probe);
  for (auto _ : state) {
    nl_models::ArpaModel model;
    nl_models::ReadArpaFile(arpa, &model, &error);
    auto fst = nl_models::ArpaToFst(model, *symbols, &error);
    if (!fst || !::fst::ConstFst<::fst::StdArc>(*fst).Write(out)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  std::ifstream in(out, std::ios::binary | std::ios::ate);
  state.counters["bytes"] = static_cast<double>(in.tellg());
  unlink(out.c_str());
}

void BM_CompileLm(benchmark::State& state, const std::string& preset) {
  const std::string arpa = Arpa(preset), out = Output("lm.blm");
  std::string error;
  for (auto _ : state) {
    if (!nl_models::RunCommand({"/usr/lib/irstlm/bin/compile-lm", arpa, out}, "", "/dev/null",
                               "/dev/null", nullptr, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  std::ifstream in(out, std::ios::binary | std::ios::ate);
  state.counters["bytes"] = static_cast<double>(in.tellg());
  unlink(out.c_str());
}

bool Register() {
  for (const char* preset : {"en-small", "en-50k"}) {
    if (access(Arpa(preset).c_str(), R_OK) != 0) continue;
    benchmark::RegisterBenchmark((std::string("ArpaToConst/") + preset).c_str(), BM_ArpaToConst,
                                 std::string(preset))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("CompileLm/") + preset).c_str(), BM_CompileLm,
                                 std::string(preset))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}

// The cases exist only for the models that were built.
const bool registered = Register();

}  // namespace
