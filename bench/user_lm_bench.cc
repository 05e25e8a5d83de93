// A user's dynamic model in both file formats on a user-sized model: the
// training text replayed with IncrementNgram into 13,000 words and about
// 100,000 n-grams (orders 1 to 3), beside a plain model over
// std::unordered_map with the same probability formula, saved as a
// length-prefixed dump through the same ".tmp", fsync and rename path and
// loaded by parsing; and the static trie library's trie over the words for
// the lexicon's share of the size.
//
//   build/host/bench/user_lm_bench
//
// Counters: ns_per_op per call; for saves write_ms and fsync_ms apart; bytes
// of the file. Aims: loading at least 10x faster than parsing the dump,
// LogProbability within 3x of the plain model, saves within 1.5x of the
// plain model's, IncrementNgram far below a millisecond.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <marisa.h>

#include "bench/user_lm_text.h"
#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-file.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"

namespace {

using keyboard::decoder::LanguageModelDescriptor;
using keyboard::decoder::lm::DynamicLm;
using keyboard::decoder::lm::SaveStep;
using keyboard::lm::triemap::kMutableFormat;
using keyboard::lm::triemap::kTrieMapFormat;

constexpr int kMaxWords = 13000;
constexpr size_t kTargetNgrams = 100000;

// (word, context) events of the replay, one per word of the text.
struct Replay {
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> words;
};

const Replay& TheReplay() {
  static const Replay* replay = [] {
    auto* r = new Replay;
    std::string source;
    std::unordered_map<std::string, int> seen;
    for (const auto& sentence : user_lm_bench::Sentences(&source)) {
      for (size_t i = 0; i < sentence.size(); ++i) {
        std::string context;
        for (size_t j = i >= 2 ? i - 2 : 0; j < i; ++j) context += (context.empty() ? "" : " ") + sentence[j];
        r->events.emplace_back(sentence[i], context);
        if (seen.emplace(sentence[i], 0).second) r->words.push_back(sentence[i]);
      }
      if (r->events.size() > 3 * kTargetNgrams) break;
    }
    return r;
  }();
  return *replay;
}

std::string Dir() {
  static const std::string dir = [] {
    char name[] = "/tmp/user_lm_bench.XXXXXX";
    return std::string(mkdtemp(name));
  }();
  return dir;
}

LanguageModelDescriptor Descriptor(int32_t format) {
  LanguageModelDescriptor descriptor;
  descriptor.set_file_path(Dir() + "/model" + std::to_string(format));
  descriptor.set_file_format_version(static_cast<keyboard::decoder::DynamicLmFormatVersion>(format));
  return descriptor;
}

// The model after the replay, until the word limit and about 100,000
// n-grams: built once per format and shared by the benchmarks (those that
// learn or save change it a little).
DynamicLm* Trained(int32_t format) {
  static std::map<int32_t, std::unique_ptr<DynamicLm>>* const models =
      new std::map<int32_t, std::unique_ptr<DynamicLm>>;
  std::unique_ptr<DynamicLm>& lm = (*models)[format];
  if (lm != nullptr) return lm.get();
  lm = std::make_unique<DynamicLm>(Descriptor(format), 3, -10.0f, kMaxWords);
  int time = 86400 * 100;
  int steps = 0;
  for (const auto& [word, context] : TheReplay().events) {
    lm->IncrementNgram(word, context, 1, 0, time += 7);
    // Counting the n-grams walks the whole model: now and then.
    if (++steps % 2000 == 0 && lm->NumStoredNgrams() >= static_cast<int>(kTargetNgrams)) break;
  }
  return lm.get();
}

// The plain model: word n-grams in hash maps, the same formula.
struct PlainModel {
  std::unordered_map<std::string, int> counts;  // words joined by spaces
  int64_t total = 0;
  void Increment(const std::string& word, const std::string& context) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (start < context.size()) {
      size_t end = context.find(' ', start);
      if (end == std::string::npos) end = context.size();
      ids.push_back(context.substr(start, end - start));
      start = end + 1;
    }
    ids.push_back(word);
    for (size_t s = ids.size(); s-- > 0;) {
      std::string key;
      for (size_t i = s; i < ids.size(); ++i) key += (i > s ? " " : "") + ids[i];
      ++counts[key];
    }
    ++total;
  }
  float LogProbability(const std::string& context, const std::string& word) const {
    const std::string ngram = context.empty() ? word : context + " " + word;
    auto it = counts.find(ngram);
    if (it != counts.end() && !context.empty()) {
      auto history = counts.find(context);
      if (history != counts.end()) {
        return keyboard::lm::triemap::MutableLm::ComputeLogProbability(it->second, history->second,
                                                                       2, 10000, 100);
      }
    }
    auto unigram = counts.find(word);
    if (unigram == counts.end()) return -INFINITY;
    return keyboard::lm::triemap::MutableLm::ComputeLogProbability(
               unigram->second, static_cast<int>(total), 1, 10000, 100) -
           (context.empty() ? 0.0f : 1.0f);
  }
  std::string Dump() const {
    std::string dump;
    for (const auto& [key, count] : counts) {
      const uint32_t n = static_cast<uint32_t>(key.size());
      dump.append(reinterpret_cast<const char*>(&n), 4).append(key);
      dump.append(reinterpret_cast<const char*>(&count), 4);
    }
    return dump;
  }
  static PlainModel Parse(const std::string& dump) {
    PlainModel model;
    for (size_t at = 0; at + 4 <= dump.size();) {
      uint32_t n;
      memcpy(&n, dump.data() + at, 4);
      int count;
      memcpy(&count, dump.data() + at + 4 + n, 4);
      model.counts.emplace(dump.substr(at + 4, n), count);
      if (model.counts.size() > 0 && dump.find(' ', at + 4) > at + 4 + n) model.total += count;
      at += 8 + n;
    }
    return model;
  }
};

const PlainModel& ThePlainModel() {
  static const PlainModel* model = [] {
    auto* m = new PlainModel;
    for (const auto& [word, context] : TheReplay().events) {
      m->Increment(word, context);
      if (m->counts.size() >= kTargetNgrams) break;
    }
    return m;
  }();
  return *model;
}

// The plain model's save: the same ".tmp", fsync, rename and folder sync.
double SavePlain(const std::string& path, const std::string& dump, double* fsync_ms) {
  const auto start = std::chrono::steady_clock::now();
  const std::string temporary = path + ".tmp";
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (write(fd, dump.data(), dump.size()) != static_cast<ssize_t>(dump.size())) abort();
  const auto synced = std::chrono::steady_clock::now();
  fsync(fd);
  *fsync_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - synced).count();
  close(fd);
  rename(temporary.c_str(), path.c_str());
  DynamicLm::FsyncParentDirectory(path);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_IncrementNgram(benchmark::State& state) {
  DynamicLm* lm = Trained(static_cast<int32_t>(state.range(0)));
  const auto& events = TheReplay().events;
  size_t i = 0;
  for (auto _ : state) {
    const auto& [word, context] = events[i++ % events.size()];
    benchmark::DoNotOptimize(lm->IncrementNgram(word, context, 1, 0, 86400 * 200));
  }
  state.counters["words"] = lm->NumWords();
  state.counters["ngrams"] = lm->NumStoredNgrams();
}

void BM_LogProbability(benchmark::State& state) {
  DynamicLm* lm = Trained(static_cast<int32_t>(state.range(0)));
  const auto& events = TheReplay().events;
  size_t i = 0;
  for (auto _ : state) {
    const auto& event = events[i++ % 20000];
    std::vector<std::string> words;
    if (!event.second.empty()) words.push_back(event.second.substr(event.second.rfind(' ') + 1));
    words.push_back(event.first);
    int order;
    benchmark::DoNotOptimize(lm->LogProbability(words, &order));
  }
}

void BM_PlainLogProbability(benchmark::State& state) {
  const PlainModel& model = ThePlainModel();
  const auto& events = TheReplay().events;
  size_t i = 0;
  for (auto _ : state) {
    const auto& event = events[i++ % 20000];
    const std::string context =
        event.second.empty() ? "" : event.second.substr(event.second.rfind(' ') + 1);
    benchmark::DoNotOptimize(model.LogProbability(context, event.first));
  }
}

void BM_AddNextWordPredictions(benchmark::State& state) {
  DynamicLm* lm = Trained(static_cast<int32_t>(state.range(0)));
  const auto& events = TheReplay().events;
  size_t i = 0;
  for (auto _ : state) {
    std::map<std::string, float> candidates;
    lm->AddNextWordPredictions({events[i++ % 20000].first}, &candidates);
    benchmark::DoNotOptimize(candidates.size());
  }
}

// Saves of a modified model: the whole save, and the fsync of the data
// apart (timed between the seam's fsync and close steps).
void Saves(benchmark::State& state, bool explicit_save) {
  DynamicLm* lm = Trained(static_cast<int32_t>(state.range(0)));
  const std::string path = lm->descriptor().file_path();
  double fsync_total = 0;
  std::chrono::steady_clock::time_point fsync_start;
  keyboard::decoder::lm::SetSaveStepHookForTesting([&](SaveStep step) {
    if (step == SaveStep::kFsync) fsync_start = std::chrono::steady_clock::now();
    if (step == SaveStep::kClose) {
      fsync_total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               fsync_start).count();
    }
    return 0;
  });
  for (auto _ : state) {
    lm->IncrementNgram("the", "", 1, 0, 86400 * 300);
    if (!(explicit_save ? lm->Save(path) : lm->SaveIfDirty(path))) abort();
  }
  keyboard::decoder::lm::SetSaveStepHookForTesting(nullptr);
  state.counters["fsync_ms"] = fsync_total / state.iterations();
  FILE* file = fopen(path.c_str(), "rb");
  fseek(file, 0, SEEK_END);
  state.counters["bytes"] = ftell(file);
  fclose(file);
}
void BM_SaveIfDirty(benchmark::State& state) { Saves(state, false); }
void BM_Save(benchmark::State& state) { Saves(state, true); }

void BM_PlainSave(benchmark::State& state) {
  const std::string dump = ThePlainModel().Dump();
  double fsync_total = 0;
  for (auto _ : state) {
    double fsync_ms = 0;
    SavePlain(Dir() + "/plain", dump, &fsync_ms);
    fsync_total += fsync_ms;
  }
  state.counters["fsync_ms"] = fsync_total / state.iterations();
  state.counters["bytes"] = static_cast<double>(dump.size());
}

void BM_ReadFromFile(benchmark::State& state) {
  const int32_t format = static_cast<int32_t>(state.range(0));
  {
    DynamicLm* lm = Trained(format);
    if (!lm->Save(lm->descriptor().file_path())) abort();
  }
  for (auto _ : state) {
    DynamicLm lm(Descriptor(format), 3, -10.0f, kMaxWords);
    if (!lm.ReadFromFile(Descriptor(format).file_path())) abort();
    benchmark::DoNotOptimize(lm.NumWords());
  }
}

void BM_PlainParse(benchmark::State& state) {
  double unused;
  SavePlain(Dir() + "/plain", ThePlainModel().Dump(), &unused);
  for (auto _ : state) {
    FILE* file = fopen((Dir() + "/plain").c_str(), "rb");
    std::string bytes;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), file)) > 0;) bytes.append(buffer, n);
    fclose(file);
    benchmark::DoNotOptimize(PlainModel::Parse(bytes).counts.size());
  }
}

// The lexicon's share: the static trie over the model's words.
void BM_MarisaWordsSize(benchmark::State& state) {
  DynamicLm* lm = Trained(kTrieMapFormat);
  marisa::Keyset keys;
  for (auto it = lm->lexicon_backend()->CreateIterator(); !it->Done(); it->Next()) {
    keys.push_back(it->Value().second.c_str());
  }
  marisa::Trie trie;
  for (auto _ : state) trie.build(keys);
  state.counters["bytes"] = static_cast<double>(trie.io_size());
  state.counters["words"] = static_cast<double>(keys.size());
}

#define BOTH_FORMATS ->Arg(kTrieMapFormat)->Arg(kMutableFormat)
BENCHMARK(BM_IncrementNgram) BOTH_FORMATS;
BENCHMARK(BM_LogProbability) BOTH_FORMATS;
BENCHMARK(BM_PlainLogProbability);
BENCHMARK(BM_AddNextWordPredictions) BOTH_FORMATS;
BENCHMARK(BM_SaveIfDirty) BOTH_FORMATS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save) BOTH_FORMATS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFromFile) BOTH_FORMATS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarisaWordsSize)->Iterations(1);

}  // namespace
