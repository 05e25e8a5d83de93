/*
 * Checks the decoder's parts on small hand-made inputs (search parameters, lattices and paths
 * built in place), then the whole decoder on a generated model. In the decoder tests, taps reach a
 * table-backed spatial model, which turns each point into a frame of exit costs; the search reads
 * those costs back through the score cache calls, and the candidates are compared as text with
 * total cost. The spatial model keeps its frames between decodes, so a test that compares two
 * decoders gives each its own. Decoders borrow both the model and the spatial model, so these have
 * to be alive for as long as the decoder is.
 */
#include "inputmethod/keyboard/decoder/fst/fst-keyboard-decoder.h"

#include <fst/vector-fst.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"

namespace keyboard {
namespace decoder {
namespace {

using speech_decoder::FstSearchParams;
namespace kit = speech_decoder::testing;

// Key symbols 11 to 13 and "sil"; word symbols in the current literal
// form: the literal labels 1, 2 (keys "a", "b"), markers 5 and 6.
::fst::SymbolTable DecoderTestKeys() {
  ::fst::SymbolTable keys;
  keys.AddSymbol("<eps>", 0);
  keys.AddSymbol("sil", 10);
  keys.AddSymbol("a", 11);
  keys.AddSymbol("b", 12);
  keys.AddSymbol("c", 13);
  return keys;
}

::fst::SymbolTable DecoderTestWords() {
  ::fst::SymbolTable words;
  words.AddSymbol("<eps>", 0);
  // The literal is split in two because a hex escape takes in all hex digits that follow: "a" and
  // "b" are such digits, so "\x9Aa" would be read as one oversized escape.
  words.AddSymbol("\x9A" "a", 1);
  words.AddSymbol("\x9A" "b", 2);
  words.AddSymbol("\x86", 5);
  words.AddSymbol("\x87", 6);
  // An ordinary word, so that the penalty tests have a label that is not literal.
  words.AddSymbol("cab", 100);
  return words;
}

// Substring match, so a test can name just the part of the message it cares about, whatever else
// the entry holds.
bool Logs(const platform::LogCapture& log, const std::string& text) {
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each case compares the log with the expected messages by position, so the messages are listed in
// the order the overrides are reported.
TEST(FstKeyboardDecoderPartsTest, KeyboardOverridesOfTheSearchParams) {
  const ::fst::SymbolTable words = DecoderTestWords();
  const LiteralSymbols literals(DecoderTestKeys(), words);
  // Each value here contradicts what the keyboard wants. The histogram scale of 30 differs from
  // the local beam of 12, so the test can tell which of the two the result took.
  FstSearchParams explicit_values;
  explicit_values.set_require_final(false);
  explicit_values.set_expand_decoder_graph(true);
  explicit_values.set_local_beam(12);
  explicit_values.set_histogram_scale(30);
  // The epsilon word set beforehand has to survive: the literal words are added to the list and do
  // not replace it.
  FstSearchParams penalty;
  penalty.set_word_pen(1.5);
  penalty.add_epsilon_words("<s>");
  struct Case {
    const char* name;
    FstSearchParams params;
    const LiteralSymbols* literals;
    std::vector<std::string> messages;
    std::multiset<std::string> epsilon_words;
  };
  // With a penalty and literal symbols, the begin marker and the two literal letters join "<s>",
  // but the other marker, "\x87", and the plain word "cab" do not. Unset values are overridden
  // without a message, since nothing explicit is lost.
  const std::vector<Case> cases = {
      {"explicit values",
       explicit_values,
       &literals,
       {"Overriding FstSearchParams.require_final",
        "Overriding FstSearchParams.expand_decoder_graph",
        "Overriding FstSearchParams.histogram_scale: 30"},
       {}},
      {"unset values", FstSearchParams(), &literals, {}, {}},
      {"word penalty makes literals epsilon words",
       penalty,
       &literals,
       {},
       {"<s>", "\x86", "\x9A" "a", "\x9A" "b"}},
      {"no literal symbols", penalty, nullptr, {}, {"<s>"}},
  };
  for (const Case& c : cases) {
    platform::LogCapture log;
    const FstSearchParams out = OverrideKeyboardSearchParams(c.params, c.literals, words);
    // Equal counts also prove that no further message was logged, and they keep the indexing below
    // within the entries.
    ASSERT_EQ(log.entries().size(), c.messages.size()) << c.name;
    for (size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_NE(log.entries()[i].text.find(c.messages[i]), std::string::npos) << c.name;
    }
    // Presence is checked along with the value, so a default that happens to agree does not pass
    // for an override.
    EXPECT_TRUE(out.has_require_final() && out.require_final()) << c.name;
    EXPECT_TRUE(out.has_expand_decoder_graph() && !out.expand_decoder_graph()) << c.name;
    EXPECT_TRUE(out.has_histogram_scale()) << c.name;
    // In the first case this means 12 and not 30; in the others the scale has to follow whatever
    // the local beam is by default.
    EXPECT_EQ(out.histogram_scale(), out.local_beam()) << c.name;
    // A multiset, so that a word added twice would fail the comparison.
    EXPECT_EQ(std::multiset<std::string>(out.epsilon_words().begin(),
                                         out.epsilon_words().end()),
              c.epsilon_words)
        << c.name;
  }
}

using LatticeFst = ::fst::VectorFst<LatticeArc>;

// Grows the lattice until both ends exist, as states are numbered in the order they are added: an
// arc from 0 to 1 on an empty lattice adds two states. Both costs start at 1, so a change to
// either one shows.
void AddLatticeArc(LatticeFst* lattice, int from, int label, int to) {
  while (lattice->NumStates() <= std::max(from, to)) lattice->AddState();
  lattice->AddArc(from, LatticeArc(label, label, LatticeArc::Weight(1, 1), to));
}

// The output label sequences of an acyclic lattice's paths.
std::set<std::vector<int>> OutputPaths(const LatticeFst& lattice) {
  std::set<std::vector<int>> paths;
  std::vector<int> path;
  // Depth-first walk with one shared label stack: a label is pushed before the recursion and
  // popped after it, so siblings start from the same prefix. Label 0 adds nothing to the sequence.
  // A cycle would make the recursion endless.
  std::function<void(int)> walk = [&](int state) {
    if (lattice.Final(state) != LatticeArc::Weight::Zero()) paths.insert(path);
    for (::fst::ArcIterator<LatticeFst> arcs(lattice, state); !arcs.Done(); arcs.Next()) {
      if (arcs.Value().olabel != 0) path.push_back(arcs.Value().olabel);
      walk(arcs.Value().nextstate);
      if (arcs.Value().olabel != 0) path.pop_back();
    }
  };
  // A lattice left with no paths may have no start state; the result is then the empty set, which
  // is what the cases without a match expect.
  if (lattice.Start() != ::fst::kNoStateId) walk(lattice.Start());
  return paths;
}

// The three paths to state 3 cover a literal at the start, one opened by a begin label, and one
// after an ordinary word. Each has to be charged on exactly one arc.
TEST(FstKeyboardDecoderPartsTest, LiteralPenaltyOnLattices) {
  const LiteralSymbols literals(DecoderTestKeys(), DecoderTestWords());
  LatticeFst lattice;
  AddLatticeArc(&lattice, 0, 1, 1);    // a literal at the start: penalised
  AddLatticeArc(&lattice, 1, 2, 2);    // inside the literal
  AddLatticeArc(&lattice, 2, 6, 3);    // its end
  AddLatticeArc(&lattice, 0, 5, 4);    // a begin label: penalised
  AddLatticeArc(&lattice, 4, 1, 5);    // after the begin label
  AddLatticeArc(&lattice, 5, 6, 3);
  AddLatticeArc(&lattice, 0, 100, 6);  // a word
  AddLatticeArc(&lattice, 6, 2, 7);    // a literal after a word: penalised
  AddLatticeArc(&lattice, 7, 6, 3);
  lattice.SetStart(0);
  lattice.SetFinal(3, LatticeArc::Weight(0, 0));
  PenalizeLiteralLattice(literals, 4, &lattice);
  // Arcs are identified by their two end states, which works because no two arcs of this lattice
  // join the same pair.
  const std::set<std::pair<int, int>> penalised = {{0, 1}, {0, 4}, {6, 7}};
  for (int state = 0; state < lattice.NumStates(); ++state) {
    for (::fst::ArcIterator<LatticeFst> arcs(lattice, state); !arcs.Done(); arcs.Next()) {
      const bool expected = penalised.count({state, arcs.Value().nextstate}) > 0;
      // A penalised arc goes from 1 to 1 + 4 = 5 in the graph cost, while the input cost checked
      // below stays at 1.
      EXPECT_EQ(arcs.Value().weight.graph_cost(), expected ? 5 : 1)
          << state << " -> " << arcs.Value().nextstate;
      EXPECT_EQ(arcs.Value().weight.input_cost(), 1);
    }
  }
  EXPECT_EQ(lattice.Final(3), LatticeArc::Weight(0, 0));
}

TEST(FstKeyboardDecoderPartsTest, LiteralPenaltyOnPaths) {
  const LiteralSymbols literals(DecoderTestKeys(), DecoderTestWords());
  struct Case {
    std::vector<int> labels;
    // Written for a weight of 3 and scaled by weight / 3 below, so the same table serves the zero
    // weight, where nothing may change.
    std::vector<float> penalties;  // per segment
  };
  // For {5, 1, 5, 1} at weight 3, the first 5 opens a run and pays 3, the 1 continues it, the
  // second 5 ends it and is skipped, and the last 1 opens a new run and pays 3 again. The path
  // cost goes from 1 to 7.
  const std::vector<Case> cases = {
      {{5, 1, 2, 6}, {3, 0, 0, 0}},
      {{5, 1, 5}, {3, 0, 0}},  // the second begin label ends the run
      {{5, 1, 5, 1}, {3, 0, 0, 3}},
      {{100, 1, 2}, {0, 3, 0}},
      {{100, 100}, {0, 0}},
  };
  for (float weight : {3.0f, 0.0f}) {
    for (const Case& c : cases) {
      std::vector<IntermediatePath> paths(1);
      paths[0].secondary_cost = 1;
      for (int label : c.labels) {
        speech_decoder::ResultSegment segment;
        segment.olabel = label;
        segment.secondary_cost = 1;
        paths[0].segments.push_back(segment);
      }
      PenalizeLiteralPaths(literals, weight, &paths);
      // The path's own cost starts at 1, not at the sum of its segments, so the check shows that
      // penalties are added to it and that it is not recomputed from the segments.
      float total = 1;
      for (size_t i = 0; i < c.labels.size(); ++i) {
        const float penalty = c.penalties[i] * weight / 3;
        EXPECT_EQ(paths[0].segments[i].secondary_cost, 1 + penalty) << i;
        total += penalty;
      }
      EXPECT_EQ(paths[0].secondary_cost, total);
    }
  }
}

// Three paths share the final state 2, so a restriction cannot work by dropping states alone: it
// has to tell the paths apart by their labels.
TEST(FstKeyboardDecoderPartsTest, PrefixRestrictionKeepsMatchingPaths) {
  LatticeFst lattice;
  AddLatticeArc(&lattice, 0, 5, 1);
  AddLatticeArc(&lattice, 1, 6, 2);
  AddLatticeArc(&lattice, 1, 7, 3);
  AddLatticeArc(&lattice, 3, 8, 2);
  AddLatticeArc(&lattice, 0, 9, 4);
  // An epsilon arc, so this path's output is just {9}. It must still match the prefix {9}, while
  // {9, 1} asks for more labels than it has.
  AddLatticeArc(&lattice, 4, 0, 2);
  lattice.SetStart(0);
  lattice.SetFinal(2, LatticeArc::Weight(0, 0));
  // Confirms the unrestricted paths first, so that a failure below points at the restriction and
  // not at the lattice or the walk.
  ASSERT_EQ(OutputPaths(lattice),
            (std::set<std::vector<int>>{{5, 6}, {5, 7, 8}, {9}}));
  struct Case {
    std::vector<int32_t> prefix;
    std::set<std::vector<int>> paths;
  };
  // {6} matches nothing although 6 occurs in a path: the prefix has to begin at the first output
  // label.
  const std::vector<Case> cases = {
      {{5}, {{5, 6}, {5, 7, 8}}},
      {{5, 7}, {{5, 7, 8}}},
      {{5, 7, 8}, {{5, 7, 8}}},
      {{9}, {{9}}},
      {{9, 1}, {}},
      {{6}, {}},
  };
  for (const Case& c : cases) {
    // The restriction edits its argument in place, so each case works on a fresh copy.
    LatticeFst restricted = lattice;
    RestrictLatticeToPrefix(c.prefix, &restricted);
    EXPECT_EQ(OutputPaths(restricted), c.paths) << c.prefix.size();
  }
}

// A spatial model over a table: one frame per touch point, the exit cost
// of key label 11 + k twenty times the squared distance of the point to
// (k, 0), so that a neighbouring key costs more than any LM choice; a point
// with x < 0 is a frame no key can take.
class TableSpatialModel : public SpatialModel {
 public:
  // `num_labels` is one past the largest key label, so that the labels themselves can serve as
  // indices.
  explicit TableSpatialModel(int32_t num_labels) : cache_(num_labels) {}

  // Returns whether the new points extend the earlier ones. If they do, the existing frames stay
  // and just the added points get new ones; if not, all frames are rebuilt from the first point.
  bool UpdateTouchData(const TouchPointRange& touch_data, bool incremental) override {
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i < touch_data.size(); ++i) {
      points.emplace_back(touch_data.point(i).x(), touch_data.point(i).y());
    }
    // The size test has to come before std::equal, which reads as many elements from `points` as
    // `points_` holds. A first update is not continuing, whatever `incremental` says; repeating
    // the same points is, and adds no frame.
    const bool continuing =
        incremental && !points_.empty() && points.size() >= points_.size() &&
        std::equal(points_.begin(), points_.end(), points.begin());
    if (!continuing) {
      cache_.Reset();
      points_.clear();
    }
    for (size_t i = points_.size(); i < points.size(); ++i) {
      // The frame is added before the test for a negative x, so an unusable point still takes up a
      // frame and frame i stays the frame of point i.
      const int32_t frame = cache_.AddFrame();
      if (points[i].first < 0) continue;
      for (int k = 0; k < kit::kNumKitKeys; ++k) {
        const float dx = points[i].first - k;
        const float dy = points[i].second;
        // A tap at (0, 0) costs 0 on key 0, 20 on key 1 and 80 on key 2; half way between two
        // keys, both cost 5.
        cache_.SetExitCost(frame, kit::kFirstKitKey + k, 20 * (dx * dx + dy * dy));
      }
    }
    // Stored last, because the loop above starts from the number of earlier points.
    points_ = points;
    return continuing;
  }
  int32_t NumFrames() const override { return cache_.NumFrames(); }
  void SetKeyboardLayout(const KeyboardLayout&) override {}
  float GetCostParam() const override { return 0; }
  void SetCostParam(float) override {}
  void ReleaseFrames(int32_t) override {}
  std::string GetVersion() const override { return "table"; }
  int32_t TouchPointCountAtFrame(int32_t frame) const override { return frame + 1; }

  // Both are cleared together: were the points kept, the next incremental update could count as
  // continuing and add no frames for them.
  void Reset() override {
    cache_.Reset();
    points_.clear();
  }
  // From here on the calls pass straight to the table, so the search sees exactly the costs that
  // UpdateTouchData wrote.
  int32_t NumLabels() const override { return cache_.NumLabels(); }
  void PrepareFrame(int32_t frame) override { cache_.PrepareFrame(frame); }
  const uint8_t* GetIlabelProperties() const override {
    return cache_.GetIlabelProperties();
  }
  float GetCost(int32_t frame, int32_t label) const override {
    return cache_.GetCost(frame, label);
  }
  float GetExitCost(int32_t frame, int32_t label) const override {
    return cache_.GetExitCost(frame, label);
  }
  bool AllowsSameFrameExit() const override { return cache_.AllowsSameFrameExit(); }
  const float* GetFrameParams(int32_t frame) const override {
    return cache_.GetFrameParams(frame);
  }
  bool HasBlank() const override { return cache_.HasBlank(); }
  float GetBlankCost(int32_t frame) const override { return cache_.GetBlankCost(frame); }
  bool IsTapFrame(int32_t frame) const override { return cache_.IsTapFrame(frame); }

 private:
  // Holds one frame for each entry of `points_` once an update is done.
  kit::TableScoreCache cache_;
  std::vector<std::pair<float, float>> points_;
};

// An empty word context at a sentence start.
class EmptyDecoderTestContext : public WordContextInterface {
 public:
  void SetText(const std::string&) override {}
  const std::vector<int32_t>& GetLmLabels() override { return labels_; }
  const ::fst::StdVectorFst& GetContextLattice() const override { return lattice_; }
  bool AtSentenceStart() const override { return true; }
  const std::string& GetText() const override { return text_; }

 private:
  // Stay empty throughout; they are members because the getters return references to them.
  std::vector<int32_t> labels_;
  ::fst::StdVectorFst lattice_;
  std::string text_;
};

// A seeded kit model (a bigram LM whose start state backs off to its
// unigram state), written as a model directory and loaded as one.
class FstKeyboardDecoderTest : public ::testing::Test {
 protected:
  // The files have to be written before the load, which reads them back from the directory. Checks
  // here are EXPECT, since a fatal assertion returns from its function and cannot be used in a
  // constructor.
  FstKeyboardDecoderTest() : spatial_(kit::kFirstKitKey + kit::kNumKitKeys) {
    kit::KitModelOptions options;
    options.num_words = 30;
    options.seed = 7;
    kit_ = kit::MakeKitModel(options);
    ::fst::SymbolTable keys;
    keys.AddSymbol("<eps>", 0);
    keys.AddSymbol("sil", 10);
    for (int k = 0; k < kit::kNumKitKeys; ++k) {
      // Key k is named by the k-th letter and sits at x = k in the spatial model, so a tap at 0 is
      // an "a" and one at 2 a "c".
      keys.AddSymbol(std::string(1, static_cast<char>('a' + k)), kit::kFirstKitKey + k);
    }
    const std::string dir = dir_.path();
    EXPECT_TRUE(keys.WriteText(dir + "/keys.sym"));
    EXPECT_TRUE(kit_.words->WriteText(dir + "/lm.sym"));
    EXPECT_TRUE(kit_.lexicon->Write(dir + "/lexicon.fst"));
    EXPECT_TRUE(kit_.main_lm->Write(dir + "/lm.fst"));
    model_ = fst::FstModel::LoadFromDirectory(dir);
    EXPECT_NE(model_, nullptr);
  }

  // The decoder borrows `spatial`, so a test that makes its own declares it before the decoder:
  // locals are destroyed in reverse order.
  std::unique_ptr<FstKeyboardDecoder> MakeDecoder(TableSpatialModel* spatial) {
    return FstKeyboardDecoder::Create(kit::OracleSearchParams(), *model_,
                                      model_->word_symbols(), nullptr, spatial, nullptr,
                                      kit::RecordingCompletionFactory(true, nullptr));
  }

  // Centre taps of the keys of word `i` of the kit.
  TouchData WordTaps(int i) const {
    std::vector<float> xs;
    for (int key : kit_.spellings[kit::kKitFirstWord + i]) {
      // The inverse of the label layout in the spatial model: the key's distance from the first
      // key is its x, so each tap lands on a centre and costs 0.
      xs.push_back(static_cast<float>(key - kit::kFirstKitKey));
    }
    return Taps(xs);
  }

  // The decode's candidates as (text, cost) pairs.
  static std::vector<std::pair<std::string, float>> Candidates(
      FstDecoderResultInterface* result) {
    // `result` must not be null. The list is finalized before it is read, and the two scores are
    // added up so that tests compare one total cost.
    CandidateList list;
    result->AddCandidates(10, 10, 0, &list);
    list.Finalize();
    std::vector<std::pair<std::string, float>> out;
    for (const FstDecoderHypothesis& candidate : list.candidates()) {
      out.emplace_back(candidate.text, candidate.score + candidate.lm_score);
    }
    return out;
  }

  static TouchData Taps(const std::vector<float>& xs) {
    TouchData data;
    for (float x : xs) {
      TouchPoint* point = data.add_touch_points();
      point->set_x(x);
      point->set_y(0);
    }
    return data;
  }

  // Uses the same offset into the kit's tables as WordTaps, so both mean the same word for the
  // same `i`.
  int WordLabel(int i) const { return kit_.word_label[kit::kKitFirstWord + i]; }

  platform::TempDir dir_;
  kit::KitModel kit_;
  // Borrowed by the decoders, which are locals of the test bodies and so are gone before the
  // fixture is destroyed.
  std::unique_ptr<fst::FstModel> model_;
  TableSpatialModel spatial_;
  EmptyDecoderTestContext context_;
};

TEST_F(FstKeyboardDecoderTest, TapByTapEqualsOneDecodeOfTheWhole) {
  for (int word = 0; word < 5; ++word) {
    TableSpatialModel spatial(kit::kFirstKitKey + kit::kNumKitKeys);
    std::unique_ptr<FstKeyboardDecoder> decoder = MakeDecoder(&spatial);
    ASSERT_NE(decoder, nullptr);
    const TouchData whole = WordTaps(word);
    std::unique_ptr<FstDecoderResultInterface> stepwise;
    // Each round passes all taps so far, not just the new one, and asks for a result only in the
    // last round. The frame count shows that the earlier taps are not added again.
    for (int end = 1; end <= whole.touch_points_size(); ++end) {
      stepwise = decoder->Decode(TouchPointRange(&whole, 0, end), &context_, true,
                                 true, end == whole.touch_points_size());
      EXPECT_EQ(decoder->NumFrames(), end);
    }
    ASSERT_NE(stepwise, nullptr);
    TableSpatialModel fresh_spatial(kit::kFirstKitKey + kit::kNumKitKeys);
    std::unique_ptr<FstKeyboardDecoder> fresh = MakeDecoder(&fresh_spatial);
    // `incremental` is true here too, but the fresh spatial model has no earlier points, so this
    // is a decode from the start.
    std::unique_ptr<FstDecoderResultInterface> at_once =
        fresh->Decode(TouchPointRange(&whole), &context_, true, true, true);
    const auto candidates = Candidates(stepwise.get());
    ASSERT_FALSE(candidates.empty()) << word;
    // Costs are compared exactly: decoding step by step must not change them even by rounding.
    EXPECT_EQ(candidates, Candidates(at_once.get())) << word;
    // Centre taps cost nothing: the best candidate is spelled by the taps
    // (the word itself, or one sharing its keys).
    const int64_t best = model_->word_symbols()->Find(candidates[0].first);
    const auto original = std::find(kit_.word_label.begin(), kit_.word_label.end(), best);
    ASSERT_NE(original, kit_.word_label.end()) << word;
    // A position in `word_label` is also the position in `spellings`, which leads from the
    // candidate's label back to its keys.
    EXPECT_EQ(kit_.spellings[original - kit_.word_label.begin()],
              kit_.spellings[kit::kKitFirstWord + word])
        << word;
    EXPECT_EQ(decoder->spatial_model(), &spatial);
  }
}

TEST_F(FstKeyboardDecoderTest, PrefixIsKeptUntilTheDataStopsExtending) {
  std::unique_ptr<FstKeyboardDecoder> decoder = MakeDecoder(&spatial_);
  ASSERT_NE(decoder, nullptr);
  const TouchData one = WordTaps(0);
  decoder->Decode(TouchPointRange(&one), &context_, true, true, false);
  decoder->FixPrefix({WordLabel(0)});
  // Fixing the same label again leaves one label, so a call replaces the prefix and does not
  // append to it.
  decoder->FixPrefix({WordLabel(0)});
  EXPECT_EQ(decoder->NumFixedPrefixLabels(), 1);
  {
    platform::LogCapture log;
    // An empty prefix is reported as an error, yet it still clears the prefix that was fixed
    // before.
    decoder->FixPrefix({});
    EXPECT_TRUE(Logs(log, "Cannot fix prefix, num_olabels=0"));
  }
  EXPECT_EQ(decoder->NumFixedPrefixLabels(), 0);

  decoder->FixPrefix({WordLabel(1)});
  // This tap does not extend the taps of word 0, so the spatial model starts over and the decoder
  // has to drop the prefix that belonged to the old data.
  const TouchData other = Taps({9.0f});
  decoder->Decode(TouchPointRange(&other), &context_, true, true, false);
  EXPECT_EQ(decoder->NumFixedPrefixLabels(), 0);
  EXPECT_EQ(decoder->NumFrames(), 1);
}

TEST_F(FstKeyboardDecoderTest, NoHypothesisGivesAnEmptyResultOrNull) {
  std::unique_ptr<FstKeyboardDecoder> decoder = MakeDecoder(&spatial_);
  ASSERT_NE(decoder, nullptr);
  // A negative x gives a frame without any exit cost, so no path can get through it.
  const TouchData nowhere = Taps({-1.0f});
  std::unique_ptr<FstDecoderResultInterface> result =
      decoder->Decode(TouchPointRange(&nowhere), &context_, false, true, true);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(Candidates(result.get()).empty());
  // The same failed decode gives null when no result is asked for, and a result without candidates
  // when one is.
  EXPECT_EQ(decoder->Decode(TouchPointRange(&nowhere), &context_, false, true, false),
            nullptr);
}

TEST_F(FstKeyboardDecoderTest, UnigramWeightIsTheLmArc) {
  std::unique_ptr<FstKeyboardDecoder> decoder = MakeDecoder(&spatial_);
  ASSERT_NE(decoder, nullptr);
  const ::fst::Fst<::fst::StdArc>& lm = *model_->lm_fst();
  bool found_epsilon = false;
  const int unigram = FindBackoffState(lm, lm.Start(), &found_epsilon);
  // Guards the arc iterator below, which needs a valid state.
  ASSERT_GE(unigram, 0);
  int checked = 0;
  for (::fst::ArcIterator<::fst::Fst<::fst::StdArc>> arcs(lm, unigram); !arcs.Done();
       arcs.Next()) {
    // Label 0 marks an epsilon arc, such as a back-off, and not a word.
    if (arcs.Value().ilabel == 0) continue;
    float weight = -1;
    ASSERT_TRUE(decoder->GetUnigramWeight(arcs.Value().ilabel, &weight));
    EXPECT_EQ(weight, arcs.Value().weight.Value());
    ++checked;
  }
  // Keeps the test from passing on a state with hardly any word arcs to compare.
  EXPECT_GT(checked, 10);
  float weight = -1;
  EXPECT_FALSE(decoder->GetUnigramWeight(99999, &weight));
  // A failed lookup has to leave the caller's value as it was.
  EXPECT_EQ(weight, -1);
}

TEST_F(FstKeyboardDecoderTest, KeyStringsFromTheLastFrameBackEachKeyOnce) {
  std::unique_ptr<FstKeyboardDecoder> decoder = MakeDecoder(&spatial_);
  ASSERT_NE(decoder, nullptr);
  // A pair of keys is coded as 9 + first + base * second. As `base` is one past the largest key
  // label, different pairs get different labels and both keys can be recovered.
  const int base = kit::kFirstKitKey + kit::kNumKitKeys;  // AvailableKey
  IntermediateResults results;
  // Read from the back: the last two give no key, then come "a" at 4 + 0, the space for sil at 3 +
  // 0, and "b" at 2 + 0.25 = 2.25. The remaining sil repeats a key already given.
  results.keys = {
      {2, 1, 0.5f},                   // sil, met again later: skipped
      {9 + 11 + base * 12, 2, 0.25f},  // (a, b): key b
      {2, 3, 0},                      // sil
      {9 + base * 11, 4, 0},           // (none, a): key a
      {5, 5, 0},                      // a special label: no key
      {9, 6, 0},                      // the pair (0, 0): no key
  };
  const std::vector<KeyString> keys = decoder->GetKeyStrings(results);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].text, "a");
  EXPECT_EQ(keys[0].cost, 4);
  EXPECT_EQ(keys[1].text, " ");
  EXPECT_EQ(keys[1].cost, 3);
  EXPECT_EQ(keys[2].text, "b");
  EXPECT_EQ(keys[2].cost, 2.25f);
  EXPECT_TRUE(decoder->GetKeyStrings({}).empty());
}

TEST_F(FstKeyboardDecoderTest, IntermediateResultsHoldTheLivePaths) {
  std::unique_ptr<FstKeyboardDecoder> decoder = MakeDecoder(&spatial_);
  ASSERT_NE(decoder, nullptr);
  const TouchData one = Taps({0.0f});
  decoder->Decode(TouchPointRange(&one), &context_, true, true, false);
  // The decode above made no result, so these paths come from the search's current state. Neither
  // a predictor nor a context is needed for them.
  const IntermediateResults results = decoder->GetIntermediateResults(nullptr, nullptr, false);
  EXPECT_FALSE(results.paths.empty());
  // With `reset` true the new parameters also discard the decoded frames, hence the count of 0
  // below.
  EXPECT_TRUE(decoder->SetSearchParams(kit::OracleSearchParams(), true));
  EXPECT_EQ(decoder->NumFrames(), 0);
  EXPECT_FALSE(decoder->GetDebugState().has_current_beam());
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
