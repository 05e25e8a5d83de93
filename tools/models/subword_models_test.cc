// The subword presets as the runtime reads them (tools/models/subword_models.h).

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/vector-fst.h>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/bikey/bikey-labels.h"
#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/result-transform.h"
#include "inputmethod/keyboard/decoder/fst/subword-vocabulary.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "speech/portable/fst/std_compose.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_paths.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace nl_models {
namespace {

namespace swkd = keyboard::decoder;
namespace swkf = keyboard::decoder::fst;
using ::fst::StdArc;

// Tab-separated lines of a preset's data file.
std::vector<std::vector<std::string>> SubwordDataLines(const std::string& preset,
                                                       const std::string& file) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(DataDir(preset) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    // An empty field between two tabs is kept, while a tab at the very end of a line adds no field
    // after it. A blank line becomes an entry with no fields, on which the callers' at(0) throws.
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

std::vector<std::string> SubwordSplit(const std::string& text) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; in >> piece;) pieces.push_back(piece);
  return pieces;
}

// The bigram-key labels of clean taps of `text`'s keys.
std::vector<int> SubwordKeyLabels(const ::fst::SymbolTable& keys, const std::string& text) {
  std::vector<int> labels;
  // AvailableKey is one past the highest key in the table, so n bounds both halves of a pair.
  // PairLabel needs the same n for every pair of the word.
  const int64_t n = keys.AvailableKey();
  // The first key has none before it and is paired with the word-start marker; each later key is
  // paired with its predecessor. The text "th" gives two labels, for (word start, t) and (t, h).
  int64_t previous = swkd::bikey::kWordStart;
  for (char32 c : UTF8StringToCodepoints(UTF8ToLowerString(text))) {
    char buffer[8];
    const int64_t key = keys.Find(std::string(buffer, EncodeUTF8Codepoint(c, buffer)));
    // A character without a key discards the labels gathered so far, so a caller gets either the
    // whole word or an empty list, never a prefix.
    if (key == ::fst::kNoSymbol) return {};
    labels.push_back(static_cast<int>(swkd::bikey::PairLabel(previous, key, n)));
    previous = key;
  }
  return labels;
}

// A copy of the lexicon sorted by input label, to compose taps with.
::fst::StdVectorFst SubwordTapLexicon(const ::fst::StdFst& lexicon) {
  ::fst::StdVectorFst copy(lexicon);
  ::fst::ArcSort(&copy, ::fst::ILabelCompare<StdArc>());
  return copy;
}

// Whether the lexicon writes `outputs` when it reads `inputs`.
bool SubwordLexiconSpells(const ::fst::StdVectorFst& lexicon, const std::vector<int>& inputs,
                          const std::vector<int>& outputs) {
  ::fst::StdVectorFst in, out;
  // Builds a linear acceptor in an empty FST: two labels give states 0, 1 and 2, arcs 0 to 1 and 1
  // to 2, and state 2 final. States are numbered as they are added, which is why next - 1 is the
  // state before. With no labels, state 0 is both start and final.
  auto line = [](::fst::StdVectorFst* fst, const std::vector<int>& labels) {
    fst->AddState();
    fst->SetStart(0);
    for (int label : labels) {
      const int next = fst->AddState();
      fst->AddArc(next - 1, StdArc(label, label, StdArc::Weight::One(), next));
    }
    fst->SetFinal(fst->NumStates() - 1, StdArc::Weight::One());
  };
  // The answer is whether in, lexicon and out compose to anything. Composition needs one side
  // sorted on the labels being matched: the lexicon must arrive sorted by input, and the first
  // result is sorted by output before it meets out.
  line(&in, inputs);
  line(&out, outputs);
  ::fst::StdVectorFst typed, spelled;
  ::fst::Compose(in, lexicon, &typed);
  ::fst::ArcSort(&typed, ::fst::OLabelCompare<StdArc>());
  ::fst::Compose(typed, out, &spelled);
  ::fst::Connect(&spelled);
  // Connect drops each state that is not on a path from the start to a final state, so a state
  // that remains proves a complete match, and a partial one counts for nothing.
  return spelled.NumStates() > 0;
}

TEST(CharacterUnitModelTest, EveryWordIsSpelledTypedAndDiscounted) {
  std::unique_ptr<swkf::FstModel> model = swkf::FstModel::LoadFromDirectory(DecoderModelDir("en-small-char"));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->params().lm_type(), swkf::SUBWORD);
  const ::fst::SymbolTable& units = *model->word_symbols();
  const int64_t boundary = units.Find(model->params().word_terminator_symbol());
  // The value is pinned because the discount keys looked up below end in the literal byte \x04.
  ASSERT_EQ(boundary, 4);
  const swkd::WeightDiscounter* discounter = model->weight_discounter();
  ASSERT_NE(discounter, nullptr);
  const float scale = discounter->scale();
  swkd::SubwordVocabulary vocabulary(model->lm_fst(), &units, discounter, static_cast<int32_t>(boundary));
  // Differs from the vocabulary above only in having no discounter, so its cost can be compared
  // with the spelling summed arc by arc, apart from the discount.
  swkd::SubwordVocabulary undiscounted(model->lm_fst(), &units, nullptr, static_cast<int32_t>(boundary));
  ExactLmScorer scorer(*model->lm_fst());
  const ::fst::StdVectorFst lexicon = SubwordTapLexicon(*model->lexicon_fst());

  // The kept words (discounts.txt) with their counts in the vocabulary.
  std::map<std::string, long> counts;
  for (const auto& line : SubwordDataLines("en-small-char", "vocabulary.txt")) {
    counts[line.at(0)] = std::stol(line.at(1));
  }
  std::vector<std::string> words;
  double total = 0;
  for (const auto& line : SubwordDataLines("en-small-char", "discounts.txt")) {
    words.push_back(line.at(0));
    // Only words listed in discounts.txt enter the total. Counting the other lines of
    // vocabulary.txt as well would raise every expected unigram cost. A listed word without a
    // count makes at() throw.
    total += counts.at(line.at(0));
  }
  ASSERT_GT(words.size(), 4000u);
  int coded = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    SCOPED_TRACE(word);
    // Spelled from the unigram state by explicit arcs, closed by the
    // boundary's.
    double spelling = 0;
    int state = scorer.unigram_state();
    std::vector<int> labels;
    // The cast keeps a byte above 127 from turning into a negative label. For "th" the finished
    // list is 116, 104 and then 4 for the boundary.
    for (char c : word) labels.push_back(static_cast<unsigned char>(c));
    labels.push_back(static_cast<int>(boundary));
    for (int label : labels) {
      ASSERT_EQ(units.Find(label), label == boundary ? "</w>" : std::string(1, static_cast<char>(label)));
      int backoffs = 0;
      // The state is both read and overwritten, so each unit is scored in the context left by the
      // one before and the sum is the cost of a single path.
      spelling += scorer.WordCost(state, label, &state, &backoffs);
      ASSERT_EQ(backoffs, 0);
    }
    ASSERT_TRUE(std::isfinite(spelling));
    ASSERT_TRUE(vocabulary.MatchString(word));
    float plain = 0;
    ASSERT_TRUE(undiscounted.MatchStringWithDiscount(word, &plain));
    EXPECT_NEAR(plain, spelling, 1e-3);
    // The discount lifts the spelling to the word's unigram cost with the
    // smallest code that does.
    const double unigram = -std::log(counts.at(word) / total);
    const float discount = discounter->GetDiscount(word + "\x04");
    // Dividing by the scale recovers the stored code, which has to come out whole. Code 254 marks
    // excluded words, so a kept word may have 253 at most.
    const double code = discount / scale;
    EXPECT_NEAR(code, std::round(code), 1e-3);
    EXPECT_LE(std::round(code), 253);
    // Costs closer together than the tolerance are left to neither branch, as rounding alone could
    // then decide between code 0 and code 1.
    if (unigram > spelling + 1e-3) {
      ++coded;
      EXPECT_GE(spelling + discount, unigram - 1e-3);
      EXPECT_LT(spelling + discount - scale, unigram + 1e-3);
    } else if (unigram < spelling - 1e-3) {
      // Codes can only raise a cost, so a spelling already dearer than the unigram cost must be
      // left as it is.
      EXPECT_EQ(discount, 0.0f);
    }
    float cost = 0;
    ASSERT_TRUE(vocabulary.MatchStringWithDiscount(word, &cost));
    EXPECT_NEAR(cost, spelling + discount, 1e-3);
    // The lexicon types it by one key per unit and ends it on the boundary;
    // a sample, for time.
    if (i % 10 == 0) {
      // The outputs are one longer than the keys: the last label is the boundary, which the
      // lexicon has to write without reading a key.
      EXPECT_TRUE(SubwordLexiconSpells(lexicon, SubwordKeyLabels(*model->key_symbols(), word), labels));
    }
  }
  // Without this, a model in which no word needed a discount would pass the loop without testing
  // one.
  EXPECT_GT(coded, 0);
  const float infinity = std::numeric_limits<float>::infinity();
  for (const char* excluded : {"th", "ing", "tion"}) {
    EXPECT_EQ(discounter->GetDiscount(std::string(excluded) + "\x04"), infinity) << excluded;
  }
  // Words the units cannot spell are no words of the model.
  for (const char* outside : {"caf\xc3\xa9", "x1", "a b"}) {
    EXPECT_FALSE(vocabulary.MatchString(outside)) << outside;
  }
}

// The model's transform over lattice arcs, as the keyboard decoder hands it
// to the result transform.
::fst::VectorFst<nlp_fst::StdLatticeArc> SubwordLatticeOf(const ::fst::StdFst& fst) {
  using Arc = nlp_fst::StdLatticeArc;
  ::fst::VectorFst<Arc> out;
  // All states are made before any arc, so ids in the copy equal those of the source and an arc
  // may lead to a state not yet visited.
  for (::fst::StateIterator<::fst::StdFst> s(fst); !s.Done(); s.Next()) {
    while (out.NumStates() <= s.Value()) out.AddState();
  }
  for (::fst::StateIterator<::fst::StdFst> s(fst); !s.Done(); s.Next()) {
    if (fst.Final(s.Value()) != StdArc::Weight::Zero()) {
      // The tropical cost goes into the second part of the lattice weight and the first stays 0,
      // for final weights and arcs alike: a cost of 1.5 becomes (0, 1.5).
      out.SetFinal(s.Value(), Arc::Weight(0, fst.Final(s.Value()).Value()));
    }
    for (::fst::ArcIterator<::fst::StdFst> a(fst, s.Value()); !a.Done(); a.Next()) {
      const StdArc& arc = a.Value();
      out.AddArc(s.Value(), Arc(arc.ilabel, arc.olabel, Arc::Weight(0, arc.weight.Value()), arc.nextstate));
    }
  }
  out.SetStart(fst.Start());
  return out;
}

// The output labels of a linear FST; false when it branches or ends early.
bool SubwordPathOutputs(const ::fst::Fst<nlp_fst::StdLatticeArc>& fst, std::vector<int>* labels) {
  labels->clear();
  int s = fst.Start();
  // The step limit ends the walk on a cyclic FST, which then returns false. An FST without a start
  // state returns false at once.
  for (int steps = 0; s != ::fst::kNoStateId && steps < 10000; ++steps) {
    // A final state ends the walk only if no arc leaves it; with one arc the walk goes on. On a
    // false return, labels may hold part of a path.
    if (fst.Final(s) != nlp_fst::StdLatticeArc::Weight::Zero() && fst.NumArcs(s) == 0) return true;
    if (fst.NumArcs(s) != 1) return false;
    ::fst::ArcIterator<::fst::Fst<nlp_fst::StdLatticeArc>> it(fst, s);
    if (it.Value().olabel != 0) labels->push_back(it.Value().olabel);
    s = it.Value().nextstate;
  }
  return false;
}

class BiseModelTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BiseModelTest, UnitsSpellTheWordsAndTheTransformRebuildsThem) {
  const std::string preset = GetParam();
  std::unique_ptr<swkf::FstModel> model = swkf::FstModel::LoadFromDirectory(DecoderModelDir(preset));
  ASSERT_NE(model, nullptr);
  const swkf::FstModelParams& params = model->params();
  ASSERT_EQ(params.lm_type(), swkf::BISE_SUBWORD);
  const ::fst::SymbolTable& units = *model->word_symbols();
  const swkd::BiseSymbols* bise = model->bise_symbols();
  ASSERT_NE(bise, nullptr);
  ASSERT_NE(model->result_transform_fst(), nullptr);
  const int64_t boundary = units.Find(params.word_terminator_symbol());
  ASSERT_EQ(boundary, 8);
  swkd::BiseSubwordSegmenter segmenter(&units, model->lm_fst(), params);
  const ::fst::StdVectorFst lexicon = SubwordTapLexicon(*model->lexicon_fst());

  // Every vocabulary word: its units spell it, one begin and one end or a
  // single unit, each no longer than the model allows; the runtime's
  // segmenter splits it; the lexicon types the units by the word's keys.
  const auto segmentation = SubwordDataLines(preset, "segmentation.txt");
  ASSERT_GT(segmentation.size(), 4000u);
  for (size_t i = 0; i < segmentation.size(); ++i) {
    const std::string& word = segmentation[i].at(0);
    SCOPED_TRACE(word);
    const std::vector<std::string> symbols = SubwordSplit(segmentation[i].at(1));
    ASSERT_FALSE(symbols.empty());
    ASSERT_LE(static_cast<int>(symbols.size()), params.bise_max_units_per_word());
    std::string joined;
    std::vector<int> labels;
    for (size_t u = 0; u < symbols.size(); ++u) {
      const int64_t label = units.Find(symbols[u]);
      // Must stop the test here: kNoSymbol is negative, and the label indexes the flag vectors
      // below.
      ASSERT_NE(label, ::fst::kNoSymbol) << symbols[u];
      const bool single = symbols.size() == 1;
      // Three units must have begin flags 1, 0, 0 and end flags 0, 0, 1; a single unit has both
      // set.
      EXPECT_EQ(bise->begin_flags()[label], single || u == 0) << symbols[u];
      EXPECT_EQ(bise->end_flags()[label], single || u + 1 == symbols.size()) << symbols[u];
      const std::string spelling(bise->GetSpelling(label));
      // The limit counts characters, not bytes, so an accented letter of two bytes in UTF-8 counts
      // once.
      EXPECT_LE(UTF8CharCount(spelling.data(), static_cast<int>(spelling.size())),
                params.bise_max_unit_length());
      joined += spelling;
      labels.push_back(static_cast<int>(label));
    }
    EXPECT_EQ(joined, word);
    float cost = 0;
    // Checks that the runtime finds some split of finite cost, not that it is the split in
    // segmentation.txt.
    EXPECT_TRUE(segmenter.CanSegment(word, &cost));
    EXPECT_TRUE(std::isfinite(cost));
    if (i % 10 == 0) {
      // Here the outputs are the units alone, with no boundary: for this model the result
      // transform writes it.
      EXPECT_TRUE(SubwordLexiconSpells(lexicon, SubwordKeyLabels(*model->key_symbols(), word), labels));
    }
  }

  // 100 held-out sentences as unit paths: the transform writes the
  // boundary after every word but the last, by composition and by the
  // direct rewrite alike, and the units between boundaries spell the words.
  using Arc = nlp_fst::StdLatticeArc;
  swkd::BiseResultTransform transform(&units, bise, SubwordLatticeOf(*model->result_transform_fst()),
                                    params.word_terminator_symbol());
  const auto heldout = SubwordDataLines(preset, "heldout.bise.txt");
  ASSERT_GE(heldout.size(), 100u);
  for (size_t i = 0; i < 100; ++i) {
    const std::vector<std::string> words = SubwordSplit(heldout[i].at(0));
    const std::vector<std::string> symbols = SubwordSplit(heldout[i].at(1));
    SCOPED_TRACE(heldout[i].at(0));
    ::fst::VectorFst<Arc> path;
    path.AddState();
    path.SetStart(0);
    std::vector<int> expected;
    for (size_t u = 0; u < symbols.size(); ++u) {
      const int label = static_cast<int>(units.Find(symbols[u]));
      ASSERT_NE(label, ::fst::kNoSymbol);
      const int next = path.AddState();
      path.AddArc(next - 1, Arc(label, label, Arc::Weight::One(), next));
      expected.push_back(label);
      // A word of two units followed by a word of one gives first, second, 8, third. The last unit
      // of the sentence gets no boundary though its end flag is set.
      if (bise->end_flags()[label] && u + 1 < symbols.size()) expected.push_back(static_cast<int>(boundary));
    }
    path.SetFinal(path.NumStates() - 1, Arc::Weight::One());
    ::fst::VectorFst<Arc> composed, rewritten;
    transform.Apply(path, &composed);
    // Past the last word the transform could still write a boundary.
    ::fst::Connect(&composed);
    // This result is walked without a Connect, so the rewrite itself must yield a linear path.
    transform.ApplyToPath(path, &rewritten);
    std::vector<int> by_composition, by_rewrite;
    ASSERT_TRUE(SubwordPathOutputs(composed, &by_composition));
    ASSERT_TRUE(SubwordPathOutputs(rewritten, &by_rewrite));
    EXPECT_EQ(by_composition, expected);
    EXPECT_EQ(by_rewrite, expected);
    // Starts with one empty word for the first unit to extend; each boundary opens the next. A
    // stray boundary at the end would leave an extra empty word and fail the comparison.
    std::vector<std::string> rebuilt(1);
    for (int label : by_composition) {
      if (label == boundary) {
        rebuilt.emplace_back();
      } else {
        rebuilt.back() += std::string(bise->GetSpelling(label));
      }
    }
    EXPECT_EQ(rebuilt, words);
  }
}

// Each name selects both the decoder directory and the data files, so a preset added here needs
// segmentation.txt and at least 100 lines in heldout.bise.txt.
INSTANTIATE_TEST_SUITE_P(Presets, BiseModelTest, ::testing::Values("en-small-bise", "de-small-bise"));

}  // namespace
}  // namespace nl_models
