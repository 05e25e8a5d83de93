// The decoder-ready models decoded by the keyboard search with the
// bigram-key model as its score cache: clean centre taps of seeded words
// come back as their word, which settles how the lexicon spells words.

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fst/compose.h>
#include <fst/fst.h>
#include <fst/shortest-distance.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-model.h"
#include "inputmethod/keyboard/decoder/fst/touch-point-range.h"
#include "proto/fst-model-params.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "speech/portable/fst/compact/compact_composed_lexicon_lm_fst.h"
#include "speech/portable/fst/compact/compact_lm_fst.h"
#include "speech/portable/fst/lookahead_fst_types.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "platform/testing/child_process.h"
#include "tools/models/model_paths.h"
#include "tools/typing/eval/keyboard_decoder_adapter.h"
#include "tools/typing/simulator.h"
#include "util/unilib.h"
#include "util/utf8.h"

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
    decoder_ = MakeDecoder(*lexicon_);
    ASSERT_TRUE(decoder_);
  }

  std::unique_ptr<speech_decoder::keyboard::KeyboardDecoderInterface> MakeDecoder(
      const ::fst::StdFst& lexicon) {
    return MakeDecoder(lexicon, *lm_);
  }
  std::unique_ptr<speech_decoder::keyboard::KeyboardDecoderInterface> MakeDecoder(
      const ::fst::StdFst& lexicon, const speech_decoder::keyboard::CompositeLmFst& lm) {
    return speech_decoder::keyboard::KeyboardDecoder::Create(
        params_.search_params(), lexicon, lm, *words_, spatial_.get(), nullptr, nullptr,
        nullptr, &speech_decoder::keyboard::CreateDefaultWordCompletionPredictor);
  }

  std::vector<std::string> Vocabulary() const {
    std::vector<std::string> vocabulary;
    for (const auto& item : *words_) {
      const std::string symbol = item.Symbol();
      const unsigned char lead = symbol.empty() ? 0 : static_cast<unsigned char>(symbol[0]);
      if (item.Label() == 0 || lead == 0 || lead == '<' || (lead >= 0x80 && lead < 0xC0)) continue;
      vocabulary.push_back(symbol);
    }
    return vocabulary;
  }

  // The best word after the taps, at a sentence start; empty when none.
  std::string Decode(const keyboard::decoder::TouchData& taps, float* cost) {
    return Decode(decoder_.get(), taps, cost);
  }
  std::string Decode(speech_decoder::keyboard::KeyboardDecoderInterface* decoder,
                     const keyboard::decoder::TouchData& taps, float* cost) {
    keyboard::decoder::TouchPointRange range(&taps);
    spatial_->Reset();
    spatial_->UpdateTouchData(range, false);
    decoder->ResetWithContext({}, true);
    const speech_decoder::FstSearchResult result = decoder->Decode(0, spatial_->NumFrames() - 1);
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
  const std::vector<std::string> vocabulary = Vocabulary();
  typing::NoiseSettings clean;
  clean.noise = 0;
  clean.human_errors = false;
  typing::TypingSimulator simulator(layout_, clean, 1);
  // Every word of the vocabulary at a sentence start: a rare word one key
  // from a frequent one is the hard case.
  int words = 0, top1 = 0;
  for (size_t i = 0; i < vocabulary.size(); ++i) {
    const std::string& word = vocabulary[i];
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

// Every lookahead type the builder wrote the lexicon in decodes noisy taps
// exactly as the reference lexicon does: the same word at the same cost.
TEST_P(DecoderModelDecodeTest, LexiconVariantsDecodeAsTheReference) {
  const std::vector<std::string> vocabulary = Vocabulary();
  typing::TypingSimulator simulator(layout_, typing::NoiseSettings(), 3);
  std::vector<keyboard::decoder::TouchData> samples;
  std::vector<std::pair<std::string, float>> reference;
  std::mt19937 random(31);
  for (int i = 0; i < 100; ++i) {
    typing::SimulatedWord typed;
    if (!simulator.Simulate(vocabulary[random() % vocabulary.size()], typing::InputKind::kTaps, i,
                            &typed)) {
      continue;
    }
    samples.push_back(typed.touch_data);
    float cost = 0;
    const std::string word = Decode(samples.back(), &cost);
    reference.push_back({word, cost});
  }
  const std::string variants = ModelsRoot() + "/" + GetParam().preset + "/variants";
  int read = 0;
  for (const std::string type :
       {speech::compact_olabel_lookahead_fst_type,
        speech::kStdCompactConstCompactOLabelLookAheadFstType,
        speech::kStdCompactConstOLabelLookAheadFstType,
        speech::kStdLowOrder2122ConstCompactOLabelLookAheadFstType,
        speech::kShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFstType,
        speech::kShortUnweightedMonotoneShrunkConstOLabelLookAheadFstType}) {
    const std::string path = variants + "/lexicon." + type + ".fst";
    if (access(path.c_str(), F_OK) != 0) continue;  // the form cannot hold this lexicon
    auto lexicon = speech::ReadModelFst(path, ::fst::FstReadOptions::MAP);
    ASSERT_TRUE(lexicon) << path;
    EXPECT_EQ(lexicon->Type(), type);
    auto decoder = MakeDecoder(*lexicon);
    ASSERT_TRUE(decoder) << type;
    ++read;
    for (size_t i = 0; i < samples.size(); ++i) {
      float cost = 0;
      EXPECT_EQ(Decode(decoder.get(), samples[i], &cost), reference[i].first) << type << " " << i;
      EXPECT_EQ(cost, reference[i].second) << type << " " << i;
    }
  }
  EXPECT_GE(read, 5);
}

// The cheapest path from the start state of `fst` that reads `labels`,
// epsilon arcs allowed before each label, ending on the arc of the last
// one (so the state it ends in, and what follows, do not count).
float PrefixCost(const ::fst::StdFst& fst, const std::vector<int>& labels) {
  using Key = std::pair<size_t, int>;  // labels read, state
  std::map<Key, float> cost;
  std::deque<Key> queue;
  auto relax = [&](const Key& key, float value) {
    auto found = cost.find(key);
    if (found != cost.end() && found->second <= value + 1e-6f) return;
    cost[key] = value;
    if (key.first < labels.size()) queue.push_back(key);
  };
  relax({0, fst.Start()}, 0);
  while (!queue.empty()) {
    const Key key = queue.front();
    queue.pop_front();
    const float here = cost[key];
    for (::fst::ArcIterator<::fst::StdFst> arc(fst, key.second); !arc.Done(); arc.Next()) {
      const StdArc& a = arc.Value();
      if (a.ilabel == 0) {
        relax({key.first, a.nextstate}, here + a.weight.Value());
      } else if (a.ilabel == labels[key.first]) {
        relax({key.first + 1, a.nextstate}, here + a.weight.Value());
      }
    }
  }
  float best = StdArc::Weight::Zero().Value();
  for (const auto& [key, value] : cost) {
    if (key.first == labels.size()) best = std::min(best, value);
  }
  return best;
}

// The decoder's LM in the quantized n-gram form decodes with the reference
// lexicon as the exact LM does, up to its quantization: each weight is off
// by at most half a step, which may reorder words whose costs were that
// close.
TEST_P(DecoderModelDecodeTest, CompactLmVariantDecodesAsTheExactLm) {
  const std::string path = ModelsRoot() + "/" + GetParam().preset + "/variants/lm.compact_lm.fst";
  auto compact = speech::ReadModelFst(path, ::fst::FstReadOptions::MAP);
  ASSERT_TRUE(compact) << path;
  ASSERT_EQ(compact->Type(), "compact_lm");
  const float scale =
      static_cast<const speech::CompactLmFst&>(*compact).GetCompactImpl()->scale();
  ASSERT_GT(scale, 0);
  const speech_decoder::keyboard::CompositeLmFst lm(
      *compact, std::vector<const ::fst::Fst<StdArc>*>{literals_.get()});
  auto decoder = MakeDecoder(*lexicon_, lm);
  ASSERT_TRUE(decoder);
  const std::vector<std::string> vocabulary = Vocabulary();
  typing::TypingSimulator simulator(layout_, typing::NoiseSettings(), 3);
  std::mt19937 random(37);
  int samples = 0, same = 0;
  for (int i = 0; i < 100; ++i) {
    typing::SimulatedWord typed;
    if (!simulator.Simulate(vocabulary[random() % vocabulary.size()], typing::InputKind::kTaps, i,
                            &typed)) {
      continue;
    }
    ++samples;
    float exact_cost = 0, compact_cost = 0;
    const std::string exact_word = Decode(typed.touch_data, &exact_cost);
    const std::string compact_word = Decode(decoder.get(), typed.touch_data, &compact_cost);
    if (compact_word != exact_word) continue;
    ++same;
    // A word after the sentence start: its LM weight, the start's backoff
    // and the literal component's entry are each within half a step.
    EXPECT_NEAR(compact_cost, exact_cost, 2 * scale) << exact_word;
  }
  EXPECT_GE(same, samples * 95 / 100) << same << " of " << samples;
}

// The word LM spelled in letters under every history, as the compact
// composed lexicon-LM: a word after the sentence start costs what the word
// LM gives it (its n-gram or the backoff to its unigram), up to half a step
// per stored weight. (The form finds the state after a word again by the
// backoff walk, so the history it goes on with may be shorter than the LM's:
// only the first word's cost is the LM's exactly.)
TEST_P(DecoderModelDecodeTest, ComposedLexiconLmVariantSpellsTheWordLm) {
  const std::string preset = ModelsRoot() + "/" + GetParam().preset;
  auto composed = speech::ReadModelFst(
      preset + "/variants/lexicon_lm.compact_composed_lexicon_lm.fst", ::fst::FstReadOptions::MAP);
  ASSERT_TRUE(composed);
  ASSERT_EQ(composed->Type(), "compact_composed_lexicon_lm");
  const float step =
      static_cast<const speech::CompactComposedLexiconLmFst&>(*composed).GetCompactImpl()->step();
  auto word_lm = speech::ReadModelFst(ModelDir(GetParam().preset) + "/lm.fst");
  std::unique_ptr<::fst::SymbolTable> words(
      ::fst::SymbolTable::ReadText(ModelDir(GetParam().preset) + "/lm.sym"));
  ASSERT_TRUE(word_lm && words);
  std::vector<std::string> vocabulary;
  for (const auto& item : *words) {
    if (item.Label() > 0 && item.Symbol()[0] != '<') vocabulary.push_back(item.Symbol());
  }
  std::mt19937 random(41);
  for (int i = 0; i < 100; ++i) {
    const std::string& word = vocabulary[random() % vocabulary.size()];
    std::vector<int> letters(word.begin(), word.end());
    for (int& letter : letters) letter = static_cast<unsigned char>(letter);
    letters.push_back(' ');
    letters.push_back(1);
    const float lm_cost = PrefixCost(*word_lm, {static_cast<int>(words->Find(word))});
    ASSERT_LT(lm_cost, 1e9f) << word;
    // The word's weight and a backoff weight.
    EXPECT_NEAR(PrefixCost(*composed, letters), lm_cost, 2 * step) << word;
  }
}

std::string PresetTestName(const testing::TestParamInfo<DecodePreset>& info) {
  std::string name = info.param.preset;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Presets, DecoderModelDecodeTest,
                         testing::Values(DecodePreset{"en-small", "qwerty-en"},
                                         DecodePreset{"de-small", "qwertz-de"}),
                         PresetTestName);

// The keyboard decoder over the model bundle of the decoder folder, as the
// typing evaluation runs it: taps decoded one at a time at a sentence start.
class KeyboardDecoderAcceptanceTest : public DecoderModelDecodeTest {
 protected:
  std::unique_ptr<typing::InProcessKeyboardDecoder> Adapter(const std::string& path) {
    std::string error;
    auto adapter = typing::InProcessKeyboardDecoder::Create(path, layout_, &error);
    EXPECT_TRUE(adapter) << error;
    return adapter;
  }

  // The candidates after the last tap, each tap decoded on from the last.
  static std::vector<typing::DecodedCandidate> TapByTap(typing::InProcessKeyboardDecoder* decoder,
                                                        const keyboard::decoder::TouchData& taps) {
    decoder->Start({{}, true});
    keyboard::decoder::TouchData so_far;
    for (const auto& point : taps.touch_points()) {
      *so_far.add_touch_points() = point;
      if (point.action() == keyboard::decoder::UP) decoder->Update(so_far);
    }
    return decoder->candidates();
  }

  static std::vector<typing::DecodedCandidate> AtOnce(typing::InProcessKeyboardDecoder* decoder,
                                                      const keyboard::decoder::TouchData& taps) {
    decoder->Start({{}, true});
    decoder->Update(taps);
    return decoder->candidates();
  }

  static void ExpectSame(const std::vector<typing::DecodedCandidate>& a,
                         const std::vector<typing::DecodedCandidate>& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].text, b[i].text) << what << " rank " << i;
      EXPECT_EQ(a[i].cost, b[i].cost) << what << " rank " << i;
    }
  }
};

TEST_P(KeyboardDecoderAcceptanceTest, CleanCentreTapsComeBackAsTheWord) {
  auto tap_by_tap = Adapter(DecoderModelDir(GetParam().preset));
  auto at_once = Adapter(DecoderModelDir(GetParam().preset));
  ASSERT_TRUE(tap_by_tap && at_once);
  const std::vector<std::string> vocabulary = Vocabulary();
  typing::NoiseSettings clean;
  clean.noise = 0;
  clean.human_errors = false;
  typing::TypingSimulator simulator(layout_, clean, 1);
  std::mt19937 random(29);
  int words = 0, top1 = 0, top3 = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string& word = vocabulary[random() % vocabulary.size()];
    typing::SimulatedWord typed;
    if (!simulator.Simulate(word, typing::InputKind::kTaps, i, &typed)) continue;
    ++words;
    const auto candidates = TapByTap(tap_by_tap.get(), typed.touch_data);
    ExpectSame(candidates, AtOnce(at_once.get(), typed.touch_data), word);
    const std::string folded = UTF8ToLowerString(word);
    int rank = -1;
    for (size_t r = 0; r < candidates.size() && rank < 0; ++r) {
      if (UTF8ToLowerString(candidates[r].text) == folded) rank = static_cast<int>(r);
    }
    top1 += rank == 0;
    top3 += rank >= 0 && rank < 3;
    if (rank != 0) {
      std::printf("miss: %s (rank %d, cost %.3f) -> '%s' (cost %.3f)\n", word.c_str(), rank + 1,
                  rank >= 0 ? candidates[rank].cost : 0.0f,
                  candidates.empty() ? "" : candidates[0].text.c_str(),
                  candidates.empty() ? 0.0f : candidates[0].cost);
    }
  }
  std::printf("%s: top-1 %d, top-3 %d of %d\n", GetParam().preset, top1, top3, words);
  EXPECT_EQ(top3, words);
  EXPECT_GE(top1, words * 99 / 100);
}

// A trace draws a doubled letter once, so the trace of "wenn" is that of
// "wen": a gesture must reach the word with the doubled letter about as
// cheaply as the one without, the language model choosing (without that
// "off" and "too" were not even candidates of their own traces). Taps are
// not so read: a doubled letter tapped once is a missed tap.
TEST_P(KeyboardDecoderAcceptanceTest, DoubledLettersAreOneStrokeOfATraceButTwoTaps) {
  auto decoder = Adapter(DecoderModelDir(GetParam().preset));
  ASSERT_TRUE(decoder);
  std::set<std::string> vocabulary;
  for (const std::string& word : Vocabulary()) vocabulary.insert(UTF8ToLowerString(word));
  // Words with a doubled letter whose spelling with that letter once is a
  // word too ("wenn" and "wen", "off" and "of").
  const typing::TypingSimulator typist(layout_, typing::NoiseSettings(), 1);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& doubled : vocabulary) {
    if (!typist.CanType(doubled, typing::InputKind::kGesture)) continue;
    std::vector<char32> chars;
    UTF8StringToCodepoints(doubled, &chars);
    for (size_t i = 1; i < chars.size(); ++i) {
      if (chars[i] != chars[i - 1]) continue;
      std::vector<char32> once = chars;
      once.erase(once.begin() + static_cast<std::ptrdiff_t>(i));
      const std::string single = CodepointsToUTF8(once.data(), once.size());
      if (vocabulary.count(single) && typist.CanType(single, typing::InputKind::kTaps)) {
        pairs.push_back({doubled, single});
        break;
      }
    }
  }
  ASSERT_GE(pairs.size(), 10u);
  auto rank = [](const std::vector<typing::DecodedCandidate>& candidates,
                 const std::string& word) {
    for (size_t r = 0; r < candidates.size(); ++r) {
      if (UTF8ToLowerString(candidates[r].text) == word) return static_cast<int>(r);
    }
    return -1;
  };
  for (const double noise : {0.0, 0.2}) {
    typing::NoiseSettings settings;
    settings.noise = 0;
    settings.gesture_noise = noise;
    settings.human_errors = false;
    typing::TypingSimulator simulator(layout_, settings, 1);
    int traced = 0, tapped = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const auto& [doubled, single] = pairs[i];
      typing::SimulatedWord trace, taps;
      ASSERT_TRUE(simulator.Simulate(doubled, typing::InputKind::kGesture, 2 * i, &trace));
      ASSERT_TRUE(simulator.Simulate(single, typing::InputKind::kTaps, 2 * i + 1, &taps));
      // Within a sentence: at its start the LM may rightly keep a rare
      // doubled word out of the lattice.
      decoder->Start({{}, false});
      decoder->Update(trace.touch_data);
      const int r = rank(decoder->candidates(), doubled);
      traced += r >= 0 && r < 3;
      if (r < 0 || r >= 3) std::printf("trace of %s: rank %d\n", doubled.c_str(), r + 1);
      decoder->Start({{}, false});
      decoder->Update(taps.touch_data);
      const bool doubled_first = rank(decoder->candidates(), doubled) == 0;
      tapped += doubled_first;
      if (doubled_first) std::printf("taps of %s gave %s\n", single.c_str(), doubled.c_str());
    }
    std::printf("%s, trace noise %.1f: %zu pairs, the doubled word in the top 3 of its trace %d, "
                "first from the single word's taps %d\n",
                GetParam().preset, noise, pairs.size(), traced, tapped);
    EXPECT_GE(traced, static_cast<int>(pairs.size() * 95 / 100)) << noise;
    EXPECT_LE(tapped, static_cast<int>(pairs.size() / 10)) << noise;
  }
}

// The packed model and its xz copy decode as the directory does.
TEST_P(KeyboardDecoderAcceptanceTest, PackedModelDecodesAsTheDirectory) {
  const platform::TempDir scratch;
  const std::string copy = scratch.path() + "/model.dict";
  std::ofstream(copy, std::ios::binary) << ReadBytes(PackedDictPath(GetParam().preset));
  ASSERT_TRUE(keyboard::decoder::fst::FstModel::DecompressFile(copy));
  auto directory = Adapter(DecoderModelDir(GetParam().preset));
  auto packed = Adapter(PackedModelPath(GetParam().preset));
  auto dict = Adapter(copy);
  ASSERT_TRUE(directory && packed && dict);
  const std::vector<std::string> vocabulary = Vocabulary();
  typing::TypingSimulator simulator(layout_, typing::NoiseSettings(), 5);
  std::mt19937 random(37);
  int answered = 0;
  for (int i = 0; i < 100; ++i) {
    typing::SimulatedWord typed;
    const std::string& word = vocabulary[random() % vocabulary.size()];
    if (!simulator.Simulate(word, typing::InputKind::kTaps, i, &typed)) continue;
    // Human errors may leave a word nothing spells: no candidate at all.
    const auto expected = TapByTap(directory.get(), typed.touch_data);
    answered += !expected.empty();
    ExpectSame(TapByTap(packed.get(), typed.touch_data), expected, word + " packed");
    ExpectSame(TapByTap(dict.get(), typed.touch_data), expected, word + " dict");
  }
  EXPECT_GE(answered, 80);
}

INSTANTIATE_TEST_SUITE_P(Presets, KeyboardDecoderAcceptanceTest,
                         testing::Values(DecodePreset{"en-small", "qwerty-en"},
                                         DecodePreset{"de-small", "qwertz-de"}),
                         PresetTestName);

}  // namespace
}  // namespace nl_models
