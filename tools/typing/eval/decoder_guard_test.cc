// The accuracy guard of the keyboard decoder: on seeded noisy taps with
// human errors over held-out en-small words it must stay ahead of the
// Hunspell rows and not fall behind edit distance, nor, without context,
// behind the channel baseline as the report runs it. Seeds are fixed, so it
// fails only on a real change of the decoder or the models.

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "tools/models/model_paths.h"
#include "tools/typing/eval/baselines.h"
#include "tools/typing/eval/evaluation.h"
#include "tools/typing/eval/exact_lm.h"
#include "tools/typing/eval/external_baselines.h"
#include "tools/typing/eval/keyboard_decoder_adapter.h"
#include "tools/typing/eval/lexicon.h"
#include "tools/typing/sample_set.h"

namespace typing {
namespace {

std::string GuardFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(DecoderAccuracyGuardTest, AheadOfTheBaselinesOnNoisyTaps) {
  SampleFile file;
  ASSERT_TRUE(file.layout.ParseFromString(GuardFileBytes(nl_models::LayoutPath("qwerty-en"))));
  const std::string data = nl_models::DataDir("en-small");
  const auto counts = Lexicon::ParseVocabulary(GuardFileBytes(data + "/vocabulary.txt"));
  ASSERT_FALSE(counts.empty());
  const KeyTable keys(file.layout);
  const Lexicon lexicon(counts, keys);
  std::unordered_set<std::string> vocabulary;
  for (int i = 0; i < lexicon.size(); ++i) vocabulary.insert(lexicon.folded(i));

  NoiseSettings settings;  // human errors on
  const TypingSimulator simulator(file.layout, settings, 1);
  TargetOptions options;
  options.max_in_vocabulary = 500;
  const std::vector<Target> targets = ChooseTargets(
      ParseSentences(GuardFileBytes(data + "/heldout.txt")), vocabulary, simulator, options);
  file.samples = MakeSamples(targets, file.layout, settings, 1, {0.35}, false);
  file.header = MakeHeader(file.layout, settings, 1);
  std::vector<EvalInput> inputs;
  for (EvalInput& input : SplitInputs(file, keys)) {
    if (input.name != "exact") inputs.push_back(std::move(input));
  }
  ASSERT_EQ(inputs.size(), 1u);

  const platform::TempDir scratch;
  ASSERT_TRUE(WriteHunspellLexicon(lexicon, scratch.path() + "/lexicon"));
  HunspellDecoder hunspell("hunspell", "/usr/share/hunspell/en_US");
  ASSERT_TRUE(hunspell.ok());
  HunspellDecoder hunspell_lexicon("hunspell-lexicon", scratch.path() + "/lexicon");
  EditDistanceDecoder edit_distance(lexicon);
  std::string error;
  // The channel row ranks by the unigram costs of the preset's exact LM, as
  // typing_eval --lm does; a lexicon of its own keeps the other rows as they
  // were.
  Lexicon channel_lexicon(counts, keys);
  auto exact = ExactContextLm::Load(nl_models::ModelDir("en-small"), channel_lexicon, &error);
  ASSERT_TRUE(exact) << error;
  std::vector<double> unigram;
  exact->Costs(WordContext(), &unigram);
  for (int w = 0; w < channel_lexicon.size(); ++w) channel_lexicon.set_unigram_cost(w, unigram[w]);
  ChannelDecoder channel(channel_lexicon, nullptr);
  auto decoder = InProcessKeyboardDecoder::Create(nl_models::DecoderModelDir("en-small"),
                                                  file.layout, &error);
  ASSERT_TRUE(decoder) << error;

  Evaluation evaluation(0);
  for (WordDecoderInterface* d :
       std::vector<WordDecoderInterface*>{&hunspell, &hunspell_lexicon, &edit_distance,
                                          &channel, decoder.get()}) {
    evaluation.Run(d, inputs);
  }
  std::printf("%s", evaluation.Table().c_str());
  auto tally = [&](const std::string& name, const std::string& context) {
    return evaluation.accuracy().at({name, inputs[0].name, context, "all"});
  };
  // Floors a little under the figures of the present models (top-1 / top-3:
  // 89.4% / 94.4% without context, 93.6% / 96.2% with it; 90.4% / 94.2% and
  // 92.2% / 94.8% before the tap parameters and literal penalty were swept,
  // 90.8% / 95.6% and 93.2% / 96.0% before a word without context was
  // decoded as the runtime decodes it in an empty field, at a sentence's
  // start, which most of these words are not).
  struct Floor {
    const char* context;
    double top1, top3;  // percent
  };
  for (const Floor& floor : {Floor{"none", 88.5, 93.5}, Floor{"preceding", 92.0, 95.0}}) {
    const char* context = floor.context;
    const Tally ours = tally("decoder", context);
    EXPECT_GE(ours.top1 * 100.0, floor.top1 * ours.n) << context;
    EXPECT_GE(ours.top3 * 100.0, floor.top3 * ours.n) << context;
    EXPECT_GE(ours.n, 500) << context;
    EXPECT_GT(ours.top3, tally("hunspell", context).top3) << context;
    EXPECT_GT(ours.top3, tally("hunspell-lexicon", context).top3) << context;
    EXPECT_GE(ours.top1, tally("edit-distance", context).top1) << context;
  }
  // The channel row ignores the context: compared where neither has one.
  EXPECT_GE(tally("decoder", "none").top1, tally("channel", "none").top1);
}

// Against the noisy channel with the LM's costs after the context (the
// strongest baseline of the report), on the development part of en-small's
// held-out text: taps with human errors (s = 0.35), and taps without them
// (s = 0.2), each with and without the preceding words. Without human
// errors at s = 0.35 the decoder is behind (95.3 / 97.3 against 99.3 /
// 99.7): its key costs are isotropic in key widths while keys are 1.4
// widths high, which the channel's per-axis costs are not.
TEST(DecoderAccuracyGuardTest, AheadOfTheNoisyChannelWithAndWithoutHumanErrors) {
  SampleFile file;
  ASSERT_TRUE(file.layout.ParseFromString(GuardFileBytes(nl_models::LayoutPath("qwerty-en"))));
  const std::string data = nl_models::DataDir("en-small");
  const auto counts = Lexicon::ParseVocabulary(GuardFileBytes(data + "/vocabulary.txt"));
  ASSERT_FALSE(counts.empty());
  const KeyTable keys(file.layout);
  Lexicon lexicon(counts, keys);
  std::unordered_set<std::string> vocabulary;
  for (int i = 0; i < lexicon.size(); ++i) vocabulary.insert(lexicon.folded(i));
  std::string error;
  auto exact = ExactContextLm::Load(nl_models::ModelDir("en-small"), lexicon, &error);
  ASSERT_TRUE(exact) << error;
  std::vector<double> unigram;
  exact->Costs(WordContext(), &unigram);
  for (int w = 0; w < lexicon.size(); ++w) lexicon.set_unigram_cost(w, unigram[w]);
  ChannelDecoder channel_lm(lexicon, exact.get());
  auto decoder = InProcessKeyboardDecoder::Create(nl_models::DecoderModelDir("en-small"),
                                                  file.layout, &error);
  ASSERT_TRUE(decoder) << error;

  const auto sentences = SelectPart(ParseSentences(GuardFileBytes(data + "/heldout.txt")),
                                    TextPart::kDevelopment, true);
  struct Set {
    bool human_errors;
    double level;
  };
  for (const Set& set : {Set{true, 0.35}, Set{false, 0.2}}) {
    NoiseSettings settings;
    settings.human_errors = set.human_errors;
    const TypingSimulator simulator(file.layout, settings, 1);
    TargetOptions options;
    options.max_in_vocabulary = 300;
    const std::vector<Target> targets = ChooseTargets(sentences, vocabulary, simulator, options);
    file.samples = MakeSamples(targets, file.layout, settings, 1, {set.level}, false);
    std::vector<EvalInput> inputs;
    for (EvalInput& input : SplitInputs(file, keys)) {
      if (input.name != "exact") inputs.push_back(std::move(input));
    }
    ASSERT_EQ(inputs.size(), 1u);
    Evaluation evaluation(0);
    evaluation.Run(&channel_lm, inputs);
    evaluation.Run(decoder.get(), inputs);
    std::printf("%s", evaluation.Table().c_str());
    for (const char* context : {"none", "preceding"}) {
      const Tally ours = evaluation.accuracy().at({"decoder", inputs[0].name, context, "all"});
      const Tally theirs =
          evaluation.accuracy().at({"channel+lm", inputs[0].name, context, "all"});
      EXPECT_GE(ours.n, 300) << context;
      EXPECT_GE(ours.top1, theirs.top1) << context << " human errors " << set.human_errors;
    }
  }
}

// The held-out text's sentence markers reach the word context as the
// decoder's own start symbol; an unknown "<s>" would cut the context and
// lose the sentence start. No context at all is an empty field, which the
// runtime starts as a sentence.
TEST(InProcessKeyboardDecoderTest, ContextTextCarriesTheSentenceStart) {
  struct Case {
    std::vector<std::string> words;
    bool sentence_start;
    std::string text;
  };
  const Case cases[] = {
      {{}, false, "<S>"},
      {{}, true, "<S>"},
      {{"<s>", "thank"}, false, "<S> thank"},
      {{"<s>", "thank"}, true, "<S> thank"},
      {{"in", "the"}, false, "in the"},
      {{"the", "end", "</s>"}, false, "the end"},
  };
  for (const Case& c : cases) {
    WordContext context;
    context.words = c.words;
    context.sentence_start = c.sentence_start;
    EXPECT_EQ(ContextText(context), c.text) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace typing
