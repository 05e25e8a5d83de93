// The prediction guard of the keyboard decoder as the runtime offers it:
// over seeded held-out en-small words, typed with context, the natives' next
// words (nothing typed) and keystroke savings on noisy taps must stay at
// least Presage's, trained on the same training text (exact text is left
// out: there the natives still save fewer keystrokes). Seeds are fixed, so
// it fails only on a real change of the runtime, the decoder or the models.

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "tools/models/model_paths.h"
#include "tools/typing/eval/evaluation.h"
#include "tools/typing/eval/external_baselines.h"
#include "tools/typing/eval/lexicon.h"
#include "tools/typing/eval/natives_adapter.h"
#include "tools/typing/sample_set.h"

namespace typing {
namespace {

TEST(PredictionGuardTest, NativesPredictAndSaveAtLeastAsPresage) {
  SampleFile file;
  ASSERT_TRUE(
      file.layout.ParseFromString(platform::ReadFileOrEmpty(nl_models::LayoutPath("qwerty-en"))));
  const std::string data = nl_models::DataDir("en-small");
  const auto counts = Lexicon::ParseVocabulary(platform::ReadFileOrEmpty(data + "/vocabulary.txt"));
  ASSERT_FALSE(counts.empty());
  const KeyTable keys(file.layout);
  const Lexicon lexicon(counts, keys);
  std::unordered_set<std::string> vocabulary;
  for (int i = 0; i < lexicon.size(); ++i) vocabulary.insert(lexicon.folded(i));

  NoiseSettings settings;  // human errors on
  const TypingSimulator simulator(file.layout, settings, 1);
  TargetOptions options;
  options.max_in_vocabulary = 300;
  const std::vector<Target> targets =
      ChooseTargets(ParseSentences(platform::ReadFileOrEmpty(data + "/heldout.txt")), vocabulary,
                    simulator, options);
  file.samples = MakeSamples(targets, file.layout, settings, 1, {0.35}, false);
  file.header = MakeHeader(file.layout, settings, 1);
  // Next words are asked before the words of exact text.
  const std::vector<EvalInput> inputs = SplitInputs(file, keys);
  ASSERT_EQ(inputs.size(), 2u);  // the taps and exact text

  const platform::TempDir scratch;
  PresageDecoder presage(scratch.path(), data + "/train.txt");
  ASSERT_TRUE(presage.ok());
  std::string error;
  auto natives = NativesKeyboardDecoder::Create(nl_models::DecoderModelDir("en-small"),
                                                file.layout, "en", "US", &error);
  ASSERT_NE(natives, nullptr) << error;

  Evaluation evaluation(0);
  evaluation.Run(&presage, inputs);
  evaluation.Run(natives.get(), inputs);
  std::printf("%s", evaluation.Table().c_str());
  const Tally ours = evaluation.next_word().at("natives");
  const Tally theirs = evaluation.next_word().at("presage");
  EXPECT_GE(ours.n, 300);
  EXPECT_EQ(ours.n, theirs.n);
  EXPECT_GE(ours.top3, theirs.top3);
  const std::string taps = "taps s=0.35";
  EXPECT_GE(evaluation.savings().at({"natives", taps}).savings(),
            evaluation.savings().at({"presage", taps}).savings());
}

}  // namespace
}  // namespace typing
