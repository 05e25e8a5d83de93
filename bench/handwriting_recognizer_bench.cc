// The single-character recognizer beside zinnia (Debian's libzinnia), on the
// same inks: the held-out font of the `latin` preset that tools/handwriting
// builds. Zinnia is trained here on the preset's training inks (its
// S-expressions); both recognisers then classify the held-out inks.
// Measures: time per character, load time, model size, and top-1/top-5
// accuracy as counters. At scale, the `wide` bundle (6,400 classes) beside
// zinnia's packaged Japanese model (tegaki-zinnia-japanese), on the same
// inks: time per character and load time (the Japanese model answers with
// its own labels, so accuracy means nothing there). The paired rows time
// both on each character in turn with the reference workload in the same
// run, and print the ratio.

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zinnia.h>

#include "bench/reference_workload_benchmark.h"
#include "benchmark/benchmark.h"
#include "research/handwriting/mobile/jni/single_char_recognizer.h"
#include "tools/handwriting/heldout_inks.h"
#include "tools/models/model_paths.h"
#include "util/timing/reference_workload.h"
#include "util/timing/thread_seconds.h"

namespace {

using handwriting_models::HeldOutInk;
using research_handwriting::SingleCharRecognizer;

constexpr char kJapaneseModel[] = "/usr/share/tegaki/models/zinnia/handwriting-ja.model";

// Heap in use plus resident file-backed pages, in KiB: what a loaded model
// adds to the process.
long ModelMemoryKb() {
  const struct mallinfo2 info = mallinfo2();
  long pages = 0, resident = 0, shared = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages >> resident >> shared;
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024) +
         shared * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

const std::vector<HeldOutInk>& LatinHeldOut() {
  static const auto* inks = new std::vector<HeldOutInk>(handwriting_models::ReadHeldOutInks(
      nl_models::HandwritingModelDir("latin") + "/heldout_inks.txt"));
  return *inks;
}

std::unique_ptr<SingleCharRecognizer> OurRecognizer(const std::string& preset) {
  const std::string bytes = ReadBytes(nl_models::HandwritingModelDir(preset) + "/bundle.pb");
  return SingleCharRecognizer::FromBundleBytes(bytes.data(), bytes.size());
}

std::unique_ptr<zinnia::Character> ZinniaCharacter(const HeldOutInk& ink) {
  std::unique_ptr<zinnia::Character> character(zinnia::Character::create());
  character->set_width(300);
  character->set_height(300);
  for (size_t s = 0; s < ink.strokes.size(); ++s) {
    for (const auto& point : ink.strokes[s]) {
      character->add(s, static_cast<int>(point.x + 0.5f), static_cast<int>(point.y + 0.5f));
    }
  }
  return character;
}

// Zinnia's model trained once on the latin training inks.
const std::string& ZinniaLatinModel() {
  static const std::string* path = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* model = new std::string(std::string(tmp != nullptr ? tmp : "/tmp") +
                                  "/handwriting-bench-zinnia-latin.model");
    std::unique_ptr<zinnia::Trainer> trainer(zinnia::Trainer::create());
    std::ifstream in(nl_models::HandwritingModelDir("latin") + "/training.sexp");
    std::string line;
    std::unique_ptr<zinnia::Character> character(zinnia::Character::create());
    while (std::getline(in, line)) {
      if (character->parse(line.c_str())) trainer->add(*character);
    }
    // Writes the binary model and its text form beside it (".txt").
    if (!trainer->train(model->c_str())) {
      std::fprintf(stderr, "zinnia training failed: %s\n", trainer->what());
    }
    return model;
  }();
  return *path;
}

// Classes the latin fonts draw alike or nearly so (the sans and roman
// fonts write "l" and "I" as the same stroke): a top-1 answer within one
// group is counted as an error, and also apart.
bool Confusable(const std::string& truth, const std::string& answer) {
  static const char* const kGroups[] = {"l1I", "oO0"};
  if (truth.size() != 1 || answer.size() != 1 || truth == answer) return false;
  for (const char* group : kGroups) {
    const std::string g = group;
    if (g.find(truth[0]) != std::string::npos && g.find(answer[0]) != std::string::npos) {
      return true;
    }
  }
  return false;
}

void SetAccuracy(benchmark::State& state, int top1, int top5, int confusable, size_t total) {
  state.counters["top1"] = top1;
  state.counters["top1_pct"] = 100.0 * top1 / total;
  state.counters["top5_pct"] = 100.0 * top5 / total;
  state.counters["confusable_errors"] = confusable;
  state.counters["other_errors"] = static_cast<double>(total) - top1 - confusable;
}

void BM_OursLatinPerCharacter(benchmark::State& state) {
  auto recognizer = OurRecognizer("latin");
  const auto& inks = LatinHeldOut();
  if (recognizer == nullptr || inks.empty()) {
    state.SkipWithError("latin preset missing: build the handwriting_models target");
    return;
  }
  int top1 = 0, top5 = 0, confusable = 0;
  for (const HeldOutInk& ink : inks) {
    std::vector<std::string> labels(5);
    std::vector<float> costs(5);
    recognizer->Recognize(ink.strokes, 300, 300, &labels, &costs);
    top1 += labels[0] == ink.label;
    confusable += Confusable(ink.label, labels[0]);
    for (const std::string& label : labels) top5 += label == ink.label;
  }
  size_t i = 0;
  std::vector<std::string> labels(10);
  std::vector<float> costs(10);
  for (auto _ : state) {
    recognizer->Recognize(inks[i++ % inks.size()].strokes, 300, 300, &labels, &costs);
    benchmark::DoNotOptimize(costs.data());
  }
  SetAccuracy(state, top1, top5, confusable, inks.size());
  state.counters["model_bytes"] =
      static_cast<double>(FileSize(nl_models::HandwritingModelDir("latin") + "/bundle.pb"));
}
BENCHMARK(BM_OursLatinPerCharacter)->Unit(benchmark::kMicrosecond);

void BM_ZinniaLatinPerCharacter(benchmark::State& state) {
  const auto& inks = LatinHeldOut();
  std::unique_ptr<zinnia::Recognizer> recognizer(zinnia::Recognizer::create());
  if (inks.empty() || !recognizer->open(ZinniaLatinModel().c_str())) {
    state.SkipWithError("zinnia latin model missing");
    return;
  }
  std::vector<std::unique_ptr<zinnia::Character>> characters;
  int top1 = 0, top5 = 0, confusable = 0;
  for (const HeldOutInk& ink : inks) {
    characters.push_back(ZinniaCharacter(ink));
    std::unique_ptr<zinnia::Result> result(recognizer->classify(*characters.back(), 5));
    if (result == nullptr) continue;
    if (result->size() > 0) confusable += Confusable(ink.label, result->value(0));
    for (size_t k = 0; k < result->size(); ++k) {
      if (ink.label == result->value(k)) {
        top1 += k == 0;
        ++top5;
      }
    }
  }
  size_t i = 0;
  for (auto _ : state) {
    std::unique_ptr<zinnia::Result> result(
        recognizer->classify(*characters[i++ % characters.size()], 10));
    benchmark::DoNotOptimize(result.get());
  }
  SetAccuracy(state, top1, top5, confusable, inks.size());
  state.counters["model_bytes"] = static_cast<double>(FileSize(ZinniaLatinModel()));
}
BENCHMARK(BM_ZinniaLatinPerCharacter)->Unit(benchmark::kMicrosecond);

void BM_OursWidePerCharacter(benchmark::State& state) {
  auto recognizer = OurRecognizer("wide");
  const auto& inks = LatinHeldOut();
  if (recognizer == nullptr || inks.empty()) {
    state.SkipWithError("wide preset missing");
    return;
  }
  size_t i = 0;
  std::vector<std::string> labels(10);
  std::vector<float> costs(10);
  for (auto _ : state) {
    recognizer->Recognize(inks[i++ % inks.size()].strokes, 300, 300, &labels, &costs);
    benchmark::DoNotOptimize(costs.data());
  }
}
BENCHMARK(BM_OursWidePerCharacter)->Unit(benchmark::kMicrosecond);

void BM_ZinniaJapanesePerCharacter(benchmark::State& state) {
  const auto& inks = LatinHeldOut();
  std::unique_ptr<zinnia::Recognizer> recognizer(zinnia::Recognizer::create());
  if (inks.empty() || !recognizer->open(kJapaneseModel)) {
    state.SkipWithError("tegaki-zinnia-japanese missing");
    return;
  }
  std::vector<std::unique_ptr<zinnia::Character>> characters;
  for (const HeldOutInk& ink : inks) characters.push_back(ZinniaCharacter(ink));
  size_t i = 0;
  for (auto _ : state) {
    std::unique_ptr<zinnia::Result> result(
        recognizer->classify(*characters[i++ % characters.size()], 10));
    benchmark::DoNotOptimize(result.get());
  }
  state.counters["classes"] = static_cast<double>(recognizer->size());
}
BENCHMARK(BM_ZinniaJapanesePerCharacter)->Unit(benchmark::kMicrosecond);

// The CJK block of the wide bundle allowed by code point range.
void BM_OursWideAllowCodepointRange(benchmark::State& state) {
  auto recognizer = OurRecognizer("wide");
  if (recognizer == nullptr) {
    state.SkipWithError("wide preset missing");
    return;
  }
  for (auto _ : state) {
    recognizer->ClearAllowedClasses();
    benchmark::DoNotOptimize(recognizer->AllowCodepointRange(0x4E00, 0x9FFF));
  }
}
BENCHMARK(BM_OursWideAllowCodepointRange)->Unit(benchmark::kMicrosecond);

// Load times: our bundle files through the natives' loader, zinnia's model
// open.
void BM_OursLoad(benchmark::State& state, const char* preset) {
  const std::string path = nl_models::HandwritingModelDir(preset) + "/bundle.pb";
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      state.SkipWithError("preset missing");
      return;
    }
    auto recognizer =
        research_handwriting::LoadSingleCharRecognizer(fileno(file), 0, FileSize(path));
    benchmark::DoNotOptimize(recognizer.get());
    std::fclose(file);
  }
  state.counters["model_bytes"] = static_cast<double>(FileSize(path));
  const long before = ModelMemoryKb();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  auto kept = research_handwriting::LoadSingleCharRecognizer(fileno(file), 0, FileSize(path));
  std::fclose(file);
  state.counters["memory_kb"] = static_cast<double>(ModelMemoryKb() - before);
}
BENCHMARK_CAPTURE(BM_OursLoad, latin, "latin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OursLoad, wide, "wide")->Unit(benchmark::kMillisecond);

void BM_ZinniaOpen(benchmark::State& state, bool japanese) {
  const std::string path = japanese ? std::string(kJapaneseModel) : ZinniaLatinModel();
  for (auto _ : state) {
    std::unique_ptr<zinnia::Recognizer> recognizer(zinnia::Recognizer::create());
    if (!recognizer->open(path.c_str())) {
      state.SkipWithError("zinnia model missing");
      return;
    }
    benchmark::DoNotOptimize(recognizer.get());
  }
  state.counters["model_bytes"] = static_cast<double>(FileSize(path));
  const long before = ModelMemoryKb();
  std::unique_ptr<zinnia::Recognizer> kept(zinnia::Recognizer::create());
  kept->open(path.c_str());
  state.counters["memory_kb"] = static_cast<double>(ModelMemoryKb() - before);
}
BENCHMARK_CAPTURE(BM_ZinniaOpen, latin, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZinniaOpen, japanese, true)->Unit(benchmark::kMillisecond);

// Ours and zinnia on the same held-out character one after the other, each
// timed by the thread's processor clock, the reference workload once per
// pass over the inks: a load that slows the run slows both alike, so the
// ratio holds where the single rows drift. The latin bundle runs beside
// zinnia's latin model, the wide one beside its Japanese model.
void BM_PairedPerCharacter(benchmark::State& state, const char* preset) {
  const bool wide = std::string(preset) == "wide";
  auto ours = OurRecognizer(preset);
  const auto& inks = LatinHeldOut();
  std::unique_ptr<zinnia::Recognizer> theirs(zinnia::Recognizer::create());
  if (ours == nullptr || inks.empty() ||
      !theirs->open(wide ? kJapaneseModel : ZinniaLatinModel().c_str())) {
    state.SkipWithError("a preset or zinnia's model is missing");
    return;
  }
  std::vector<std::unique_ptr<zinnia::Character>> characters;
  for (const HeldOutInk& ink : inks) characters.push_back(ZinniaCharacter(ink));
  std::vector<std::string> labels(10);
  std::vector<float> costs(10);
  timing::ReferenceWorkload reference;
  double ours_seconds = 0, theirs_seconds = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const size_t k = static_cast<size_t>(n % static_cast<int64_t>(inks.size()));
    const double start = ThreadSeconds();
    ours->Recognize(inks[k].strokes, 300, 300, &labels, &costs);
    const double middle = ThreadSeconds();
    std::unique_ptr<zinnia::Result> result(theirs->classify(*characters[k], 10));
    const double end = ThreadSeconds();
    benchmark::DoNotOptimize(costs.data());
    benchmark::DoNotOptimize(result.get());
    ours_seconds += middle - start;
    theirs_seconds += end - middle;
    if (++n % static_cast<int64_t>(inks.size()) == 0) {
      state.PauseTiming();
      reference.Measure(1);
      state.ResumeTiming();
    }
  }
  if (reference.empty()) reference.Measure(1);
  const double scale = reference.Scale();
  state.counters["ours_us"] = ours_seconds / n * 1e6;
  state.counters["zinnia_us"] = theirs_seconds / n * 1e6;
  state.counters["ratio"] = ours_seconds / theirs_seconds;
  state.counters["ours_quiet_us"] = ours_seconds / n * 1e6 * scale;
  state.counters["zinnia_quiet_us"] = theirs_seconds / n * 1e6 * scale;
  state.counters["reference_ms"] = reference.MedianSeconds() * 1e3;
}
BENCHMARK_CAPTURE(BM_PairedPerCharacter, latin, "latin")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PairedPerCharacter, wide, "wide")->Unit(benchmark::kMicrosecond);

}  // namespace
