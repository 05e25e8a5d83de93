/*
 * Tests the rescoring of decoder costs with the user's dynamic language models, from the
 * arithmetic that combines costs up to a whole model built from a manager's LMs. The helpers make
 * user LMs in memory and teach them a few words, and RescoringWeightOf asks an LM directly for the
 * weight that a rescored cost is checked against. The fixture owns the LMs, symbols and FST model
 * that the rescoring models under test hold by raw pointer, so it must outlive them. Refusals are
 * checked through captured log entries, and the last test covers settings that the manager and the
 * rescoring model both write to one LM.
 */
#include "inputmethod/keyboard/decoder/fst/dynamic-lm-rescoring-model.h"

#include <google/protobuf/text_format.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/lm/dynamic/dynamic-lm-manager.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "platform/host_log.h"

namespace keyboard {
namespace decoder {
namespace {

using speech_decoder::CombinedCost;
using speech_decoder::kNoOpinion;
using speech_decoder::RescoringWeights;
using speech_decoder::WeightCombinationParams;
using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Tests compare whole weight vectors with this value by EXPECT_EQ, so it has to compare equal to
// itself.
constexpr float kRescoringNoScore = kNoOpinion;

// A text that does not parse ends the test program with the text in the message, so a misspelt
// field cannot pass as default parameters. The empty text parses and gives the defaults.
WeightCombinationParams CombinationText(const std::string& text) {
  WeightCombinationParams params;
  CHECK(google::protobuf::TextFormat::ParseFromString(text, &params)) << text;
  return params;
}

LanguageModelDescriptor RescoringDescriptor(LanguageModelType type) {
  LanguageModelDescriptor descriptor;
  descriptor.set_type(type);
  // The type's number is part of the path, so LMs of two types never share a file name.
  descriptor.set_file_path("/nonexistent/rescoring/" + std::to_string(type) + ".lm");
  descriptor.set_file_format_version(
      static_cast<DynamicLmFormatVersion>(keyboard::lm::triemap::kTrieMapFormat));
  return descriptor;
}

// Each call makes a separate LM that the caller owns, so words taught to one are unknown to the
// next.
std::unique_ptr<lm::DynamicLm> RescoringUserLm(LanguageModelType type) {
  return std::make_unique<lm::DynamicLm>(RescoringDescriptor(type), 3, -10.0f, 1000);
}

// Teaches "cat" and "zork" after "the", the context that the scoring tests use. "zork" and "qux"
// are missing from the fixture's symbols, which makes them the user's own words there.
void TeachRescoringWords(lm::DynamicLm* lm) {
  lm->IncrementNgram("the", "<S>", 3, 0, 100);
  lm->IncrementNgram("cat", "the", 4, 0, 100);
  lm->IncrementNgram("zork", "the", 2, 0, 100);
  lm->IncrementNgram("qux", "", 1, 0, 100);
}

float RescoringWeightOf(lm::DynamicLm* lm, const std::vector<std::string>& words) {
  int order = 0;
  // Negated, since the rescoring code works with costs, where lower is better, while the LM
  // returns a log probability. The order that the call writes back is not needed.
  return -lm->LogProbability(words, &order);
}

// Class 2 marks a user word in these cases. Each model then offers its weight plus its own offset
// and the lowest offer wins: weights {4, 2} with offsets {2, 1} give 6 and 3, so index 1 with cost
// 3. Class 1 mixes by the scales instead: 0.5 * 10 + 0.5 * 3 = 6.5.
TEST(KeyboardWeightCombinerTest, Combine) {
  const WeightCombinationParams half =
      CombinationText("lattice_lm_scale: 0.5 rescore_lm_scale: 0.5");
  KeyboardWeightCombiner one({""}, {half}, {2.0f}, 0);
  // The offsets differ by one so that weights {3, 4} make a tie, 3 + 2 = 4 + 1, which the first
  // model must win.
  KeyboardWeightCombiner two({"", ""}, {CombinationText(""), CombinationText("")}, {2.0f, 1.0f}, 0);
  // The first offset is NaN, so the first model's sum is NaN too. The second must be chosen with 4
  // + 1 = 5, although its index is higher.
  KeyboardWeightCombiner nan_offset({"", ""}, {CombinationText(""), CombinationText("")},
                                    {std::numeric_limits<float>::quiet_NaN(), 1.0f}, 0);
  ASSERT_EQ(one.Init().code(), 0);
  ASSERT_EQ(two.Init().code(), 0);
  // The weights hold one entry per model, and may be followed by one or two more that carry the
  // wrapper's word cost and base cost. An index of -1 means that no model decided.
  struct Case {
    const char* name;
    const KeyboardWeightCombiner* combiner;
    float cost;
    RescoringWeights weights;
    int32_t label_class;
    int32_t index;
    float combined;
  } cases[] = {
      {"user word no model scores", &one, 10, {kRescoringNoScore}, 2, 0, 15.0f},
      {"user word", &one, 10, {3}, 2, 0, 5.0f},
      {"user word, the best model", &two, 10, {4, 2}, 2, 1, 3.0f},
      {"user word, the first of equals", &two, 10, {3, 4}, 2, 0, 5.0f},
      // A NaN from the parameters is no opinion.
      {"a NaN candidate", &nan_offset, 10, {3, 4}, 2, 1, 5.0f},
      {"base candidate", &one, 10, {3}, 1, 0, 6.5f},
      {"no model scores", &one, 10, {kRescoringNoScore}, 1, -1, kRescoringNoScore},
      {"no model scores, two",
       &two,
       10,
       {kRescoringNoScore, kRescoringNoScore},
       1,
       -1,
       kRescoringNoScore},
      {"the second model decides", &two, 10, {kRescoringNoScore, 4}, 1, 1, 4.0f},
      // Entry N replaces the cost (d1 = 7 - 10): 0.5 * 7 + 0.5 * 3 + 3.
      {"the wrapper's word cost", &one, 10, {3, 7}, 1, 0, 8.0f},
      // Entry N + 1 is the base (d2 = 10 - 4): 0.5 * 4 + 0.5 * 3 + 6.
      {"the wrapper's base cost", &one, 10, {3, kRescoringNoScore, 4}, 1, 0, 9.5f},
      // Without a base: the OOV candidate 3 + 2, plus d2 = the cost.
      {"no base cost", &one, 10, {3, kRescoringNoScore, kRescoringNoScore}, 1, 0, 15.0f},
      {"no base cost, no score",
       &one,
       10,
       {kRescoringNoScore, kRescoringNoScore, kRescoringNoScore},
       1,
       -1,
       kRescoringNoScore},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, as the expectations below are shared by the whole table.
    SCOPED_TRACE(c.name);
    const CombinedCost combined = c.combiner->Combine(c.cost, c.weights, c.label_class);
    EXPECT_EQ(combined.index, c.index);
    EXPECT_FLOAT_EQ(combined.cost, c.combined);
  }
  // An identifier's cost passes through unchanged and is credited to no model.
  EXPECT_EQ(one.CombineForIdentifier(4.0f).index, -1);
  EXPECT_EQ(one.CombineForIdentifier(4.0f).cost, 4.0f);
}

// Two user models, of the kinds 3 (with its own parameters) and 2 (none).
class DynamicLmRescoringModelTest : public ::testing::Test {
 protected:
  // Sets up one LM that finds parameters under its own type and one that has to fall back. The
  // members are initialized before this body runs, so the LMs can be taught here.
  DynamicLmRescoringModelTest() {
    ::fst::SymbolTable base;
    base.AddSymbol("<eps>", 0);
    // "mat" is known to no user model at first.
    for (const char* word : {"the", "cat", "mat"}) base.AddSymbol(word);
    // Built once the base table is complete. Tests add further words to the augmented table, not
    // to the base.
    symbols_ = std::make_unique<AugmentedSymbolTable>(base);
    TeachRescoringWords(history_.get());
    // Known to the second model without a context, so both models have something to say about
    // "cat".
    second_->IncrementNgram("cat", "", 1, 0, 100);
    fst::FstModelParams params;
    fst::DynamicLmParams* history = params.add_dynamic_lm_params();
    history->set_type(USER_HISTORY);
    // The offsets 4 and 7 differ so that a test can tell which entry a model took its parameters
    // from.
    history->set_oov_cost(4);
    *history->mutable_weight_combination_params() = CombinationText("rescore_lm_scale: 0.8");
    fst::DynamicLmParams* fallback = params.add_dynamic_lm_params();
    // The second LM is of type LM_TYPE_2, which has no entry here, so it takes this one.
    fallback->set_type(LM_TYPE_0);
    fallback->set_oov_cost(7);
    *fallback->mutable_weight_combination_params() = CombinationText("min_rescoring_weight: 0.5");
    model_.set_params(params);
  }

  // The LMs are passed in the order history_, second_, and results per model, such as weights and
  // offsets, come in that order. A null adaptation leaves the model's own parameters in force.
  std::unique_ptr<DynamicLmRescoringModel> NewModel(const DecoderAdaptationParams* adaptation) {
    return std::make_unique<DynamicLmRescoringModel>(
        std::vector<lm::DynamicLm*>{history_.get(), second_.get()}, symbols_.get(), &model_,
        adaptation, nullptr);
  }

  std::unique_ptr<lm::DynamicLm> history_ = RescoringUserLm(USER_HISTORY);
  std::unique_ptr<lm::DynamicLm> second_ = RescoringUserLm(LM_TYPE_2);
  std::unique_ptr<AugmentedSymbolTable> symbols_;
  fst::FstModel model_{"", "", "", "", "", "", false, "", "", "", "", "", ""};
};

TEST_F(DynamicLmRescoringModelTest, ParametersPerModel) {
  // Only the first entry of a key counts.
  DecoderAdaptationParams adaptation;
  for (const float scale : {0.25f, 0.5f}) {
    LmAdaptationParams* entry = adaptation.add_lm_params();
    entry->set_lm_id(3);
    entry->set_lm_scale(scale);
    // The second entry carries other values, 0.5 and 9, so that taking the last entry instead of
    // the first would show in both the scale and the offset.
    entry->set_oov_cost(scale == 0.25f ? 5 : 9);
  }
  for (const bool adapted : {false, true}) {
    SCOPED_TRACE(adapted ? "adapted" : "model parameters");
    auto model = NewModel(adapted ? &adaptation : nullptr);
    ASSERT_TRUE(model->Init(speech_decoder::RescoringLmParams()));
    EXPECT_EQ(model->lm_keys(), std::vector<int32_t>({3, 2}));
    const auto& params = model->combination_params();
    // Asserted, not expected, because the lines below index both elements.
    ASSERT_EQ(params.size(), 2u);
    // Holds with and without adaptation: the adapted scale shows up in the lattice and OOV scales,
    // and this field keeps the value from the model's parameters.
    EXPECT_FLOAT_EQ(params[0].rescore_lm_scale(), 0.8f);
    EXPECT_FLOAT_EQ(params[0].lattice_lm_scale(), adapted ? 0.75f : 0.0f);
    EXPECT_FLOAT_EQ(params[0].oov_rescore_lm_scale(), adapted ? 0.25f : 0.99f);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_FALSE(params[0].has_positive_biasing());
    // Kind 2 has no entry: positive biasing, with the entries of kind 0.
    EXPECT_TRUE(params[1].positive_biasing());
#pragma GCC diagnostic pop
    EXPECT_FLOAT_EQ(params[1].min_rescoring_weight(), 0.5f);
    EXPECT_EQ(model->oov_offsets(), std::vector<float>({adapted ? 5.0f : 4.0f, 7.0f}));
    // The second LM's parameters set no scale, and it reports 1.
    EXPECT_EQ(model->lm_scales(), std::vector<float>({adapted ? 0.25f : 0.8f, 1.0f}));
  }
}

// A scale above 1, one below 0 and a NaN, which is neither above nor below any bound, must each
// drop the whole entry. The OOV cost of 5 is dropped with it, so the offset stays at the model's
// 4.
TEST_F(DynamicLmRescoringModelTest, BadAdaptationScalesAreIgnored) {
  for (const float scale : {1.5f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(scale);
    DecoderAdaptationParams adaptation;
    LmAdaptationParams* entry = adaptation.add_lm_params();
    entry->set_lm_id(3);
    entry->set_lm_scale(scale);
    entry->set_oov_cost(5);
    // Starts before the model is made, so that messages from its construction and from Init are
    // both captured.
    platform::LogCapture log;
    auto model = NewModel(&adaptation);
    ASSERT_TRUE(model->Init(speech_decoder::RescoringLmParams()));
    EXPECT_FLOAT_EQ(model->combination_params()[0].lattice_lm_scale(), 0.0f);
    EXPECT_FLOAT_EQ(model->oov_offsets()[0], 4.0f);
    EXPECT_THAT(log.entries(), Contains(Field(&platform::LogEntry::text,
                                              HasSubstr("Ignored adaptation of dynamic lm 3"))));
  }
}

TEST_F(DynamicLmRescoringModelTest, RescoresThroughItsComponents) {
  auto model = NewModel(nullptr);
  ASSERT_TRUE(model->Init(speech_decoder::RescoringLmParams()));
  // Added after Init on purpose: a user word that gets its label later must still be scored.
  const int32_t zork = static_cast<int32_t>(symbols_->AddSymbol("zork"));
  const int32_t the = static_cast<int32_t>(symbols_->Find("the"));
  const int32_t cat = static_cast<int32_t>(symbols_->Find("cat"));
  // Sets the history that InitialHistory returns, which is why it comes before the comparison
  // below and before the scoring that starts from it.
  model->SetContextLabels({the}, false);
  speech_decoder::RescoringComponents* components = model->GetRescoringComponents();
  ASSERT_NE(components, nullptr);
  EXPECT_EQ(components->rescoring_lm->InitialHistory(), model->HistoryForLabels({the}, false));

  // Expected values are computed from the LM itself, so the test does not depend on its smoothing.
  const float cat_weight = RescoringWeightOf(history_.get(), {"the", "cat"});
  const float zork_weight = RescoringWeightOf(history_.get(), {"the", "zork"});
  struct Case {
    const char* name;
    int32_t label;
    float cost, rescored;
  } cases[] = {
      // Scale 0.8 of the first model's weight; the second (positive
      // biasing) keeps the cost, which is larger.
      {"a model word", cat, 30.0f, 0.8f * cat_weight},
      // The user's word: its weight plus the first model's OOV offset.
      {"a user word", zork, 30.0f, zork_weight + 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rescore overwrites the cost it is given, so each case works on a copy.
    float cost = c.cost;
    int32_t next = -1;
    EXPECT_TRUE(speech_decoder::RescoringComponents::Rescore(
        *components, components->rescoring_lm->InitialHistory(), c.label, &cost, &next));
    EXPECT_FLOAT_EQ(cost, c.rescored);
  }

  EXPECT_TRUE(model->OffersNextWordPredictions());
  // Both words were taught after "the". "zork" is returned by its label although it is not in the
  // base table.
  const auto next_words = model->NextWordPredictions({the}, false);
  EXPECT_EQ(next_words.count(cat), 1u);
  EXPECT_EQ(next_words.count(zork), 1u);

  // A word learned after it was found unknown is scored once the model is told.
  const int32_t mat = static_cast<int32_t>(symbols_->Find("mat"));
  float cost = 30.0f;
  int32_t next = -1;
  components->rescoring_lm->ResetHistories();
  RescoringWeights weights;
  components->rescoring_lm->Score(0, mat, cost, &weights, &next);
  // One entry per model, and neither model has been taught "mat".
  EXPECT_EQ(weights, RescoringWeights({kRescoringNoScore, kRescoringNoScore}));
  // Only the first LM learns the word, so only the first weight is checked afterwards.
  history_->IncrementNgram("mat", "", 1, 0, 100);
  model->ClearUnscoredLabel(mat);
  weights.clear();
  components->rescoring_lm->Score(0, mat, cost, &weights, &next);
  EXPECT_NE(weights[0], kRescoringNoScore);
}

TEST_F(DynamicLmRescoringModelTest, CollectsTheWordsTheSymbolsLack) {
  auto model = NewModel(nullptr);
  // "the" and "cat" are known to the symbols and stay out, while the LM's markers count as words
  // like any other. Init is not needed for this call.
  EXPECT_THAT(model->CollectOovWords(), UnorderedElementsAre("<S>", "<UNK>", "zork", "qux"));
  symbols_->AddSymbol("<S>");
  symbols_->AddSymbol("zork");
  // Asked again on the same model, the answer follows the symbols' present state.
  EXPECT_THAT(model->CollectOovWords(), UnorderedElementsAre("<UNK>", "qux"));
}

// Construction succeeds in each case and Init is what refuses, with a message that names the
// reason. The first case fails for its empty list of LMs, the others for unit types whose
// resources the fixture's model lacks.
TEST_F(DynamicLmRescoringModelTest, RefusedModels) {
  struct Case {
    const char* name;
    std::vector<lm::DynamicLm*> lms;
    fst::LmType lm_type;
    const char* logged;
  } cases[] = {
      {"no user model", {}, fst::WORD, "invalid number of identifiers."},
      {"BISE units without their symbols",
       {history_.get()},
       fst::BISE_SUBWORD,
       "No BISE symbols for dynamic lm rescoring"},
      {"character units without an LM",
       {history_.get()},
       fst::SUBWORD,
       "No character LM or word boundary for dynamic lm rescoring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's parameters are edited in place, and each case sets the LM type again, so none
    // inherits it from the case before.
    fst::FstModelParams params = model_.params();
    params.set_lm_type(c.lm_type);
    model_.set_params(params);
    platform::LogCapture log;
    DynamicLmRescoringModel model(c.lms, symbols_.get(), &model_, nullptr, nullptr);
    EXPECT_FALSE(model.Init(speech_decoder::RescoringLmParams()));
    EXPECT_THAT(log.entries(), Contains(Field(&platform::LogEntry::text, HasSubstr(c.logged))));
  }
}

TEST(DynamicLmRescoringModelDeathTest, NeedsAModel) {
  ::fst::SymbolTable base;
  AugmentedSymbolTable symbols(base);
  // The null FST model must end the process in the constructor, before Init could report anything.
  EXPECT_DEATH(DynamicLmRescoringModel({}, &symbols, nullptr, nullptr, nullptr),
               "'model' Must be non NULL");
}

// The manager's activation sets the storage's denominators, and so does the
// rescoring model, which a full load builds afterwards: the model's values
// hold for scoring.
TEST(DynamicLmRescoringDenominatorsTest, TheRescoringModelsValuesHoldAfterAFullLoad) {
  android::AndroidDecoderParams decoder_params;
  // Chosen to differ from the values the rescoring model applies by default, 10000 and 100, so
  // that the scores show whose values are in force.
  decoder_params.mutable_dynamic_lm_params()->set_first_min_denominator(1000);
  decoder_params.mutable_dynamic_lm_params()->set_second_min_denominator(10);
  lm::DynamicLmManager manager(std::make_unique<lm::DynamicLmFactory>(), decoder_params);
  ASSERT_TRUE(manager.LoadOrCreate(RescoringDescriptor(USER_HISTORY), true));
  ASSERT_EQ(manager.GetActiveLms().size(), 1u);
  // The manager keeps ownership. The rescoring model below gets the same pointer, so what it sets
  // changes the scores read through this one.
  lm::DynamicLm* loaded = manager.GetActiveLms()[0];
  TeachRescoringWords(loaded);

  // A reference LM with known denominators, taught the same words as the loaded one. Equal scores
  // then mean equal denominators.
  auto twin = [](int unigram, int ngram) {
    auto lm = RescoringUserLm(USER_HISTORY);
    lm->lm_backend()->SetMinUnigramDenominator(unigram);
    lm->lm_backend()->SetMinNgramDenominator(ngram);
    TeachRescoringWords(lm.get());
    return lm;
  };
  auto manager_values = twin(1000, 10);
  auto model_values = twin(10000, 100);
  // One word alone and one with a context, so that both the unigram and the n-gram denominator
  // take part.
  for (const auto& words : std::vector<std::vector<std::string>>{{"cat"}, {"the", "cat"}}) {
    // Without this difference the equalities here and at the end would hold whichever values were
    // in force.
    EXPECT_NE(RescoringWeightOf(manager_values.get(), words),
              RescoringWeightOf(model_values.get(), words));
    EXPECT_EQ(RescoringWeightOf(loaded, words), RescoringWeightOf(manager_values.get(), words));
  }

  ::fst::SymbolTable base;
  base.AddSymbol("<eps>", 0);
  AugmentedSymbolTable symbols(base);
  fst::FstModel model("", "", "", "", "", "", false, "", "", "", "", "", "");
  fst::FstModelParams params;
  params.add_dynamic_lm_params()->set_type(USER_HISTORY);  // fields 4 and 5 by default
  model.set_params(params);
  DynamicLmRescoringModel rescoring(manager.GetActiveLms(), &symbols, &model, nullptr, nullptr);
  ASSERT_TRUE(rescoring.Init(speech_decoder::RescoringLmParams()));
  for (const auto& words : std::vector<std::vector<std::string>>{{"cat"}, {"the", "cat"}}) {
    // The same LM and words as before, but the scores have moved from the manager's twin to the
    // model's. Nothing was taught in between, so the change comes from the denominators alone.
    EXPECT_EQ(RescoringWeightOf(loaded, words), RescoringWeightOf(model_values.get(), words));
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
