// The per-language decoder over the decoder-ready en-small model with the
// user's words and models: words joining the vocabulary at run time,
// rescoring by the user's model and by a word filter, bad phrases, and the
// adaptation parameters.

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/preset-decoder-fixture.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

using preset::CountingFactory;
using preset::EqualsIgnoringCase;
using preset::FstAndroidDecoderPresetTest;
using preset::kPresetLocale;
using preset::PresetCounts;
using preset::PresetRank;
using preset::PresetTexts;

TEST_F(FstAndroidDecoderPresetTest, PendingWordsGoInTimeSlices) {
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  AugmentedSymbolTable words(*model->word_symbols());
  lm::DynamicLmManager manager(std::make_unique<lm::DynamicLmFactory>(),
                               android::DefaultAndroidDecoderParams());
  int64_t now = 0;
  // Every reading of the clock is a millisecond later.
  auto clock = [&now] { return now += 1000000; };
  auto oov = DynamicOovWords::Create(model->params(), &manager, model->lm_fst(), &words,
                                     model->literal_symbols(), clock);
  ASSERT_NE(oov, nullptr);
  std::unordered_set<std::string> pending;
  for (int i = 0; i < 10000; ++i) {
    std::string word = "zq";
    for (int n = i; n > 0 || word.size() == 2; n /= 26) word += static_cast<char>('a' + n % 26);
    pending.insert(word);
  }
  oov->SetPendingWords(pending);
  EXPECT_EQ(oov->NumPending(), 10000u - 500u);
  oov->ProcessPendingWords();
  EXPECT_EQ(oov->NumPending(), 10000u - 525u);
  oov->SetPendingWords({"zorbly"});
  EXPECT_FALSE(oov->IsPending("zorbly"));
  EXPECT_EQ(oov->NumPending(), 10000u - 525u);

  // A pending word goes in at once; one that is not pending only on request.
  std::string waiting;
  for (const std::string& word : pending) {
    if (oov->IsPending(word)) waiting = word;
  }
  EXPECT_TRUE(oov->AddWord(waiting, /*only_if_pending=*/true));
  EXPECT_FALSE(oov->IsPending(waiting));
  EXPECT_NE(words.Find(waiting), ::fst::kNoSymbol);
  EXPECT_FALSE(oov->AddWord("zorbly", /*only_if_pending=*/true));
  EXPECT_TRUE(oov->AddWord("zorbly", false));
  EXPECT_NE(words.Find("zorbly"), ::fst::kNoSymbol);

  // Model words are never added or removed; a word a user model holds stays.
  EXPECT_FALSE(oov->AddWord("the", false));
  EXPECT_FALSE(oov->RemoveWord("the"));
  EXPECT_NE(words.Find("the"), ::fst::kNoSymbol);
  LanguageModelDescriptor user = UserLm(USER_HISTORY);
  ASSERT_TRUE(manager.LoadOrCreate(user, true));
  manager.IncrementNgram(user.file_path(), "zorbly", "", 1, 0);
  EXPECT_FALSE(oov->RemoveWord("zorbly"));
  EXPECT_TRUE(oov->AddWord("blorfy", false));
  EXPECT_TRUE(oov->RemoveWord("blorfy"));
  EXPECT_EQ(words.Find("blorfy"), ::fst::kNoSymbol);
}

TEST_F(FstAndroidDecoderPresetTest, AWordLearnedAtRunTimeJoinsAndLeavesTheVocabulary) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  const TouchData taps = Taps("zorbly");
  EXPECT_FALSE(Decoded(decoder.get(), taps).empty());
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  // Before it is learned, only its literal spelling offers it, behind words.
  EXPECT_NE(PresetRank(Decoded(decoder.get(), taps), "zorbly"), 0);
  decoder->AddOrIncrementTerm(user.file_path(), "zorbly", "", 1, 0);
  EXPECT_TRUE(decoder->IsKnownOrAddedWord("zorbly"));
  EXPECT_FALSE(decoder->IsKnownWord("zorbly"));
  // Spelled through the user's words FST, it decodes as a word: first from
  // clean taps, after a word and at a sentence start, and from noisy ones.
  EXPECT_EQ(PresetRank(Decoded(decoder.get(), taps), "zorbly"), 0);
  EXPECT_EQ(PresetRank(Decoded(decoder.get(), taps, "<S> the"), "zorbly"), 0);
  for (const double noise : {0.2, 0.35}) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
      const int rank = PresetRank(Decoded(decoder.get(), Taps("zorbly", noise, seed)), "zorbly");
      EXPECT_TRUE(rank >= 0 && rank < (noise == 0.2 ? 1 : 3))
          << "noise " << noise << " seed " << seed << " rank " << rank;
    }
  }
  // Model words typed cleanly still come first.
  for (const char* word : {"hello", "the", "world"}) {
    const std::vector<std::string> texts = Decoded(decoder.get(), Taps(word));
    ASSERT_FALSE(texts.empty()) << word;
    EXPECT_EQ(texts[0], word);
  }
  std::vector<std::string> models;
  decoder->GetLanguageModelsContainingTerms("zorbly", &models);
  EXPECT_EQ(models, std::vector<std::string>{user.file_path()});
  // Removed from the user model, it leaves the vocabulary and the FST again.
  EXPECT_TRUE(decoder->RemoveTerm(user.file_path(), "zorbly"));
  EXPECT_FALSE(decoder->IsKnownOrAddedWord("zorbly"));
  const std::vector<std::string> after = Decoded(decoder.get(), taps);
  EXPECT_FALSE(after.empty());
  EXPECT_NE(PresetRank(after, "zorbly"), 0);
}

// A word only the user's models know pays part of the rescoring's price for
// it (oov_word_cost) from its first letter and gets it back with its label.
// Charged only at the word's end, that price lifted the finished word far
// above its own unpriced spelling, the frame's best, and the preset's beam
// dropped it at its last letter. The charge moves part of the price forward
// without changing it.
TEST_F(FstAndroidDecoderPresetTest, AUserWordsPriceIsChargedFromItsFirstLetter) {
  fst::FstModelParams preset;
  ASSERT_TRUE(preset.ParseFromString(
      platform::ReadFileOrEmpty(nl_models::DecoderModelDir("en-small") + "/params.pb")));
  const float charge = static_cast<float>(preset.oov_word_cost());
  ASSERT_GT(charge, 0);
  const TouchData zorbly = Taps("zorbly");
  // A decoder whose only user model holds the builder's history (when
  // `history`) and the word "zorbly", learned at run time.
  auto make = [&](float beam, float oov_word_cost, bool history) {
    auto decoder = MakeDecoder();
    EXPECT_TRUE(decoder->LoadLanguageModel(ModelCopy([=](fst::FstModelParams* p) {
      p->mutable_search_params()->set_local_beam(beam);
      p->set_oov_word_cost(oov_word_cost);
    })));
    decoder->SetKeyboardLayout(*layout_);
    const LanguageModelDescriptor user = UserLm(USER_HISTORY);
    std::filesystem::remove(user.file_path());
    if (history) {
      std::filesystem::copy_file(nl_models::UserDataDir("en-small") + "/dynamic_lm.triemap",
                                 user.file_path());
    }
    EXPECT_TRUE(decoder->LoadDynamicLm(user, true));
    decoder->AddOrIncrementTerm(user.file_path(), "zorbly", "", 1, 0);
    return decoder;
  };
  // The charge moves the word's price forward without changing it.
  const float free_total = PresetTotal(make(16, 0, false).get(), zorbly, "zorbly");
  EXPECT_GT(free_total, -1e29f);
  EXPECT_NEAR(PresetTotal(make(16, charge, false).get(), zorbly, "zorbly"), free_total, 1e-3f);
  // Beside the thousands of words of the builder's history, at the preset's
  // beam, the user's words typed cleanly stay offered (free, "zorbly" was
  // lost even at a beam of 16, "Ford" at 15).
  auto decoder = make(preset.search_params().local_beam(), charge, true);
  EXPECT_EQ(PresetRank(Decoded(decoder.get(), zorbly), "zorbly"), 0);
  const int ford = PresetRank(Decoded(decoder.get(), Taps("Ford")), "Ford");
  EXPECT_TRUE(ford >= 0 && ford < 3) << "rank " << ford;
}

TEST_F(FstAndroidDecoderPresetTest, AnAddedWordIsKnownToASubwordModel) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(
      ModelCopy([](fst::FstModelParams* p) { p->set_lm_type(fst::BISE_SUBWORD); })));
  const LanguageModelDescriptor user = UserLm(LM_TYPE_4);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  EXPECT_FALSE(decoder->IsKnownOrAddedWord("zorbly"));
  decoder->AddOrIncrementTerm(user.file_path(), "zorbly", "", 1, 0);
  EXPECT_TRUE(decoder->IsKnownOrAddedWord("zorbly"));
  EXPECT_FALSE(decoder->IsKnownWord("zorbly"));
}

TEST_F(FstAndroidDecoderPresetTest, BadPhrasesOfTheModelAndTheUsersWords) {
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  const int64_t of = model->word_symbols()->Find("of");
  const int64_t the = model->word_symbols()->Find("the");
  ASSERT_TRUE(of > 0 && the > 0);
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(ModelCopy([of, the](fst::FstModelParams* p) {
    fst::Phrase* phrase = p->add_phrase();
    phrase->add_label(static_cast<int32_t>(of));
    phrase->add_label(static_cast<int32_t>(the));
  })));
  EXPECT_TRUE(decoder->IsBadPhrase({"out", "of", "the"}, false, nullptr));
  EXPECT_FALSE(decoder->IsBadPhrase({"the", "of"}, false, nullptr));
  EXPECT_FALSE(decoder->IsBadPhrase({}, false, nullptr));
  std::vector<bool> marks(3, false);
  EXPECT_TRUE(decoder->IsBadPhrase({"out", "of", "the"}, false, &marks));
  EXPECT_EQ(marks, (std::vector<bool>{true, false, false}));
  const LanguageModelDescriptor user = UserLm(LM_TYPE_4);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  decoder->AddOrIncrementTerm(user.file_path(), "of", "", 1, 0);
  EXPECT_FALSE(decoder->IsBadPhrase({"out", "of", "the"}, false, nullptr));
}

// A hypothesis with fewer words than the model's shortest phrase holds
// none, and the shortest length is that of the model loaded last; the
// decoder says so before it is asked (MayFindOneWordBadPhrase).
TEST_F(FstAndroidDecoderPresetTest, OneWordIsBadOnlyAfterAModelWithAOneWordPhrase) {
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  const int32_t of = static_cast<int32_t>(model->word_symbols()->Find("of"));
  const int32_t the = static_cast<int32_t>(model->word_symbols()->Find("the"));
  ASSERT_TRUE(of > 0 && the > 0);
  const auto with_phrases = [](std::vector<std::vector<int32_t>> phrases) {
    return [phrases](fst::FstModelParams* p) {
      p->clear_phrase();
      for (const std::vector<int32_t>& labels : phrases) {
        fst::Phrase* phrase = p->add_phrase();
        for (const int32_t label : labels) phrase->add_label(label);
      }
    };
  };
  auto decoder = MakeDecoder();
  EXPECT_FALSE(decoder->MayFindOneWordBadPhrase());
  ASSERT_TRUE(decoder->LoadLanguageModel(ModelCopy(with_phrases({{of, the}}))));
  EXPECT_FALSE(decoder->MayFindOneWordBadPhrase());
  EXPECT_FALSE(decoder->IsBadPhrase({"of"}, false, nullptr));
  EXPECT_TRUE(decoder->IsBadPhrase({"of", "the"}, false, nullptr));
  // With marks the words are still looked up: a known word outside any
  // phrase keeps its mark.
  std::vector<bool> marks(1, false);
  EXPECT_FALSE(decoder->IsBadPhrase({"of"}, false, &marks));
  EXPECT_EQ(marks, std::vector<bool>{true});

  ASSERT_TRUE(decoder->LoadLanguageModel(ModelCopy(with_phrases({{of, the}, {of}}))));
  EXPECT_TRUE(decoder->MayFindOneWordBadPhrase());
  EXPECT_TRUE(decoder->IsBadPhrase({"of"}, false, nullptr));
  EXPECT_FALSE(decoder->IsBadPhrase({"the"}, false, nullptr));
  marks.assign(1, false);
  EXPECT_TRUE(decoder->IsBadPhrase({"of"}, false, &marks));
  EXPECT_EQ(marks, std::vector<bool>{false});

  ASSERT_TRUE(decoder->LoadLanguageModel(ModelCopy(with_phrases({}))));
  EXPECT_FALSE(decoder->MayFindOneWordBadPhrase());
  EXPECT_FALSE(decoder->IsBadPhrase({"of", "the"}, false, nullptr));
}

TEST_F(FstAndroidDecoderPresetTest, TheUsersFrequentFollowerIsPredicted) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  auto predicted = [&decoder](const std::string& context) {
    std::unique_ptr<FstDecoderResultInterface> result;
    decoder->DecodeText("", context, true, &result);
    return PresetTexts(result.get());
  };
  ASSERT_TRUE(decoder->IsKnownWord("garden"));
  ASSERT_EQ(PresetRank(predicted("<S> thank"), "garden"), -1);
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  // As the learner does: each word after the words before it.
  for (int i = 0; i < 30; ++i) {
    decoder->AddOrIncrementTerm(user.file_path(), "thank", "<S>", 1, 0);
    decoder->AddOrIncrementTerm(user.file_path(), "garden", "<S> thank", 1, 0);
  }
  ASSERT_EQ(decoder->GetNgramCount(user.file_path(), "garden", "<S> thank"), 30);
  const std::vector<std::string> after = predicted("<S> thank");
  EXPECT_GE(PresetRank(after, "garden"), 0) << after.size();
  // The user's model now takes part in the adaptation parameters.
  const DecoderAdaptationParams adaptation = decoder->GetDecoderAdaptationParams();
  ASSERT_GE(adaptation.lm_params_size(), 1);
  EXPECT_EQ(adaptation.lm_params(0).lm_id(), USER_HISTORY);
}

TEST_F(FstAndroidDecoderPresetTest, AdaptationParamsReachTheBuiltDecoder) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  const DecoderAdaptationParams initial = decoder->GetDecoderAdaptationParams();
  EXPECT_TRUE(initial.has_autocorrection_penalty());
  EXPECT_EQ(initial.decoder_signature(), "");
  EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
  DecoderAdaptationParams penalty;
  penalty.set_autocorrection_penalty(8);
  decoder->ApplyAdaptationParams(penalty);
  EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
  EXPECT_EQ(counts_.builds, 1);
  penalty.add_lm_params()->set_lm_id(3);
  decoder->ApplyAdaptationParams(penalty);
  EXPECT_FALSE(Decoded(decoder.get(), Taps("hello")).empty());
  EXPECT_EQ(counts_.builds, 2);
}

TEST_F(FstAndroidDecoderPresetTest, TheUsersFollowerOfAContextOvertakesACloseAlternative) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  // Touch data that extends the previous decode's continues that search
  // (its context included), so every decode here starts a new one.
  const TouchData other = Taps("q");
  auto decoded = [&](const std::string& word, const std::string& context) {
    Decoded(decoder.get(), other);
    return Decoded(decoder.get(), Taps(word), context);
  };
  // A word whose clean taps decode to it, with another model word among the
  // next two candidates after the context.
  const std::string context = "<S> thank";
  auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir("en-small"));
  ASSERT_NE(model, nullptr);
  std::string typed, alternative;
  int tried = 0;
  for (const auto& item : *model->word_symbols()) {
    const std::string& word = item.Symbol();
    if (word.size() < 3 || word.size() > 6 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      continue;
    }
    if (++tried > 200) break;
    const std::vector<std::string> texts = decoded(word, context);
    if (texts.empty() || texts[0] != word) continue;
    for (size_t i = 1; i < std::min<size_t>(texts.size(), 3); ++i) {
      if (decoder->IsKnownWord(texts[i]) && !EqualsIgnoringCase(texts[i], word)) {
        alternative = texts[i];
        break;
      }
    }
    if (!alternative.empty()) {
      typed = word;
      break;
    }
  }
  ASSERT_FALSE(typed.empty()) << "no word with a close alternative among the cases";
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  EXPECT_EQ(PresetRank(decoded(typed, context), typed), 0) << typed;
  for (int i = 0; i < 30; ++i) {
    decoder->AddOrIncrementTerm(user.file_path(), "thank", "<S>", 1, 0);
    decoder->AddOrIncrementTerm(user.file_path(), alternative, context, 1, 0);
  }
  EXPECT_EQ(PresetRank(decoded(typed, context), alternative), 0)
      << typed << " -> " << alternative;
}

TEST_F(FstAndroidDecoderPresetTest, AWordLeavingTheFilterNeverComesFirst) {
  const std::string filtered = ModelCopy(nullptr, "en-small-filter");
  std::unique_ptr<::fst::SymbolTable> listed(
      ::fst::SymbolTable::ReadText(filtered + "/word_prefix_filter.sym"));
  ASSERT_NE(listed, nullptr);
  std::set<std::string> filter;
  for (const auto& item : *listed) filter.insert(item.Symbol());
  auto starts_a_filter_word = [&filter](const std::string& word) {
    const auto it = filter.lower_bound(word);
    return it != filter.end() && it->compare(0, word.size(), word) == 0;
  };
  // The same model without its filter.
  const std::string plain = ModelCopy(nullptr, "en-small-filter");
  std::filesystem::remove(plain + "/word_prefix_filter.sym");

  auto with_filter = MakeDecoder();
  ASSERT_TRUE(with_filter->LoadLanguageModel(filtered));
  with_filter->SetKeyboardLayout(*layout_);
  auto without_filter = MakeDecoder();
  ASSERT_TRUE(without_filter->LoadLanguageModel(plain));
  without_filter->SetKeyboardLayout(*layout_);

  // Model words of a few letters that no filter word starts with.
  auto model = fst::FstModel::LoadFromDirectory(plain);
  ASSERT_NE(model, nullptr);
  std::vector<std::string> outside;
  for (const auto& item : *model->word_symbols()) {
    const std::string& word = item.Symbol();
    if (word.size() < 4 || word.size() > 7 || starts_a_filter_word(word)) continue;
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      continue;
    }
    outside.push_back(word);
    if (outside.size() == 25) break;
  }
  ASSERT_EQ(outside.size(), 25u);

  typing::NoiseSettings clean;
  clean.noise = 0;
  clean.human_errors = false;
  const typing::TypingSimulator simulator(*layout_, clean, 1);
  int first_without_filter = 0;
  for (const std::string& word : outside) {
    typing::SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(word, typing::InputKind::kTaps, 0, &sample)) << word;
    const TouchData taps = KeyPresses(sample.touch_data);
    const std::vector<std::string> plain_texts = Decoded(without_filter.get(), taps);
    if (!plain_texts.empty() && plain_texts[0] == word) ++first_without_filter;
    const std::vector<std::string> texts = Decoded(with_filter.get(), taps);
    ASSERT_FALSE(texts.empty()) << word;
    // Only the typed keys themselves (a literal, which the filter never
    // scores) may still put such a word first.
    if (with_filter->IsKnownWord(texts[0]) && !starts_a_filter_word(texts[0])) {
      EXPECT_EQ(texts[0], sample.literal) << word;
    }
  }
  // Without the filter most of them decode as themselves.
  EXPECT_GT(first_without_filter, 15);
}

// The builder's user history holds words the model lacks ("timer", "fore",
// "wouldst"); they join the vocabulary through the user's words FST and must
// not undercut the model's words that clean taps spell.
TEST_F(FstAndroidDecoderPresetTest, TheUsersHistoryKeepsCleanTapsOfModelWordsFirst) {
  auto decoder = MakeDecoder();
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  std::filesystem::copy_file(nl_models::UserDataDir("en-small") + "/dynamic_lm.triemap",
                             user.file_path());
  ASSERT_TRUE(decoder->LoadDynamicLm(user, true));
  for (const char* word : {"the", "would", "time", "for", "this", "make", "know", "good", "water",
                           "with", "said"}) {
    for (const char* context : {"<S>", "<S> the"}) {
      const std::vector<std::string> texts = Decoded(decoder.get(), Taps(word), context);
      ASSERT_FALSE(texts.empty()) << word;
      EXPECT_EQ(texts[0], word) << "after " << context;
    }
  }
  EXPECT_TRUE(decoder->IsKnownOrAddedWord("timer"));
  EXPECT_FALSE(decoder->IsKnownWord("timer"));
  // The user's own word, typed cleanly, is still offered.
  const int ford = PresetRank(Decoded(decoder.get(), Taps("Ford")), "Ford");
  EXPECT_TRUE(ford >= 0 && ford < 3) << ford;
}

// Whether the user's words FST spells a word follows the words it took in
// and gave back, for every kind of model (the subword models take in only
// words their units cannot spell).
TEST_F(FstAndroidDecoderPresetTest, TheUsersWordsFstHoldsWordsWhileItSpellsOne) {
  for (const char* preset : {"en-small", "en-small-char", "en-small-bise"}) {
    SCOPED_TRACE(preset);
    auto model = fst::FstModel::LoadFromDirectory(nl_models::DecoderModelDir(preset));
    ASSERT_NE(model, nullptr);
    AugmentedSymbolTable words(*model->word_symbols());
    lm::DynamicLmManager manager(std::make_unique<lm::DynamicLmFactory>(),
                                 android::DefaultAndroidDecoderParams());
    auto oov = DynamicOovWords::Create(model->params(), &manager, model->lm_fst(), &words,
                                       model->literal_symbols(), &StillClock);
    ASSERT_NE(oov, nullptr);
    EXPECT_FALSE(oov->HoldsWords());
    int spelled = 0;
    int most = 0;
    for (const char* word : {"<S>", "<UNK>", "the", "zorbly", "blorfy"}) {
      if (oov->AddWord(word, false)) ++spelled;
      most = std::max(most, spelled);
      EXPECT_EQ(oov->HoldsWords(), spelled > 0) << "after adding " << word;
    }
    for (const char* word : {"the", "zorbly", "blorfy"}) {
      if (oov->RemoveWord(word)) --spelled;
      EXPECT_EQ(oov->HoldsWords(), spelled > 0) << "after removing " << word;
    }
    EXPECT_FALSE(oov->HoldsWords());
    if (std::string(preset) == "en-small") EXPECT_EQ(most, 2);
  }
}

// The keyboard decoder factory of CountingFactory, which notes for every
// search it makes whether it composes the user's words FST.
KeyboardDecoderFactory NotingUserWords(PresetCounts* counts, std::vector<bool>* with_user_words) {
  const KeyboardDecoderFactory counting = CountingFactory(counts);
  return [counting, with_user_words](
             const speech_decoder::FstSearchParams& params, const fst::FstModel& model,
             const ::fst::SymbolTable* words, const ::fst::StdVectorFst* oov,
             SpatialModel* spatial,
             std::unique_ptr<speech_decoder::keyboard::RescoringModel> rescoring,
             const speech_decoder::keyboard::CompletionPredictorFactory& completion) {
    with_user_words->push_back(oov != nullptr);
    return counting(params, model, words, oov, spatial, std::move(rescoring), completion);
  };
}

// The user's words FST takes part in the search only while it spells a
// word: an empty one was linked into the LM all the same, and its dead
// hypotheses took places among those the completions are made from. The
// first word in rebuilds the search with it, the last word out without it.
TEST_F(FstAndroidDecoderPresetTest, TheSearchComposesTheUsersWordsOnlyWhileThereAreAny) {
  std::vector<bool> builds;
  auto decoder = std::make_unique<FstAndroidDecoder>(
      android::DefaultAndroidDecoderParams(), kPresetLocale, false, DecoderExperimentParams(),
      NotingUserWords(&counts_, &builds), &StillClock);
  ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
  decoder->SetKeyboardLayout(*layout_);
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  const TouchData zorbly = Taps("zorbly");
  struct Step {
    const char* name;
    std::function<void()> change;
    // Every search made since the step before, and whether "zorbly" then
    // comes first.
    std::vector<bool> built;
    bool zorbly_first;
  };
  const Step steps[] = {
      {"the model alone", [] {}, {false}, false},
      {"an empty user model",
       [&] { ASSERT_TRUE(decoder->LoadDynamicLm(user, true)); },
       {false},
       false},
      {"a model word learned",
       [&] { decoder->AddOrIncrementTerm(user.file_path(), "hello", "", 1, 0); },
       {},
       false},
      {"the first user word",
       [&] { decoder->AddOrIncrementTerm(user.file_path(), "zorbly", "", 1, 0); },
       {true},
       true},
      {"a second user word",
       [&] { decoder->AddOrIncrementTerm(user.file_path(), "blorfy", "", 1, 0); },
       {},
       true},
      {"the second word removed",
       [&] { EXPECT_TRUE(decoder->RemoveTerm(user.file_path(), "blorfy")); },
       {},
       true},
      {"the last word removed",
       [&] { EXPECT_TRUE(decoder->RemoveTerm(user.file_path(), "zorbly")); },
       {false},
       false},
      {"a word forgotten by a negative count",
       [&] {
         decoder->AddOrIncrementTerm(user.file_path(), "zorbly", "", 1, 0);
         Decoded(decoder.get(), zorbly);
         decoder->AddOrIncrementTerm(user.file_path(), "zorbly", "", -1, 0);
       },
       {true, false},
       false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    builds.clear();
    step.change();
    const std::vector<std::string> texts = Decoded(decoder.get(), zorbly);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(builds, step.built);
    EXPECT_EQ(PresetRank(texts, "zorbly") == 0, step.zorbly_first) << texts[0];
  }
}

// Words a user model brings arrive as pending words, in slices of time:
// those the stack's build takes in are searched by the stack built, and a
// first word that arrives in a later slice rebuilds the search with it.
TEST_F(FstAndroidDecoderPresetTest, AUserModelsWordsAreSearchedFromTheSliceTheyArriveIn) {
  const LanguageModelDescriptor user = UserLm(USER_HISTORY);
  {
    auto writer = MakeDecoder();
    ASSERT_TRUE(writer->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
    ASSERT_TRUE(writer->LoadDynamicLm(user, true));
    writer->AddOrIncrementTerm(user.file_path(), "zorbly", "", 1, 0);
    ASSERT_TRUE(writer->FlushDynamicLm(user.file_path()));
  }
  const TouchData zorbly = Taps("zorbly");
  for (const bool slice_ends_at_once : {false, true}) {
    SCOPED_TRACE(slice_ends_at_once ? "the words wait" : "the words go in with the build");
    // Every reading of the clock a second later ends each slice before its
    // first word; a clock that stands still takes every word in.
    int64_t now = 0;
    int64_t step = slice_ends_at_once ? 1000000000 : 0;
    std::vector<bool> builds;
    auto decoder = std::make_unique<FstAndroidDecoder>(
        android::DefaultAndroidDecoderParams(), kPresetLocale, false, DecoderExperimentParams(),
        NotingUserWords(&counts_, &builds), [&now, &step] { return now += step; });
    ASSERT_TRUE(decoder->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
    decoder->SetKeyboardLayout(*layout_);
    ASSERT_TRUE(decoder->LoadDynamicLm(user, false));
    const std::vector<std::string> first = Decoded(decoder.get(), zorbly);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(builds, std::vector<bool>{!slice_ends_at_once});
    EXPECT_EQ(decoder->dynamic_oov_words_for_testing()->IsPending("zorbly"), slice_ends_at_once);
    EXPECT_EQ(PresetRank(first, "zorbly") == 0, !slice_ends_at_once);
    step = 0;
    decoder->ProcessPendingOovWords();
    EXPECT_EQ(decoder->dynamic_oov_words_for_testing()->NumPending(), 0u);
    EXPECT_EQ(PresetRank(Decoded(decoder.get(), zorbly), "zorbly"), 0);
    EXPECT_EQ(builds, (slice_ends_at_once ? std::vector<bool>{false, true}
                                          : std::vector<bool>{true}));
  }
}

// Without a user word the decoder answers as a search over the model alone:
// the same candidates, in the same order, for partly typed words whose
// completions an empty user words FST used to crowd out.
TEST_F(FstAndroidDecoderPresetTest, WithoutUserWordsTheAnswersAreTheModelsAlone) {
  const KeyboardDecoderFactory counting = CountingFactory(&counts_);
  const KeyboardDecoderFactory model_alone =
      [counting](const speech_decoder::FstSearchParams& params, const fst::FstModel& model,
                 const ::fst::SymbolTable* words, const ::fst::StdVectorFst*,
                 SpatialModel* spatial,
                 std::unique_ptr<speech_decoder::keyboard::RescoringModel> rescoring,
                 const speech_decoder::keyboard::CompletionPredictorFactory& completion) {
        return counting(params, model, words, nullptr, spatial, std::move(rescoring), completion);
      };
  auto decoder = MakeDecoder();
  auto reference = std::make_unique<FstAndroidDecoder>(
      android::DefaultAndroidDecoderParams(), kPresetLocale, false, DecoderExperimentParams(),
      model_alone, &StillClock);
  for (FstAndroidDecoder* d : {decoder.get(), reference.get()}) {
    ASSERT_TRUE(d->LoadLanguageModel(nl_models::DecoderModelDir("en-small")));
    d->SetKeyboardLayout(*layout_);
  }
  const TouchData other = Taps("q");
  int compared = 0;
  for (const char* prefix : {"teac", "quest", "hel", "wat", "somet", "bec", "pla", "thin"}) {
    for (const double noise : {0.0, 0.35, 0.5}) {
      for (uint64_t seed = 1; seed <= 4; ++seed) {
        const TouchData taps = Taps(prefix, noise, seed);
        for (FstAndroidDecoder* d : {decoder.get(), reference.get()}) Decoded(d, other);
        EXPECT_EQ(Decoded(decoder.get(), taps), Decoded(reference.get(), taps))
            << prefix << " noise " << noise << " seed " << seed;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 96);
}

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
