// The decoder-ready models decoded by the keyboard search with the
// bigram-key model as its score cache: clean centre taps of seeded words
// come back as their word, which settles how the lexicon spells words.

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "proto/fst-model-params.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"
#include "util/unilib.h"

namespace nl_models {
namespace {

using ::fst::StdArc;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct DecodePreset {
  const char* preset;
  const char* layout;
};

class DecoderModelDecodeTest : public testing::TestWithParam<DecodePreset> {
 protected:
  void SetUp() override {
    const std::string dir = DecoderModelDir(GetParam().preset);
    lexicon_ = speech::ReadModelFst(dir + "/lexicon.fst");
    main_lm_ = speech::ReadModelFst(dir + "/lm.fst");
    literals_ = speech::ReadModelFst(dir + "/literals.fst");
    words_.reset(::fst::SymbolTable::ReadText(dir + "/lm.sym"));
    keys_.reset(::fst::SymbolTable::ReadText(dir + "/keys.sym"));
    ASSERT_TRUE(lexicon_ && main_lm_ && literals_ && words_ && keys_) << dir;
    ASSERT_TRUE(params_.ParseFromString(ReadBytes(dir + "/params.pb")));
    ASSERT_TRUE(layout_.ParseFromString(ReadBytes(LayoutPath(GetParam().layout))));
    lm_ = std::make_unique<speech_decoder::keyboard::CompositeLmFst>(
        *main_lm_, std::vector<const ::fst::Fst<StdArc>*>{literals_.get()});
    spatial_ = std::make_unique<keyboard::decoder::BikeyModel>(layout_, params_.bikey_model_params(),
                                                               *keys_);
    decoder_ = speech_decoder::keyboard::KeyboardDecoder::Create(
        params_.search_params(), *lexicon_, *lm_, *words_, spatial_.get(), nullptr,
        nullptr, nullptr, &speech_decoder::keyboard::CreateDefaultWordCompletionPredictor);
    ASSERT_TRUE(decoder_);
  }

  // The best word after the taps, at a sentence start; empty when none.
  std::string Decode(const keyboard::decoder::TouchData& taps, float* cost) {
    keyboard::decoder::TouchPointRange range(&taps);
    spatial_->Reset();
    spatial_->UpdateTouchData(range, false);
    decoder_->ResetWithContext({}, true);
    const speech_decoder::FstSearchResult result = decoder_->Decode(0, spatial_->NumFrames() - 1);
    *cost = result.cost;
    if (result.hypotheses.empty()) return "";
    std::string word;
    for (const speech_decoder::Trace* t = result.hypotheses[0]; t != nullptr; t = t->Predecessor()) {
      if (t->olabel > 0) word = words_->Find(t->olabel) + (word.empty() ? "" : " " + word);
    }
    return word;
  }

  std::unique_ptr<::fst::StdFst> lexicon_, main_lm_, literals_;
  std::unique_ptr<::fst::SymbolTable> words_, keys_;
  keyboard::decoder::fst::FstModelParams params_;
  keyboard::decoder::KeyboardLayout layout_;
  std::unique_ptr<speech_decoder::keyboard::CompositeLmFst> lm_;
  std::unique_ptr<keyboard::decoder::BikeyModel> spatial_;
  std::unique_ptr<speech_decoder::keyboard::KeyboardDecoderInterface> decoder_;
};

TEST_P(DecoderModelDecodeTest, CleanCentreTapsGiveTheWord) {
  std::vector<std::string> vocabulary;
  for (const auto& item : *words_) {
    const std::string symbol = item.Symbol();
    const unsigned char lead = symbol.empty() ? 0 : static_cast<unsigned char>(symbol[0]);
    if (item.Label() == 0 || lead == 0 || lead == '<' || (lead >= 0x80 && lead < 0xC0)) continue;
    vocabulary.push_back(symbol);
  }
  typing::NoiseSettings clean;
  clean.noise = 0;
  clean.human_errors = false;
  typing::TypingSimulator simulator(layout_, clean, 1);
  std::mt19937 random(29);
  // Words at a sentence start, drawn from the whole vocabulary: a rare word
  // one key from a frequent one is the hard case.
  int words = 0, top1 = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string& word = vocabulary[random() % vocabulary.size()];
    typing::SimulatedWord typed;
    if (!simulator.Simulate(word, typing::InputKind::kTaps, i, &typed)) continue;
    ++words;
    float cost = 0;
    const std::string decoded = Decode(typed.touch_data, &cost);
    if (UTF8ToLowerString(decoded) == UTF8ToLowerString(word)) {
      ++top1;
    } else {
      std::printf("miss: %s -> '%s' (cost %.3f)\n", word.c_str(), decoded.c_str(), cost);
    }
  }
  std::printf("%s: top-1 %d of %d\n", GetParam().preset, top1, words);
  EXPECT_GE(top1, words * 99 / 100);
}

INSTANTIATE_TEST_SUITE_P(Presets, DecoderModelDecodeTest,
                         testing::Values(DecodePreset{"en-small", "qwerty-en"},
                                         DecodePreset{"de-small", "qwertz-de"}),
                         [](const testing::TestParamInfo<DecodePreset>& info) {
                           std::string name = info.param.preset;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace nl_models
