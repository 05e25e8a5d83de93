// Next-word predictions on the en-small preset against the model builder's
// exact scorer over the whole vocabulary, on contexts from the held-out
// text.

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor-factory.h"
#include "inputmethod/keyboard/decoder/fst/next-word-predictor.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_paths.h"

namespace keyboard {
namespace decoder {
namespace {

struct NwpOracleContext {
  std::vector<int32_t> labels;
  bool sentence_start;
};

// Seeded prefixes of held-out sentences, with and without their sentence
// start; a tenth of the words are replaced by one the model does not know.
std::vector<NwpOracleContext> HeldOutContexts(const ::fst::SymbolTable& symbols, int count) {
  std::ifstream in(nl_models::DataDir("en-small") + "/heldout.txt");
  std::vector<std::vector<std::string>> sentences;
  for (std::string line; std::getline(in, line);) {
    std::istringstream tokens(line);
    std::vector<std::string> words;
    for (std::string w; tokens >> w;) {
      if (w != "<s>" && w != "</s>") words.push_back(w);
    }
    if (!words.empty()) sentences.push_back(std::move(words));
  }
  std::vector<NwpOracleContext> contexts;
  if (sentences.empty()) return contexts;
  std::mt19937 random(37);
  for (int i = 0; i < count; ++i) {
    const std::vector<std::string>& words = sentences[random() % sentences.size()];
    const size_t end = random() % (words.size() + 1);
    const bool start = random() % 2 == 0;
    const size_t begin = start || end == 0 ? 0 : random() % end;
    NwpOracleContext context{{}, start};
    for (size_t j = begin; j < end; ++j) {
      const int64_t label =
          random() % 10 == 0 ? -1 : symbols.Find(nl_models::LmSymbolOfArpaWord(words[j]));
      context.labels.push_back(static_cast<int32_t>(label));
    }
    contexts.push_back(std::move(context));
  }
  return contexts;
}

class NextWordPredictorPresetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = nl_models::ModelDir("en-small");
    lm_.reset(::fst::StdFst::Read(dir + "/lm.fst"));
    ASSERT_NE(lm_, nullptr);
    symbols_.reset(::fst::SymbolTable::ReadText(dir + "/lm.sym"));
    ASSERT_NE(symbols_, nullptr);
    std::ifstream in(dir + "/predictor.pb", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_TRUE(precomputed_.ParseFromString(bytes.str()));
  }

  // Every word's cost after the context as the walk defines it: the cost at
  // the longest history that has the word, each backoff step and a start at
  // the unigram state adding `penalty`. The `n` cheapest.
  std::vector<std::pair<double, int32_t>> Oracle(const nl_models::ExactLmScorer& scorer,
                                                 const NwpOracleContext& context, float penalty,
                                                 int n) const {
    int32_t state = context.sentence_start ? scorer.start() : scorer.unigram_state();
    for (int32_t label : context.labels) {
      int32_t next = state;
      if (label < 0 || scorer.WordCost(state, label, &next) == nl_models::ExactLmScorer::kInfinity) {
        next = scorer.unigram_state();
      }
      state = next;
    }
    const double start_penalty = state == scorer.unigram_state() ? penalty : 0.0;
    std::vector<std::pair<double, int32_t>> costs;
    for (const auto& item : *symbols_) {
      const int32_t label = static_cast<int32_t>(item.Label());
      if (label < nl_models::kFirstWordLabel) continue;
      int32_t next;
      int backoffs = 0;
      const double cost = scorer.WordCost(state, label, &next, &backoffs);
      if (cost == nl_models::ExactLmScorer::kInfinity) continue;
      costs.emplace_back(cost + start_penalty + penalty * backoffs, label);
    }
    std::sort(costs.begin(), costs.end());
    if (static_cast<int>(costs.size()) > n) costs.resize(n);
    return costs;
  }

  void ExpectOracleAnswers(NextWordPredictor* predictor, float penalty) {
    const nl_models::ExactLmScorer scorer(*lm_);
    const int kPredictions = 10;
    const std::vector<NwpOracleContext> contexts = HeldOutContexts(*symbols_, 300);
    ASSERT_EQ(contexts.size(), 300u);
    for (size_t i = 0; i < contexts.size(); ++i) {
      const NwpOracleContext& context = contexts[i];
      const std::vector<std::pair<double, int32_t>> expected =
          Oracle(scorer, context, penalty, kPredictions);
      const PredictionList got =
          predictor->PredictFromLabels(context.labels, context.sentence_start, kPredictions);
      ASSERT_EQ(got.size(), expected.size()) << "context " << i;
      for (size_t k = 0; k < got.size(); ++k) {
        const double tolerance = 1e-3 * std::max(1.0, expected[k].first);
        // Equal costs may come in any order: the costs must agree rank by
        // rank, and each word must have its own oracle cost.
        EXPECT_NEAR(got[k].second, expected[k].first, tolerance) << "context " << i << " rank " << k;
        const int32_t label = static_cast<int32_t>(symbols_->Find(got[k].first));
        const auto own = std::find_if(expected.begin(), expected.end(),
                                      [label](const auto& e) { return e.second == label; });
        if (own != expected.end()) {
          EXPECT_NEAR(got[k].second, own->first, tolerance) << "context " << i << " " << label;
        } else {
          // Only a tie with the last oracle word may swap it out.
          EXPECT_NEAR(got[k].second, expected.back().first, tolerance)
              << "context " << i << " word outside the oracle's top " << label;
        }
      }
    }
  }

  std::unique_ptr<::fst::StdFst> lm_;
  std::unique_ptr<::fst::SymbolTable> symbols_;
  fst::PrecomputedPredictionsData precomputed_;
};

TEST_F(NextWordPredictorPresetTest, WalkEqualsTheExactScorerWithoutPenalty) {
  NextWordPredictor predictor(lm_.get(), symbols_.get(), nullptr, nullptr, 5.0f, 0.0f, {});
  ExpectOracleAnswers(&predictor, 0.0f);
}

// The builder's predictor.pb answers the states it holds; the penalty is in
// its costs.
TEST_F(NextWordPredictorPresetTest, ModelsPrecomputedListsAgreeWithTheWalkUnderPenalty) {
  ASSERT_GE(precomputed_.predictions_for_state_size(), 2);
  NextWordPredictor predictor(lm_.get(), symbols_.get(), nullptr, nullptr, 5.0f, 10.0f,
                              precomputed_);
  ExpectOracleAnswers(&predictor, 10.0f);
  EXPECT_GT(predictor.cache_hits(), 0u);
}

// A subword model handed a word predictor completes words the default way
// rather than through a predictor it cannot use.
TEST_F(NextWordPredictorPresetTest, APredictorOfAnotherKindGetsTheDefaultCompletions) {
  NextWordPredictor predictor(lm_.get(), symbols_.get(), nullptr, nullptr, 5.0f, 0.0f, {});
  using DefaultFactory = decltype(&::speech_decoder::keyboard::CreateDefaultWordCompletionPredictor);
  for (const fst::LmType type : {fst::WORD, fst::SUBWORD, fst::BISE_SUBWORD}) {
    fst::FstModelParams params;
    params.set_lm_type(type);
    const auto factory = CompletionFactoryFor(params, &predictor, nullptr);
    const DefaultFactory* target = factory.target<DefaultFactory>();
    ASSERT_NE(target, nullptr) << fst::LmType_Name(type);
    EXPECT_EQ(*target, &::speech_decoder::keyboard::CreateDefaultWordCompletionPredictor);
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
