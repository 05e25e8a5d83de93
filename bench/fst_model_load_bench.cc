// Loading a decoder-ready model bundle three ways, side by side: the model
// directory (one file per part), the packed model file (its FST regions
// mapped in place) and the packed file's xz copy (decompressed first, as the
// runtime does with a ".dict"). Counters: the heap the loaded bundle holds,
// and the file pages it has resident once every state and arc of its
// lexicon and LM has been read (mapped parts count only when touched). Each
// built preset of en-small, en-20k, en-50k and de-20k.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "bench/memory_counters.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "platform/testing/child_process.h"
#include "tools/models/model_paths.h"

namespace {

using keyboard::decoder::fst::FstModel;

long TouchArcs(const FstModel::Fst& fst) {
  long arcs = 0;
  for (::fst::StateIterator<FstModel::Fst> s(fst); !s.Done(); s.Next()) {
    for (::fst::ArcIterator<FstModel::Fst> a(fst, s.Value()); !a.Done(); a.Next()) {
      arcs += a.Value().nextstate >= 0;
    }
  }
  return arcs;
}

std::string LoadBenchBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

enum class Form { kDirectory, kPacked, kDict };

void BM_LoadModel(benchmark::State& state, const std::string& preset, Form form) {
  const platform::TempDir scratch;
  const std::string copy = scratch.path() + "/model.dict";
  const std::string dict = form == Form::kDict ? LoadBenchBytes(nl_models::PackedDictPath(preset))
                                               : std::string();
  std::function<std::unique_ptr<FstModel>()> load;
  switch (form) {
    case Form::kDirectory:
      load = [&] { return FstModel::LoadFromDirectory(nl_models::DecoderModelDir(preset)); };
      break;
    case Form::kPacked:
      load = [&] { return FstModel::LoadFromFile(nl_models::PackedModelPath(preset)); };
      break;
    case Form::kDict:
      load = [&] {
        return FstModel::DecompressFile(copy) ? FstModel::LoadFromFile(copy) : nullptr;
      };
      break;
  }
  long heap_kb = 0, file_kb = 0;
  for (auto _ : state) {
    if (form == Form::kDict) {
      state.PauseTiming();
      std::remove((copy + ".20260101.lm.acc").c_str());
      std::ofstream(copy, std::ios::binary | std::ios::trunc) << dict;
      state.ResumeTiming();
    }
    const long heap = HeapKb(), files = FilePagesKb();
    std::unique_ptr<FstModel> model = load();
    if (model == nullptr) {
      state.SkipWithError("the model does not load");
      return;
    }
    state.PauseTiming();
    heap_kb = HeapKb() - heap;
    benchmark::DoNotOptimize(TouchArcs(*model->lexicon_fst()) + TouchArcs(*model->lm_fst()));
    file_kb = FilePagesKb() - files;
    model.reset();
    state.ResumeTiming();
  }
  state.counters["heap_kb"] = heap_kb;
  state.counters["file_kb"] = file_kb;
}

const int kRegistered = [] {
  for (const char* preset : {"en-small", "en-20k", "en-50k", "de-20k"}) {
    if (access(nl_models::PackedDictPath(preset).c_str(), R_OK) != 0) continue;
    for (const auto& [name, form] : {std::make_pair("directory", Form::kDirectory),
                                     std::make_pair("packed", Form::kPacked),
                                     std::make_pair("dict", Form::kDict)}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_LoadModel/") + preset + "/" + name).c_str(),
          [preset = std::string(preset), form = form](benchmark::State& state) {
            BM_LoadModel(state, preset, form);
          })
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}();

}  // namespace
