// Rescoring while decoding, single-threaded, on the largest decoder-ready
// word model built (en-50k, else en-20k, else en-small; en-small-filter for
// the word filter) and the qwerty-en layout:
// - BM_RescoredTap: per-tap decode latency (p50/p95, µs) of the simulator's
//   noisy taps of 60 seeded vocabulary words, each tap decoding the word's
//   points so far, with no rescoring ("plain"), one and three in-memory user
//   models learned from seeded bigrams of the vocabulary, and the prefix
//   filter, side by side; each rescored figure also as a ratio to plain;
// - BM_CompactTrieAdd / BM_MapAdd, BM_CompactTrieGetKey / BM_MapFind: the
//   compact trie of the subword rescoring LMs beside std::map, on the
//   seeded partial words of the vocabulary.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/percentile.h"
#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "inputmethod/keyboard/decoder/stack/keyboard-decoder-stack.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"
#include "util/gtl/compacttrie.h"

namespace keyboard {
namespace decoder {
namespace {

using Clock = std::chrono::steady_clock;

const KeyboardLayout& RescoringLayout() {
  static const KeyboardLayout* const layout = [] {
    auto* made = new KeyboardLayout;
    std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
    made->ParseFromString(std::string(std::istreambuf_iterator<char>(in), {}));
    return made;
  }();
  return *layout;
}

std::vector<std::string> PlainWords(const fst::FstModel& model) {
  std::vector<std::string> words;
  for (const auto& item : *model.word_symbols()) {
    const std::string& word = item.Symbol();
    if (word.size() < 3 || IsLiteralSymbol(word)) continue;
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      continue;
    }
    words.push_back(word);
  }
  std::shuffle(words.begin(), words.end(), std::mt19937(11));
  return words;
}

std::vector<TouchData> RescoringTaps(const std::vector<std::string>& words) {
  typing::NoiseSettings settings;
  settings.noise = 0.35;
  settings.human_errors = false;
  const typing::TypingSimulator simulator(RescoringLayout(), settings, 11);
  std::vector<TouchData> taps;
  for (const std::string& word : words) {
    typing::SimulatedWord sample;
    if (!simulator.Simulate(word, typing::InputKind::kTaps, taps.size(), &sample)) continue;
    TouchData presses;
    for (const TouchPoint& point : sample.touch_data.touch_points()) {
      if (point.action() == DOWN) *presses.add_touch_points() = point;
    }
    taps.push_back(presses);
    if (taps.size() == 60) break;
  }
  return taps;
}

std::unique_ptr<lm::DynamicLm> LearnedUserLm(const std::vector<std::string>& words, int seed) {
  LanguageModelDescriptor descriptor;
  descriptor.set_type(static_cast<LanguageModelType>(seed));
  descriptor.set_file_path("/nonexistent/bench.lm");
  descriptor.set_file_format_version(
      static_cast<DynamicLmFormatVersion>(keyboard::lm::triemap::kTrieMapFormat));
  auto lm = std::make_unique<lm::DynamicLm>(descriptor, 3, -10.0f, 13000);
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> pick(0, std::min<size_t>(words.size(), 2000) - 1);
  for (int i = 0; i < 5000; ++i)
    lm->IncrementNgram(words[pick(random)], words[pick(random)], 1, 0, i);
  return lm;
}

struct TapTimes {
  std::vector<double> micros;
};

// Decodes every tap prefix of `taps` with a fresh stack as the runtime
// builds it: over the user LMs `user_lms` (none: no rescoring, or the
// prefix filter of a model with a word filter).
TapTimes TimeTaps(const fst::FstModel& model, const std::vector<TouchData>& taps,
                  const std::vector<lm::DynamicLm*>& user_lms) {
  AugmentedSymbolTable symbols(*model.word_symbols());
  DecoderAdaptationParams adaptation;
  KeyboardDecoderStackInputs inputs;
  inputs.model = &model;
  inputs.layout = &RescoringLayout();
  inputs.word_symbols = &symbols;
  inputs.user_lms = user_lms;
  inputs.adaptation = &adaptation;
  auto built = BuildKeyboardDecoderStack(inputs);
  TapTimes times;
  if (!built.ok()) return times;
  const std::unique_ptr<KeyboardDecoderStack> stack = std::move(built).value();
  LmWordContext context(&symbols, *model.lm_fst(), nullptr);
  for (const TouchData& word : taps) {
    for (int end = 1; end <= word.touch_points_size(); ++end) {
      const Clock::time_point start = Clock::now();
      context.SetText("<S>");
      auto decoded =
          stack->decoder->Decode(TouchPointRange(&word, 0, end), &context, true, true, true);
      times.micros.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      benchmark::DoNotOptimize(decoded.get());
    }
  }
  return times;
}

// The large presets are not part of the default build.
std::unique_ptr<fst::FstModel> LargestWordModel(std::string* name) {
  for (const char* preset : {"en-50k", "en-20k", "en-small"}) {
    const std::string dir = nl_models::DecoderModelDir(preset);
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    auto model = fst::FstModel::LoadFromDirectory(dir);
    if (model != nullptr) {
      *name = preset;
      return model;
    }
  }
  return nullptr;
}

void BM_RescoredTap(benchmark::State& state) {
  std::string preset;
  auto model = LargestWordModel(&preset);
  auto filtered = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small-filter"));
  // The same model without its filter: the reference the filter's cost is
  // measured against.
  auto unfiltered =
      fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small-filter"));
  if (model == nullptr || filtered == nullptr || filtered->word_filter() == nullptr ||
      unfiltered == nullptr) {
    state.SkipWithError("no en-small or en-small-filter model");
    return;
  }
  unfiltered->set_word_filter(nullptr);
  const std::vector<std::string> vocabulary = PlainWords(*model);
  const std::vector<TouchData> taps = RescoringTaps(vocabulary);
  std::vector<std::unique_ptr<lm::DynamicLm>> user_lms;
  for (int seed : {3, 4, 5}) user_lms.push_back(LearnedUserLm(vocabulary, seed));
  std::map<std::string, TapTimes> times;
  // An untimed pass over each model first: the first pass over a freshly
  // loaded model pays its page faults and cold caches, which would be charged
  // to whichever variant runs first (the plain decode).
  TimeTaps(*model, taps, {});
  TimeTaps(*unfiltered, taps, {});
  TimeTaps(*filtered, taps, {});
  for (auto _ : state) {
    times["plain"] = TimeTaps(*model, taps, {});
    for (const size_t count : {size_t{1}, size_t{3}}) {
      std::vector<lm::DynamicLm*> lms;
      for (size_t i = 0; i < count; ++i) lms.push_back(user_lms[i].get());
      times[std::to_string(count) + "_user_lm"] = TimeTaps(*model, taps, lms);
      if (times[std::to_string(count) + "_user_lm"].micros.empty()) {
        state.SkipWithError("the user models cannot rescore");
        return;
      }
    }
    times["plain_filter_model"] = TimeTaps(*unfiltered, taps, {});
    times["prefix_filter"] = TimeTaps(*filtered, taps, {});
  }
  for (const double p : {0.5, 0.95}) {
    const std::string name = "_p" + std::to_string(static_cast<int>(p * 100));
    const double plain = Percentile(times["plain"].micros, p);
    const double filter_plain = Percentile(times["plain_filter_model"].micros, p);
    for (const auto& [variant, measured] : times) {
      const double value = Percentile(measured.micros, p);
      state.counters[variant + name] = value;
      const double base = variant == "prefix_filter" ? filter_plain : plain;
      if (variant != "plain" && variant != "plain_filter_model" && base > 0) {
        state.counters[variant + "_added_ratio" + name] = (value - base) / base;
      }
    }
  }
  state.counters["taps"] = static_cast<double>(times["plain"].micros.size());
  state.SetLabel(preset);
}
BENCHMARK(BM_RescoredTap)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::vector<std::string>& PartialWords() {
  static const std::vector<std::string>* const partial = [] {
    auto* made = new std::vector<std::string>;
    auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
    if (model == nullptr) return made;
    for (const std::string& word : PlainWords(*model)) {
      for (size_t length = 1; length <= word.size(); ++length)
        made->push_back(word.substr(0, length));
    }
    std::shuffle(made->begin(), made->end(), std::mt19937(5));
    return made;
  }();
  return *partial;
}

void BM_CompactTrieAdd(benchmark::State& state) {
  const std::vector<std::string>& keys = PartialWords();
  for (auto _ : state) {
    gtl::CompactTrie trie;
    for (const std::string& key : keys) benchmark::DoNotOptimize(trie.AddKeyValue(key));
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_CompactTrieAdd)->Unit(benchmark::kMillisecond);

void BM_MapAdd(benchmark::State& state) {
  const std::vector<std::string>& keys = PartialWords();
  for (auto _ : state) {
    std::map<std::string, int> map;
    for (const std::string& key : keys) {
      benchmark::DoNotOptimize(map.emplace(key, static_cast<int>(map.size()) + 1).first->second);
    }
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_MapAdd)->Unit(benchmark::kMillisecond);

void BM_CompactTrieGetKey(benchmark::State& state) {
  const std::vector<std::string>& keys = PartialWords();
  gtl::CompactTrie trie;
  std::vector<int32_t> ids;
  for (const std::string& key : keys) ids.push_back(trie.AddKeyValue(key));
  for (auto _ : state) {
    for (const int32_t id : ids) benchmark::DoNotOptimize(trie.GetKey(id));
  }
  state.SetItemsProcessed(state.iterations() * ids.size());
}
BENCHMARK(BM_CompactTrieGetKey)->Unit(benchmark::kMillisecond);

// The map's nearest operation to GetKey: the key of an id kept beside it.
void BM_MapFind(benchmark::State& state) {
  const std::vector<std::string>& keys = PartialWords();
  std::map<std::string, int> map;
  std::vector<std::map<std::string, int>::const_iterator> by_id;
  for (const std::string& key : keys) {
    auto inserted = map.emplace(key, static_cast<int>(map.size()) + 1);
    if (inserted.second) by_id.push_back(inserted.first);
  }
  for (auto _ : state) {
    for (const auto& it : by_id) benchmark::DoNotOptimize(std::string(it->first));
    for (const std::string& key : keys) benchmark::DoNotOptimize(map.find(key));
  }
  state.SetItemsProcessed(state.iterations() * (by_id.size() + keys.size()));
}
BENCHMARK(BM_MapFind)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace decoder
}  // namespace keyboard
