/*
 * Checks the baseline decoders and the measurements taken of them. One fixture holds a lexicon of
 * 23 words whose answers can be worked out by hand, fed with simulated taps or traces; another
 * loads the en-small data and compares the LM's costs with a scorer run word by word. Scripted and
 * sleeping decoders take the place of real ones where the counting or timing of Evaluation is
 * under test. The Hunspell test needs an installed dictionary, and the en-small tests need the
 * built model folder.
 */
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_paths.h"
#include "tools/typing/eval/baselines.h"
#include "tools/typing/eval/evaluation.h"
#include "tools/typing/eval/exact_lm.h"
#include "tools/typing/eval/external_baselines.h"
#include "tools/typing/eval/lexicon.h"
#include "tools/typing/sample_file.h"
#include "tools/typing/sample_set.h"
#include "tools/typing/test_layout.h"

namespace typing {
namespace {

using keyboard::decoder::TouchData;

// The expected ranks below rest on these counts, which set the unigram costs: changing a count or
// adding another near neighbour of "teh" can change the answers.
const std::vector<std::pair<std::string, long>> kWords = {
    {"the", 500}, {"of", 300},  {"and", 280},   {"to", 250},    {"in", 200},  {"it", 150},
    {"was", 120}, {"he", 110},  {"for", 100},   {"that", 90},   {"with", 80}, {"his", 70},
    {"they", 60}, {"have", 50}, {"from", 40},   {"word", 30},   {"quiz", 20}, {"keyboard", 10},
    {"don't", 9}, {"typing", 8}, {"minimum", 7}, {"tea", 6},    {"then", 5}};

class EvalTest : public ::testing::Test {
 protected:
  EvalTest() : layout_(QwertyEnLayout()), keys_(layout_), lexicon_(kWords, keys_), lm_(lexicon_) {}

  // Exact taps at the centres of the word's keys.
  TouchData Exact(const std::string& word) const {
    NoiseSettings settings;
    settings.noise = 0;
    settings.human_errors = false;
    const TypingSimulator simulator(layout_, settings, 1);
    SimulatedWord sample;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(simulator.Simulate(word, InputKind::kTaps, 0, &sample));
    return sample.touch_data;
  }

  // One sample per lexicon word, in lexicon order; a word the simulator declines for this kind of
  // input is left out rather than failing the test.
  std::vector<Sample> Samples(const NoiseSettings& settings, InputKind kind) const {
    const TypingSimulator simulator(layout_, settings, 5);
    std::vector<Sample> out;
    for (int w = 0; w < lexicon_.size(); ++w) {
      SimulatedWord word;
      if (!simulator.Simulate(lexicon_.word(w), kind, w, &word)) continue;
      Sample sample = ToSample(word);
      sample.set_in_vocabulary(true);
      out.push_back(sample);
    }
    return out;
  }

  // Declared in the order they are built: keys_ reads layout_, lexicon_ reads keys_ and lm_ reads
  // lexicon_, and members are initialised in declaration order.
  keyboard::decoder::KeyboardLayout layout_;
  KeyTable keys_;
  Lexicon lexicon_;
  UnigramLm lm_;
};

TEST_F(EvalTest, ExactInputIsDecodedByLiteralChannelAndTemplate) {
  NoiseSettings exact;
  exact.noise = 0;
  exact.gesture_noise = 0;
  exact.human_errors = false;
  LiteralDecoder literal;
  ChannelDecoder channel(lexicon_, nullptr);
  TemplateDecoder templates(lexicon_, &lm_);
  for (const Sample& sample : Samples(exact, InputKind::kTaps)) {
    EXPECT_EQ(literal.Update(TouchDataOf(sample))[0], sample.target());
    EXPECT_EQ(channel.Update(TouchDataOf(sample))[0], sample.target());
  }
  // Every word of this lexicon has a template of its own, and each is the
  // template's first answer for its exact trace.
  for (const Sample& sample : Samples(exact, InputKind::kGesture)) {
    templates.Start({});
    EXPECT_EQ(templates.Update(TouchDataOf(sample))[0], sample.target());
  }
}

TEST_F(EvalTest, EditDistanceRanksByDistanceThenFrequency) {
  EXPECT_EQ(OsaDistance(U"teh", U"the", 2), 1);
  EXPECT_EQ(OsaDistance(U"keyboard", U"keybaord", 2), 1);
  // Over the limit, so the answer is limit + 1; the words share no letter and are really 4 edits
  // apart.
  EXPECT_EQ(OsaDistance(U"quiz", U"the", 2), 3);
  EXPECT_EQ(OsaDistance(U"", U"of", 2), 2);
  EditDistanceDecoder decoder(lexicon_);
  const std::vector<std::string> teh = decoder.Update(Exact("teh"));
  // Distance 1: the (500), tea (6) by unigram cost; then distance 2: to (250).
  ASSERT_GE(teh.size(), 3u);
  // Words such as "he" and "they" are at distance 2 as well, but they are rarer than "to" and come
  // after it.
  EXPECT_EQ(std::vector<std::string>(teh.begin(), teh.begin() + 3),
            (std::vector<std::string>{"the", "tea", "to"}));
  EXPECT_EQ(decoder.Update(Exact("keybaord"))[0], "keyboard");
  // No lexicon word is longer than 8 letters or has an x, so none shares a string with the literal
  // after two deletions.
  EXPECT_TRUE(decoder.Update(Exact("xxxxxxxxxx")).empty());
}

TEST_F(EvalTest, HunspellSuggestsTheForTeh) {
  HunspellDecoder hunspell("hunspell", "/usr/share/hunspell/en_US");
  ASSERT_TRUE(hunspell.ok()) << "scripts/setup installs hunspell-en-us";
  const std::vector<std::string> teh = hunspell.Update(Exact("teh"));
  ASSERT_FALSE(teh.empty());
  // The order of the system dictionary's suggestions is not fixed here, so any of the first three
  // places will do; the min keeps the range valid for a shorter list.
  EXPECT_NE(std::find(teh.begin(), teh.begin() + std::min<size_t>(3, teh.size()), "the"),
            teh.begin() + std::min<size_t>(3, teh.size()));
  EXPECT_EQ(hunspell.Update(Exact("word"))[0], "word");  // spelled: the literal first

  const platform::TempDir scratch;
  const std::string base = scratch.path() + "/lexicon";
  ASSERT_TRUE(WriteHunspellLexicon(lexicon_, base));
  std::ifstream aff(base + ".aff");
  std::string line;
  // The lines are read one after another, so their order is tested along with their text: SET,
  // TRY, KEY.
  std::getline(aff, line);
  EXPECT_EQ(line, "SET UTF-8");
  std::getline(aff, line);
  EXPECT_EQ(line.rfind("TRY t", 0), 0u) << line;  // the most frequent letter first
  std::getline(aff, line);
  EXPECT_EQ(line, "KEY qwertyuiop|asdfghjkl|zxcvbnm");
  HunspellDecoder own("hunspell-lexicon", base);
  ASSERT_TRUE(own.ok());
  EXPECT_TRUE(own.Spells("keyboard"));
  // "zebra" is not in kWords, so accepting it would mean that the decoder knows words from
  // elsewhere.
  EXPECT_FALSE(own.Spells("zebra"));
  const std::vector<std::string> quix = own.Update(Exact("quix"));
  ASSERT_FALSE(quix.empty());
  EXPECT_EQ(quix[0], "quiz");
}

TEST_F(EvalTest, PresagePredictsASeenContinuationFirst) {
  const platform::TempDir scratch;
  const std::string text = scratch.path() + "/train.txt";
  {
    // The inner block closes the stream, so the whole text is written before PresageDecoder is
    // given the path.
    std::ofstream out(text);
    out << "<s> the cat sat on the mat </s>\n"
           "<s> the dog ate the bone </s>\n"
           "<s> a cat sat on a <unk> </s>\n";
  }
  PresageDecoder presage(scratch.path(), text);
  ASSERT_TRUE(presage.ok());
  WordContext context;
  // In the text "the cat" is followed by "sat" alone, while "the" by itself is followed by four
  // different words.
  context.words = {"the", "cat"};
  const std::vector<std::string> next = presage.Predict(context);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next[0], "sat");
  // Start gives the words before and Update the letters typed so far, so the answer must both
  // follow "the dog" and begin with a.
  presage.Start({{"the", "dog"}, false});
  const std::vector<std::string> completions = presage.Update(Exact("a"));
  ASSERT_FALSE(completions.empty());
  EXPECT_EQ(completions[0], "ate");
}

// A scratch folder it cannot write in makes it fail, not answer nothing.
TEST_F(EvalTest, PresageWithoutItsScratchFolderIsNotOk) {
  const platform::TempDir scratch;
  const std::string text = scratch.path() + "/train.txt";
  {
    std::ofstream out(text);
    out << "<s> the cat sat on the mat </s>\n";
  }
  // The text is there and so is the folder's parent, which leaves the missing folder as the one
  // cause of failure.
  PresageDecoder presage(scratch.path() + "/missing", text);
  EXPECT_FALSE(presage.ok());
}

// A decoder that shows the target after a fixed number of taps (0: among
// its predictions; -1: never) and otherwise answers with other words.
class ScriptedDecoder : public WordDecoderInterface {
 public:
  explicit ScriptedDecoder(std::map<std::string, int> shown_after)
      : shown_after_(std::move(shown_after)) {}
  std::string name() const override { return "scripted"; }
  bool uses_context() const override { return true; }
  bool incremental() const override { return true; }
  bool predicts() const override { return true; }
  void Start(const WordContext&) override {}
  std::vector<std::string> Predict(const WordContext& context) override {
    // Only Predict sets the current word, as Start does nothing and Update gets no context. Update
    // therefore answers for the word of the latest Predict, so Predict has to come first for each
    // sample.
    current_ = context.words.empty() ? "" : context.words.back();
    return Answer(0);
  }
  std::vector<std::string> Update(const TouchData& so_far) override {
    int taps = 0;
    for (const auto& p : so_far.touch_points()) taps += p.action() == keyboard::decoder::DOWN;
    return Answer(taps);
  }

 private:
  // The sample's context names its target (see below), so the script knows it.
  std::vector<std::string> Answer(int taps) {
    const int after = shown_after_[current_];
    // The sign is tested first because any number of taps is at least -1, which would show a word
    // meant to stay hidden. The target goes in third place, the last that counts as shown.
    if (after >= 0 && taps >= after) return {"x", "y", current_};
    return {"x", "y", "z", current_};  // fourth: not shown
  }
  std::map<std::string, int> shown_after_;
  std::string current_;
};

TEST(KeystrokeSavingsTest, WorkedOutByHand) {
  // Targets "what" (4 letters), "is" (2), "this" (4), "it" (2).
  //   "what": shown after 2 taps        -> 3 keystrokes of 5
  //   "is":   predicted before a letter -> 1 of 3
  //   "this": never shown               -> 5 of 5, an error
  //   "it":   shown after its last tap  -> 3 of 3
  // Savings = 1 - 12 / 16 = 25%.
  const std::map<std::string, int> script = {{"what", 2}, {"is", 0}, {"this", -1}, {"it", 2}};
  ScriptedDecoder decoder(script);
  EvalInput input;
  input.name = "exact";
  const keyboard::decoder::KeyboardLayout layout = QwertyEnLayout();
  NoiseSettings settings;
  settings.noise = 0;
  settings.human_errors = false;
  const TypingSimulator simulator(layout, settings, 1);
  for (const auto& [word, after] : script) {
    SimulatedWord simulated;
    ASSERT_TRUE(simulator.Simulate(word, InputKind::kTaps, 0, &simulated));
    Sample sample = ToSample(simulated);
    sample.set_in_vocabulary(true);
    sample.add_context(word);  // lets the script find its target
    input.samples.push_back(sample);
  }
  Evaluation evaluation(0);
  evaluation.Run(&decoder, {input});
  const SavingsTally& s = evaluation.savings().at({"scripted", "exact"});
  EXPECT_EQ(s.words, 4);
  // The taps until the word shows plus one to pick it, 3 + 1 + 5 + 3; the word that is not shown
  // costs its letters and a space.
  EXPECT_EQ(s.keystrokes, 12);
  EXPECT_EQ(s.letters_and_spaces, 16);
  EXPECT_EQ(s.errors, 1);
  EXPECT_DOUBLE_EQ(s.savings(), 0.25);
  const Tally& next = evaluation.next_word().at("scripted");
  EXPECT_EQ(next.n, 4);
  // Only "is" has 0 in the script and so is among the first three predictions before a tap.
  EXPECT_EQ(next.top3, 1);
  const Tally& all = evaluation.accuracy().at({"scripted", "exact", "preceding", "all"});
  EXPECT_EQ(all.n, 4);
  EXPECT_EQ(all.top1, 0);
  EXPECT_EQ(all.top3, 3);  // all but "this"
  EXPECT_NE(evaluation.Table().find("25.0"), std::string::npos);
}

TEST(EvaluationTest, ErrorKindsAndPercentiles) {
  Sample sample;
  EXPECT_EQ(ErrorKind(sample), "none");
  sample.add_edits()->set_kind(samples::OMISSION);
  EXPECT_EQ(ErrorKind(sample), "omission");
  sample.add_edits()->set_kind(samples::OMISSION);
  EXPECT_EQ(ErrorKind(sample), "omission");
  sample.add_edits()->set_kind(samples::DOUBLED_TAP);
  EXPECT_EQ(ErrorKind(sample), "several");
  std::vector<double> values;
  // Filled from 100 down to 1, so the results are right only if Percentile does not rely on the
  // order it is given.
  for (int i = 1; i <= 100; ++i) values.push_back(101 - i);
  // A value of the list is returned, not a mean of two: halfway between 50 and 51 would be 50.5.
  EXPECT_EQ(Percentile(values, 50), 50);
  EXPECT_EQ(Percentile(values, 95), 95);
  EXPECT_EQ(Percentile(values, 99), 99);
  EXPECT_EQ(Percentile({}, 50), 0);
  EXPECT_EQ(Percentile({7}, 99), 7);
}

// A decoder that waits rather than works: its processor time is near nothing,
// while a decoder in another process is timed by the clock on the wall.
class WaitingDecoder : public WordDecoderInterface {
 public:
  explicit WaitingDecoder(bool elsewhere) : elsewhere_(elsewhere) {}
  std::string name() const override { return elsewhere_ ? "elsewhere" : "here"; }
  // This answer chooses the clock: processor time when true, wall clock when false.
  bool works_on_calling_thread() const override { return !elsewhere_; }
  void Start(const WordContext&) override {}
  std::vector<std::string> Update(const TouchData&) override {
    // Sleeping uses next to no processor time but at least 30 ms of wall time, so the two clocks
    // give plainly different figures.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return {"the"};
  }

 private:
  const bool elsewhere_;
};

TEST(EvaluationTest, LatencyIsProcessorTimeUnlessTheDecoderWorksElsewhere) {
  EvalInput input{"exact", false, {}};
  // The samples have no touch points, as the decoder ignores its input; one Update per sample
  // gives the 3 timings expected below.
  for (int i = 0; i < 3; ++i) input.samples.emplace_back().set_target("the");
  Evaluation evaluation(0);
  WaitingDecoder here(false), elsewhere(true);
  evaluation.Run(&here, {input});
  evaluation.Run(&elsewhere, {input});
  const Latency& waited = evaluation.latency().at({"here", "exact"});
  ASSERT_EQ(waited.update_ms.size(), 3u);
  EXPECT_FALSE(waited.wall_clock);
  // The bound lies under the 30 ms slept, so wall time would fail here, yet it leaves room for a
  // slow machine.
  for (const double ms : waited.update_ms) EXPECT_LT(ms, 25);
  const Latency& timed = evaluation.latency().at({"elsewhere", "exact"});
  EXPECT_TRUE(timed.wall_clock);
  for (const double ms : timed.update_ms) EXPECT_GE(ms, 30);
  EXPECT_FALSE(evaluation.reference().empty());
  const std::string table = evaluation.Table();
  EXPECT_NE(table.find("reference workload"), std::string::npos);
  EXPECT_NE(table.find("elsewhere*"), std::string::npos);
  const std::string csv = evaluation.Csv();
  // Pins the layout of the row as well as the count of 3: a column added before the count breaks
  // the match.
  EXPECT_NE(csv.find("latency,here,exact,,,3,,,,,,"), std::string::npos);
  EXPECT_NE(csv.find(",thread,"), std::string::npos);
  EXPECT_NE(csv.find(",wall,"), std::string::npos);
}

// en-small as the model builder made it: layout, vocabulary, held-out text
// and the LM of its model folder.
class EnSmallTest : public ::testing::Test {
 protected:
  EnSmallTest()
      : keys_(QwertyEnLayout()),
        lexicon_(Lexicon::ParseVocabulary(platform::ReadFileOrEmpty(Data("vocabulary.txt"))),
                 keys_) {}

  static std::string Data(const std::string& file) {
    return nl_models::DataDir("en-small") + "/" + file;
  }

  KeyTable keys_;
  Lexicon lexicon_;
};

TEST_F(EnSmallTest, ExactLmCostsAreTheScorersWordByWord) {
  ASSERT_GT(lexicon_.size(), 4000);
  const std::string model = nl_models::ModelDir("en-small");
  std::string error;
  const auto lm = ExactContextLm::Load(model, lexicon_, &error);
  ASSERT_TRUE(lm) << error;
  EXPECT_EQ(lm->known_words(), lexicon_.size());  // the vocabulary is the LM's
  EXPECT_FALSE(ExactContextLm::Load("/nonexistent", lexicon_, &error));
  EXPECT_NE(error.find("/nonexistent/lm.fst"), std::string::npos) << error;

  // The oracle: the scorer word by word over the same files.
  const std::unique_ptr<::fst::StdFst> fst(::fst::StdFst::Read(model + "/lm.fst"));
  const std::unique_ptr<::fst::SymbolTable> symbols(
      ::fst::SymbolTable::ReadText(model + "/lm.sym"));
  ASSERT_TRUE(fst && symbols);
  const nl_models::ExactLmScorer scorer(*fst);
  // Find gives -1 for a word it does not have, and label 0 is epsilon in OpenFst, so just positive
  // labels count; the rest are scored as the unknown word.
  auto label = [&](const std::string& word) {
    const int64_t found = symbols->Find(nl_models::LmSymbolOfArpaWord(word));
    return static_cast<int>(found > 0 ? found : nl_models::kUnknownLabel);
  };
  // The checks after the loop pick rows by index (0, 1, 2, 3, 7, 8 and 9), so new rows belong at
  // the end.
  const struct {
    std::vector<std::string> words;
    bool sentence_start;
  } contexts[] = {
      {{}, false},          {{}, true},           {{"of"}, false},
      {{"the"}, true},      {{"out", "of"}, false}, {{"zzqx", "of"}, false},
      {{"<unk>", "the"}, false},
      // The held-out text's sentence markers: a new start.
      {{"<s>"}, false},     {{"<s>", "the"}, false}, {{"of", "</s>", "<s>", "the"}, false},
  };
  std::vector<std::vector<double>> all;
  for (const auto& c : contexts) {
    int state = c.sentence_start ? scorer.start() : scorer.unigram_state();
    for (const std::string& word : c.words) {
      // Either marker drops the history and begins a sentence again, whatever came before.
      if (word == "<s>" || word == "</s>") {
        state = scorer.start();
        continue;
      }
      // A word that cannot be scored from here ends the context: the oracle goes on from the
      // unigram state with the words after it.
      if (scorer.WordCost(state, label(word), &state) == nl_models::ExactLmScorer::kInfinity) {
        state = scorer.unigram_state();
      }
    }
    std::vector<double> costs;
    lm->Costs({c.words, c.sentence_start}, &costs);
    ASSERT_EQ(costs.size(), static_cast<size_t>(lexicon_.size()));
    // The state after each word is discarded, since all words are scored from the same context
    // state.
    int next;
    for (int w = 0; w < lexicon_.size(); ++w) {
      // Compared without a tolerance, so even a rounding difference in how Costs sums would fail.
      ASSERT_EQ(costs[w], scorer.WordCost(state, label(lexicon_.word(w)), &next))
          << lexicon_.word(w) << " after " << c.words.size() << " words";
    }
    all.push_back(costs);
  }
  // The context matters: "the" after "of" is likelier than on its own, and
  // the sentence start is not the unigram state.
  const int the = lexicon_.Find("the");
  ASSERT_GE(the, 0);
  EXPECT_LT(all[2][the], all[0][the]);
  EXPECT_NE(all[1], all[0]);
  EXPECT_EQ(all[7], all[1]);  // "<s>" alone is the sentence start
  EXPECT_EQ(all[8], all[3]);
  EXPECT_EQ(all[9], all[3]);
}

// At s = 0.35 with human errors, the channel's key distances must beat the
// reported keys (a unit mix-up between pixels and key sizes would not); at
// s = 0.5, where the taps leave more doubt, the LM's costs after the
// preceding words must help the channel (an LM that ignored its context
// would not).
TEST_F(EnSmallTest, ChannelBeatsLiteralAndTheContextHelpsIt) {
  std::string error;
  const auto lm = ExactContextLm::Load(nl_models::ModelDir("en-small"), lexicon_, &error);
  ASSERT_TRUE(lm) << error;
  std::unordered_set<std::string> vocabulary;
  for (int i = 0; i < lexicon_.size(); ++i) vocabulary.insert(lexicon_.folded(i));
  NoiseSettings settings;  // human errors on
  SampleFile file;
  file.layout = QwertyEnLayout();
  const TypingSimulator simulator(file.layout, settings, 1);
  TargetOptions options;
  options.max_in_vocabulary = 200;
  const std::vector<Target> targets =
      ChooseTargets(ParseSentences(platform::ReadFileOrEmpty(Data("heldout.txt"))), vocabulary,
                    simulator, options);
  // Two noise levels make two inputs: in the calls of top1 below, index 0 stands for s = 0.35 and
  // index 1 for s = 0.5.
  file.samples = MakeSamples(targets, file.layout, settings, 1, {0.35, 0.5}, false);
  file.header = MakeHeader(file.layout, settings, 1);
  std::vector<EvalInput> inputs;
  for (EvalInput& input : SplitInputs(file, keys_)) {
    if (input.name != "exact") inputs.push_back(std::move(input));
  }
  ASSERT_EQ(inputs.size(), 2u);
  LiteralDecoder literal;
  ChannelDecoder channel(lexicon_, nullptr);
  ChannelDecoder channel_lm(lexicon_, lm.get());
  Evaluation evaluation(0);
  for (WordDecoderInterface* d : std::vector<WordDecoderInterface*>{&literal, &channel, &channel_lm}) {
    evaluation.Run(d, inputs);
  }
  std::printf("%s", evaluation.Table().c_str());
  // Returns the number of hits, not a share; for one input and context the decoders are given the
  // same samples, so their counts compare directly.
  auto top1 = [&](const std::string& name, int input, const std::string& context) {
    const Tally& t = evaluation.accuracy().at({name, inputs[input].name, context, "all"});
    EXPECT_GE(t.n, 200);
    return t.top1;
  };
  EXPECT_GT(top1("channel", 0, "none"), top1("literal", 0, "none"));
  // Both sides are the same decoder on the same taps, so the preceding words are the one thing
  // that can make the difference.
  EXPECT_GT(top1("channel+lm", 1, "preceding"), top1("channel+lm", 1, "none"));
}

}  // namespace
}  // namespace typing
