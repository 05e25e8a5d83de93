#include "speech/decoder2/contrib/keyboard/keyboard_search_space.h"

#include <google/protobuf/text_format.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using testing::KitModel;
using testing::MakeTinyModel;
using testing::OracleSearchParams;
using testing::RecordingCompletionFactory;
using testing::TableScoreCache;

constexpr int kKeyA = testing::kFirstKitKey;  // keys a, b, c
constexpr int kKeyB = kKeyA + 1;
constexpr int kKeyC = kKeyA + 2;
constexpr int kNumKeyLabels = testing::kFirstKitKey + testing::kNumKitKeys;
constexpr uint8_t kNoLoop = KeyboardScoreCache::kNoLoop;
constexpr uint8_t kNoOmission = KeyboardScoreCache::kNoOmission;

// Remembers the frame statistics the search reports, per decoder.
class RecordingInspector : public Inspector {
 public:
  static RecordingInspector* last;
  RecordingInspector() { last = this; }
  void FrameStatistics(const speech_decoder::FrameStatistics& s) override {
    stats.push_back(s);
  }
  std::vector<speech_decoder::FrameStatistics> stats;
};
RecordingInspector* RecordingInspector::last = nullptr;
const InspectorRegisterer<RecordingInspector> recorder("TestRecorder");

// Sets the inspector class for one scope.
class ScopedInspectorClass {
 public:
  explicit ScopedInspectorClass(const std::string& name) {
    SetInspectorClass(name);
  }
  ~ScopedInspectorClass() { SetInspectorClass(""); }
};

struct Search {
  KitModel kit;
  std::unique_ptr<TableScoreCache> cache;
  std::unique_ptr<KeyboardDecoderInterface> decoder;

  KeyboardDecoder* keyboard() {
    return static_cast<KeyboardDecoder*>(decoder.get());
  }
  KeyboardSearchSpace* space() {
    return static_cast<KeyboardSearchSpace*>(
        keyboard()->search()->search_space());
  }
  std::vector<int> Words(const Trace* trace) const {
    std::vector<int> words;
    for (const Trace* t = trace; t != nullptr; t = t->Predecessor()) {
      if (t->olabel > 0) words.insert(words.begin(), WordIndex(t->olabel));
    }
    return words;
  }
  // The index of the tiny model's word with decoder label `label`.
  int WordIndex(int label) const {
    for (size_t w = 0; w < kit.word_label.size(); ++w) {
      if (kit.word_label[w] == label) {
        return static_cast<int>(w) - testing::kKitFirstWord;
      }
    }
    return -1;
  }
};

// A tiny model of `words` and a cache of `frames` frames (all costs 1e20,
// oracle rules), decoded with `params`.
Search MakeSearch(const std::vector<std::vector<int>>& words,
                  const std::vector<float>& costs, int frames,
                  const FstSearchParams& params,
                  const std::function<void(TableScoreCache*)>& setup) {
  Search search;
  search.kit = MakeTinyModel(words, costs);
  search.cache = std::make_unique<TableScoreCache>(kNumKeyLabels);
  for (int f = 0; f < frames; ++f) search.cache->AddFrame();
  if (setup) setup(search.cache.get());
  search.decoder = KeyboardDecoder::Create(
      params, *search.kit.lexicon, *search.kit.lm, *search.kit.words,
      search.cache.get(), nullptr, nullptr, nullptr,
      RecordingCompletionFactory(true, nullptr));
  CHECK(search.decoder != nullptr);
  search.decoder->Reset();
  return search;
}

FstSearchParams Penalties(float next, float loop, float word) {
  FstSearchParams params = OracleSearchParams();
  params.set_next_pen(next);
  params.set_loop_pen(loop);
  params.set_word_pen(word);
  return params;
}

// A beam of 1, below the tiny model's LM costs; whether a key is entered
// only when its arc's LM cost is within it.
FstSearchParams NarrowBeam(bool activate_with_lm) {
  FstSearchParams params = OracleSearchParams();
  params.set_local_beam(1);
  params.set_activate_with_lm(activate_with_lm);
  return params;
}

// How a token enters, stays on and leaves keys, with the penalties; each
// case's expected cost is worked out in its comment.
TEST(KeyboardSearchSpaceTest, KeyRules) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> words;
    int frames;
    FstSearchParams params;
    std::function<void(TableScoreCache*)> setup;
    bool ok;
    float cost;
    std::vector<int> words_found;
  } cases[] = {
      // Same-frame exit off: on 'a' at frame 0 (next 0.5 + cost 0.7), left
      // at frame 1 (next 0.5 + exit 0.4 + word 0.125), LM 1.5.
      {"enter, then leave a frame later",
       {{kKeyA}}, 2, Penalties(0.5f, 0.25f, 0.125f),
       [](TableScoreCache* c) {
         c->set_same_frame_exit(false);
         c->SetProperties(kKeyA, 0);
         c->SetCost(0, kKeyA, 0.7f);
         c->SetExitCost(1, kKeyA, 0.4f);
       },
       true, 1.5f + 0.5f + 0.7f + 0.5f + 0.4f + 0.125f, {0}},
      // As above, staying one more frame (loop 0.25 + cost 0.2) first.
      {"stay, then leave",
       {{kKeyA}}, 3, Penalties(0.5f, 0.25f, 0.125f),
       [](TableScoreCache* c) {
         c->set_same_frame_exit(false);
         c->SetProperties(kKeyA, 0);
         c->SetCost(0, kKeyA, 0.7f);
         c->SetCost(1, kKeyA, 0.2f);
         c->SetExitCost(2, kKeyA, 0.4f);
       },
       true, 1.5f + 0.5f + 0.7f + 0.25f + 0.2f + 0.5f + 0.4f + 0.125f, {0}},
      // No staying on a key with kNoLoop.
      {"no loop",
       {{kKeyA}}, 3, Penalties(0.5f, 0.25f, 0.125f),
       [](TableScoreCache* c) {
         c->set_same_frame_exit(false);
         c->SetProperties(kKeyA, kNoLoop);
         c->SetCost(0, kKeyA, 0.7f);
         c->SetCost(1, kKeyA, 0.2f);
         c->SetExitCost(2, kKeyA, 0.4f);
       },
       false, 1e20f, {}},
      // Property bit 0 without the cache's same-frame exit: in and out of
      // 'a' in frame 0 (next 0.5 + exit 0.4 + word 0.125), LM 1.5.
      {"same-frame exit by property",
       {{kKeyA}}, 1, Penalties(0.5f, 0.25f, 0.125f),
       [](TableScoreCache* c) {
         c->set_same_frame_exit(false);
         c->SetProperties(kKeyA, KeyboardScoreCache::kSameFrameExit);
         c->SetExitCost(0, kKeyA, 0.4f);
       },
       true, 1.5f + 0.5f + 0.4f + 0.125f, {0}},
      // A blank frame between 'a' and 'b': loop 0.25 + blank 0.6.
      {"blank between keys",
       {{kKeyA, kKeyB}}, 3, Penalties(0, 0.25f, 0),
       [](TableScoreCache* c) {
         c->set_has_blank(true);
         c->SetExitCost(0, kKeyA, 0.3f);
         c->SetBlankCost(1, 0.6f);
         c->SetExitCost(2, kKeyB, 0.2f);
       },
       true, 1.5f + 0.3f + 0.25f + 0.6f + 0.2f, {0}},
      {"no blank without the cache's blank",
       {{kKeyA, kKeyB}}, 3, Penalties(0, 0.25f, 0),
       [](TableScoreCache* c) {
         c->SetExitCost(0, kKeyA, 0.3f);
         c->SetBlankCost(1, 0.6f);
         c->SetExitCost(2, kKeyB, 0.2f);
       },
       false, 1e20f, {}},
      // kEnterFromState: 'b' is entered from the state's own token, which
      // the blank frame took away.
      {"entered from the state, not the blank",
       {{kKeyA, kKeyB}}, 3, Penalties(0, 0.25f, 0),
       [](TableScoreCache* c) {
         c->set_has_blank(true);
         c->SetProperties(kKeyB, kNoLoop | kNoOmission |
                                  KeyboardScoreCache::kEnterFromState);
         c->SetExitCost(0, kKeyA, 0.3f);
         c->SetBlankCost(1, 0.6f);
         c->SetExitCost(2, kKeyB, 0.2f);
       },
       false, 1e20f, {}},
      // Same-frame exit off, with a blank: 'a' entered at frame 0 (cost
      // 0.7), left at frame 1 (exit 0.3); the blank at frame 2 (loop 0.25 +
      // blank 0.6); 'b' entered at frame 3 (cost 0.1) and left at frame 4
      // (exit 0.2); LM 1.5.
      {"blank between keys, each left a frame later",
       {{kKeyA, kKeyB}}, 5, Penalties(0, 0.25f, 0),
       [](TableScoreCache* c) {
         c->set_has_blank(true);
         c->set_same_frame_exit(false);
         c->SetProperties(kKeyA, 0);
         c->SetProperties(kKeyB, 0);
         c->SetCost(0, kKeyA, 0.7f);
         c->SetExitCost(1, kKeyA, 0.3f);
         c->SetBlankCost(2, 0.6f);
         c->SetCost(3, kKeyB, 0.1f);
         c->SetExitCost(4, kKeyB, 0.2f);
       },
       true, 1.5f + 0.7f + 0.3f + 0.25f + 0.6f + 0.1f + 0.2f, {0}},
      // The LM cost 1.5 on the key arc is outside a beam of 1: the key is
      // not entered, unless entering ignores the LM (then in and out of 'a'
      // in frame 0 at exit 0.4).
      {"LM cost outside the beam", {{kKeyA}}, 1, NarrowBeam(true),
       [](TableScoreCache* c) { c->SetExitCost(0, kKeyA, 0.4f); },
       false, 1e20f, {}},
      {"entered without the LM", {{kKeyA}}, 1, NarrowBeam(false),
       [](TableScoreCache* c) { c->SetExitCost(0, kKeyA, 0.4f); },
       true, 1.5f + 0.4f, {0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Search search = MakeSearch(c.words, {1.5f}, c.frames, c.params, c.setup);
    const FstSearchResult result = search.decoder->Decode(0, c.frames - 1);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_NEAR(result.cost, c.cost, 1e-4f * std::max(1.0f, c.cost));
    if (c.ok) {
      ASSERT_EQ(result.hypotheses.size(), 1u);
      EXPECT_EQ(search.Words(result.hypotheses[0]), c.words_found);
    }
  }
}

// Omission (tap frames, with an omission cost, for keys without
// kNoOmission): "ab" from a tap on 'a' alone.
TEST(KeyboardSearchSpaceTest, Omission) {
  auto params_with = [](bool omission) {
    FstSearchParams params = OracleSearchParams();
    if (omission) {
      params.MutableExtension(KeyboardFstDecoderParams::id)
          ->set_omission_cost(2);
    }
    return params;
  };
  struct Case {
    const char* name;
    bool omission;
    bool tap;
    uint8_t b_properties;
    bool ok;
  } cases[] = {
      {"omitted", true, true, kNoLoop, true},
      {"no omission cost", false, true, kNoLoop, false},
      {"gesture frame", true, false, kNoLoop, false},
      {"key may not be omitted", true, true, kNoLoop | kNoOmission, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Search search;
    search.kit = MakeTinyModel({{kKeyA, kKeyB}}, {1.0f});
    search.cache = std::make_unique<TableScoreCache>(kNumKeyLabels);
    search.cache->AddFrame(c.tap);
    search.cache->SetExitCost(0, kKeyA, 0.5f);
    search.cache->SetProperties(kKeyB, c.b_properties);
    search.decoder = KeyboardDecoder::Create(
        params_with(c.omission), *search.kit.lexicon, *search.kit.lm,
        *search.kit.words, search.cache.get(), nullptr, nullptr, nullptr,
        RecordingCompletionFactory(true, nullptr));
    ASSERT_NE(search.decoder, nullptr);
    search.decoder->Reset();
    const FstSearchResult result = search.decoder->Decode(0, 0);
    EXPECT_EQ(search.space()->omission_allowed(), c.omission && c.tap);
    EXPECT_EQ(result.ok, c.ok);
    if (c.ok) {
      EXPECT_NEAR(result.cost, 1.0f + 0.5f + 2.0f, 1e-4f);
    }
  }
}

TEST(KeyboardSearchSpaceTest, TapAndGestureLimits) {
  struct Case {
    const char* params;
    KeyboardSearchLimits expected;
  } cases[] = {
      {"", {{1e20f, 1e20f}, {25, 25}, {100000, 100000}}},
      {"local_beam: 9 max_arcs: 50 "
       "[speech_decoder.keyboard.KeyboardFstDecoderParams.id] {"
       "  omission_cost: 3 gesture_search_params { local_beam: 7 } }",
       {{1e20f, 3}, {7, 9}, {50, 50}}},
      {"[speech_decoder.keyboard.KeyboardFstDecoderParams.id] {"
       "  gesture_search_params { max_arcs: 11 } }",
       {{1e20f, 1e20f}, {25, 25}, {11, 100000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    FstSearchParams params;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.params, &params));
    KeyboardSearchLimits limits;
    ExtractKeyboardSearchLimits(&limits, params);
    for (int kind = 0; kind < 2; ++kind) {
      EXPECT_EQ(limits.omission_cost[kind], c.expected.omission_cost[kind]);
      EXPECT_EQ(limits.beam[kind], c.expected.beam[kind]);
      EXPECT_EQ(limits.arc_limit[kind], c.expected.arc_limit[kind]);
    }
  }

  // Each frame takes the beam of its kind (reported as its threshold when
  // the histogram does not cut).
  ScopedInspectorClass inspect("TestRecorder");
  FstSearchParams params = OracleSearchParams();
  params.set_local_beam(25);
  params.MutableExtension(KeyboardFstDecoderParams::id)
      ->mutable_gesture_search_params()
      ->set_local_beam(7);
  Search search = MakeSearch({{kKeyA, kKeyB, kKeyC}}, {1}, 3, params,
                             [](TableScoreCache* c) {
                               c->SetExitCost(0, kKeyA, 0.5f);
                               c->SetExitCost(1, kKeyB, 0.5f);
                               c->SetExitCost(2, kKeyC, 0.5f);
                             });
  search.cache->AddFrame(/*tap=*/false);
  RecordingInspector* inspector = RecordingInspector::last;
  ASSERT_NE(inspector, nullptr);
  search.decoder->Decode(0, 3);
  ASSERT_EQ(inspector->stats.size(), 5u);  // the reset, then 4 frames
  EXPECT_EQ(inspector->stats[1].threshold, 25);
  EXPECT_EQ(inspector->stats[4].threshold, 7);
}

TEST(KeyboardSearchSpaceTest, Histogram) {
  ScoreHistogram histogram;
  histogram.SetRange(10, 10);
  for (float cost : {0.2f, 1.6f, 1.4f, 1e30f, -5.0f, NAN, INFINITY}) {
    histogram.Add(cost);
  }
  EXPECT_EQ(histogram.Cut(0), 0);   // bucket 0 holds one
  EXPECT_EQ(histogram.Cut(1), 1);   // buckets 0-1 hold two
  EXPECT_EQ(histogram.Cut(2), 2);
  EXPECT_EQ(histogram.Cut(3), 10);  // never exceeded: the whole range

  // An arc limit cuts the beam once a frame made more tokens than it; a
  // minimum (which cannot pass the beam the histogram spans) changes
  // nothing.
  std::vector<std::vector<int>> words;
  std::vector<float> costs;
  for (int k = 0; k < 6; ++k) {
    words.push_back({kKeyA + k, kKeyA + k});
    costs.push_back(1.0f + k);
  }
  auto setup = [](TableScoreCache* c) {
    for (int k = 0; k < 6; ++k) {
      // Tokens may stay on keys, so the histogram sees them.
      c->SetProperties(kKeyA + k, 0);
      c->SetCost(0, kKeyA + k, 0.1f * k);
      c->SetExitCost(0, kKeyA + k, 0.1f * k);
      c->SetExitCost(1, kKeyA + k, 0.1f * k);
    }
  };
  // The second frame's token count without any limit.
  int32_t unlimited_count = 0;
  {
    ScopedInspectorClass inspect("TestRecorder");
    FstSearchParams params = OracleSearchParams();
    params.set_local_beam(20);
    Search search = MakeSearch(words, costs, 2, params, setup);
    search.decoder->Decode(0, 1);
    unlimited_count = RecordingInspector::last->stats[2].last_count;
  }
  for (int min_arcs : {0, 3}) {
    SCOPED_TRACE("min_arcs " + std::to_string(min_arcs));
    ScopedInspectorClass inspect("TestRecorder");
    FstSearchParams params = OracleSearchParams();
    params.set_local_beam(20);
    params.set_max_arcs(2);
    params.set_min_arcs(min_arcs);
    Search search = MakeSearch(words, costs, 2, params, setup);
    RecordingInspector* inspector = RecordingInspector::last;
    search.decoder->Decode(0, 1);
    ASSERT_EQ(inspector->stats.size(), 3u);
    EXPECT_EQ(inspector->stats[1].threshold, 20);  // nothing before frame 0
    EXPECT_GT(inspector->stats[1].last_count, 2);
    EXPECT_LT(inspector->stats[2].threshold, 20);
    EXPECT_LT(inspector->stats[2].last_count, unlimited_count);
  }
}

TEST(KeyboardSearchSpaceTest, StateRecordIndexGrowsKeepingRecords) {
  // Two indexes grown in turn, so that one of them cannot always grow in
  // place; ids cross the growth steps (8192 entries) and jump far ahead.
  std::vector<StateRecord> records(2);
  StateRecordIndex first;
  StateRecordIndex second;
  EXPECT_EQ(first.size(), 0u);
  std::vector<size_t> covered;
  for (const size_t id : {0u, 1u, 8191u, 8192u, 8193u, 20000u, 16383u,
                          300000u, 300001u, 2000000u}) {
    SCOPED_TRACE("id " + std::to_string(id));
    for (StateRecordIndex* index : {&first, &second}) {
      const size_t before = index->size();
      index->Cover(id);
      EXPECT_GT(index->size(), id);
      EXPECT_GE(index->size(), before);
      // Every entry a growth adds reads as no record.
      for (size_t i = before; i < index->size(); i += 1021) {
        EXPECT_EQ((*index)[i], nullptr) << i;
      }
      EXPECT_EQ((*index)[index->size() - 1], nullptr);
    }
    if ((id & 1) == 0) {
      first[id] = &records[0];
      second[id] = &records[1];
      covered.push_back(id);
    }
    // Records stay where they were put across growths and moves.
    for (const size_t kept : covered) {
      ASSERT_EQ(first[kept], &records[0]) << kept;
      ASSERT_EQ(second[kept], &records[1]) << kept;
    }
    for (const size_t odd : {1u, 8193u, 300001u}) {
      if (odd <= id) EXPECT_EQ(first[odd], nullptr) << odd;
    }
  }
}

TEST(KeyboardSearchSpaceTest, BestHypothesisRules) {
  // Two words ending at their own final states; 'a' total 1.5, 'b' 2.1.
  auto setup = [](TableScoreCache* c) {
    c->SetExitCost(0, kKeyA, 0.5f);
    c->SetExitCost(0, kKeyB, 0.1f);
  };
  Search search = MakeSearch({{kKeyA}, {kKeyB}}, {1.0f, 2.0f}, 1,
                             OracleSearchParams(), setup);
  search.decoder->Decode(0, 0);
  FstSearchResult unfolded;
  search.keyboard()->search()->GetBestHypothesis(false, &unfolded);
  EXPECT_TRUE(unfolded.ok);
  ASSERT_GE(unfolded.hypotheses.size(), 2u);
  EXPECT_NEAR(unfolded.hypotheses[0]->cost, 1.5f, 1e-5);
  for (const Trace* t : unfolded.hypotheses) {
    EXPECT_GE(t->cost, unfolded.hypotheses[0]->cost);
  }
  FstSearchResult folded;
  search.keyboard()->search()->GetBestHypothesis(true, &folded);
  ASSERT_EQ(folded.hypotheses.size(), 1u);
  EXPECT_NEAR(folded.cost, 1.5f, 1e-5);
  EXPECT_EQ(search.Words(folded.hypotheses[0]), std::vector<int>{0});

  // FixPrefix keeps the hypotheses that typed exactly 'b'.
  search.decoder->FixPrefix({search.kit.word_label[testing::kKitFirstWord + 1]});
  FstSearchResult fixed = search.decoder->Decode(1, 0);
  EXPECT_TRUE(fixed.ok);
  EXPECT_NEAR(fixed.cost, 2.1f, 1e-5);
  EXPECT_EQ(search.Words(fixed.hypotheses[0]), std::vector<int>{1});

  // Without a final state: the best non-final token, unless final states
  // are required.
  for (bool require_final : {false, true}) {
    SCOPED_TRACE(require_final ? "final required" : "fallback");
    FstSearchParams params = OracleSearchParams();
    params.set_require_final(require_final);
    Search prefix = MakeSearch({{kKeyA, kKeyB}}, {1.0f}, 1, params,
                               [](TableScoreCache* c) {
                                 c->SetExitCost(0, kKeyA, 0.5f);
                               });
    const FstSearchResult result = prefix.decoder->Decode(0, 0);
    EXPECT_FALSE(result.ok);
    if (require_final) {
      EXPECT_EQ(result.cost, 1e20f);
      EXPECT_TRUE(result.hypotheses.empty());
    } else {
      EXPECT_NEAR(result.cost, 1.5f, 1e-5);
      EXPECT_EQ(result.hypotheses.size(), 1u);
    }
  }

  // FixPrefix with no labels keeps only tokens without output: the start.
  Search start = MakeSearch({{kKeyA}}, {1.0f}, 0, OracleSearchParams(), nullptr);
  start.decoder->FixPrefix({});
  const FstSearchResult at_start = start.decoder->Decode(1, 0);
  EXPECT_EQ(at_start.hypotheses.size(), 1u);
  EXPECT_EQ(at_start.hypotheses[0]->olabel, -1);
}

TEST(KeyboardSearchSpaceTest, AllTokensDead) {
  Search search = MakeSearch({{kKeyA}}, {1.0f}, 2, OracleSearchParams(),
                             [](TableScoreCache* c) {
                               c->SetExitCost(1, kKeyA, 0.5f);  // too late
                             });
  FstSearchResult result = search.decoder->Decode(0, 0);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.cost, 1e20f);
  // Later frames change nothing until the next reset.
  result = search.decoder->Decode(1, 1);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.cost, 1e20f);
  EXPECT_EQ(search.space()->NumActiveStates(), 0);
}

TEST(KeyboardSearchSpaceTest, FirstCollectionAfterFrame51) {
  ScopedInspectorClass inspect("TestRecorder");
  // A token may stay on 'a' for ever.
  Search search = MakeSearch({{kKeyA}}, {1.0f}, 120, OracleSearchParams(),
                             [](TableScoreCache* c) {
                               c->SetProperties(kKeyA, 0);
                               for (int f = 0; f < 120; ++f) {
                                 c->SetCost(f, kKeyA, 0.01f);
                                 c->SetExitCost(f, kKeyA, 0.01f);
                               }
                             });
  RecordingInspector* inspector = RecordingInspector::last;
  const FstSearchResult result = search.decoder->Decode(0, 119);
  EXPECT_TRUE(result.ok);
  std::vector<int> collected;
  for (size_t i = 1; i < inspector->stats.size(); ++i) {
    if (inspector->stats[i].collect) collected.push_back(static_cast<int>(i));
  }
  // Frame i (1-based) ends with the frame index at i.
  EXPECT_EQ(collected, (std::vector<int>{51, 101}));
}

TEST(KeyboardSearchSpaceTest, RefusesSettingsThatWouldCrash) {
  KitModel kit = MakeTinyModel({{kKeyA}}, {1.0f});
  TableScoreCache cache(kNumKeyLabels);
  struct Case {
    const char* name;
    std::function<void(FstSearchParams*)> change;
    const char* message;
  } cases[] = {
      {"buckets", [](FstSearchParams* p) { p->set_histogram_buckets(0); },
       "histogram_buckets"},
      {"scale", [](FstSearchParams* p) { p->set_histogram_scale(0); },
       "histogram_scale"},
      {"scale NaN", [](FstSearchParams* p) { p->set_histogram_scale(NAN); },
       "histogram_scale"},
      {"beam", [](FstSearchParams* p) { p->set_local_beam(-1); },
       "local_beam"},
      {"beam NaN", [](FstSearchParams* p) { p->set_local_beam(NAN); },
       "local_beam"},
      {"gesture beam",
       [](FstSearchParams* p) {
         p->MutableExtension(KeyboardFstDecoderParams::id)
             ->mutable_gesture_search_params()
             ->set_local_beam(0);
       },
       "gesture local_beam"},
      {"collection interval",
       [](FstSearchParams* p) { p->set_garbage_collect_interval(0); },
       "garbage_collect_interval"},
      {"buffer", [](FstSearchParams* p) { p->set_search_buffer_size(0); },
       "search_buffer_size"},
      {"response 7",
       [](FstSearchParams* p) {
         p->set_response(FstSearchParams::COMPLETE_LATTICE);
       },
       "unknown response type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FstSearchParams params = OracleSearchParams();
    c.change(&params);
    platform::LogCapture log;
    EXPECT_EQ(KeyboardDecoder::Create(params, *kit.lexicon, *kit.lm, *kit.words,
                                      &cache, nullptr, nullptr, nullptr,
                                      RecordingCompletionFactory(true, nullptr)),
              nullptr);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_THAT(log.entries()[0].text, ::testing::HasSubstr("INITIALIZATION_ERROR"));
    EXPECT_THAT(log.entries()[0].text, ::testing::HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
