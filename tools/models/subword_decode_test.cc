// The subword presets decoded by the keyboard search with the bigram-key
// model: clean centre taps of seeded vocabulary words come back as the
// word's units, which settles that their lexicons type units as the word
// lexicon types words.

#include <cstdio>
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

// The bytes are read in binary mode because both callers parse them as serialized protocol
// buffers. A path that cannot be opened gives an empty string, not an error.
std::string SubwordDecodeBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One row of the parameter table. `preset` picks both the decoder directory and the data
// directory, while `layout` names the key geometry that the simulated taps and the spatial model
// share.
struct SubwordDecodePreset {
  const char* preset;
  const char* layout;
  const char* words;  // the data file whose first column are its words
};

class SubwordDecodeTest : public testing::TestWithParam<SubwordDecodePreset> {};

// Loads the built files of one preset, types 100 drawn words without noise, decodes each word
// alone and compares the joined units of its best path with the word itself. The preset has to be
// built before the test runs.
TEST_P(SubwordDecodeTest, CleanCentreTapsGiveTheWordsUnits) {
  const std::string dir = DecoderModelDir(GetParam().preset);
  auto lexicon = speech::ReadModelFst(dir + "/lexicon.fst");
  auto main_lm = speech::ReadModelFst(dir + "/lm.fst");
  std::unique_ptr<::fst::SymbolTable> units(::fst::SymbolTable::ReadText(dir + "/lm.sym"));
  std::unique_ptr<::fst::SymbolTable> keys(::fst::SymbolTable::ReadText(dir + "/keys.sym"));
  ASSERT_TRUE(lexicon && main_lm && units && keys) << dir;
  keyboard::decoder::fst::FstModelParams params;
  keyboard::decoder::KeyboardLayout layout;
  ASSERT_TRUE(params.ParseFromString(SubwordDecodeBytes(dir + "/params.pb")));
  ASSERT_TRUE(layout.ParseFromString(SubwordDecodeBytes(LayoutPath(GetParam().layout))));
  speech_decoder::keyboard::CompositeLmFst lm(*main_lm, {});
  keyboard::decoder::BikeyModel spatial(layout, params.bikey_model_params(), *keys);
  // The decoder receives the address of `spatial`, so the touch data put into that object for each
  // word below is what Decode scores. `spatial` must therefore outlive the decoder.
  auto decoder = speech_decoder::keyboard::KeyboardDecoder::Create(
      params.search_params(), *lexicon, lm, *units, &spatial, nullptr, nullptr, nullptr,
      &speech_decoder::keyboard::CreateDefaultWordCompletionPredictor);
  ASSERT_TRUE(decoder);

  std::vector<std::string> vocabulary;
  std::ifstream list(DataDir(GetParam().preset) + "/" + GetParam().words);
  // The word is the text before the first tab. On a line without a tab, find returns npos and
  // substr keeps the whole line.
  for (std::string line; std::getline(list, line);) vocabulary.push_back(line.substr(0, line.find('\t')));
  // An unopened list leaves the vector empty, and the modulo in the loop would then divide by
  // zero.
  ASSERT_GT(vocabulary.size(), 4000u);
  const std::string& boundary = params.word_terminator_symbol();
  // This one length is used to cut the begin, end and single markers alike, so the three must be
  // equally long.
  const size_t marker = params.bise_begin_marker().size();
  typing::NoiseSettings clean;
  clean.noise = 0;
  clean.human_errors = false;
  typing::TypingSimulator simulator(layout, clean, 1);
  // The seed is fixed and the C++ standard defines the generator's sequence, so the same word list
  // gives the same draws on each run.
  std::mt19937 random(37);
  int words = 0, top1 = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string& word = vocabulary[random() % vocabulary.size()];
    typing::SimulatedWord typed;
    if (!simulator.Simulate(word, typing::InputKind::kTaps, i, &typed)) continue;
    ++words;
    keyboard::decoder::TouchPointRange range(&typed.touch_data);
    spatial.Reset();
    spatial.UpdateTouchData(range, false);
    decoder->ResetWithContext({}, true);
    const speech_decoder::FstSearchResult result = decoder->Decode(0, spatial.NumFrames() - 1);
    // The units of the best path, spelled: boundaries and markers dropped.
    std::string decoded;
    if (!result.hypotheses.empty()) {
      // The trace runs from the last unit back to the first, so each unit goes in front of the
      // text collected so far.
      for (const speech_decoder::Trace* t = result.hypotheses[0]; t != nullptr; t = t->Predecessor()) {
        if (t->olabel <= 0) continue;
        std::string unit = units->Find(t->olabel);
        if (unit == boundary) continue;
        // Only the three marked kinds lose a prefix. A unit inside a word carries no marker and is
        // added as it stands.
        if (params.lm_type() == keyboard::decoder::fst::BISE_SUBWORD && unit.size() >= marker &&
            (unit.compare(0, marker, params.bise_begin_marker()) == 0 ||
             unit.compare(0, marker, params.bise_end_marker()) == 0 ||
             unit.compare(0, marker, params.bise_single_marker()) == 0)) {
          unit = unit.substr(marker);
        }
        decoded = unit + decoded;
      }
    }
    if (UTF8ToLowerString(decoded) == UTF8ToLowerString(word)) {
      ++top1;
    } else {
      std::printf("miss: %s -> '%s'\n", word.c_str(), decoded.c_str());
    }
  }
  std::printf("%s: top-1 %d of %d\n", GetParam().preset, top1, words);
  // Most of the 100 draws type their word; a simulator that typed none
  // would otherwise pass unseen.
  ASSERT_GE(words, 50);
  // Integer division rounds the floor down: 95 typed words need 95 * 90 / 100 = 85 hits.
  EXPECT_GE(top1, words * 90 / 100);
}

// Both kinds of word list are written while the presets are built, with the word before the first
// tab.
INSTANTIATE_TEST_SUITE_P(
    Presets, SubwordDecodeTest,
    testing::Values(SubwordDecodePreset{"en-small-char", "qwerty-en", "discounts.txt"},
                    SubwordDecodePreset{"en-small-bise", "qwerty-en", "segmentation.txt"},
                    SubwordDecodePreset{"de-small-bise", "qwertz-de", "segmentation.txt"}));

}  // namespace
}  // namespace nl_models
