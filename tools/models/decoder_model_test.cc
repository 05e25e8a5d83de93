// The decoder-ready models the host build made (the ARM suites read the
// host's files): clean taps spelled in the bigram-key labels come out of the
// lexicon as their word, literal typing comes out between the spelling
// markers and costs more the less it reads like the vocabulary's words,
// every key sequence also comes out in character symbols, and the
// relabelled LM scores as the builder's plain one does.

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fst/compose.h>
#include <fst/fst.h>
#include <fst/shortest-path.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-labels.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "speech/portable/fst/std_compose.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_paths.h"
#include "util/utf8.h"
#include "util/unilib.h"

namespace nl_models {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
namespace bikey = keyboard::decoder::bikey;

constexpr int kSampledWords = 1000;

// One preset's decoder directory, read once per test.
struct DecoderModelFiles {
  std::unique_ptr<::fst::StdFst> lexicon_file;
  std::unique_ptr<StdVectorFst> lexicon;
  std::unique_ptr<::fst::StdFst> lm, literals;
  std::unique_ptr<::fst::SymbolTable> words, keys;
  int64_t n = 0;       // keys.sym's available key
  int64_t silence = 0;

  bool Read(const std::string& dir) {
    lexicon_file = speech::ReadModelFst(dir + "/lexicon.fst");
    lm = speech::ReadModelFst(dir + "/lm.fst");
    literals = speech::ReadModelFst(dir + "/literals.fst");
    words.reset(::fst::SymbolTable::ReadText(dir + "/lm.sym"));
    keys.reset(::fst::SymbolTable::ReadText(dir + "/keys.sym"));
    if (!lexicon_file || !lm || !literals || !words || !keys) return false;
    lexicon = std::make_unique<StdVectorFst>(*lexicon_file);
    n = keys->AvailableKey();
    silence = keys->Find(bikey::kSilenceSymbol);
    return true;
  }

  // Key ids of the lower-cased word; empty when a letter has no key.
  std::vector<int64_t> KeyIds(const std::string& word) const {
    std::vector<char32> chars;
    UTF8StringToCodepoints(UTF8ToLowerString(word), &chars);
    std::vector<int64_t> ids;
    for (char32 c : chars) {
      const int64_t id = keys->Find(CodepointsToUTF8(&c, 1));
      if (id == ::fst::kNoSymbol) return {};
      ids.push_back(id);
    }
    return ids;
  }

  // Words of the vocabulary: neither reserved nor a literal or marker.
  std::vector<int64_t> VocabularyLabels() const {
    std::vector<int64_t> labels;
    for (const auto& item : *words) {
      const std::string symbol = item.Symbol();
      const unsigned char lead = symbol.empty() ? 0 : static_cast<unsigned char>(symbol[0]);
      // Markers and literals start with a byte that cannot lead UTF-8.
      if (item.Label() == 0 || lead == 0 || lead == '<' || (lead >= 0x80 && lead < 0xC0)) {
        continue;
      }
      labels.push_back(item.Label());
    }
    return labels;
  }
};

StdVectorFst LinearAcceptor(const std::vector<int64_t>& labels) {
  StdVectorFst fst;
  int state = fst.AddState();
  fst.SetStart(state);
  for (int64_t label : labels) {
    const int next = fst.AddState();
    fst.AddArc(state, StdArc(label, label, StdArc::Weight::One(), next));
    state = next;
  }
  fst.SetFinal(state, StdArc::Weight::One());
  return fst;
}

// The output labels of the best path of taps ∘ lexicon (∘ outputs, when
// given); empty when nothing is accepted. Without wanted outputs, character
// spellings do not count: every key sequence has one, and only the user's
// words FST reads them.
std::vector<int64_t> Outputs(const DecoderModelFiles& files, const std::vector<int64_t>& taps,
                             const std::vector<int64_t>* wanted = nullptr) {
  StdVectorFst composed;
  ::fst::Compose(LinearAcceptor(taps), *files.lexicon, &composed);
  if (wanted != nullptr) {
    StdVectorFst narrowed;
    ::fst::Compose(composed, LinearAcceptor(*wanted), &narrowed);
    composed = narrowed;
  } else {
    const std::string marker = keyboard::decoder::MakeCharSymbol("");
    for (int s = 0; s < composed.NumStates(); ++s) {
      for (::fst::MutableArcIterator<StdVectorFst> it(&composed, s); !it.Done(); it.Next()) {
        StdArc arc = it.Value();
        if (arc.olabel != 0 && files.words->Find(arc.olabel).rfind(marker, 0) == 0) {
          arc.weight = StdArc::Weight::Zero();
          it.SetValue(arc);
        }
      }
    }
  }
  StdVectorFst best;
  ::fst::ShortestPath(composed, &best);
  std::vector<int64_t> outputs;
  if (best.Start() == ::fst::kNoStateId) return outputs;
  for (int s = best.Start(); best.NumArcs(s) > 0;) {
    ::fst::ArcIterator<StdVectorFst> it(best, s);
    if (it.Value().olabel != 0) outputs.push_back(it.Value().olabel);
    s = it.Value().nextstate;
  }
  return outputs;
}

std::vector<int64_t> CleanTaps(const DecoderModelFiles& files, const std::vector<int64_t>& ids,
                               bool word_break) {
  std::vector<int64_t> taps = {bikey::WordStartLabel(ids[0], files.n)};
  for (size_t i = 1; i < ids.size(); ++i) {
    taps.push_back(bikey::PairLabel(ids[i - 1], ids[i], files.n));
  }
  if (word_break) taps.push_back(bikey::PairLabel(ids.back(), files.silence, files.n));
  return taps;
}

class DecoderModelTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.Read(DecoderModelDir(GetParam()))) << DecoderModelDir(GetParam());
  }
  DecoderModelFiles files_;
};

TEST_P(DecoderModelTest, CleanTapsSpellTheirWord) {
  EXPECT_EQ(files_.lexicon_file->Type(), "olabel_lookahead");
  ASSERT_NE(files_.silence, ::fst::kNoSymbol);
  const std::vector<int64_t> vocabulary = files_.VocabularyLabels();
  ASSERT_GT(vocabulary.size(), 1000u);
  std::mt19937 random(29);
  for (int i = 0; i < kSampledWords; ++i) {
    const int64_t label = vocabulary[random() % vocabulary.size()];
    const std::string word = files_.words->Find(label);
    const std::vector<int64_t> ids = files_.KeyIds(word);
    ASSERT_FALSE(ids.empty()) << word;
    for (bool word_break : {false, true}) {
      const std::vector<int64_t> taps = CleanTaps(files_, ids, word_break);
      // The word itself is among the spellings of its keys ...
      const std::vector<int64_t> wanted = {label};
      EXPECT_EQ(Outputs(files_, taps, &wanted), wanted) << word << " break " << word_break;
      // ... and the best one is a case variant of it, never another word
      // nor a literal spelling (only the literal entry label opens one).
      const std::vector<int64_t> best = Outputs(files_, taps);
      ASSERT_EQ(best.size(), 1u) << word;
      EXPECT_EQ(UTF8ToLowerString(files_.words->Find(best[0])), UTF8ToLowerString(word));
    }
  }
}

// The runtime decodes the words of its streaming range in one touch
// sequence, a space tap between them: two words must read as two words, not
// as one that swallowed the space.
TEST_P(DecoderModelTest, AWordBreakLetsTheNextWordFollow) {
  const std::vector<int64_t> vocabulary = files_.VocabularyLabels();
  ASSERT_GT(vocabulary.size(), 1000u);
  std::mt19937 random(31);
  for (int i = 0; i < kSampledWords; ++i) {
    const int64_t first = vocabulary[random() % vocabulary.size()];
    const int64_t second = vocabulary[random() % vocabulary.size()];
    const std::string words = files_.words->Find(first) + " " + files_.words->Find(second);
    const std::vector<int64_t> next =
        CleanTaps(files_, files_.KeyIds(files_.words->Find(second)), false);
    const std::vector<int64_t> wanted = {first, second};
    for (bool word_break : {true, false}) {
      std::vector<int64_t> taps =
          CleanTaps(files_, files_.KeyIds(files_.words->Find(first)), word_break);
      taps.insert(taps.end(), next.begin(), next.end());
      if (!word_break) {
        // Without the word break the keys of two words spell no pair.
        EXPECT_TRUE(Outputs(files_, taps, &wanted).empty()) << words;
        continue;
      }
      EXPECT_EQ(Outputs(files_, taps, &wanted), wanted) << words;
      const std::vector<int64_t> best = Outputs(files_, taps);
      ASSERT_EQ(best.size(), 2u) << words;
      EXPECT_EQ(UTF8ToLowerString(files_.words->Find(best[0]) + " " + files_.words->Find(best[1])),
                UTF8ToLowerString(words));
    }
  }
}

TEST_P(DecoderModelTest, LiteralTypingComesOutBetweenTheMarkers) {
  const keyboard::decoder::LiteralSymbols literals(*files_.keys, *files_.words);
  ASSERT_GE(literals.oov_begin_label(), 0);
  ASSERT_GE(literals.oov_end_label(), 0);
  std::mt19937 random(7);
  std::vector<int64_t> typed_keys;
  for (int64_t id = 10; id < files_.n; ++id) {
    if (id != files_.silence && !files_.keys->Find(id).empty()) typed_keys.push_back(id);
  }
  for (int i = 0; i < 100; ++i) {
    std::vector<int64_t> taps = {bikey::kLiteralEntryLabel};
    std::vector<int64_t> expected = {literals.oov_begin_label()};
    const int length = 1 + random() % 12;
    std::vector<int64_t> typed;
    for (int k = 0; k < length; ++k) {
      const int64_t key = typed_keys[random() % typed_keys.size()];
      typed.push_back(key);
      taps.push_back(k == 0 ? bikey::WordStartLabel(key, files_.n)
                            : bikey::PairLabel(bikey::kLiteralWordStart, key, files_.n));
      const int64_t literal = files_.words->Find(
          keyboard::decoder::MakeLiteralSymbol(literals, files_.keys->Find(key)));
      ASSERT_TRUE(literals.literal_labels().count(literal)) << files_.keys->Find(key);
      expected.push_back(literal);
    }
    expected.push_back(literals.oov_end_label());
    EXPECT_EQ(Outputs(files_, taps), expected);
    // A space tapped after the spelling passes the word-break frames on
    // (kn, sil), as after a word.
    std::vector<int64_t> spaced = taps;
    spaced.push_back(bikey::PairLabel(typed.back(), files_.silence, files_.n));
    EXPECT_EQ(Outputs(files_, spaced), expected);
    // Without the entry label the same taps never open a spelling.
    const std::vector<int64_t> unopened(taps.begin() + 1, taps.end());
    const std::vector<int64_t> outputs = Outputs(files_, unopened);
    EXPECT_TRUE(outputs.empty() || outputs[0] != literals.oov_begin_label());
  }
  // A word's keys typed as a word never come out as literals, and a tap
  // without its word start spells nothing.
  const std::vector<int64_t> ids = files_.KeyIds("the");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(Outputs(files_, {bikey::PairLabel(ids[0], ids[1], files_.n)}).empty());
}

// A spelling's cost in literals.fst: the letters between the markers, from
// local state 0 to local state 1 (where the composite LM leaves it).
float DecoderModelSpellingCost(const DecoderModelFiles& files, const std::string& text) {
  const keyboard::decoder::LiteralSymbols form(*files.keys, *files.words);
  std::vector<int64_t> labels = {form.oov_begin_label()};
  for (int64_t key : files.KeyIds(text)) {
    labels.push_back(
        files.words->Find(keyboard::decoder::MakeLiteralSymbol(form, files.keys->Find(key))));
  }
  labels.push_back(form.oov_end_label());
  float cost = 0;
  int64_t state = files.literals->Start();
  for (int64_t label : labels) {
    bool found = false;
    for (::fst::ArcIterator<::fst::StdFst> it(*files.literals, state); !it.Done(); it.Next()) {
      if (it.Value().ilabel != label) continue;
      cost += it.Value().weight.Value();
      state = it.Value().nextstate;
      found = true;
      break;
    }
    if (!found) return INFINITY;
  }
  return state == 1 ? cost : INFINITY;
}

TEST_P(DecoderModelTest, SpellingsThatReadLikeWordsCostLessThanTheirLettersShuffled) {
  // Same letters, so a model of single letters would price each pair alike.
  const std::pair<const char*, const char*> cases[] = {
      {"blorft", "tfbrlo"}, {"stane", "nsaet"}, {"prundel", "dpnlreu"}};
  for (const auto& [word_like, shuffled] : cases) {
    const float like = DecoderModelSpellingCost(files_, word_like);
    const float other = DecoderModelSpellingCost(files_, shuffled);
    ASSERT_TRUE(std::isfinite(like) && std::isfinite(other)) << word_like;
    EXPECT_LT(like + 2, other) << word_like << " " << like << " " << shuffled << " " << other;
  }
}

// The character symbol a key spells: its folded text, as the user's words
// are folded.
int64_t KeyCharLabel(const DecoderModelFiles& files, int64_t key) {
  const std::vector<char32> folded =
      keyboard::decoder::ToFoldedLowercaseCodepoints(files.keys->Find(key));
  return keyboard::decoder::FindCharSymbol(*files.words,
                                           CodepointsToUTF8(folded));
}

TEST_P(DecoderModelTest, EveryKeySequenceHasACharacterSpelling) {
  std::mt19937 random(11);
  std::vector<int64_t> typed_keys;
  for (int64_t id = 10; id < files_.n; ++id) {
    if (id != files_.silence && !files_.keys->Find(id).empty()) typed_keys.push_back(id);
  }
  const int64_t closure =
      files_.words->Find(keyboard::decoder::MakeCharSymbol("[[closure]]"));
  const int64_t silence = keyboard::decoder::FindCharSymbol(*files_.words, bikey::kSilenceSymbol);
  ASSERT_GT(closure, 0);
  ASSERT_GT(silence, 0);
  for (int i = 0; i < 100; ++i) {
    std::vector<int64_t> ids;
    std::vector<int64_t> spelled;
    for (int k = 1 + random() % 12; k > 0; --k) {
      ids.push_back(typed_keys[random() % typed_keys.size()]);
      spelled.push_back(KeyCharLabel(files_, ids.back()));
      ASSERT_GT(spelled.back(), 0) << files_.keys->Find(ids.back());
    }
    // The spelling ends in the closure, or in "sil" when the word break was
    // typed.
    for (bool word_break : {false, true}) {
      std::vector<int64_t> wanted = spelled;
      wanted.push_back(word_break ? silence : closure);
      EXPECT_EQ(Outputs(files_, CleanTaps(files_, ids, word_break), &wanted), wanted)
          << i << " break " << word_break;
    }
  }
  // A literal key label never spells a character.
  std::vector<int64_t> wanted = {KeyCharLabel(files_, typed_keys[0]),
                                 KeyCharLabel(files_, typed_keys[1]), closure};
  EXPECT_TRUE(Outputs(files_,
                      {bikey::WordStartLabel(typed_keys[0], files_.n),
                       bikey::PairLabel(bikey::kLiteralWordStart, typed_keys[1], files_.n)},
                      &wanted)
                  .empty());
}

TEST_P(DecoderModelTest, RelabelledLmScoresAsThePlainOne) {
  const std::string plain_dir = ModelDir(GetParam());
  auto plain_lm = speech::ReadModelFst(plain_dir + "/lm.fst");
  std::unique_ptr<::fst::SymbolTable> plain_words(
      ::fst::SymbolTable::ReadText(plain_dir + "/lm.sym"));
  ASSERT_TRUE(plain_lm && plain_words);
  ExactLmScorer plain(*plain_lm), relabelled(*files_.lm);
  EXPECT_EQ(::fst::CountStates(*plain_lm), ::fst::CountStates(*files_.lm));

  // Every word keeps its symbol, and every lexicon word has an arc at the
  // unigram state.
  for (const auto& item : *plain_words) {
    ASSERT_NE(files_.words->Find(item.Symbol()), ::fst::kNoSymbol) << item.Symbol();
  }
  std::vector<bool> unigram(files_.words->AvailableKey());
  for (::fst::ArcIterator<::fst::StdFst> it(*files_.lm, relabelled.unigram_state()); !it.Done();
       it.Next()) {
    if (it.Value().ilabel < static_cast<int64_t>(unigram.size())) unigram[it.Value().ilabel] = true;
  }
  for (int64_t label : files_.VocabularyLabels()) {
    ASSERT_TRUE(unigram[label]) << files_.words->Find(label);
  }

  // Held-out sentences cost the same under both numberings.
  std::ifstream held_out(DataDir(GetParam()) + "/heldout.txt");
  std::string line;
  int sentences = 0;
  while (sentences < 200 && std::getline(held_out, line)) {
    std::istringstream tokens(line);
    std::vector<ExactLmScorer::Label> a, b;
    for (std::string token; tokens >> token;) {
      if (token == "<s>" || token == "</s>") continue;
      const std::string symbol = LmSymbolOfArpaWord(token);
      const int64_t la = plain_words->Find(symbol), lb = files_.words->Find(symbol);
      a.push_back(la == ::fst::kNoSymbol ? kUnknownLabel : la);
      b.push_back(lb == ::fst::kNoSymbol ? files_.words->Find("<UNK>") : lb);
    }
    const double expected = plain.SentenceCost(a);
    EXPECT_NEAR(relabelled.SentenceCost(b), expected, 1e-4 * std::max(1.0, expected)) << line;
    ++sentences;
  }
  EXPECT_GT(sentences, 20);
}

INSTANTIATE_TEST_SUITE_P(Presets, DecoderModelTest, testing::Values("en-small", "de-small"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace nl_models
