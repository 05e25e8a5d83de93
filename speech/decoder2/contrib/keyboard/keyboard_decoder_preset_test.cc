// The keyboard decoder end to end on the en-small preset: held-out words
// typed by the typing simulator on the qwerty-en layout, each decoded after
// its preceding words.

#include <algorithm>
#include <cctype>

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/lookahead-matcher.h>
#include <fst/shortest-distance.h>
#include <fst/vector-fst.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "proto/keyboard.pb.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"
#include "speech/decoder2/contrib/keyboard/word_completions.h"
#include "speech/decoder2/testing/graph_oracle.h"
#include "speech/decoder2/testing/lattice_checks.h"
#include "speech/decoder2/testing/ngram_rescoring_lm.h"
#include "speech/decoder2/testing/preset_model.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"
#include "speech/portable/fst/nbest.h"
#include "speech/portable/fst/ngram_fst_state.h"
#include "speech/portable/fst/std_compose.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"
#include "util/unilib.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using testing::PresetModel;
using testing::TableScoreCache;
using testing::TapPoint;

// The model is read once for every test of the file.
struct Fixture {
  PresetModel preset;
  ::keyboard::decoder::KeyboardLayout layout;
  int num_labels = 0;
  std::unique_ptr<StdVectorFst> lexicon;  // input-sorted, for exact decodes

  Fixture() {
    std::string error;
    CHECK(testing::LoadPresetModel(nl_models::ModelDir("en-small"),
                                   nl_models::DataDir("en-small"),
                                   nl_models::LayoutPath("qwerty-en"), &preset,
                                   &error))
        << error;
    std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    CHECK(layout.ParseFromString(bytes.str()));
    for (const auto& key : preset.key_centres) {
      num_labels = std::max(num_labels, key.label + 1);
    }
    lexicon = std::make_unique<StdVectorFst>(*preset.model.lexicon);
    ::fst::ArcSort(lexicon.get(), ::fst::ILabelCompare<StdArc>());
  }
};

Fixture* Model() {
  static Fixture* fixture = new Fixture;
  return fixture;
}

// A word of a held-out sentence and the words before it.
struct Target {
  std::string word;
  std::vector<int32_t> context;
};

std::vector<Target> Targets(const PresetModel& preset, size_t count) {
  std::vector<Target> targets;
  for (const auto& sentence : preset.held_out) {
    std::vector<int32_t> context;
    for (const std::string& word : sentence) {
      const int label = preset.WordLabel(word);
      if (label > 0 && word != "<unk>" && !preset.Spelling(word).empty()) {
        targets.push_back({word, context});
        if (targets.size() == count) return targets;
      }
      context.push_back(label > 0 ? label : preset.WordLabel("<UNK>"));
    }
  }
  return targets;
}

std::string Lower(const std::string& word) { return UTF8ToLowerString(word); }

struct Decoded {
  std::string word;  // empty: nothing found
  float cost = 1e20f;
};

class PresetDecoder {
 public:
  // `sums` (may be null): the LM's precomputed lookahead sums.
  explicit PresetDecoder(
      Fixture* fixture, const FstSearchParams& params = FstSearchParams(),
      std::shared_ptr<::fst::FastLogAccumulatorData> sums = nullptr,
      std::unique_ptr<RescoringModel> rescoring = nullptr)
      : fixture_(fixture), cache_(fixture->num_labels) {
    decoder_ = KeyboardDecoder::Create(
        params, *fixture->preset.model.lexicon, *fixture->preset.model.lm,
        *fixture->preset.model.words, &cache_, std::move(rescoring), nullptr,
        std::move(sums), &CreateDefaultWordCompletionPredictor);
    CHECK(decoder_ != nullptr);
  }

  // Completions after the taps set, decoded after `context`.
  CompletionResult Complete(const std::vector<int32_t>& context) {
    decoder_->ResetWithContext(context, context.empty());
    decoder_->Decode(0, cache_.NumFrames() - 1);
    return decoder_->GetIntermediateResults();
  }

  // One frame per tap, the Gaussian key cost of half a key width.
  void SetTaps(const std::vector<TapPoint>& taps) {
    cache_.Assign(*TableScoreCache::FromTaps(
        fixture_->num_labels, fixture_->preset.key_centres, taps,
        0.5f * fixture_->preset.key_width));
  }

  // The search's answer; valid until the next search.
  FstSearchResult Search(const std::vector<int32_t>& context) {
    decoder_->ResetWithContext(context, context.empty());
    return decoder_->Decode(0, cache_.NumFrames() - 1);
  }

  Decoded Decode(const std::vector<int32_t>& context) {
    const FstSearchResult result = Search(context);
    Decoded decoded;
    decoded.cost = result.cost;
    if (result.hypotheses.empty()) return decoded;
    for (const Trace* t = result.hypotheses[0]; t != nullptr;
         t = t->Predecessor()) {
      if (t->olabel > 0) {
        decoded.word = fixture_->preset.model.words->Find(t->olabel);
        break;
      }
    }
    return decoded;
  }

  // The cost of the best path spelling `word` (exact, by OpenFst).
  float ExactCostOf(const std::string& word,
                    const std::vector<int32_t>& context) {
    std::unique_ptr<StdVectorFst> keys = cache_.ExitCostAcceptor();
    StdVectorFst keyed, all;
    ::fst::Compose(*keys, *fixture_->lexicon, &keyed);
    ::fst::ArcSort(&keyed, ::fst::OLabelCompare<StdArc>());
    speech::NgramFstState tracker(*fixture_->preset.model.main_lm, 0);
    StdVectorFst lm(*fixture_->preset.model.lm);
    lm.SetStart(tracker.GetState(context, !context.empty()));
    // Only paths whose word is `word`.
    const int label = fixture_->preset.WordLabel(word);
    for (int s = 0; s < lm.NumStates(); ++s) {
      for (::fst::MutableArcIterator<StdVectorFst> it(&lm, s); !it.Done();
           it.Next()) {
        StdArc arc = it.Value();
        if (arc.ilabel > 0 && arc.ilabel != label) {
          arc.weight = StdArc::Weight::Zero();
          it.SetValue(arc);
        }
      }
    }
    ::fst::Compose(keyed, lm, &all);
    std::vector<StdArc::Weight> distance;
    ::fst::ShortestDistance(all, &distance, /*reverse=*/true);
    if (all.Start() < 0 || static_cast<size_t>(all.Start()) >= distance.size()) {
      return 1e20f;
    }
    return distance[all.Start()].Value();
  }

 private:
  Fixture* fixture_;
  TableScoreCache cache_;
  std::unique_ptr<KeyboardDecoderInterface> decoder_;
};

std::vector<TapPoint> Taps(const typing::SimulatedWord& word) {
  std::vector<TapPoint> taps;
  for (const auto& point : word.touch_data.touch_points()) {
    if (point.action() == ::keyboard::decoder::DOWN) taps.push_back({point.x(), point.y()});
  }
  return taps;
}

// The decoder graph equals OpenFst's lazy composition with the same filters
// and matchers over the first 20,000 states.
TEST(KeyboardDecoderPresetTest, GraphEqualsOpenFstComposition) {
  Fixture* fixture = Model();
  ComposedKeyboardDecoderGraph graph;
  CreateComposedKeyboardDecoderGraph(&graph, *fixture->preset.model.lexicon,
                                     *fixture->preset.model.lm, 60000, nullptr);
  ASSERT_NE(graph.fst(), nullptr);
  const testing::GraphOracle oracle = testing::MakeGraphOracle(
      *fixture->preset.model.lexicon, *fixture->preset.model.lm);
  int walked = 0;
  EXPECT_EQ(testing::CompareGraphWithOracle(&graph, oracle, 20000, &walked), "");
  EXPECT_EQ(walked, 20000);
}

// Clean centre taps give the word (case variants count as one). A miss is
// explained when the decoded word's path costs no more than the target's:
// the model prefers it, the search did not lose the target.
TEST(KeyboardDecoderPresetTest, CleanCentreTapsGiveTheWord) {
  Fixture* fixture = Model();
  typing::NoiseSettings settings;
  settings.noise = 0;
  settings.human_errors = false;
  typing::TypingSimulator simulator(fixture->layout, settings, 1);
  PresetDecoder decoder(fixture);
  int tested = 0, correct = 0;
  uint64_t id = 0;
  for (const Target& target : Targets(fixture->preset, 300)) {
    typing::SimulatedWord word;
    if (!simulator.Simulate(target.word, typing::InputKind::kTaps, id++, &word)) {
      continue;
    }
    decoder.SetTaps(Taps(word));
    const Decoded decoded = decoder.Decode(target.context);
    ++tested;
    if (Lower(decoded.word) == Lower(target.word)) {
      ++correct;
      continue;
    }
    SCOPED_TRACE("\"" + target.word + "\" decoded as \"" + decoded.word + "\"");
    ASSERT_FALSE(decoded.word.empty());
    EXPECT_LE(decoded.cost,
              decoder.ExactCostOf(target.word, target.context) + 1e-3f);
  }
  EXPECT_GT(tested, 200);
  EXPECT_GT(correct, tested * 9 / 10);
  std::cout << "clean taps: " << correct << " of " << tested << " words\n";
}

// At a noise of 0.35 key the decoder's first word is right more often than
// the literal of the nearest keys.
TEST(KeyboardDecoderPresetTest, NoisyTapsBeatTheNearestKeys) {
  Fixture* fixture = Model();
  typing::NoiseSettings settings;
  settings.noise = 0.35;
  settings.human_errors = false;
  typing::TypingSimulator simulator(fixture->layout, settings, 2);
  PresetDecoder decoder(fixture);
  int tested = 0, decoded_right = 0, literal_right = 0;
  uint64_t id = 0;
  for (const Target& target : Targets(fixture->preset, 300)) {
    typing::SimulatedWord word;
    if (!simulator.Simulate(target.word, typing::InputKind::kTaps, id++, &word)) {
      continue;
    }
    const std::vector<TapPoint> taps = Taps(word);
    decoder.SetTaps(taps);
    ++tested;
    decoded_right += Lower(decoder.Decode(target.context).word) ==
                     Lower(target.word);
    std::vector<int> nearest;
    for (const TapPoint& tap : taps) {
      nearest.push_back(fixture->preset.NearestKey(tap));
    }
    literal_right += nearest == fixture->preset.Spelling(target.word);
  }
  std::cout << "noise 0.35: decoder " << decoded_right << ", nearest keys "
            << literal_right << " of " << tested << " words\n";
  EXPECT_GT(tested, 200);
  EXPECT_GT(decoded_right, literal_right);
}

// Two or three clean taps into held-out words: the completions are whole
// words ending after the last tap, mostly with the target among them; the
// next keys are keys of the layout, each once, mostly with the target's
// next letter among them. With the LM's lookahead sums given, the same.
TEST(KeyboardDecoderPresetTest, CompletionsAndNextKeysWhileAWordIsTyped) {
  Fixture* fixture = Model();
  ::fst::FastLogAccumulator<StdArc> sums_builder(20, 10);
  sums_builder.Init(*fixture->preset.model.lm);
  for (bool with_sums : {false, true}) {
    SCOPED_TRACE(with_sums);
    typing::NoiseSettings settings;
    settings.noise = 0;
    settings.human_errors = false;
    typing::TypingSimulator simulator(fixture->layout, settings, 3);
    PresetDecoder decoder(fixture, FstSearchParams(),
                          with_sums ? sums_builder.GetData() : nullptr);
    int tested = 0, completed = 0, next_key_right = 0;
    uint64_t id = 0;
    for (const Target& target : Targets(fixture->preset, 200)) {
      const std::vector<int> spelling = fixture->preset.Spelling(target.word);
      if (spelling.size() < 4) continue;
      typing::SimulatedWord word;
      if (!simulator.Simulate(target.word, typing::InputKind::kTaps, id++,
                              &word)) {
        continue;
      }
      std::vector<TapPoint> taps = Taps(word);
      taps.resize(2 + id % 2);
      decoder.SetTaps(taps);
      const CompletionResult result = decoder.Complete(target.context);
      ++tested;
      SCOPED_TRACE(target.word);
      ASSERT_FALSE(result.completions.empty());
      bool found = false;
      for (const ScoredPath& path : result.completions) {
        ASSERT_FALSE(path.words.empty());
        for (const CompletionWord& w : path.words) EXPECT_GT(w.label, 0);
        EXPECT_EQ(path.words.back().end_frame,
                  static_cast<int>(taps.size()));
        const std::string text =
            fixture->preset.model.words->Find(path.words.back().label);
        found |= Lower(text) == Lower(target.word);
      }
      completed += found;
      std::set<int> keys;
      for (const NextKey& key : result.next_keys) {
        EXPECT_GE(key.label, 10);
        EXPECT_NE(fixture->preset.keys->Find(key.label), "") << key.label;
        EXPECT_TRUE(keys.insert(key.label).second) << key.label;
      }
      next_key_right += keys.count(spelling[taps.size()]);
    }
    std::cout << "completions " << completed << ", next keys "
              << next_key_right << " of " << tested << " words\n";
    EXPECT_GT(tested, 50);
    EXPECT_GE(completed, tested * 19 / 20);
    EXPECT_GE(next_key_right, tested * 19 / 20);
  }
}

// A lexicon whose add-on lacks its output side makes no decoder, and the
// process lives. The completions cannot use it ("No MatcherData"), and
// neither can the graph, which is checked first.
class LexiconLackingAddOn : public ::fst::StdOLabelLookAheadFst {
 public:
  LexiconLackingAddOn(const ::fst::StdOLabelLookAheadFst& lexicon,
                      std::shared_ptr<D> add_on)
      : ::fst::StdOLabelLookAheadFst(std::make_shared<Impl>(
            lexicon.GetFst(), std::string("olabel_lookahead"),
            std::move(add_on))) {}
};

TEST(KeyboardDecoderPresetTest, ALexiconWithoutOutputReachabilityIsRefused) {
  Fixture* fixture = Model();
  const auto& lexicon = *fixture->preset.model.lexicon;
  LexiconLackingAddOn lacking(
      lexicon,
      std::make_shared<LexiconLackingAddOn::D>(
          lexicon.GetSharedData(::fst::MATCH_INPUT), nullptr));
  TableScoreCache cache(fixture->num_labels);
  platform::LogCapture log;
  EXPECT_EQ(KeyboardDecoder::Create(FstSearchParams(), lacking,
                                    *fixture->preset.model.lm,
                                    *fixture->preset.model.words, &cache,
                                    nullptr, nullptr, nullptr,
                                    &CreateDefaultWordCompletionPredictor),
            nullptr);
  std::string text;
  for (const auto& entry : log.entries()) text += entry.text;
  EXPECT_NE(text.find("No MatcherData"), std::string::npos) << text;
  EXPECT_NE(text.find("Invalid decoder graph"), std::string::npos) << text;
}

// The model spells case variants ("us" and "US") with the same keys, so a
// lattice over keys maps one key sequence to several words: OpenFst's
// functional determinisation of it is a fatal error. A model or request
// asking for it is refused when the decoder is made, never reached by a
// decode.
TEST(KeyboardDecoderPresetTest, DeterminisingALatticeOverKeysIsRefusedAtLoad) {
  Fixture* fixture = Model();
  const ::fst::SymbolTable& words = *fixture->preset.model.words;
  int variants = 0;
  for (const auto& item : words) {
    const std::string word = item.Symbol();
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != word && words.Find(lower) != ::fst::kNoSymbol) ++variants;
  }
  EXPECT_GT(variants, 0);
  TableScoreCache cache(fixture->num_labels);
  for (const FstSearchParams::ResponseType response :
       {FstSearchParams::WORD_LATTICE, FstSearchParams::RESCORED_WORD_LATTICE}) {
    SCOPED_TRACE(FstSearchParams::ResponseType_Name(response));
    FstSearchParams params;
    params.set_response(response);
    params.set_num_word_tokens(4);
    auto* lattice = params.MutableExtension(WordLatticeBacktraceParams::id);
    lattice->set_use_input_labels(true);
    lattice->set_determinize(true);
    platform::LogCapture log;
    EXPECT_EQ(KeyboardDecoder::Create(params, *fixture->preset.model.lexicon,
                                      *fixture->preset.model.lm, words, &cache, nullptr,
                                      nullptr, nullptr, &CreateDefaultWordCompletionPredictor),
              nullptr);
    std::string text;
    for (const auto& entry : log.entries()) text += entry.text;
    EXPECT_NE(text.find("determinize and use_input_labels cannot be combined"),
              std::string::npos)
        << text;
  }
}

// WORD_LATTICE searches of noisy words with the default parameters and
// each generator option: the lattice's best path is the one-best search's
// word and cost, and its n-best candidates are distinct and in order.
TEST(KeyboardDecoderPresetTest, WordLatticesAgreeWithTheOneBestSearch) {
  Fixture* fixture = Model();
  struct Options {
    bool preserve_time, remove_epsilon, determinize, minimize,
        use_input_labels;
  } cases[] = {
      {true, true, false, false, false},  // the defaults
      {false, true, false, false, false}, {true, true, true, false, false},
      {true, true, true, true, false},    {false, true, true, true, false},
      {true, false, false, false, false}, {false, false, false, false, false},
      {true, true, false, false, true},
  };
  FstSearchParams one_best_params;
  one_best_params.set_response(FstSearchParams::ONEBEST_PHONEME);
  PresetDecoder one_best(fixture, one_best_params);
  int compared = 0;
  for (const Options& o : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "options " << o.preserve_time << o.remove_epsilon
                 << o.determinize << o.minimize << o.use_input_labels);
    FstSearchParams params;
    params.set_response(FstSearchParams::WORD_LATTICE);
    auto* lattice_params =
        params.MutableExtension(WordLatticeBacktraceParams::id);
    lattice_params->set_preserve_time(o.preserve_time);
    lattice_params->set_remove_epsilon(o.remove_epsilon);
    lattice_params->set_determinize(o.determinize);
    lattice_params->set_minimize(o.minimize);
    lattice_params->set_use_input_labels(o.use_input_labels);
    PresetDecoder decoder(fixture, params);
    typing::NoiseSettings settings;
    settings.noise = 0.35;
    settings.human_errors = false;
    typing::TypingSimulator simulator(fixture->layout, settings, 3);
    uint64_t id = 0;
    for (const Target& target : Targets(fixture->preset, 25)) {
      typing::SimulatedWord word;
      if (!simulator.Simulate(target.word, typing::InputKind::kTaps, id++,
                              &word)) {
        continue;
      }
      SCOPED_TRACE(target.word);
      const std::vector<TapPoint> taps = Taps(word);
      one_best.SetTaps(taps);
      decoder.SetTaps(taps);
      const FstSearchResult best_result = one_best.Search(target.context);
      ::fst::VectorFst<nlp_fst::StdLatticeArc> best_lattice, lattice;
      if (!best_result.ok || !best_result.GetLattice(&best_lattice)) continue;
      const testing::LatticePath best = testing::LatticeBestPath(best_lattice);

      const FstSearchResult result = decoder.Search(target.context);
      ASSERT_TRUE(result.GetLattice(&lattice));
      EXPECT_EQ("", testing::LatticeShapeProblems(lattice));
      const testing::LatticePath path = testing::LatticeBestPath(lattice);
      EXPECT_EQ(best.words, path.words);
      // Minimisation quantizes both costs of every weight to 1/1024.
      const float tolerance = o.minimize && o.determinize
                                  ? 4.0f / 1024
                                  : 1e-4f * std::max(1.0f, best.cost);
      EXPECT_NEAR(best.cost, path.cost, tolerance);

      nlp_fst::NbestFst nbest(lattice);
      std::vector<std::vector<int>> seen;
      float last = -1e30f;
      for (int i = 0; i < 10 && nbest.FindNextPath(); ++i) {
        std::vector<nlp_fst::StdLatticeArc> arcs;
        nlp_fst::StdLatticeWeight weight;
        ASSERT_TRUE(nbest.GetNthPath(i, &arcs, &weight, false));
        std::vector<int> words;
        for (const auto& arc : arcs) {
          if (arc.olabel != 0) words.push_back(arc.olabel);
        }
        if (i == 0) {
          EXPECT_EQ(best.words, words);
        }
        EXPECT_GE(weight.Value(), last - 1.0f / 1024);
        last = weight.Value();
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), words));
        seen.push_back(words);
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 100);
}

// A rescoring model over the user's own text (here the held-out text,
// which the preset's LM was not made from) ranks the words that text
// favours higher while the search runs. A rescoring that keeps every cost
// (lattice scale 1, rescore scale 0), or none, leaves the best words and
// costs of the plain word-lattice search.
TEST(KeyboardDecoderPresetTest, RescoringWhileSearchingFavoursTheUsersText) {
  Fixture* fixture = Model();
  std::vector<std::vector<int>> sentences;
  std::set<int> seen;
  for (const auto& sentence : fixture->preset.held_out) {
    std::vector<int> labels;
    for (const std::string& word : sentence) {
      const int label = fixture->preset.WordLabel(word);
      if (label > 0) {
        labels.push_back(label);
        seen.insert(label);
      }
    }
    if (!labels.empty()) sentences.push_back(labels);
  }
  const std::unique_ptr<StdVectorFst> text_lm = testing::MakeRescoringFst(
      sentences, std::vector<int>(seen.begin(), seen.end()));
  auto model = [&text_lm](float lattice_scale, float rescore_scale) {
    WeightCombinationParams params;
    params.set_lattice_lm_scale(lattice_scale);
    params.set_rescore_lm_scale(rescore_scale);
    return std::make_unique<testing::NgramRescoringModel>(text_lm.get(), params);
  };
  FstSearchParams params;
  params.set_response(FstSearchParams::RESCORED_WORD_LATTICE);
  params.set_num_word_tokens(4);
  FstSearchParams plain_params = params;
  plain_params.set_response(FstSearchParams::WORD_LATTICE);
  PresetDecoder plain(fixture, plain_params);
  PresetDecoder rescored(fixture, params, nullptr, model(0, 1));
  PresetDecoder keeping(fixture, params, nullptr, model(1, 0));
  PresetDecoder without(fixture, params);

  // Noisy enough that the preset's own LM often picks a neighbour.
  typing::NoiseSettings settings;
  settings.noise = 0.9;
  settings.human_errors = false;
  typing::TypingSimulator simulator(fixture->layout, settings, 7);
  int tested = 0, plain_right = 0, rescored_right = 0;
  uint64_t id = 0;
  for (const Target& target : Targets(fixture->preset, 200)) {
    typing::SimulatedWord word;
    if (!simulator.Simulate(target.word, typing::InputKind::kTaps, id++, &word)) {
      continue;
    }
    SCOPED_TRACE(target.word);
    const std::vector<TapPoint> taps = Taps(word);
    for (PresetDecoder* d : {&plain, &rescored, &keeping, &without}) {
      d->SetTaps(taps);
    }
    const Decoded expected = plain.Decode(target.context);
    for (PresetDecoder* d : {&keeping, &without}) {
      const Decoded same = d->Decode(target.context);
      EXPECT_EQ(expected.word, same.word);
      EXPECT_NEAR(expected.cost, same.cost, 1e-4f * std::max(1.0f, expected.cost));
    }
    ++tested;
    plain_right += Lower(expected.word) == Lower(target.word);
    rescored_right += Lower(rescored.Decode(target.context).word) == Lower(target.word);
  }
  std::cout << "noise 0.9: plain " << plain_right << ", rescored by the text "
            << rescored_right << " of " << tested << " words\n";
  EXPECT_GT(tested, 150);
  EXPECT_GT(rescored_right, plain_right);
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
