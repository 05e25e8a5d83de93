#include "speech/decoder2/contrib/keyboard/word_completions.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/testing/search_kit.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using testing::KitModel;
using testing::MakeTinyModel;
using testing::kA;

// A model, its graph and hand-made hypotheses over it.
class CompletionFixture {
 public:
  explicit CompletionFixture(KitModel kit, int max_results = 20)
      : kit_(std::move(kit)) {
    CreateComposedKeyboardDecoderGraph(&graph_, *kit_.lexicon, *kit_.lm,
                                       1000, nullptr);
    CHECK(graph_.fst() != nullptr);
    params_.set_word_completion_max_results(max_results);
  }

  std::unique_ptr<WordCompletionPredictor> Predictor(
      RescoringComponents* components = nullptr,
      const ::fst::ExpandedFst<StdArc>* extra = nullptr) {
    return std::make_unique<WordCompletionPredictor>(
        params_, graph_, *kit_.lexicon, *kit_.lm, components, extra);
  }

  // The graph state after `keys` from the start, following the first arc of
  // each key; its arcs are kept for Hypothesis.
  int Walk(const std::vector<int>& keys) {
    arcs_.clear();
    int state = graph_.Start();
    for (int key : keys) {
      bool found = false;
      for (::fst::ArcIterator<::fst::Fst<StdArc>> it(*graph_.fst(), state);
           !it.Done(); it.Next()) {
        if (it.Value().ilabel == key) {
          arcs_.push_back(it.Value());
          state = it.Value().nextstate;
          found = true;
          break;
        }
      }
      CHECK(found) << key;
    }
    return state;
  }

  // Takes `arcs` as the last walk's.
  void SetWalk(std::vector<StdArc> arcs) { arcs_ = std::move(arcs); }

  // A hypothesis at `state` reached by the arcs of the last Walk, one frame
  // per arc, ending with costs (cost, graph cost); earlier traces take equal
  // shares.
  ActiveHypothesis Hypothesis(int state, float cost, float graph_cost) {
    Trace* previous = New(0, 0, 0, -1, -1, nullptr);
    const int n = static_cast<int>(arcs_.size());
    for (int k = 0; k < n; ++k) {
      const float share = static_cast<float>(k + 1) / n;
      previous = New(k + 1, cost * share, graph_cost * share, arcs_[k].ilabel,
                     arcs_[k].olabel, previous);
    }
    if (n == 0) {
      previous->cost = cost;
      previous->graph_cost = graph_cost;
    }
    return {previous, state};
  }

  int Word(int i) const { return kit_.word_label[testing::kKitFirstWord + i]; }
  // The LM arc weight of `word` leaving LM state `lm_state`.
  float LmWeight(int lm_state, int word) const {
    for (::fst::ArcIterator<::fst::Fst<StdArc>> it(*kit_.lm, lm_state);
         !it.Done(); it.Next()) {
      if (it.Value().ilabel == word) return it.Value().weight.Value();
    }
    ADD_FAILURE() << "no arc of " << word;
    return 0;
  }

  KitModel& kit() { return kit_; }
  ComposedKeyboardDecoderGraph& graph() { return graph_; }

 private:
  Trace* New(int frame, float cost, float graph_cost, int ilabel, int olabel,
             Trace* predecessor) {
    traces_.push_back(std::make_unique<Trace>(frame));
    Trace* t = traces_.back().get();
    t->cost = cost;
    t->graph_cost = graph_cost;
    t->ilabel = ilabel;
    t->olabel = olabel;
    t->predecessor = predecessor;
    return t;
  }

  KitModel kit_;
  ComposedKeyboardDecoderGraph graph_;
  KeyboardFstDecoderParams params_;
  std::vector<StdArc> arcs_;
  std::vector<std::unique_ptr<Trace>> traces_;
};

// Words "a b", "a c", "a b c", "d", "e f g" and "h i j".
KitModel SixWords() {
  return MakeTinyModel({{kA, kA + 1}, {kA, kA + 2}, {kA, kA + 1, kA + 2},
                        {kA + 3}, {kA + 4, kA + 5, kA + 6},
                        {kA + 7, kA + 8, kA + 9}},
                       {1.0f, 2.0f, 3.0f, 4.0f, 0.5f, 0.5f});
}

// The first state on the path of `keys` whose pushed label is a word; the
// walk stops there. -1 when there is none.
int FirstPushedState(CompletionFixture* f, const std::vector<int>& keys) {
  for (size_t n = 1; n <= keys.size(); ++n) {
    const int state =
        f->Walk(std::vector<int>(keys.begin(), keys.begin() + n));
    if (f->graph().PushedLabel(state) > 0) return state;
  }
  return -1;
}

// Each completion of a hypothesis after key "a" is one reachable word whose
// costs are the hypothesis's with its pushed weight replaced by the word's
// LM arc; they leave the most costly first.
TEST(WordCompletionsTest, ReachableWordsCostTheirLmArcs) {
  CompletionFixture f(SixWords());
  auto predictor = f.Predictor();
  ASSERT_TRUE(predictor->IsValid());
  const int state = f.Walk({kA});
  const float c = 5, s = 2;
  const CompletionResult result =
      predictor->Predict({f.Hypothesis(state, c, s)}, /*last_frame=*/1);

  const int lm_state = f.graph().StatePair(state).second;
  const float pushed = f.graph().PushedWeight(state);
  std::vector<std::tuple<float, int, float, float>> expected;
  for (int i : {0, 1, 2}) {
    const float arc = f.LmWeight(lm_state, f.Word(i));
    const float cost = c - pushed + arc, secondary = s - pushed + arc;
    expected.emplace_back(cost, f.Word(i), cost - secondary, secondary);
  }
  std::sort(expected.rbegin(), expected.rend());
  ASSERT_EQ(result.completions.size(), 3u);
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    const ScoredPath& path = result.completions[k];
    const auto& [cost, word, word_cost, secondary] = expected[k];
    EXPECT_FLOAT_EQ(path.cost, word_cost);
    EXPECT_FLOAT_EQ(path.secondary_cost, secondary);
    ASSERT_EQ(path.words.size(), 1u);
    EXPECT_EQ(path.words[0].label, word);
    EXPECT_EQ(path.words[0].start_frame, 0);
    EXPECT_EQ(path.words[0].end_frame, 2);
    EXPECT_FLOAT_EQ(path.words[0].cost, word_cost);
    EXPECT_FLOAT_EQ(path.words[0].secondary_cost, secondary);
  }
  // The predictor is ready for the next call.
  const CompletionResult again =
      predictor->Predict({f.Hypothesis(state, c, s)}, 1);
  ASSERT_EQ(again.completions.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(again.completions[k].words[0].label,
              result.completions[k].words[0].label);
    EXPECT_EQ(again.completions[k].cost, result.completions[k].cost);
  }
}

// A state whose pushed label is a word offers exactly that word, with the
// hypothesis's own costs.
TEST(WordCompletionsTest, APushedWordIsTheOnlyCompletion) {
  CompletionFixture f(SixWords());
  auto predictor = f.Predictor();
  // "e" already determines "e f g": the graph pushes its label.
  const int state = FirstPushedState(&f, {kA + 4, kA + 5, kA + 6});
  ASSERT_GE(state, 0);
  ASSERT_EQ(f.graph().PushedLabel(state), f.Word(4));
  const CompletionResult result =
      predictor->Predict({f.Hypothesis(state, 6, 2.5f)}, 1);
  ASSERT_EQ(result.completions.size(), 1u);
  EXPECT_FLOAT_EQ(result.completions[0].cost, 3.5f);
  EXPECT_FLOAT_EQ(result.completions[0].secondary_cost, 2.5f);
  ASSERT_EQ(result.completions[0].words.size(), 1u);
  EXPECT_EQ(result.completions[0].words[0].label, f.Word(4));
  EXPECT_EQ(result.completions[0].words[0].end_frame, 2);
}

// 25 words behind key "a": the default capacity keeps the 20 cheapest, and
// a word offered by two hypotheses keeps the cheaper entry.
TEST(WordCompletionsTest, KeepsTheCheapestEntryPerWordUpToTheCapacity) {
  std::vector<std::vector<int>> spellings;
  std::vector<float> costs;
  for (int i = 0; i < 25; ++i) {
    spellings.push_back({kA, kA + 1 + i});
    costs.push_back(1.0f + 0.125f * ((i * 7) % 25));
  }
  spellings.push_back({kA + 30});
  costs.push_back(1);
  CompletionFixture f(MakeTinyModel(spellings, costs));
  auto predictor = f.Predictor();
  const int state = f.Walk({kA});
  const CompletionResult result = predictor->Predict(
      {f.Hypothesis(state, 9, 3), f.Hypothesis(state, 8, 3)}, 1);
  ASSERT_EQ(result.completions.size(), 20u);
  std::set<int> words;
  for (const ScoredPath& path : result.completions) {
    words.insert(path.words.back().label);
  }
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(words.count(f.Word(i)), (i * 7) % 25 < 20 ? 1u : 0u) << i;
  }
  const int lm_state = f.graph().StatePair(state).second;
  const float pushed = f.graph().PushedWeight(state);
  for (size_t k = 0; k < result.completions.size(); ++k) {
    const ScoredPath& path = result.completions[k];
    // From the second hypothesis (cost 8): its secondary is 3 as well, so
    // the path cost is 8 - 3 = 5 whatever the word.
    EXPECT_FLOAT_EQ(path.cost, 5.0f);
    EXPECT_FLOAT_EQ(path.secondary_cost,
                    3 - pushed + f.LmWeight(lm_state, path.words[0].label));
    if (k > 0) {
      EXPECT_GE(result.completions[k - 1].secondary_cost,
                path.secondary_cost);
    }
  }

  // Next keys: the 10 cheapest key labels of the state's arcs, best first,
  // each (cost - secondary, secondary + arc weight).
  std::vector<std::tuple<float, float, int>> arcs;
  for (::fst::ArcIterator<::fst::Fst<StdArc>> it(*f.graph().fst(), state);
       !it.Done(); it.Next()) {
    if (it.Value().ilabel == 0) continue;
    const float w = it.Value().weight.Value();
    arcs.emplace_back(8 + w, 3 + w, it.Value().ilabel);
  }
  std::sort(arcs.begin(), arcs.end());
  ASSERT_EQ(result.next_keys.size(), 10u);
  std::set<int> keys;
  for (size_t k = 0; k < 10; ++k) {
    const auto& [cost, secondary, key] = arcs[k];
    EXPECT_EQ(result.next_keys[k].label, key);
    EXPECT_FLOAT_EQ(result.next_keys[k].cost, cost - secondary);
    EXPECT_FLOAT_EQ(result.next_keys[k].secondary_cost, secondary);
    EXPECT_GE(result.next_keys[k].label, kA + 1);
    keys.insert(result.next_keys[k].label);
  }
  EXPECT_EQ(keys.size(), 10u);
}

// At the start every word is reachable: a hypothesis there adds no word,
// but its keys are next keys.
TEST(WordCompletionsTest, TheStartStateAddsNoWord) {
  CompletionFixture f(SixWords());
  auto predictor = f.Predictor();
  const int start = f.Walk({});
  const CompletionResult result =
      predictor->Predict({f.Hypothesis(start, 0, 0)}, 0);
  EXPECT_TRUE(result.completions.empty());
  std::set<int> keys;
  for (const NextKey& key : result.next_keys) keys.insert(key.label);
  EXPECT_EQ(keys, (std::set<int>{kA, kA + 3, kA + 4, kA + 7}));
}

// Scores every word with the weight given; the history is the word.
class FakeRescoringLm : public RescoringLm {
 public:
  explicit FakeRescoringLm(std::map<int, float> weights)
      : weights_(std::move(weights)) {}
  int32_t InitialHistory() const override { return 1; }
  bool Score(int32_t, int32_t label, float, RescoringWeights* weights,
             int32_t* next_history) override {
    auto it = weights_.find(label);
    if (it == weights_.end()) return false;
    weights->push_back(it->second);
    *next_history = label;
    return true;
  }

 protected:
  speech::Status InitImpl(const RescoringLmParams&) override {
    return speech::Status();
  }

 private:
  std::map<int, float> weights_;
};

// Reachable words are rescored (secondary cost = the fake LM's weight with
// the default combination) and come out cheapest first; without rescoring
// components, or with only pushed words, most costly first.
TEST(WordCompletionsTest, RescoredCompletionsAreSortedCheapestFirst) {
  CompletionFixture f(SixWords());
  FakeRescoringLm lm(
      {{f.Word(0), 9.0f}, {f.Word(1), 1.0f}, {f.Word(2), 5.0f},
       {f.Word(3), 2.0f}});
  SimpleWeightCombiner combiner((WeightCombinationParams()));
  ASSERT_EQ(combiner.Init().code(), 0);
  RescoringComponents components{&lm, &combiner};

  const int after_a = f.Walk({kA});
  const ActiveHypothesis at_a = f.Hypothesis(after_a, 5, 2);

  auto plain = f.Predictor()->Predict({at_a}, 1).completions;
  auto rescored = f.Predictor(&components)->Predict({at_a}, 1).completions;
  ASSERT_EQ(plain.size(), 3u);
  ASSERT_EQ(rescored.size(), 3u);
  for (size_t k = 1; k < 3; ++k) {
    EXPECT_GE(plain[k - 1].cost, plain[k].cost);
    EXPECT_LE(rescored[k - 1].cost, rescored[k].cost);
  }
  for (const ScoredPath& r : rescored) {
    const int word = r.words.back().label;
    const auto p = std::find_if(plain.begin(), plain.end(),
                                [word](const ScoredPath& q) {
                                  return q.words.back().label == word;
                                });
    ASSERT_NE(p, plain.end());
    const float weight = word == f.Word(0) ? 9 : word == f.Word(1) ? 1 : 5;
    EXPECT_FLOAT_EQ(r.words.back().secondary_cost, weight);
    EXPECT_FLOAT_EQ(r.cost,
                    p->cost + weight - p->words.back().secondary_cost);
  }
  EXPECT_EQ(rescored[0].words.back().label, f.Word(1));

  // Pushed words only (no rescored path): the release order stays, and a
  // word offered twice keeps its cheaper entry.
  const int at_efg = FirstPushedState(&f, {kA + 4, kA + 5, kA + 6});
  ASSERT_GE(at_efg, 0);
  const ActiveHypothesis efg_costly = f.Hypothesis(at_efg, 3, 0.5f);
  const ActiveHypothesis efg_cheap = f.Hypothesis(at_efg, 1, 0.5f);
  const int at_hij = FirstPushedState(&f, {kA + 7, kA + 8, kA + 9});
  ASSERT_GE(at_hij, 0);
  const ActiveHypothesis hij = f.Hypothesis(at_hij, 2, 0.5f);
  auto pushed = f.Predictor(&components)
                    ->Predict({efg_costly, hij, efg_cheap}, 3)
                    .completions;
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0].words.back().label, f.Word(5));
  EXPECT_FLOAT_EQ(pushed[0].cost, 1.5f);
  EXPECT_EQ(pushed[1].words.back().label, f.Word(4));
  EXPECT_FLOAT_EQ(pushed[1].cost, 0.5f);
}

// The words of an extra FST that is a component of the composite LM come
// from a walk of it (kept for the call); an FST that is not a component has
// no offset.
TEST(WordCompletionsTest, ExtraFstWords) {
  testing::KitModelOptions options;
  options.num_words = 30;
  options.num_further_lms = 1;
  options.seed = 5;
  CompletionFixture f(testing::MakeKitModel(options), /*max_results=*/1000);
  const ::fst::StdVectorFst& extra = *f.kit().further_lms[0];

  ::fst::StdVectorFst stranger(extra);
  EXPECT_EQ(f.Predictor(nullptr, &stranger)->extra_fst_offset(), -1);
  EXPECT_EQ(f.Predictor()->extra_fst_offset(), -1);

  auto predictor = f.Predictor(nullptr, &extra);
  const int offset = predictor->extra_fst_offset();
  ASSERT_GT(offset, 0);

  // Graph states whose LM state lies in the extra FST, found breadth first:
  // at its start (nothing of a word typed) and past it.
  int found = -1;
  int at_start = -1;
  std::vector<int> queue = {f.graph().Start()};
  std::set<int> seen(queue.begin(), queue.end());
  for (size_t k = 0; k < queue.size() && found < 0 && k < 20000; ++k) {
    for (::fst::ArcIterator<::fst::Fst<StdArc>> it(*f.graph().fst(), queue[k]);
         !it.Done(); it.Next()) {
      const int next = it.Value().nextstate;
      const int lm_state = f.graph().StatePair(next).second;
      if (lm_state >= offset && lm_state - offset != extra.Start()) {
        found = next;
        break;
      }
      if (lm_state >= offset && at_start < 0) at_start = next;
      if (seen.insert(next).second) queue.push_back(next);
    }
  }
  ASSERT_GE(found, 0);
  // A word of the FST not begun completes nothing.
  if (at_start >= 0) {
    EXPECT_TRUE(predictor->Predict({f.Hypothesis(at_start, 1, 1)}, 2).completions.empty());
  }
  const int local = f.graph().StatePair(found).second - offset;

  // Every word label of the extra FST breadth first from there, not
  // through final states.
  std::set<int> expected;
  std::vector<int> walk = {local};
  std::set<int> visited = {local};
  for (size_t k = 0; k < walk.size(); ++k) {
    for (::fst::ArcIterator<::fst::StdVectorFst> it(extra, walk[k]);
         !it.Done(); it.Next()) {
      if (it.Value().olabel != 0) expected.insert(it.Value().olabel);
      const int next = it.Value().nextstate;
      if (visited.insert(next).second &&
          extra.Final(next) == StdArc::Weight::Zero()) {
        walk.push_back(next);
      }
    }
  }
  ASSERT_FALSE(expected.empty());

  // Two hypotheses at that state: the second reads the memo.
  const CompletionResult result = predictor->Predict(
      {f.Hypothesis(found, 4, 1), f.Hypothesis(found, 3, 1)}, 2);
  std::set<int> words;
  for (const ScoredPath& path : result.completions) {
    words.insert(path.words.back().label);
    EXPECT_FLOAT_EQ(path.cost, 2.0f);  // the cheaper hypothesis: 3 - 1
    EXPECT_FLOAT_EQ(path.secondary_cost, 1.0f);
  }
  EXPECT_EQ(words, expected);
}

// With rescoring components, the words of the extra FST (all spelled at
// their entry's cost) are ranked at their rescored costs: a cheap entry
// whose words the rescoring prices high cannot crowd a lexicon word out of
// a short list, and each kept word comes out at the cost it was ranked at.
TEST(WordCompletionsTest, ExtraFstWordsRankAtTheirRescoredCosts) {
  testing::KitModelOptions options;
  options.num_words = 30;
  options.num_further_lms = 1;
  options.seed = 5;
  CompletionFixture f(testing::MakeKitModel(options), /*max_results=*/1);
  const ::fst::StdVectorFst& extra = *f.kit().further_lms[0];
  const int offset = f.Predictor(nullptr, &extra)->extra_fst_offset();
  ASSERT_GT(offset, 0);

  // A state in the extra FST and one with a pushed lexicon word, with the
  // arcs that reach the latter.
  int in_extra = -1;
  int pushed = -1;
  std::map<int, std::vector<StdArc>> path_to = {{f.graph().Start(), {}}};
  std::set<int> seen_extra;
  std::vector<int> queue = {f.graph().Start()};
  for (size_t k = 0; k < queue.size() && k < 20000 && (in_extra < 0 || pushed < 0); ++k) {
    for (::fst::ArcIterator<::fst::Fst<StdArc>> it(*f.graph().fst(), queue[k]);
         !it.Done(); it.Next()) {
      const int next = it.Value().nextstate;
      const int lm_state = f.graph().StatePair(next).second;
      if (lm_state >= offset) {
        if (in_extra < 0 && lm_state - offset != extra.Start()) in_extra = next;
        if (seen_extra.insert(next).second) queue.push_back(next);
        continue;
      }
      if (path_to.count(next) > 0) continue;
      path_to[next] = path_to[queue[k]];
      path_to[next].push_back(it.Value());
      queue.push_back(next);
      if (pushed < 0 && f.graph().PushedLabel(next) > 0) pushed = next;
    }
  }
  ASSERT_GE(in_extra, 0);
  ASSERT_GE(pushed, 0);
  const int pushed_word = f.graph().PushedLabel(pushed);

  // The rescoring prices every word of the extra FST at 40.
  std::map<int, float> weights;
  for (::fst::StateIterator<::fst::StdVectorFst> s(extra); !s.Done(); s.Next()) {
    for (::fst::ArcIterator<::fst::StdVectorFst> it(extra, s.Value()); !it.Done(); it.Next()) {
      if (it.Value().olabel != 0) weights[it.Value().olabel] = 40.0f;
    }
  }
  ASSERT_EQ(weights.count(pushed_word), 0u);
  FakeRescoringLm lm(weights);
  SimpleWeightCombiner combiner((WeightCombinationParams()));
  ASSERT_EQ(combiner.Init().code(), 0);
  RescoringComponents components{&lm, &combiner};

  // The extra hypothesis comes first and is cheaper: unpriced, its words
  // would fill the list of one.
  const ActiveHypothesis at_extra = f.Hypothesis(in_extra, 2, 1);
  f.SetWalk(path_to[pushed]);
  const ActiveHypothesis at_pushed = f.Hypothesis(pushed, 5, 2);
  const CompletionResult result =
      f.Predictor(&components, &extra)->Predict({at_extra, at_pushed}, 2);
  ASSERT_EQ(result.completions.size(), 1u);
  EXPECT_EQ(result.completions[0].words.back().label, pushed_word);
  EXPECT_FLOAT_EQ(result.completions[0].cost + result.completions[0].secondary_cost, 5.0f);
  // Alone, an extra word comes out at the cost it was ranked at: the
  // entry's 2 with its secondary 1 replaced by the rescored 40.
  const CompletionResult alone = f.Predictor(&components, &extra)->Predict({at_extra}, 2);
  ASSERT_EQ(alone.completions.size(), 1u);
  const ScoredPath& path = alone.completions[0];
  EXPECT_EQ(weights.count(path.words.back().label), 1u);
  EXPECT_FLOAT_EQ(path.words.back().secondary_cost, 40.0f);
  EXPECT_FLOAT_EQ(path.cost + path.secondary_cost, 41.0f);
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
