// Rescoring while the keyboard search runs (token-set and rescored word
// lattices), through the keyboard decoder and the search driver, against
// OpenFst's after-the-fact rescoring of the plain word lattice.

#include <fst/vector-fst.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/common/error_code_table.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/fst_search.h"
#include "speech/decoder2/rescored_word_lattice_backtrace.h"
#include "speech/decoder2/rescoring_reachability.h"
#include "speech/decoder2/testing/lattice_checks.h"
#include "speech/decoder2/testing/ngram_rescoring_lm.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdVectorFst;
using testing::KitModel;
using testing::KitModelOptions;
using testing::LatticePath;
using testing::NgramRescoringModel;
using testing::TableScoreCache;
using RescoringTestLattice = ::fst::VectorFst<nlp_fst::StdLatticeArc>;

// One past the last key label, so a table with this many labels has a slot for every label from
// kFirstKitKey to kFirstKitKey + kNumKitKeys - 1.
constexpr int kRescoringKitLabels = testing::kFirstKitKey + testing::kNumKitKeys;

// A kit model and a rescoring LM from another, seeded text over its words.
struct RescoringKit {
  // One seed fixes both halves of the kit. The vocabulary goes through `word_label`, so the
  // rescoring LM is built over the labels the kit's own graph uses and not over the kit's raw word
  // numbers.
  explicit RescoringKit(uint32_t seed, int further_lms = 0) {
    KitModelOptions options;
    options.seed = seed;
    options.num_further_lms = further_lms;
    kit = testing::MakeKitModel(options);
    std::vector<int> vocabulary;
    for (int i = 0; i < options.num_words; ++i) {
      vocabulary.push_back(kit.word_label[testing::kKitFirstWord + i]);
    }
    // The derived seed gives this text its own random stream; seed 3, for instance, gives 44. The
    // product is unsigned, so a large seed wraps around and still gives the same text on each run.
    rescoring_fst = testing::MakeRescoringFst(
        testing::RandomSentences(vocabulary, 80, 4, seed * 13 + 5), vocabulary);
  }

  KitModel kit;
  // Owned here and handed to the models as a raw pointer, so a kit has to outlive every model made
  // from it.
  std::unique_ptr<StdVectorFst> rescoring_fst;
};

// Expects a cache without frames, because the costs are written at frame numbers counted from 0.
// Each key of each frame takes one draw, giving a cost from 0 to 4.999 in steps of 0.001: a draw
// that leaves 3217 becomes 3.217.
void FillRescoringFrames(int frames, std::mt19937* random, TableScoreCache* cache) {
  for (int f = 0; f < frames; ++f) {
    cache->AddFrame();
    for (int k = 0; k < testing::kNumKitKeys; ++k) {
      cache->SetExitCost(f, testing::kFirstKitKey + k,
                         static_cast<float>((*random)() % 5000) / 1000.0f);
    }
  }
}

// Beams that prune nothing, lattices written as built.
FstSearchParams RescoringParams(FstSearchParams::ResponseType response,
                                int num_word_tokens = 64) {
  FstSearchParams params = testing::OracleSearchParams();
  params.set_response(response);
  params.set_num_word_tokens(num_word_tokens);
  // A path that is poor under the search's LM may be the best one after rescoring. The lattice has
  // to keep such paths, or the oracle computed from the plain lattice could miss the true winner.
  params.set_lattice_beam(1e9f);
  auto* lattice = params.MutableExtension(WordLatticeBacktraceParams::id);
  lattice->set_remove_epsilon(false);
  lattice->set_preserve_time(false);
  return params;
}

// Holds two costs that are reached separately: `cost` is what the search reports, `best.cost` is
// what the best path through its lattice adds up to. A failed search leaves `ok` false, the
// lattice empty and `best` at its defaults.
struct RescoringSearched {
  bool ok = false;
  float cost = 1e20f;
  LatticePath best;  // of its lattice
  RescoringTestLattice lattice;
};

// Runs one whole search over all frames of the cache. A null `model` searches without rescoring,
// which is how the tests get their plain baseline.
RescoringSearched DecodeRescoring(const RescoringKit& kit, TableScoreCache* cache,
                    const FstSearchParams& params,
                    std::unique_ptr<RescoringModel> model,
                    const std::vector<int32_t>& context) {
  std::unique_ptr<KeyboardDecoderInterface> decoder = KeyboardDecoder::Create(
      params, *kit.kit.lexicon, *kit.kit.lm, *kit.kit.words, cache,
      std::move(model), nullptr, nullptr,
      testing::RecordingCompletionFactory(true, nullptr));
  CHECK(decoder != nullptr);
  // The flag is true just when the context is empty. HistoryForLabels gets the same pair of values
  // for the oracle, and the two have to agree or search and oracle would start from different
  // histories.
  decoder->ResetWithContext(context, context.empty());
  // The last frame is inclusive: three frames are decoded as 0 to 2. The cache therefore needs at
  // least one frame, which the callers ensure by adding 1 to their random count.
  const FstSearchResult result = decoder->Decode(0, cache->NumFrames() - 1);
  RescoringSearched searched;
  searched.ok = result.ok;
  searched.cost = result.cost;
  if (result.ok && result.GetLattice(&searched.lattice)) {
    searched.best = testing::LatticeBestPath(searched.lattice);
  }
  return searched;
}

// The scales weigh the graph's cost against the rescoring LM's. For a word with graph cost 2 and
// rescoring cost 3, the defaults (0, 1) give 3 and the scales (1, 0) give 2.
std::unique_ptr<NgramRescoringModel> RescoringModelOf(
    const RescoringKit& kit, float lattice_scale = 0, float rescore_scale = 1) {
  WeightCombinationParams params;
  params.set_lattice_lm_scale(lattice_scale);
  params.set_rescore_lm_scale(rescore_scale);
  return std::make_unique<NgramRescoringModel>(kit.rescoring_fst.get(), params);
}

// With SimpleWeightCombiner at its defaults every word's graph cost is
// replaced by the rescoring LM's: the best path of the rescored lattice is
// OpenFst's rescoring of the plain word lattice of the same taps.
TEST(RescoringSearchTest, RescoredSearchesEqualOpenFstsRescoring) {
  const FstSearchParams::ResponseType responses[] = {
      FstSearchParams::RESCORED_WORD_LATTICE, FstSearchParams::WORD_TOKEN_LATTICE};
  // A fixed seed makes the trials repeatable. Seeds, frame counts, key costs and contexts all come
  // from this one generator, so an added or removed draw changes everything that follows it.
  std::mt19937 random(41);
  int compared = 0, differs_from_plain = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const uint32_t seed = random();
    SCOPED_TRACE("seed " + std::to_string(seed));
    RescoringKit kit(seed);
    TableScoreCache cache(kRescoringKitLabels);
    FillRescoringFrames(1 + static_cast<int>(random() % 5), &random, &cache);
    std::vector<int32_t> context;
    // About half of the trials start after one word of context, the others start with none, so
    // both kinds of starting history are compared.
    if (random() % 2 == 0) {
      context.push_back(kit.kit.word_label[testing::kKitFirstWord +
                                           static_cast<int>(random() % 40)]);
    }
    const RescoringSearched plain = DecodeRescoring(
        kit, &cache, RescoringParams(FstSearchParams::WORD_LATTICE), nullptr, context);
    // Random taps need not spell any word path. Such a trial has no lattice to rescore and is
    // skipped; the count after the loop makes sure enough trials remain.
    if (!plain.ok) continue;
    // The oracle rescores the finished plain lattice, starting from the history that the context
    // words lead to, and so does not depend on the rescoring done during the search.
    testing::NgramRescoringLm history_of(kit.rescoring_fst.get());
    const LatticePath oracle = testing::RescoredLatticeBestPath(
        plain.lattice, *kit.rescoring_fst,
        history_of.HistoryForLabels(context, context.empty()));
    ASSERT_TRUE(oracle.found);
    if (oracle.words != plain.best.words) ++differs_from_plain;
    for (FstSearchParams::ResponseType response : responses) {
      SCOPED_TRACE(response);
      const RescoringSearched rescored = DecodeRescoring(kit, &cache, RescoringParams(response),
                                           RescoringModelOf(kit), context);
      ASSERT_TRUE(rescored.ok);
      EXPECT_EQ("", testing::LatticeShapeProblems(rescored.lattice));
      EXPECT_EQ(oracle.words, rescored.best.words);
      // Relative above a cost of 1 and absolute below it: a cost of 25 allows a difference of
      // 0.0025, a cost of 0.3 allows 0.0001. Float sums added up in different orders need this
      // slack.
      const float tolerance = 1e-4f * std::max(1.0f, oracle.cost);
      EXPECT_NEAR(oracle.cost, rescored.best.cost, tolerance);
      EXPECT_NEAR(oracle.cost, rescored.cost, tolerance);
      ++compared;
    }
  }
  // A completed trial adds two comparisons, one per response type, so passing 20 takes at least 11
  // of the 16 trials.
  EXPECT_GT(compared, 20);
  EXPECT_GT(differs_from_plain, 0);  // the rescoring LM has its own opinions
}

// A rescoring that keeps every cost (lattice scale 1, rescore scale 0), or
// none at all, leaves the search's best words and costs as they are; also
// over graphs with epsilon cycles (further LM components).
TEST(RescoringSearchTest, WithoutOpinionsTheSearchIsUnchanged) {
  struct Case {
    FstSearchParams::ResponseType response;
    bool model;
  } cases[] = {{FstSearchParams::RESCORED_WORD_LATTICE, false},
               {FstSearchParams::RESCORED_WORD_LATTICE, true},
               {FstSearchParams::WORD_TOKEN_LATTICE, false},
               {FstSearchParams::WORD_TOKEN_LATTICE, true},
               {FstSearchParams::WORD_TOKEN_PHONEME_LATTICE, false},
               {FstSearchParams::WORD_TOKEN_PHONEME_LATTICE, true}};
  std::mt19937 random(4114);
  int compared = 0;
  for (int trial = 0; trial < 8; ++trial) {
    const uint32_t seed = random();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Goes through 0, 1 and 2 further LMs, so the eight trials include five with further
    // components.
    RescoringKit kit(seed, trial % 3);
    TableScoreCache cache(kRescoringKitLabels);
    FillRescoringFrames(1 + static_cast<int>(random() % 5), &random, &cache);
    const RescoringSearched plain = DecodeRescoring(
        kit, &cache, RescoringParams(FstSearchParams::WORD_LATTICE), nullptr, {});
    if (!plain.ok) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.response) + (c.model ? " model" : ""));
      // Only 4 word tokens instead of the default 64. Since no cost changes, the best path has to
      // survive even in a small token set.
      const RescoringSearched searched = DecodeRescoring(
          kit, &cache, RescoringParams(c.response, 4),
          c.model ? RescoringModelOf(kit, 1, 0) : nullptr, {});
      ASSERT_TRUE(searched.ok);
      EXPECT_EQ("", testing::LatticeShapeProblems(searched.lattice));
      EXPECT_EQ(plain.best.words, searched.best.words);
      const float tolerance = 1e-4f * std::max(1.0f, plain.cost);
      EXPECT_NEAR(plain.cost, searched.cost, tolerance);
      EXPECT_NEAR(plain.best.cost, searched.best.cost, tolerance);
      ++compared;
    }
  }
  // Each completed trial adds six comparisons, so at least four of the eight trials must give a
  // plain result.
  EXPECT_GT(compared, 20);
}

// A token set drops the paths of a word no history can score: such a word
// is never in a result, and no result costs 1e20.
TEST(RescoringSearchTest, WordsNoHistoryCanScoreAreNoTokens) {
  std::mt19937 random(57);
  int found = 0;
  for (int trial = 0; trial < 12; ++trial) {
    RescoringKit kit(random());
    std::vector<int> known;
    // Takes every second word, leaving 20 of the 40 known to the rescoring LM and 20 that it
    // cannot score.
    for (int i = 0; i < 40; i += 2) {
      known.push_back(kit.kit.word_label[testing::kKitFirstWord + i]);
    }
    // Replaces the LM the kit was built with and frees the old one, so this has to happen before
    // RescoringModelOf takes the pointer.
    kit.rescoring_fst = testing::MakeRescoringFst({}, known);
    TableScoreCache cache(kRescoringKitLabels);
    FillRescoringFrames(1 + static_cast<int>(random() % 4), &random, &cache);
    const RescoringSearched searched =
        DecodeRescoring(kit, &cache, RescoringParams(FstSearchParams::WORD_TOKEN_LATTICE),
                        RescoringModelOf(kit), {});
    // No result is a valid outcome here, as the taps may lead only to words that were dropped.
    if (!searched.ok) continue;
    ++found;
    EXPECT_LT(searched.cost, 1e19f);
    for (int word : searched.best.words) {
      EXPECT_NE(known.end(), std::find(known.begin(), known.end(), word)) << word;
    }
  }
  EXPECT_GT(found, 4);
}

// Tries both ends of the accepted range, 1 and 1024, and the values just outside them. The plain
// word lattice is accepted with 0, so the limit applies only to responses that use word tokens.
TEST(RescoringSearchTest, NoOrTooManyWordTokensIsAnInitialisationError) {
  RescoringKit kit(3);
  struct Case {
    FstSearchParams::ResponseType response;
    int num_word_tokens;
    bool refused;
  } cases[] = {{FstSearchParams::WORD_TOKEN_LATTICE, 0, true},
               {FstSearchParams::WORD_TOKEN_PHONEME_LATTICE, -1, true},
               {FstSearchParams::RESCORED_WORD_LATTICE, 0, true},
               {FstSearchParams::RESCORED_WORD_LATTICE, 1, false},
               {FstSearchParams::RESCORED_WORD_LATTICE, 1024, false},
               {FstSearchParams::RESCORED_WORD_LATTICE, 1025, true},
               {FstSearchParams::WORD_TOKEN_LATTICE, 1 << 28, true},
               {FstSearchParams::WORD_LATTICE, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.response) + " " +
                 std::to_string(c.num_word_tokens));
    const FstSearchParams params = RescoringParams(c.response, c.num_word_tokens);
    ComposedKeyboardDecoderGraph graph;
    CreateComposedKeyboardDecoderGraph(&graph, *kit.kit.lexicon, *kit.kit.lm,
                                       100, nullptr);
    TableScoreCache cache(kRescoringKitLabels);
    EpsilonWords epsilon_words;
    FstSearch search;
    const speech::Status status =
        search.Init(params, FstSearchOptions(&graph, &epsilon_words, &cache));
    if (c.refused) {
      EXPECT_EQ(INITIALIZATION_ERROR, status.code());
      EXPECT_EQ("num_word_tokens must be in [1, 1024]", status.message());
    } else {
      EXPECT_EQ(0, status.code());
    }
    // The decoder must refuse the same parameters as the driver, but it reports this with a null
    // pointer instead of a status.
    EXPECT_EQ(c.refused,
              KeyboardDecoder::Create(params, *kit.kit.lexicon, *kit.kit.lm,
                                      *kit.kit.words, &cache, RescoringModelOf(kit),
                                      nullptr, nullptr,
                                      testing::RecordingCompletionFactory(true, nullptr)) ==
                  nullptr);
  }
}

// Maps each label to itself, so reachability can be asked about the kit's word labels directly.
class AllLabelsMapper : public FstTupleStateMapper {
 public:
  bool IsActive() const override { return true; }
  int32_t MapLabel(int32_t label) const override { return label; }
};

// Every history reaches every word.
class EverythingSource : public RescoringIntervalSourceInterface {
 public:
  // Index 0 is the single interval {0, 40} the test passes to RescoringReachability, which spans
  // its whole word list. A source with more intervals would have to add their indices too.
  void IntervalsOf(int32_t, std::vector<int32_t>* indices) const override {
    indices->push_back(0);
  }
};

// The prospective backtrace, which only test options reach, searches as
// the plain rescored one does and knows what each live token can reach.
TEST(RescoringSearchTest, ProspectiveSearchThroughTheDriver) {
  std::mt19937 random(8);
  for (int trial = 0; trial < 6; ++trial) {
    RescoringKit kit(random());
    TableScoreCache cache(kRescoringKitLabels);
    const int frames = 1 + static_cast<int>(random() % 4);
    FillRescoringFrames(frames, &random, &cache);
    std::vector<int32_t> words;
    for (int i = 0; i < 40; ++i) {
      words.push_back(kit.kit.word_label[testing::kKitFirstWord + i]);
    }
    EverythingSource source;
    RescoringReachability reachability({{0, 40}}, words, &source);
    AllLabelsMapper mapper;
    RescoringSearched answers[2];
    // The first pass is the plain rescored search, the second adds reachability. Graph, model and
    // search are built anew for each pass, and only the read scores and the reachability objects
    // are shared.
    for (int prospective = 0; prospective < 2; ++prospective) {
      ComposedKeyboardDecoderGraph graph;
      CreateComposedKeyboardDecoderGraph(&graph, *kit.kit.lexicon, *kit.kit.lm,
                                         100000, nullptr);
      EpsilonWords epsilon_words;
      // Declared before `search`, and so destroyed after it, because the options carry components
      // obtained from this model.
      std::unique_ptr<NgramRescoringModel> model = RescoringModelOf(kit);
      FstSearchOptions options(&graph, &epsilon_words, &cache);
      options.rescoring_components = model->GetRescoringComponents();
      if (prospective) {
        options.rescoring_reachability = &reachability;
        options.state_mapper = &mapper;
      }
      FstSearch search;
      ASSERT_EQ(0, search.Init(RescoringParams(FstSearchParams::RESCORED_WORD_LATTICE),
                               options)
                       .code());
      EXPECT_EQ(prospective == 1,
                dynamic_cast<ProspectiveBacktrace*>(search.backtrace()) != nullptr);
      EXPECT_EQ(prospective == 1, search.backtrace()->UsesReachability());
      search.Reset();
      for (int f = 0; f < frames; ++f) search.DecodeFrame(DecoderFrame(f, f));
      if (prospective) {
        // Asked after the last frame and before Finish, while the search still has live tokens.
        // Label 5000 must stay outside `words` for the negative check to hold.
        std::vector<ActiveHypothesis> active;
        search.GetActiveHypotheses(10, true, &active);
        for (const ActiveHypothesis& a : active) {
          EXPECT_TRUE(search.backtrace()->IsLabelReachable(a.first, words[0]));
          EXPECT_FALSE(search.backtrace()->IsLabelReachable(a.first, 5000));
        }
      }
      FstSearchResult result;
      search.GetBestHypothesis(true, &result);
      answers[prospective].ok = result.ok;
      answers[prospective].cost = result.cost;
      if (result.ok) {
        ASSERT_TRUE(result.GetLattice(&answers[prospective].lattice));
        answers[prospective].best =
            testing::LatticeBestPath(answers[prospective].lattice);
      }
      search.Finish();
    }
    EXPECT_EQ(answers[0].ok, answers[1].ok);
    // Compared exactly, without the tolerance used against the oracle: tracking reachability must
    // not alter the cost arithmetic at all.
    EXPECT_EQ(answers[0].cost, answers[1].cost);
    EXPECT_EQ(answers[0].best.words, answers[1].best.words);
  }
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
