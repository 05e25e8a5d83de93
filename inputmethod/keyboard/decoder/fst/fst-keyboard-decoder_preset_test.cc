// The decoder stack on the decoder-ready en-small model: the latency-adapting
// decoder over the keyboard decoder over the bigram-key model, with the word
// context of the LM, fed by the typing simulator on the qwerty-en layout.
// The accuracy floors are those the model's own decode test and the typing
// evaluation hold the decoder to; every miss is printed.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/latency-adapting-decoder.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "platform/testing/child_process.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace keyboard {
namespace decoder {
namespace {

std::string EnSmallLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Rank of `word` among `texts` case folded, or -1: case variants of one
// word ("As", "as") fold into one candidate.
int EnSmallRankOf(const std::vector<std::string>& texts, const std::string& word) {
  std::vector<std::string> folded;
  for (const std::string& text : texts) {
    const std::string lower = EnSmallLower(text);
    if (std::find(folded.begin(), folded.end(), lower) != folded.end()) continue;
    if (lower == word) return static_cast<int>(folded.size());
    folded.push_back(lower);
  }
  return -1;
}

typing::NoiseSettings EnSmallCleanTaps() {
  typing::NoiseSettings clean;
  clean.noise = 0;
  clean.human_errors = false;
  return clean;
}

// The decoder stack over one loaded model.
struct EnSmallStack {
  EnSmallStack(const fst::FstModel& model, const KeyboardLayout& layout)
      : spatial(layout, model.params().bikey_model_params(), *model.key_symbols()),
        context(model.word_symbols(), *model.lm_fst(), nullptr) {
    const speech_decoder::FstSearchParams& search = model.params().search_params();
    std::unique_ptr<FstKeyboardDecoder> inner = FstKeyboardDecoder::Create(
        search, model, model.word_symbols(), nullptr, &spatial, nullptr,
        &speech_decoder::keyboard::CreateDefaultWordCompletionPredictor);
    if (inner != nullptr) {
      // Adaptation off whatever the model says: it narrows the beam when
      // decodes take long, so a busy machine would change what is decoded.
      fst::LatencyAdaptationParams adaptation = model.params().latency_adaptation_params();
      adaptation.set_enabled(false);
      decoder = std::make_unique<LatencyAdaptingDecoder>(std::move(inner), search, adaptation);
    }
    context.SetText("<S>");
  }

  // Taps are decoded one at a time, after each UP, as the keyboard sends
  // them; a trace whole, or in `chunks` growing pieces.
  std::unique_ptr<FstDecoderResultInterface> Decode(const TouchData& touch, bool gesture,
                                                    int chunks = 1) {
    std::unique_ptr<FstDecoderResultInterface> result;
    const int size = touch.touch_points_size();
    if (gesture) {
      for (int i = 1; i <= chunks; ++i) {
        const int end = i == chunks ? size : size * i / chunks;
        result = decoder->Decode(TouchPointRange(&touch, 0, end), &context, i > 1, true,
                                 i == chunks);
      }
    } else {
      for (int end = 2; end <= size; end += 2) {
        result = decoder->Decode(TouchPointRange(&touch, 0, end), &context, true, true,
                                 end == size);
      }
    }
    return result;
  }

  static std::vector<FstDecoderHypothesis> Candidates(FstDecoderResultInterface* result) {
    CandidateList list;
    if (result != nullptr) result->AddCandidates(10, 10, 0, &list);
    list.Finalize();
    return list.candidates();
  }

  std::vector<std::string> Texts(const TouchData& touch, bool gesture, int chunks = 1) {
    std::vector<std::string> texts;
    for (const FstDecoderHypothesis& c : Candidates(Decode(touch, gesture, chunks).get())) {
      texts.push_back(c.text);
    }
    return texts;
  }

  BikeyModel spatial;
  LmWordContext context;
  std::unique_ptr<LatencyAdaptingDecoder> decoder;
};

class EnSmallDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A private copy without "lm.acc": the first load must write it.
    static platform::TempDir* const dir = new platform::TempDir;
    copy_ = new std::string(dir->path() + "/en-small");
    std::filesystem::copy(nl_models::DecoderModelDir("en-small"), *copy_);
    std::filesystem::remove(*copy_ + "/lm.acc");
    model_ = fst::FstModel::LoadFromDirectory(*copy_).release();
    layout_ = new KeyboardLayout;
    layout_->ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en")));
  }

  void SetUp() override {
    ASSERT_NE(model_, nullptr);
    stack_ = std::make_unique<EnSmallStack>(*model_, *layout_);
    ASSERT_NE(stack_->decoder, nullptr);
  }

  // A seeded sample of lower-case vocabulary words the layout can type.
  static std::vector<std::string> SampleWords(int count, uint32_t seed,
                                              const typing::TypingSimulator& simulator) {
    std::vector<std::string> words;
    for (const auto& item : *model_->word_symbols()) {
      const std::string& word = item.Symbol();
      if (word.size() < 2 || IsLiteralSymbol(word)) continue;
      if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        continue;
      }
      if (simulator.CanType(word, typing::InputKind::kTaps)) words.push_back(word);
    }
    std::mt19937 random(seed);
    std::shuffle(words.begin(), words.end(), random);
    if (static_cast<int>(words.size()) > count) words.resize(count);
    return words;
  }

  struct Tally {
    int top1 = 0, top3 = 0, literal = 0, total = 0;
  };

  // Decodes a sample of `count` words typed with `settings`.
  Tally DecodeSample(const typing::NoiseSettings& settings, int count, uint32_t seed,
                     const char* name) {
    const typing::TypingSimulator simulator(*layout_, settings, seed);
    Tally tally;
    for (const std::string& word : SampleWords(count, seed, simulator)) {
      typing::SimulatedWord sample;
      if (!simulator.Simulate(word, typing::InputKind::kTaps, tally.total, &sample)) continue;
      const std::vector<std::string> texts = stack_->Texts(sample.touch_data, false);
      const int rank = EnSmallRankOf(texts, word);
      ++tally.total;
      tally.top1 += rank == 0;
      tally.top3 += rank >= 0 && rank < 3;
      tally.literal += sample.literal == word;
      if (rank != 0) {
        std::cerr << name << " miss: " << word << " typed " << sample.literal << ", rank "
                  << rank << ", first " << (texts.empty() ? "-" : texts[0]) << "\n";
      }
    }
    std::cerr << name << ": top-1 " << tally.top1 << ", top-3 " << tally.top3
              << ", nearest-key literal " << tally.literal << " of " << tally.total << "\n";
    return tally;
  }

  static std::string* copy_;
  static fst::FstModel* model_;
  static KeyboardLayout* layout_;
  std::unique_ptr<EnSmallStack> stack_;
};

std::string* EnSmallDecoderTest::copy_ = nullptr;
fst::FstModel* EnSmallDecoderTest::model_ = nullptr;
KeyboardLayout* EnSmallDecoderTest::layout_ = nullptr;

TEST_F(EnSmallDecoderTest, CleanCentreTapsGiveTheWord) {
  const Tally tally = DecodeSample(EnSmallCleanTaps(), 500, 11, "clean taps");
  ASSERT_GE(tally.total, 400);
  EXPECT_EQ(tally.top3, tally.total);
  EXPECT_GE(tally.top1 * 100, 99 * tally.total);
}

TEST_F(EnSmallDecoderTest, NoisyTapsBeatTheNearestKeyLiteral) {
  const Tally tally = DecodeSample(typing::NoiseSettings(), 300, 5, "noisy taps");
  ASSERT_GE(tally.total, 250);
  EXPECT_GE(tally.top1 * 100, (tally.literal * 100 / tally.total + 20) * tally.total);
  EXPECT_GT(tally.top3, tally.top1);
}

TEST_F(EnSmallDecoderTest, GestureTracesWholeAndInChunks) {
  const typing::TypingSimulator simulator(*layout_, typing::NoiseSettings(), 3);
  for (const char* word : {"keyboard", "people", "hello", "world", "should"}) {
    typing::SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(word, typing::InputKind::kGesture, 0, &sample)) << word;
    for (int chunks : {1, 3}) {
      const int rank = EnSmallRankOf(stack_->Texts(sample.touch_data, true, chunks), word);
      EXPECT_GE(rank, 0) << word << " in " << chunks;
      EXPECT_LT(rank, 3) << word << " in " << chunks;
    }
  }
}

TEST_F(EnSmallDecoderTest, NeighbourKeysAndNonWords) {
  const typing::TypingSimulator simulator(*layout_, EnSmallCleanTaps(), 1);
  struct Case {
    const char* typed;
    const char* expected;
    int max_rank;
  };
  const Case cases[] = {
      {"hwllo", "hello", 2},  // the second tap on a neighbouring key
      // Non-words: their literal spelling among the candidates, behind
      // the words of the LM's liking that lie near the taps.
      {"qwfp", "qwfp", 9},
      {"blorft", "blorft", 1},
      // Letter pairs unlike the vocabulary's cost more than letters that
      // read like a word.
      {"xkcd", "xkcd", 5},
      {"zorbly", "zorbly", 1},
      // A space tapped after the letters ends a non-word as it ends a word.
      {"blorft ", "blorft", 1},
      {"hwllo ", "hello", 2},
  };
  for (const Case& c : cases) {
    typing::SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(c.typed, typing::InputKind::kTaps, 0, &sample));
    const std::vector<std::string> texts = stack_->Texts(sample.touch_data, false);
    const int rank = EnSmallRankOf(texts, c.expected);
    EXPECT_GE(rank, 0) << c.typed << " first " << (texts.empty() ? "-" : texts[0]);
    EXPECT_LE(rank, c.max_rank) << c.typed;
  }
}

TEST_F(EnSmallDecoderTest, LiteralCandidateCarriesTheResultWeightOnce) {
  const typing::TypingSimulator simulator(*layout_, EnSmallCleanTaps(), 1);
  typing::SimulatedWord sample;
  ASSERT_TRUE(simulator.Simulate("blorft", typing::InputKind::kTaps, 0, &sample));
  auto literal_total = [&](float weight) {
    stack_->decoder->SetResultWeight(weight);
    for (const FstDecoderHypothesis& c :
         EnSmallStack::Candidates(stack_->Decode(sample.touch_data, false).get())) {
      if (c.text == "blorft") return c.score + c.lm_score;
    }
    ADD_FAILURE() << "no literal candidate at weight " << weight;
    return 0.0f;
  };
  EXPECT_NEAR(literal_total(0) - literal_total(3), 3, 1e-3);
}

TEST_F(EnSmallDecoderTest, ContextsDecodeTheSameTapsApart) {
  // A tap half way between "i" and "o", then "n".
  const typing::TypingSimulator simulator(*layout_, EnSmallCleanTaps(), 1);
  typing::SimulatedWord in, on;
  ASSERT_TRUE(simulator.Simulate("in", typing::InputKind::kTaps, 0, &in));
  ASSERT_TRUE(simulator.Simulate("on", typing::InputKind::kTaps, 0, &on));
  TouchData taps = in.touch_data;
  for (int p = 0; p < 2; ++p) {
    TouchPoint* point = taps.mutable_touch_points(p);
    point->set_x((point->x() + on.touch_data.touch_points(p).x()) / 2);
    point->set_y((point->y() + on.touch_data.touch_points(p).y()) / 2);
  }
  struct Case {
    const char* context;
    const char* expected;
  };
  const Case cases[] = {{"<S> he was born", "in"}, {"<S> turn it", "on"}};
  for (const Case& c : cases) {
    stack_->context.SetText(c.context);
    const std::vector<std::string> texts = stack_->Texts(taps, false);
    ASSERT_FALSE(texts.empty()) << c.context;
    EXPECT_EQ(EnSmallLower(texts[0]), c.expected) << c.context;
  }
}

TEST_F(EnSmallDecoderTest, PartlyTypedWordGivesCompletionsAndKeyStrings) {
  const typing::TypingSimulator simulator(*layout_, EnSmallCleanTaps(), 1);
  typing::SimulatedWord sample;
  ASSERT_TRUE(simulator.Simulate("keyb", typing::InputKind::kTaps, 0, &sample));
  ASSERT_NE(stack_->Decode(sample.touch_data, false), nullptr);
  const IntermediateResults results =
      stack_->decoder->GetIntermediateResults(nullptr, &stack_->context, false);
  const int64_t keyboard = model_->word_symbols()->Find("keyboard");
  ASSERT_NE(keyboard, ::fst::kNoSymbol);
  bool completed = false;
  for (const IntermediatePath& path : results.paths) {
    ASSERT_FALSE(path.segments.empty());
    completed |= path.segments.back().olabel == keyboard;
  }
  EXPECT_TRUE(completed);
  // The keys that may come next, each once: "o" continues the word.
  std::vector<std::string> keys;
  for (const KeyString& key : stack_->decoder->GetKeyStrings(results)) keys.push_back(key.text);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "o"), keys.end());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST_F(EnSmallDecoderTest, AccumulatorCacheAndPackedCopiesDecodeAlike) {
  // The first load wrote the cache; the next one reads it.
  const std::string cache = platform::ReadFileOrEmpty(*copy_ + "/lm.acc");
  ASSERT_FALSE(cache.empty());
  std::unique_ptr<fst::FstModel> again = fst::FstModel::LoadFromDirectory(*copy_);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->lm_accumulator_data(), nullptr);
  EXPECT_EQ(platform::ReadFileOrEmpty(*copy_ + "/lm.acc"), cache);

  platform::TempDir dir;
  const std::string packed = dir.path() + "/en.dict";
  ASSERT_TRUE(model_->Write(packed));
  std::unique_ptr<fst::FstModel> loaded = fst::FstModel::LoadFromFile(packed);
  ASSERT_NE(loaded, nullptr);
  EnSmallStack from_file(*loaded, *layout_);
  ASSERT_NE(from_file.decoder, nullptr);
  const typing::TypingSimulator simulator(*layout_, typing::NoiseSettings(), 9);
  for (const char* word : {"hello", "keyboard", "qzxvj"}) {
    typing::SimulatedWord sample;
    ASSERT_TRUE(simulator.Simulate(word, typing::InputKind::kTaps, 0, &sample));
    EXPECT_EQ(from_file.Texts(sample.touch_data, false), stack_->Texts(sample.touch_data, false))
        << word;
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
