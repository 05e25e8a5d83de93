/*
 * Checks the keyboard decoder on small generated models, where the right answer can be worked out
 * independently. A typical test builds a kit model, fills a TableScoreCache with one row of key
 * costs per frame, creates a decoder over both, resets it with a context and decodes the frame
 * range. The results are held against an exact OpenFst shortest path, against another search of
 * the same input, or against costs added up by hand. Other tests watch the collection of the graph
 * between words, the growing requests for completions, and the refusal of unusable models and
 * options. The reset comes before the decode because it sets the graph's start state from the
 * context.
 */
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/shortest-path.h>
#include <fst/vector-fst.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "speech/decoder2/testing/lattice_checks.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/portable/fst/nbest.h"
#include "speech/decoder2/backtrace_registry.h"
#include "speech/decoder2/testing/table_score_cache.h"
#include "speech/portable/fst/std_compose.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using testing::DescribeShape;
using testing::KitModel;
using testing::KitModelOptions;
using testing::KitShape;
using testing::MakeKitModel;
using testing::OracleSearchParams;
using testing::RecordingCompletionFactory;
using testing::TableScoreCache;

// One past the highest key label, so a label indexes the cache directly. The tests fill labels
// kFirstKitKey + k for k below kNumKitKeys, and the last of these is kNumLabels - 1.
constexpr int kNumLabels = testing::kFirstKitKey + testing::kNumKitKeys;

// The output words of a hypothesis's trace chain, first first.
std::vector<int> Words(const Trace* trace) {
  std::vector<int> words;
  // The chain runs from the last trace back to the first, so each word goes in at the front to
  // restore the typed order. Traces without an output word are passed over, and a null trace gives
  // an empty list.
  for (const Trace* t = trace; t != nullptr; t = t->Predecessor()) {
    if (t->olabel > 0) words.insert(words.begin(), t->olabel);
  }
  return words;
}

// The defaults stand for "no complete path": `found` stays false, the cost stays at 1e20 and the
// word list stays empty.
struct OracleAnswer {
  bool found = false;
  float cost = 1e20f;
  std::vector<int> words;
};

// ShortestPath of (exit-cost acceptor ∘ lexicon ∘ LM started at `lm_state`).
OracleAnswer ExactDecode(const KitModel& kit, const TableScoreCache& cache,
                         int lm_state) {
  std::unique_ptr<StdVectorFst> keys = cache.ExitCostAcceptor();
  // Composition matches the output labels of the left side with the input labels of the right, and
  // needs one side sorted on them. The kit is const, so a copy is sorted by input label; the
  // composed result is then sorted by output label before it meets the LM.
  StdVectorFst lexicon(*kit.lexicon);
  ::fst::ArcSort(&lexicon, ::fst::ILabelCompare<StdArc>());
  StdVectorFst keyed;
  ::fst::Compose(*keys, lexicon, &keyed);
  ::fst::ArcSort(&keyed, ::fst::OLabelCompare<StdArc>());
  StdVectorFst lm(*kit.lm);
  // Moving the start state of the copy is how the context enters the exact answer: the words
  // before the input add no cost of their own, they only choose where the LM begins.
  lm.SetStart(lm_state);
  StdVectorFst all;
  ::fst::Compose(keyed, lm, &all);
  StdVectorFst best;
  ::fst::ShortestPath(all, &best);
  OracleAnswer answer;
  // When no complete path exists the shortest-path result has no start state, and the answer goes
  // back with found still false.
  if (best.Start() == ::fst::kNoStateId) return answer;
  answer.found = true;
  float cost = 0;
  for (int s = best.Start(); s != ::fst::kNoStateId;) {
    // The best path is a single chain, so a state without arcs is its end and contributes its
    // final weight. Costs in this semiring add along a path: arcs of 0.5 and 1.0 with a final
    // weight of 0.75 give 2.25.
    if (best.NumArcs(s) == 0) {
      cost += best.Final(s).Value();
      break;
    }
    ::fst::ArcIterator<StdVectorFst> it(best, s);
    const StdArc& arc = it.Value();
    cost += arc.weight.Value();
    if (arc.olabel > 0) answer.words.push_back(arc.olabel);
    s = arc.nextstate;
  }
  answer.cost = cost;
  return answer;
}

// The cache is passed by pointer and read while decoding, so it must outlive the decoder; the
// tests declare it first for that reason. No rescoring model and no lookahead sums are given. The
// result is null when the decoder refuses the parameters or the model.
std::unique_ptr<KeyboardDecoderInterface> MakeDecoder(
    const KitModel& kit, TableScoreCache* cache,
    const FstSearchParams& params = OracleSearchParams()) {
  return KeyboardDecoder::Create(params, *kit.lexicon, *kit.lm, *kit.words,
                                 cache, nullptr, nullptr, nullptr,
                                 RecordingCompletionFactory(true, nullptr));
}

// Beams that prune nothing and the oracle rules: the best hypothesis is
// the exact shortest path, cost and words.
TEST(KeyboardDecoderTest, FindsTheShortestPathOfTheExactComposition) {
  struct Case {
    int order, further;
  } cases[] = {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}};
  // A fixed seed and plain remainders of the raw engine output give the same models and costs on
  // every platform, which the standard's distributions would not promise. Each draw shifts all
  // later ones, so adding or moving one changes every following trial.
  std::mt19937 random(17);
  int compared = 0;
  for (const Case& c : cases) {
    for (int trial = 0; trial < 8; ++trial) {
      const uint32_t seed = random();
      const KitModelOptions options = KitShape(c.order, c.further, seed);
      SCOPED_TRACE(DescribeShape(options));
      KitModel kit = MakeKitModel(options);
      TableScoreCache cache(kNumLabels);
      const int frames = 1 + static_cast<int>(random() % 5);
      for (int f = 0; f < frames; ++f) {
        cache.AddFrame();
        for (int k = 0; k < testing::kNumKitKeys; ++k) {
          // Costs run from 0 to 4.999 in steps of 0.001; a draw whose remainder is 4321 becomes
          // 4.321.
          const float cost = static_cast<float>(random() % 5000) / 1000.0f;
          cache.SetExitCost(f, testing::kFirstKitKey + k, cost);
        }
      }
      std::unique_ptr<KeyboardDecoderInterface> decoder =
          MakeDecoder(kit, &cache);
      ASSERT_NE(decoder, nullptr);
      std::vector<int32_t> context;
      const int context_words = static_cast<int>(random() % 3);
      for (int i = 0; i < context_words; ++i) {
        const int word = testing::kKitFirstWord +
                         static_cast<int>(random() % options.num_words);
        context.push_back(kit.word_label[word]);
      }
      // Drawn independently of the context length, so an empty context in mid-sentence and a
      // non-empty one at a sentence start both come up.
      const bool sentence_start = random() % 2 == 0;
      decoder->ResetWithContext(context, sentence_start);
      const FstSearchResult result = decoder->Decode(0, frames - 1);

      // The tracker finds the LM state the decoder should have started from. Its flag has the
      // opposite sense to that of ResetWithContext, hence the negation. The state is one of the
      // main LM, used as it stands as a start state of the combined LM, so both must number those
      // states alike.
      speech::NgramFstState tracker(*kit.main_lm, 0);
      const OracleAnswer exact =
          ExactDecode(kit, cache, tracker.GetState(context, !sentence_start));
      // A random model may have no path of exactly this many frames. The decoder must then report
      // failure as well, and the trial does not count as a comparison.
      if (!exact.found) {
        EXPECT_FALSE(result.ok);
        continue;
      }
      ASSERT_TRUE(result.ok);
      ASSERT_EQ(result.hypotheses.size(), 1u);
      // The tolerance is relative above a cost of 1 and absolute below it: 0.012 is allowed at a
      // cost of 12, and 0.001 at a cost of 0.3.
      EXPECT_NEAR(result.cost, exact.cost, 1e-3f * std::max(1.0f, exact.cost));
      EXPECT_EQ(Words(result.hypotheses[0]), exact.words);
      ++compared;
    }
  }
  // Six shapes of eight trials make 48 at most. The floor keeps the test from passing merely
  // because nearly every model had no path.
  EXPECT_GT(compared, 20);
}


// Word-lattice parameters of one option set.
struct LatticeOptions {
  // The table below fills these fields by position, so changing their order changes the meaning of
  // every row without a compile error.
  bool preserve_time, remove_epsilon, determinize, minimize, use_input_labels;
};

// Minimisation appears only together with determinisation, and input labels only without it,
// because a decoder asked to determinise over input labels is refused when it is made.
const LatticeOptions kLatticeOptions[] = {
    {true, true, false, false, false},  // the defaults
    {false, true, false, false, false}, {true, true, true, false, false},
    {true, true, true, true, false},    {false, true, true, true, false},
    {true, false, false, false, false}, {false, false, false, false, false},
    {true, true, false, false, true},
};

// The parameters are taken by value, so the caller's base set stays unchanged and every option set
// starts from the same beams.
FstSearchParams WithLattice(FstSearchParams params, const LatticeOptions& o) {
  params.set_response(FstSearchParams::WORD_LATTICE);
  auto* lattice = params.MutableExtension(WordLatticeBacktraceParams::id);
  lattice->set_preserve_time(o.preserve_time);
  lattice->set_remove_epsilon(o.remove_epsilon);
  lattice->set_determinize(o.determinize);
  lattice->set_minimize(o.minimize);
  lattice->set_use_input_labels(o.use_input_labels);
  return params;
}

// The word lattice of a search against the one-best path of the same
// search: the same best word sequence and cost, and n-best candidates that
// are distinct, in order, the first one the best path.
void ExpectLatticeAgreesWithOneBest(const FstSearchResult& word_result,
                                    const FstSearchResult& best_result) {
  ::fst::VectorFst<nlp_fst::StdLatticeArc> best_lattice, lattice;
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on to
  // its next option set.
  ASSERT_TRUE(best_result.GetLattice(&best_lattice));
  const testing::LatticePath best = testing::LatticeBestPath(best_lattice);
  ASSERT_TRUE(word_result.GetLattice(&lattice));
  EXPECT_EQ("", testing::LatticeShapeProblems(lattice));
  const testing::LatticePath path = testing::LatticeBestPath(lattice);
  ASSERT_TRUE(path.found);
  EXPECT_EQ(best.words, path.words);
  EXPECT_NEAR(best.cost, path.cost, 1e-4f * std::max(1.0f, best.cost));

  nlp_fst::NbestFst nbest(lattice);
  std::vector<std::vector<int>> seen;
  float last = -1e30f;
  // Paths are produced one at a time: FindNextPath must succeed before path i can be read. A
  // lattice with fewer than 20 paths ends the loop early.
  for (int i = 0; i < 20 && nbest.FindNextPath(); ++i) {
    std::vector<nlp_fst::StdLatticeArc> arcs;
    nlp_fst::StdLatticeWeight weight;
    ASSERT_TRUE(nbest.GetNthPath(i, &arcs, &weight, false));
    std::vector<int> words;
    for (const auto& arc : arcs) {
      // Epsilon outputs are dropped, so two paths that differ only in their epsilons yield equal
      // word lists and are caught below as duplicates.
      if (arc.olabel != 0) words.push_back(arc.olabel);
    }
    if (i == 0) {
      EXPECT_EQ(best.words, words);
      EXPECT_NEAR(best.cost, weight.Value(), 1e-4f * std::max(1.0f, best.cost));
    }
    // Costs must not fall from one path to the next, apart from a slack of 1/1024, about 0.00098.
    // After a cost of 3.5, a cost of 3.4995 still passes and 3.498 fails. The starting value of
    // -1e30 lets the first path through.
    EXPECT_GE(weight.Value(), last - 1.0f / 1024);
    last = weight.Value();
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), words));
    seen.push_back(words);
  }
}

// Further LM components make epsilon cycles in the graph (a component's
// start backs off to its unigram state, whose return arc enters the main
// unigram state, which enters the component again); the lattice stays
// acyclic with every option set, epsilon removal or not.
TEST(KeyboardDecoderTest, WordLatticeAgreesWithTheOneBestPath) {
  std::mt19937 random(26);
  int compared = 0;
  for (int further = 0; further <= 2; ++further) {
    for (int trial = 0; trial < 4; ++trial) {
      const KitModelOptions options = KitShape(2 + trial % 2, further, random());
      KitModel kit = MakeKitModel(options);
      TableScoreCache cache(kNumLabels);
      const int frames = 2 + static_cast<int>(random() % 4);
      for (int f = 0; f < frames; ++f) {
        cache.AddFrame();
        for (int k = 0; k < testing::kNumKitKeys; ++k) {
          cache.SetExitCost(f, testing::kFirstKitKey + k,
                            static_cast<float>(random() % 5000) / 1000.0f);
        }
      }
      // The one-best and lattice decoders share these parameters and the same cache, so only the
      // response type and the lattice options differ between them.
      FstSearchParams base = OracleSearchParams();
      base.set_lattice_beam(8);
      std::unique_ptr<KeyboardDecoderInterface> one_best =
          MakeDecoder(kit, &cache, base);
      ASSERT_NE(one_best, nullptr);
      one_best->ResetWithContext({}, true);
      const FstSearchResult best = one_best->Decode(0, frames - 1);
      // Without a one-best path there is nothing to compare a lattice with, so the model is
      // skipped before any option set is tried.
      if (!best.ok) continue;
      for (const LatticeOptions& o : kLatticeOptions) {
        SCOPED_TRACE(::testing::Message()
                     << "further " << further << " seed " << options.seed
                     << " options " << o.preserve_time << o.remove_epsilon
                     << o.determinize << o.minimize << o.use_input_labels);
        std::unique_ptr<KeyboardDecoderInterface> decoder =
            MakeDecoder(kit, &cache, WithLattice(base, o));
        ASSERT_NE(decoder, nullptr);
        decoder->ResetWithContext({}, true);
        const FstSearchResult result = decoder->Decode(0, frames - 1);
        ASSERT_TRUE(result.ok);
        ExpectLatticeAgreesWithOneBest(result, best);
        ++compared;
      }
    }
  }
  // Twelve models with eight option sets each give at most 96 comparisons. Five models give only
  // 40, so at least six must have had an answer.
  EXPECT_GT(compared, 40);
}

using testing::MakeTinyModel;
using testing::kA;

// A kit model expanded far enough that its graph holds many tuples.
TEST(KeyboardDecoderTest, CollectsTheGraphBetweenWordsByHalvingTargets) {
  KitModelOptions options;
  options.order = 3;
  options.num_words = 80;
  KitModel kit = MakeKitModel(options);
  TableScoreCache cache(kNumLabels);
  for (int limit : {10, 0}) {
    SCOPED_TRACE("state_table_max_size " + std::to_string(limit));
    FstSearchParams params = OracleSearchParams();
    params.MutableExtension(KeyboardFstDecoderParams::id)
        ->set_state_table_max_size(limit);
    std::unique_ptr<KeyboardDecoderInterface> decoder =
        MakeDecoder(kit, &cache, params);
    auto* keyboard = static_cast<KeyboardDecoder*>(decoder.get());
    std::vector<int64_t> targets;
    std::vector<int32_t> left;
    // Each collection step reports the cache size it aimed for and the number of state tuples left
    // after it. The two lists grow together, so the same index in both belongs to one step.
    keyboard->SetCollectionObserverForTesting(
        [&](int64_t target, int32_t tuples) {
          targets.push_back(target);
          left.push_back(tuples);
        });
    // The graph is expanded lazily. Copying it into a vector FST visits every reachable state and
    // so fills the tuple table; without this the reset below would have next to nothing to
    // collect.
    StdVectorFst expanded(*keyboard->graph()->fst());
    ASSERT_GT(keyboard->graph()->NumStateTuples(), 10);
    decoder->Reset();
    // The first three targets are read by index below, so a shorter list has to stop the test
    // here.
    ASSERT_GE(targets.size(), 3u);
    // The integer part of 1048576 x 0.666, then halved each time.
    EXPECT_EQ(targets[0], 698351);
    EXPECT_EQ(targets[1], 349175);
    EXPECT_EQ(targets[2], 174587);
    for (size_t i = 1; i < targets.size(); ++i) {
      EXPECT_EQ(targets[i], targets[i - 1] / 2);
      EXPECT_GT(left[i - 1], limit);  // still over the limit: go on
    }
    if (limit == 0) {
      // One tuple survives even a target of 0, so a limit of 0 is never met and only the exhausted
      // target can end the halving. Starting from 698351, which lies between 2^19 and 2^20, the
      // target is 1 after 19 halvings and 0 after 20.
      EXPECT_EQ(targets.back(), 0);  // ends after emptying the cache
      EXPECT_EQ(left.back(), 1);
    } else {
      EXPECT_LE(left.back(), limit);
    }
  }
}

TEST(KeyboardDecoderTest, ContextSetsTheStartState) {
  KitModel kit = MakeKitModel(KitModelOptions());
  TableScoreCache cache(kNumLabels);
  std::unique_ptr<KeyboardDecoderInterface> decoder = MakeDecoder(kit, &cache);
  auto* keyboard = static_cast<KeyboardDecoder*>(decoder.get());
  ComposedKeyboardDecoderGraph* graph = keyboard->graph();
  decoder->Reset();
  const int reset_start = graph->Start();
  decoder->ResetWithContext({}, true);
  EXPECT_EQ(graph->Start(), reset_start);
  // The second member of a graph state's pair is its LM state. An empty context at a sentence
  // start must lead to the main LM's own start state, the same place a plain Reset leads to.
  EXPECT_EQ(graph->StatePair(reset_start).second, kit.main_lm->Start());

  speech::NgramFstState tracker(*kit.main_lm, 0);
  const std::vector<int32_t> context = {
      kit.word_label[testing::kKitFirstWord + 3]};
  decoder->ResetWithContext(context, false);
  EXPECT_EQ(graph->StatePair(graph->Start()).second,
            tracker.GetState(context, true));
  // The same word with the other flag: the decoder's sentence_start of true corresponds to false
  // for the tracker, so each value of the flag is checked once.
  decoder->ResetWithContext(context, true);
  EXPECT_EQ(graph->StatePair(graph->Start()).second,
            tracker.GetState(context, false));
}

TEST(KeyboardDecoderTest, IntermediateResultsAskForMoreUntilEnough) {
  KitModel kit = MakeKitModel(KitModelOptions());
  TableScoreCache cache(kNumLabels);
  cache.AddFrame();
  for (int k = 0; k < testing::kNumKitKeys; ++k) {
    cache.SetExitCost(0, testing::kFirstKitKey + k, 0.1f * k);
  }
  std::vector<int> asked;
  // Created directly and not through MakeDecoder, which passes no list to record into. The list is
  // declared before the decoder and so outlives the factory's pointer to it.
  std::unique_ptr<KeyboardDecoderInterface> decoder = KeyboardDecoder::Create(
      OracleSearchParams(), *kit.lexicon, *kit.lm, *kit.words, &cache, nullptr,
      nullptr, nullptr, RecordingCompletionFactory(true, &asked));
  ASSERT_NE(decoder, nullptr);
  decoder->Reset();
  decoder->Decode(0, 0);
  CompletionResult result = decoder->GetIntermediateResults();
  // Many live hypotheses: 3, 4, then 5 paths are enough.
  EXPECT_EQ(asked, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(result.completions.size(), 5u);

  // Few live hypotheses: asked for 3, 4, 5 and 6, never getting 5 paths.
  asked.clear();
  decoder->Reset();
  result = decoder->GetIntermediateResults();
  ASSERT_EQ(asked.size(), 4u);
  // Right after a reset there are fewer than three live hypotheses, which caps every request at
  // the same number. If one were live, the four rounds would record 1, 1, 1, 1.
  EXPECT_LT(asked[0], 3);
  EXPECT_EQ(asked, std::vector<int>(4, asked[0]));
  // No frame decoded but the last frame argument is kept.
  decoder->Decode(4, 3);
  result = decoder->GetIntermediateResults();
  ASSERT_FALSE(result.completions.empty());
  EXPECT_TRUE(result.completions[0].words.empty());
  // The cache holds frame 0 alone. The range from 4 to 3 is empty, so neither of those frames may
  // show up as the last one prepared.
  EXPECT_TRUE(cache.prepared().empty() || cache.prepared().back() == 0);
}

TEST(KeyboardDecoderTest, CreateRefusesUnusableParts) {
  KitModel kit = MakeTinyModel({{kA}}, {1.0f});
  TableScoreCache cache(kNumLabels);
  // A constant FST holds the same states and arcs but carries no lookahead data, which the decoder
  // graph needs from its lexicon.
  const ::fst::StdConstFst const_lexicon(*kit.lexicon);
  // An LM whose backoff chain never ends has no unigram state.
  StdVectorFst looping;
  looping.AddState();
  looping.AddState();
  looping.SetStart(0);
  looping.AddArc(0, StdArc(0, 0, 0.5f, 1));
  looping.AddArc(1, StdArc(0, 0, 0.5f, 0));
  looping.AddArc(1, StdArc(kit.word_label[testing::kKitFirstWord],
                           kit.word_label[testing::kKitFirstWord], 1.0f, 1));
  looping.SetFinal(1, 0);
  const CompositeLmFst looping_lm(looping, {});
  // Each case spoils one part and keeps the other two usable, so the expected message can only
  // come from the check of that part.
  struct Case {
    const char* name;
    const ::fst::Fst<StdArc>* lexicon;
    const CompositeLmFst* lm;
    bool valid_predictor;
    const char* message;
  } cases[] = {
      {"lexicon", &const_lexicon, kit.lm.get(), true, "Invalid decoder graph"},
      {"LM", kit.lexicon.get(), &looping_lm, true, "Invalid LM FST"},
      {"predictor", kit.lexicon.get(), kit.lm.get(), false,
       "Invalid ReachableWords"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    EXPECT_EQ(KeyboardDecoder::Create(
                  OracleSearchParams(), *c.lexicon, *c.lm, *kit.words, &cache,
                  nullptr, nullptr, nullptr,
                  RecordingCompletionFactory(c.valid_predictor, nullptr)),
              nullptr);
    // back() on an empty list is undefined, so an empty log has to end the test before the text is
    // read.
    ASSERT_FALSE(log.entries().empty());
    EXPECT_THAT(log.entries().back().text, ::testing::HasSubstr(c.message));
  }
}

TEST(KeyboardDecoderTest, EpsilonWordsMissingFromTheSymbolsAreSkipped) {
  KitModel kit = MakeTinyModel({{kA}, {kA + 1}}, {1.0f, 1.0f});
  TableScoreCache cache(kNumLabels);
  FstSearchParams params = OracleSearchParams();
  params.add_epsilon_words("w5");
  params.add_epsilon_words("no such word");
  std::unique_ptr<KeyboardDecoderInterface> decoder =
      MakeDecoder(kit, &cache, params);
  ASSERT_NE(decoder, nullptr);
  // Epsilon words are configured as text but kept as labels, so each goes through the symbol
  // table. The unknown one adds no label and does not make creation fail.
  EXPECT_EQ(static_cast<KeyboardDecoder*>(decoder.get())->epsilon_words(),
            EpsilonWords{kit.word_label[5]});
}

// The one-best word backtrace keeps the last word's trace, which the final
// weight does not reach; the phone backtrace's final trace includes it.
TEST(KeyboardDecoderTest, FinalWeightInOneBestPhonemeButNotWord) {
  KitModel kit = MakeTinyModel({{kA}}, {1.0f}, /*final_cost=*/0.75f);
  for (auto response :
       {FstSearchParams::ONEBEST_PHONEME, FstSearchParams::ONEBEST_WORD}) {
    TableScoreCache cache(kNumLabels);
    cache.AddFrame();
    cache.SetExitCost(0, kA, 0.5f);
    FstSearchParams params = OracleSearchParams();
    params.set_response(response);
    std::unique_ptr<KeyboardDecoderInterface> decoder =
        MakeDecoder(kit, &cache, params);
    decoder->Reset();
    const FstSearchResult result = decoder->Decode(0, 0);
    EXPECT_TRUE(result.ok);
    // The key costs 0.5, the word 1.0 and the final state 0.75. The phoneme response adds all
    // three to 2.25; the word response stops at the word, with 1.5.
    EXPECT_NEAR(result.cost,
                response == FstSearchParams::ONEBEST_PHONEME ? 2.25f : 1.5f,
                1e-5);
  }
}

// A rescoring model whose LM is invalid leaves the search without
// rescoring components.
class ValidityRescoringLm : public RescoringLm {
 public:
  explicit ValidityRescoringLm(bool valid) : valid_(valid) {}
  bool IsValid() const override { return valid_; }
  int32_t InitialHistory() const override { return 0; }
  bool Score(int32_t, int32_t, float, RescoringWeights*, int32_t*) override {
    return false;
  }

 protected:
  speech::Status InitImpl(const RescoringLmParams&) override {
    return speech::Status();
  }

 private:
  bool valid_;
};

class FakeRescoringModel : public RescoringModel {
 public:
  explicit FakeRescoringModel(bool valid)
      : lm_(valid), combiner_(WeightCombinationParams()) {
    // The components point at members of this same object, so it must not be copied or moved.
    // Moving a unique_ptr that holds it is fine, since the object's address stays the same.
    components_.rescoring_lm = &lm_;
    components_.weight_combiner = &combiner_;
  }
  bool Init(const RescoringLmParams&) override { return true; }
  RescoringComponents* GetRescoringComponents() override {
    return &components_;
  }
  void SetContextLabels(const std::vector<int32_t>& labels,
                        bool sentence_start) override {
    // Both lists get one entry per call, so an index in one matches the same index in the other.
    contexts.push_back(labels);
    starts.push_back(sentence_start);
  }
  int32_t HistoryForLabels(const std::vector<int32_t>&, bool) override {
    return 0;
  }
  bool OffersNextWordPredictions() const override { return false; }
  std::unordered_map<int32_t, float> NextWordPredictions(
      const std::vector<int32_t>&, bool) override {
    return {};
  }
  std::vector<std::vector<int32_t>> contexts;
  std::vector<bool> starts;

 private:
  ValidityRescoringLm lm_;
  SimpleWeightCombiner combiner_;
  RescoringComponents components_;
};

TEST(KeyboardDecoderTest, RescoringComponentsOnlyFromAValidLm) {
  // Held for the whole test because the registration below reaches beyond this scope, and another
  // test here also makes decoders with RESCORED_WORD_LATTICE.
  const testing::ScopedRescoredLatticeFactories restore;
  // Static so that the lambda below can write to it without a capture.
  static RescoringComponents* seen = nullptr;
  RegisterBacktraceFactory(FstSearchParams::RESCORED_WORD_LATTICE,
                           [](RescoringComponents* components) {
                             seen = components;
                             return NewRegisteredBacktrace(0, nullptr);
                           });
  KitModel kit = MakeTinyModel({{kA}}, {1.0f});
  for (bool valid : {false, true}) {
    SCOPED_TRACE(valid ? "valid" : "invalid");
    TableScoreCache cache(kNumLabels);
    FstSearchParams params = OracleSearchParams();
    params.set_response(FstSearchParams::RESCORED_WORD_LATTICE);
    auto model = std::make_unique<FakeRescoringModel>(valid);
    // Taken before the model is moved into the decoder, and valid only while that decoder lives.
    FakeRescoringModel* model_ptr = model.get();
    // A marker that is neither null nor a real address and is never dereferenced. If the factory
    // were not called at all, the invalid case would otherwise pass on a leftover null.
    seen = reinterpret_cast<RescoringComponents*>(0x1);
    std::unique_ptr<KeyboardDecoderInterface> decoder = KeyboardDecoder::Create(
        params, *kit.lexicon, *kit.lm, *kit.words, &cache, std::move(model),
        nullptr, nullptr, RecordingCompletionFactory(true, nullptr));
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(seen, valid ? model_ptr->GetRescoringComponents() : nullptr);
    decoder->ResetWithContext({kit.word_label[testing::kKitFirstWord]}, false);
    // Exactly one call: creating the decoder passes no context, and the reset passes its context
    // once, even to a model whose LM is invalid.
    ASSERT_EQ(model_ptr->contexts.size(), 1u);
    EXPECT_FALSE(model_ptr->starts[0]);
  }
}

TEST(KeyboardDecoderTest, SearchBufferGrowsFromAnyStartingSize) {
  KitModelOptions options;
  options.order = 3;
  options.num_further_lms = 1;
  options.seed = 77;
  KitModel kit = MakeKitModel(options);
  TableScoreCache cache(kNumLabels);
  std::mt19937 random(9);
  for (int f = 0; f < 5; ++f) {
    cache.AddFrame();
    for (int k = 0; k < testing::kNumKitKeys; ++k) {
      cache.SetExitCost(f, testing::kFirstKitKey + k,
                        static_cast<float>(random() % 3000) / 1000.0f);
    }
  }
  std::vector<float> costs;
  // The large buffer comes first, and its cost is the reference for the two tiny ones, which have
  // to grow during the search. The costs are compared exactly, since growing must not change any
  // arithmetic.
  for (int size : {1048576, 1, 40}) {
    FstSearchParams params = OracleSearchParams();
    params.set_search_buffer_size(size);
    std::unique_ptr<KeyboardDecoderInterface> decoder =
        MakeDecoder(kit, &cache, params);
    decoder->Reset();
    costs.push_back(decoder->Decode(0, 4).cost);
  }
  EXPECT_EQ(costs[1], costs[0]);
  EXPECT_EQ(costs[2], costs[0]);
}

// A model's search options, one hostile value at a time: each is refused
// when the decoder is made (no decoder, an error naming the option), or the
// decoder decodes, lattice and completions included. None ends the process.
TEST(KeyboardDecoderTest, EveryModelOptionIsRefusedAtLoadOrDecodes) {
  KitModelOptions options;
  options.num_further_lms = 1;
  options.seed = 5;
  KitModel kit = MakeKitModel(options);
  TableScoreCache cache(kNumLabels);
  std::mt19937 random(3);
  for (int f = 0; f < 4; ++f) {
    cache.AddFrame();
    for (int k = 0; k < testing::kNumKitKeys; ++k) {
      cache.SetExitCost(f, testing::kFirstKitKey + k,
                        static_cast<float>(random() % 4000) / 1000.0f);
    }
  }
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr int32_t kHuge = std::numeric_limits<int32_t>::max();
  using Lattice = WordLatticeBacktraceParams;
  using Graph = KeyboardFstDecoderParams;
  // `set` changes the parameters it is given, and `refusal` is a piece of text the log must
  // contain when no decoder is made.
  struct Case {
    std::string name;
    std::function<void(FstSearchParams*)> set;
    const char* refusal;  // null: the decoder decodes
  };
  std::vector<Case> cases;
  const auto add = [&cases](std::string name, std::function<void(FstSearchParams*)> set,
                            const char* refusal) {
    cases.push_back({std::move(name), std::move(set), refusal});
  };
  for (const FstSearchParams::ResponseType response :
       {FstSearchParams::WORD_LATTICE, FstSearchParams::RESCORED_WORD_LATTICE}) {
    const std::string kind = FstSearchParams::ResponseType_Name(response) + " ";
    // Turns a setter of lattice options into one of whole search parameters. Both captures are by
    // value because the result is stored and runs after this loop, and its locals, are gone.
    const auto lattice = [response](std::function<void(Lattice*)> set) {
      return [response, set](FstSearchParams* p) {
        p->set_response(response);
        p->set_num_word_tokens(4);
        set(p->MutableExtension(Lattice::id));
      };
    };
    add(kind + "determinize over input labels",
        lattice([](Lattice* l) {
          l->set_determinize(true);
          l->set_use_input_labels(true);
        }),
        "determinize and use_input_labels");
    add(kind + "determinize and minimize over input labels",
        lattice([](Lattice* l) {
          l->set_determinize(true);
          l->set_minimize(true);
          l->set_use_input_labels(true);
        }),
        "determinize and use_input_labels");
    add(kind + "determinize and minimize",
        lattice([](Lattice* l) {
          l->set_determinize(true);
          l->set_minimize(true);
        }),
        nullptr);
    add(kind + "input labels", lattice([](Lattice* l) { l->set_use_input_labels(true); }),
        nullptr);
    for (const float beam : {kNan, -1.0f, kInf}) {
      add(kind + "final_beam " + std::to_string(beam),
          lattice([beam](Lattice* l) { l->set_final_beam(beam); }), "final_beam");
    }
    add(kind + "final_beam 0", lattice([](Lattice* l) { l->set_final_beam(0); }), nullptr);
  }
  for (const float beam : {kNan, -1.0f, kInf}) {
    add("lattice_beam " + std::to_string(beam),
        [beam](FstSearchParams* p) { p->set_lattice_beam(beam); }, "lattice_beam");
    add("local_beam " + std::to_string(beam),
        [beam](FstSearchParams* p) { p->set_local_beam(beam); }, "local_beam");
    add("histogram_scale " + std::to_string(beam),
        [beam](FstSearchParams* p) { p->set_histogram_scale(beam); }, "histogram_scale");
    // Read by no search of this system.
    add("rescoring_beam " + std::to_string(beam),
        [beam](FstSearchParams* p) { p->set_rescoring_beam(beam); }, nullptr);
  }
  for (const float penalty : {kNan, kInf, -kInf}) {
    const std::string value = std::to_string(penalty);
    add("word_pen " + value, [penalty](FstSearchParams* p) { p->set_word_pen(penalty); },
        "word_pen");
    add("state_pen " + value, [penalty](FstSearchParams* p) { p->set_state_pen(penalty); },
        "state_pen");
    add("next_pen " + value, [penalty](FstSearchParams* p) { p->set_next_pen(penalty); },
        "next_pen");
    add("loop_pen " + value, [penalty](FstSearchParams* p) { p->set_loop_pen(penalty); },
        "loop_pen");
  }
  // Penalties may be negative as long as they are finite, unlike the beams above, where -1 is
  // refused.
  add("negative penalties", [](FstSearchParams* p) {
    p->set_word_pen(-3);
    p->set_next_pen(-1);
  }, nullptr);
  add("max_arcs 0", [](FstSearchParams* p) { p->set_max_arcs(0); }, nullptr);
  add("max_arcs -1", [](FstSearchParams* p) { p->set_max_arcs(-1); }, nullptr);
  add("min_arcs huge", [](FstSearchParams* p) { p->set_min_arcs(kHuge); }, nullptr);
  add("max_rescoring_arcs -1", [](FstSearchParams* p) { p->set_max_rescoring_arcs(-1); },
      nullptr);
  add("histogram_buckets huge", [](FstSearchParams* p) { p->set_histogram_buckets(kHuge); },
      "histogram_buckets");
  add("search_buffer_size huge",
      [](FstSearchParams* p) { p->set_search_buffer_size(kHuge); }, "search_buffer_size");
  add("garbage_collect_interval huge",
      [](FstSearchParams* p) { p->set_garbage_collect_interval(kHuge); }, nullptr);
  add("integer scores", [](FstSearchParams* p) { p->set_score_type(FstSearchParams::INT); },
      nullptr);
  add("sentence_end_label -5", [](FstSearchParams* p) { p->set_sentence_end_label(-5); },
      nullptr);
  add("num_threads -1", [](FstSearchParams* p) { p->set_num_threads(-1); }, nullptr);
  add("max_concurrency -1", [](FstSearchParams* p) { p->set_max_concurrency(-1); }, nullptr);
  // Does for the graph options what `lattice` does for the lattice ones, but leaves the response
  // type alone, so these cases run with the WORD_LATTICE set in the loop below.
  const auto graph = [](std::function<void(Graph*)> set) {
    return [set](FstSearchParams* p) { set(p->MutableExtension(Graph::id)); };
  };
  add("state_table_init_size -1", graph([](Graph* g) { g->set_state_table_init_size(-1); }),
      nullptr);
  add("state_table_init_size huge",
      graph([](Graph* g) { g->set_state_table_init_size(kHuge); }), "state_table_init_size");
  add("state_table_max_size -1", graph([](Graph* g) { g->set_state_table_max_size(-1); }),
      nullptr);
  add("decoder_graph_cache_size -1",
      graph([](Graph* g) { g->set_decoder_graph_cache_size(-1); }), nullptr);
  add("decoder_graph_cache_gc_fraction NaN",
      graph([](Graph* g) { g->set_decoder_graph_cache_gc_fraction(kNan); }), nullptr);
  // All six limits take the same value at once. Negative, zero and huge counts are accepted at
  // load, so the request for completions below has to cope with them.
  for (const int32_t count : {-1, 0, kHuge}) {
    const std::string value = std::to_string(count);
    add("word completion counts " + value, graph([count](Graph* g) {
          g->set_word_completion_num_states(count);
          g->set_word_completion_max_states(count);
          g->set_word_completion_min_results(count);
          g->set_word_completion_max_results(count);
          g->set_word_completion_max_to_return(count);
          g->set_next_key_max_results(count);
        }),
        nullptr);
  }
  add("omission_cost NaN", graph([](Graph* g) { g->set_omission_cost(kNan); }), nullptr);
  add("omission_cost -1", graph([](Graph* g) { g->set_omission_cost(-1); }), nullptr);
  add("gesture local_beam NaN", graph([](Graph* g) {
        g->mutable_gesture_search_params()->set_local_beam(kNan);
      }),
      "gesture local_beam");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FstSearchParams params;
    // Set before the case's own change, so that a case may replace the response type.
    params.set_response(FstSearchParams::WORD_LATTICE);
    c.set(&params);
    // The capture must exist before the decoder is made, because the refusal is logged during
    // creation.
    platform::LogCapture log;
    std::unique_ptr<KeyboardDecoderInterface> decoder = MakeDecoder(kit, &cache, params);
    if (c.refusal != nullptr) {
      EXPECT_EQ(decoder, nullptr);
      std::string text;
      for (const platform::LogEntry& entry : log.entries()) text += entry.text;
      EXPECT_THAT(text, ::testing::HasSubstr(c.refusal));
      continue;
    }
    ASSERT_NE(decoder, nullptr);
    decoder->Reset();
    const FstSearchResult result = decoder->Decode(0, 3);
    ::fst::VectorFst<nlp_fst::StdLatticeArc> lattice;
    // An accepted option may still leave the search without an answer, so the lattice is read only
    // when there is one.
    if (result.ok) result.GetLattice(&lattice);
    decoder->GetIntermediateResults();
    // Refused settings passed to a decoder that exists are refused too, and
    // leave it decoding.
    for (const Case& refused : cases) {
      if (refused.refusal == nullptr) continue;
      // Each refused change is applied to a fresh copy of the accepted parameters, so one bad
      // value never carries over into the next.
      FstSearchParams bad = params;
      refused.set(&bad);
      EXPECT_FALSE(decoder->Init(bad, /*reset_graph_cache=*/false)) << refused.name;
    }
    // The accepted parameters must still be taken after all those refusals, and another word must
    // decode to its end; its result is not compared with the first.
    ASSERT_TRUE(decoder->Init(params, /*reset_graph_cache=*/false));
    decoder->Reset();
    decoder->Decode(0, 3);
  }
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
