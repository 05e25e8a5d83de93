// The mutable back end of user language models on a user-sized model
// (13,000 words, about 100,000 n-grams of orders 1 to 3) beside the obvious
// alternative: hash maps (word to id, id sequence to count and day) saved
// as a plain length-prefixed dump that is parsed back; and the static trie
// library's public trie over the same words.
//
//   build/host/bench/user_lm_storage_bench
//
// The text is the en-50k model builder's training text when the `models`
// target has made it (en-small's otherwise), else a seeded Zipf stream; its
// 13,000 most frequent words make the vocabulary.
// "/overlaid" runs on a model whose last half of the text lies in the
// overlays; "/compacted" on the same model after a compacting write and
// read. Counters: ns_per_op, bytes (block or dump sizes), ngrams, words.
// Aims: reading the blocks at least 10x faster than parsing the dump, the
// blocks no larger than the dump, lookups within 3x of the hash maps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <marisa.h>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lexicon.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"
#include "bench/user_lm_text.h"
#include "tools/models/model_paths.h"

namespace {

using keyboard::lm::testing::AlignedBuffer;
using keyboard::lm::testing::WriteToString;
using keyboard::lm::triemap::MutableLexicon;
using keyboard::lm::triemap::MutableLm;

constexpr size_t kMaxWords = 13000;
constexpr size_t kTargetNgrams = 100000;
constexpr uint32_t kDay = 86400;

using user_lm_bench::Sentences;

// One n-gram event of the replay: ids, the context first.
struct Event {
  std::vector<int> ids;
  uint32_t time;
};

// The same model kept in hash maps.
struct Peer {
  std::unordered_map<std::string, int> word_ids;
  std::vector<std::string> words;  // by id
  struct Value {
    int32_t count = 0;
    uint16_t day = 0;
  };
  std::unordered_map<std::string, Value> ngrams;  // key: packed uint16 ids
  std::unordered_map<std::string, std::vector<uint16_t>> children;
  int64_t total = 0;

  static std::string Key(const int* ids, size_t n) {
    std::string key(2 * n, '\0');
    for (size_t i = 0; i < n; ++i) {
      key[2 * i] = static_cast<char>(ids[i]);
      key[2 * i + 1] = static_cast<char>(ids[i] >> 8);
    }
    return key;
  }
  // The counts LM's increment without caps: every suffix, context nodes
  // created on the way.
  void Increment(const std::vector<int>& ids, uint32_t time) {
    const uint16_t day = static_cast<uint16_t>(time / kDay);
    for (size_t start = ids.size(); start-- > 0;) {
      for (size_t end = start + 1; end <= ids.size(); ++end) {
        const std::string key = Key(ids.data() + start, end - start);
        auto [it, added] = ngrams.try_emplace(key);
        if (added) {
          children[key.substr(0, key.size() - 2)].push_back(static_cast<uint16_t>(ids[end - 1]));
        }
        if (end == ids.size()) {
          ++it->second.count;
          it->second.day = day;
          if (start == ids.size() - 1) ++total;
        } else if (added) {
          it->second = {1, day};
          if (start == end - 1) ++total;
        }
      }
    }
  }
  float LogProbability(const std::vector<int>& ids) const {
    for (size_t start = 0; start < ids.size(); ++start) {
      const size_t k = ids.size() - start;
      auto it = ngrams.find(Key(ids.data() + start, k));
      if (it == ngrams.end()) continue;
      int64_t denominator = total;
      if (k > 1) denominator = ngrams.at(Key(ids.data() + start, k - 1)).count;
      return MutableLm::ComputeLogProbability(it->second.count, static_cast<int>(denominator),
                                              static_cast<int>(k), 10000, 100) -
             static_cast<float>(start);
    }
    return -INFINITY;
  }
  void Predictions(const std::vector<int>& context, std::map<int, float>* out) const {
    for (size_t start = 0; start < context.size(); ++start) {
      std::string key = Key(context.data() + start, context.size() - start);
      auto parent = ngrams.find(key);
      auto kids = children.find(key);
      if (parent == ngrams.end() || kids == children.end()) continue;
      for (uint16_t child : kids->second) {
        key.push_back(static_cast<char>(child));
        key.push_back(static_cast<char>(child >> 8));
        const float score = MutableLm::ComputeLogProbability(
                                ngrams.at(key).count, parent->second.count,
                                static_cast<int>(context.size() - start + 1), 10000, 100) -
                            static_cast<float>(start);
        key.resize(key.size() - 2);
        auto [it, added] = out->emplace(child, score);
        if (!added && score > it->second) it->second = score;
      }
    }
  }

  // Length-prefixed records: words (length, bytes, id), then n-grams
  // (order, ids, count, day).
  std::string Dump() const {
    std::string out;
    auto put = [&out](uint64_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(word_ids.size(), 4);
    for (const auto& [word, id] : word_ids) {
      put(word.size(), 2);
      out += word;
      put(id, 2);
    }
    put(ngrams.size(), 4);
    for (const auto& [key, value] : ngrams) {
      put(key.size() / 2, 1);
      out += key;
      put(static_cast<uint32_t>(value.count), 4);
      put(value.day, 2);
    }
    return out;
  }
  // Parses a dump back into maps (bounded reads; false on damage).
  static bool Parse(const std::string& dump, Peer* peer) {
    size_t at = 0;
    auto get = [&](int bytes, uint64_t* value) {
      if (dump.size() - at < static_cast<size_t>(bytes)) return false;
      *value = 0;
      for (int i = 0; i < bytes; ++i) {
        *value |= uint64_t{static_cast<uint8_t>(dump[at + i])} << (8 * i);
      }
      at += bytes;
      return true;
    };
    uint64_t n = 0, length = 0, id = 0, count = 0, day = 0;
    if (!get(4, &n)) return false;
    peer->word_ids.reserve(n);
    peer->words.assign(n + 4, "");
    for (uint64_t i = 0; i < n; ++i) {
      if (!get(2, &length) || dump.size() - at < length) return false;
      std::string word = dump.substr(at, length);
      at += length;
      if (!get(2, &id) || id >= peer->words.size()) return false;
      peer->words[id] = word;
      peer->word_ids.emplace(std::move(word), static_cast<int>(id));
    }
    if (!get(4, &n)) return false;
    peer->ngrams.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      if (!get(1, &length) || dump.size() - at < 2 * length || length == 0) return false;
      std::string key = dump.substr(at, 2 * length);
      at += 2 * length;
      if (!get(4, &count) || !get(2, &day)) return false;
      if (length == 1) peer->total += static_cast<int32_t>(count);
      peer->children[key.substr(0, key.size() - 2)].push_back(static_cast<uint16_t>(
          static_cast<uint8_t>(key[key.size() - 2]) | static_cast<uint8_t>(key.back()) << 8));
      peer->ngrams.emplace(std::move(key),
                           Value{static_cast<int32_t>(count), static_cast<uint16_t>(day)});
    }
    return at == dump.size();
  }
};

// The model in both stores, and the probes.
struct Model {
  std::string source;
  std::vector<Event> events;
  // In the overlays: the second half of the text after a compaction.
  std::unique_ptr<AlignedBuffer> overlaid_bytes;
  std::unique_ptr<MutableLexicon> overlaid_lexicon;
  std::unique_ptr<MutableLm> overlaid_lm;
  // Everything folded into the tries.
  std::string lexicon_block, lm_block;
  std::unique_ptr<AlignedBuffer> compacted_bytes;
  std::unique_ptr<MutableLexicon> compacted_lexicon;
  std::unique_ptr<MutableLm> compacted_lm;
  Peer peer;
  std::string dump;
  std::vector<std::string> words;
  marisa::Trie marisa;
};

// Both blocks of a lexicon and an LM, one after the other.
std::string Blocks(MutableLexicon* lexicon, MutableLm* lm, bool compact, std::string* lexicon_block,
                   std::string* lm_block) {
  *lexicon_block = WriteToString([&](FILE* file) { return lexicon->Write(file, compact); });
  *lm_block = WriteToString([&](FILE* file) { return lm->Write(file, compact); });
  return *lexicon_block + *lm_block;
}

// Reads the two blocks back (checksums, mapping, metadata) and, when
// `initialize`, completes them as the dynamic model's load does (free ids,
// the LM's validation walk).
bool ReadBlocks(AlignedBuffer* bytes, std::unique_ptr<MutableLexicon>* lexicon,
                std::unique_ptr<MutableLm>* lm, bool initialize = true) {
  size_t position = 0;
  *lexicon = MutableLexicon::ReadBlock(bytes->data(), bytes->size(), &position);
  if (*lexicon == nullptr) return false;
  *lm = MutableLm::Read(bytes->data(), bytes->size(), &position);
  if (*lm == nullptr) return false;
  return !initialize || ((*lexicon)->InitializeAfterRead(kMaxWords) &&
                         (*lm)->InitializeAfterRead((*lexicon)->MaxTermId(), kMaxWords));
}

Model* TheModel() {
  static Model* model = [] {
    auto* m = new Model;
    const auto sentences = Sentences(&m->source);
    // The 13,000 most frequent words; a word outside them breaks the
    // context, as an unknown word does for the user model. When the
    // n-grams of the text and the words not yet seen reach the target,
    // the rest of the words come in as unigrams (typed once each).
    std::unordered_map<std::string, int64_t> frequency;
    for (const auto& sentence : sentences) {
      for (const std::string& word : sentence) {
        if (word.size() <= MutableLexicon::kMaxWordBytes) ++frequency[word];
      }
    }
    std::vector<std::pair<int64_t, std::string>> ranked;
    for (auto& [word, count] : frequency) ranked.emplace_back(-count, word);
    std::sort(ranked.begin(), ranked.end());
    if (ranked.size() > kMaxWords) ranked.resize(kMaxWords);
    std::unordered_map<std::string, bool> vocabulary;
    for (const auto& entry : ranked) vocabulary[entry.second] = true;
    std::unordered_map<std::string, int> ids;
    auto id_of = [&](const std::string& word) {
      auto it = ids.find(word);
      if (it == ids.end()) {
        it = ids.emplace(word, static_cast<int>(ids.size()) + 4).first;
        m->words.push_back(word);
      }
      return it->second;
    };
    uint32_t time = 0;
    for (const auto& sentence : sentences) {
      if (m->peer.ngrams.size() + (vocabulary.size() - ids.size()) >= kTargetNgrams) break;
      std::vector<int> context;
      for (const std::string& word : sentence) {
        if (!vocabulary.count(word)) {
          context.clear();
          continue;
        }
        context.push_back(id_of(word));
        if (context.size() > 3) context.erase(context.begin());
        m->events.push_back({context, time});
        m->peer.Increment(context, time);
      }
      time += 97;  // a sentence every minute and a half
    }
    for (const auto& entry : ranked) {
      if (ids.count(entry.second)) continue;
      const std::vector<int> unigram = {id_of(entry.second)};
      m->events.push_back({unigram, time});
      m->peer.Increment(unigram, time);
    }
    // The same events into the back end in two halves with a compaction
    // between, and into the peer.
    auto lexicon = std::make_unique<MutableLexicon>();
    auto lm = std::make_unique<MutableLm>();
    std::vector<std::string> words_by_id(ids.size() + 4);
    for (const auto& [word, id] : ids) words_by_id[id] = word;
    const size_t half = m->events.size() / 2;
    std::unique_ptr<AlignedBuffer> first_half;
    for (size_t i = 0; i < m->events.size(); ++i) {
      if (i == half) {
        std::string lexicon_block, lm_block;
        first_half = std::make_unique<AlignedBuffer>(
            Blocks(lexicon.get(), lm.get(), true, &lexicon_block, &lm_block));
        if (!ReadBlocks(first_half.get(), &lexicon, &lm)) std::abort();
      }
      const Event& event = m->events[i];
      std::vector<int> term_ids;
      for (int id : event.ids) term_ids.push_back(lexicon->AddTerm(words_by_id[id]));
      lm->IncrementNgram(term_ids.back(),
                         std::vector<int>(term_ids.begin(), term_ids.end() - 1), 1, 0,
                         event.time);
    }
    // Keep the overlaid model over the bytes of its first half.
    m->overlaid_bytes = std::move(first_half);
    m->overlaid_lexicon = std::move(lexicon);
    m->overlaid_lm = std::move(lm);
    m->compacted_bytes = std::make_unique<AlignedBuffer>(Blocks(
        m->overlaid_lexicon.get(), m->overlaid_lm.get(), true, &m->lexicon_block, &m->lm_block));
    if (!ReadBlocks(m->compacted_bytes.get(), &m->compacted_lexicon, &m->compacted_lm)) {
      std::abort();
    }
    m->peer.word_ids = ids;
    m->peer.words = words_by_id;
    m->dump = m->peer.Dump();
    marisa::Keyset keys;
    for (const std::string& word : m->words) keys.push_back(word.data(), word.size());
    m->marisa.build(keys);
    return m;
  }();
  return model;
}

void Describe(benchmark::State& state, size_t operations) {
  Model* m = TheModel();
  state.SetLabel(m->source);
  state.counters["ns_per_op"] = benchmark::Counter(
      static_cast<double>(operations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ngrams"] = m->compacted_lm->NumNgrams();
  state.counters["words"] = m->compacted_lexicon->NumTerms();
}

MutableLm* Lm(benchmark::State& state) {
  return state.range(0) ? TheModel()->compacted_lm.get() : TheModel()->overlaid_lm.get();
}
MutableLexicon* Lexicon(benchmark::State& state) {
  return state.range(0) ? TheModel()->compacted_lexicon.get()
                        : TheModel()->overlaid_lexicon.get();
}

// The replayed n-grams, with the back end's term ids, in a shuffled order.
const std::vector<std::vector<int>>& Probes() {
  static const auto* probes = [] {
    Model* m = TheModel();
    auto* p = new std::vector<std::vector<int>>;
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
      const Event& event = m->events[rng() % m->events.size()];
      std::vector<int> ids;
      for (int id : event.ids) ids.push_back(m->compacted_lexicon->GetTermId(m->words[id - 4]));
      p->push_back(std::move(ids));
    }
    return p;
  }();
  return *probes;
}
const std::vector<std::vector<int>>& PeerProbes() {
  static const auto* probes = [] {
    Model* m = TheModel();
    auto* p = new std::vector<std::vector<int>>;
    for (const auto& ids : Probes()) {
      std::vector<int> peer_ids;
      for (int id : ids) {
        peer_ids.push_back(m->peer.word_ids.at(m->compacted_lexicon->GetTerm(id)));
      }
      p->push_back(std::move(peer_ids));
    }
    return p;
  }();
  return *probes;
}

void BM_LogProbability(benchmark::State& state) {
  MutableLm* lm = Lm(state);
  const auto& probes = Probes();
  size_t operations = 0;
  for (auto _ : state) {
    for (const auto& ids : probes) {
      int order = 0;
      benchmark::DoNotOptimize(lm->LogProbability(ids, &order));
    }
    operations += probes.size();
  }
  Describe(state, operations);
}
BENCHMARK(BM_LogProbability)->ArgName("compacted")->Arg(0)->Arg(1);

void BM_PeerLogProbability(benchmark::State& state) {
  const Peer& peer = TheModel()->peer;
  const auto& probes = PeerProbes();
  size_t operations = 0;
  for (auto _ : state) {
    for (const auto& ids : probes) benchmark::DoNotOptimize(peer.LogProbability(ids));
    operations += probes.size();
  }
  Describe(state, operations);
}
BENCHMARK(BM_PeerLogProbability);

// Predictions after the context of each probe (the probe without its last
// word, at most two words).
void BM_GetPredictions(benchmark::State& state) {
  MutableLm* lm = Lm(state);
  const auto& probes = Probes();
  size_t operations = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2000; ++i) {
      const auto& ids = probes[i];
      std::map<int, float> predictions;
      lm->GetPredictions(std::vector<int>(ids.begin(), ids.end() - 1), &predictions);
      benchmark::DoNotOptimize(predictions);
    }
    operations += 2000;
  }
  Describe(state, operations);
}
BENCHMARK(BM_GetPredictions)->ArgName("compacted")->Arg(0)->Arg(1);

void BM_PeerPredictions(benchmark::State& state) {
  const Peer& peer = TheModel()->peer;
  const auto& probes = PeerProbes();
  size_t operations = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2000; ++i) {
      const auto& ids = probes[i];
      std::map<int, float> predictions;
      peer.Predictions(std::vector<int>(ids.begin(), ids.end() - 1), &predictions);
      benchmark::DoNotOptimize(predictions);
    }
    operations += 2000;
  }
  Describe(state, operations);
}
BENCHMARK(BM_PeerPredictions);

// Increments of n-grams the model holds (each run raises their counts; a
// compacted model gains overlays as it goes).
void BM_IncrementNgram(benchmark::State& state) {
  MutableLm* lm = Lm(state);
  const auto& probes = Probes();
  size_t operations = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2000; ++i) {
      const auto& ids = probes[i];
      benchmark::DoNotOptimize(lm->IncrementNgram(
          ids.back(), std::vector<int>(ids.begin(), ids.end() - 1), 1, 0, 1000 * kDay));
    }
    operations += 2000;
  }
  Describe(state, operations);
}
BENCHMARK(BM_IncrementNgram)->ArgName("compacted")->Arg(0)->Arg(1);

void BM_PeerIncrement(benchmark::State& state) {
  Peer& peer = TheModel()->peer;
  const auto& probes = PeerProbes();
  size_t operations = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2000; ++i) peer.Increment(probes[i], 1000 * kDay);
    operations += 2000;
  }
  Describe(state, operations);
}
BENCHMARK(BM_PeerIncrement);

void BM_GetTermId(benchmark::State& state) {
  MutableLexicon* lexicon = Lexicon(state);
  const auto& words = TheModel()->words;
  size_t operations = 0;
  for (auto _ : state) {
    for (const std::string& word : words) benchmark::DoNotOptimize(lexicon->GetTermId(word));
    operations += words.size();
  }
  Describe(state, operations);
}
BENCHMARK(BM_GetTermId)->ArgName("compacted")->Arg(0)->Arg(1);

void BM_GetTerm(benchmark::State& state) {
  MutableLexicon* lexicon = Lexicon(state);
  const int last = lexicon->MaxTermId();
  size_t operations = 0;
  for (auto _ : state) {
    for (int id = 4; id <= last; ++id) benchmark::DoNotOptimize(lexicon->GetTerm(id));
    operations += last - 3;
  }
  Describe(state, operations);
}
BENCHMARK(BM_GetTerm)->ArgName("compacted")->Arg(0)->Arg(1);

void BM_PeerWordLookups(benchmark::State& state) {
  const Peer& peer = TheModel()->peer;
  const auto& words = TheModel()->words;
  size_t operations = 0;
  for (auto _ : state) {
    for (const std::string& word : words) {
      const int id = peer.word_ids.at(word);
      benchmark::DoNotOptimize(state.range(0) ? std::string(peer.words[id]) : std::string());
      benchmark::DoNotOptimize(id);
    }
    operations += words.size();
  }
  Describe(state, operations);
}
// 0: word to id; 1: word to id and id back to a word.
BENCHMARK(BM_PeerWordLookups)->ArgName("and_back")->Arg(0)->Arg(1);

void BM_MarisaLookup(benchmark::State& state) {
  Model* m = TheModel();
  marisa::Agent agent;
  size_t operations = 0;
  for (auto _ : state) {
    for (const std::string& word : m->words) {
      agent.set_query(word.data(), word.size());
      benchmark::DoNotOptimize(m->marisa.lookup(agent));
    }
    operations += m->words.size();
  }
  Describe(state, operations);
  state.counters["bytes"] = static_cast<double>(m->marisa.io_size());
}
BENCHMARK(BM_MarisaLookup);

// Checksums, mapping and metadata of both blocks; with /initialized also
// the lexicon's free ids and the LM's validation walk, as a load does.
void BM_ReadBlocks(benchmark::State& state) {
  Model* m = TheModel();
  AlignedBuffer* bytes = state.range(0) ? m->compacted_bytes.get() : nullptr;
  std::unique_ptr<AlignedBuffer> overlaid;
  if (bytes == nullptr) {
    std::string lexicon_block, lm_block;
    overlaid = std::make_unique<AlignedBuffer>(Blocks(
        m->overlaid_lexicon.get(), m->overlaid_lm.get(), false, &lexicon_block, &lm_block));
    bytes = overlaid.get();
  }
  for (auto _ : state) {
    std::unique_ptr<MutableLexicon> lexicon;
    std::unique_ptr<MutableLm> lm;
    if (!ReadBlocks(bytes, &lexicon, &lm, state.range(1) != 0)) {
      state.SkipWithError("unreadable blocks");
    }
  }
  Describe(state, state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes->size());
}
BENCHMARK(BM_ReadBlocks)
    ->ArgNames({"compacted", "initialized"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_PeerParseDump(benchmark::State& state) {
  const std::string& dump = TheModel()->dump;
  for (auto _ : state) {
    Peer peer;
    if (!Peer::Parse(dump, &peer)) state.SkipWithError("unparsable dump");
  }
  Describe(state, state.iterations());
  state.counters["bytes"] = static_cast<double>(dump.size());
}
BENCHMARK(BM_PeerParseDump)->Unit(benchmark::kMicrosecond);

void BM_CompactingWrite(benchmark::State& state) {
  Model* m = TheModel();
  size_t size = 0;
  for (auto _ : state) {
    std::string lexicon_block, lm_block;
    size = Blocks(m->overlaid_lexicon.get(), m->overlaid_lm.get(), true, &lexicon_block,
                  &lm_block)
               .size();
  }
  Describe(state, state.iterations());
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["lexicon_bytes"] = static_cast<double>(m->lexicon_block.size());
  state.counters["lm_bytes"] = static_cast<double>(m->lm_block.size());
}
BENCHMARK(BM_CompactingWrite)->Unit(benchmark::kMillisecond);

void BM_PeerWriteDump(benchmark::State& state) {
  const Peer& peer = TheModel()->peer;
  size_t size = 0;
  for (auto _ : state) size = peer.Dump().size();
  Describe(state, state.iterations());
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PeerWriteDump)->Unit(benchmark::kMillisecond);

}  // namespace
