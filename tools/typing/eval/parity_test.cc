// The natives row against the in-process row: the words the natives lose are
// put in the categories parity.h names, and on seeded noisy en-small words
// the natives stay within a point of the decoder in process.

#include <algorithm>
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
#include "tools/typing/eval/evaluation.h"
#include "tools/typing/eval/keyboard_decoder_adapter.h"
#include "tools/typing/eval/lexicon.h"
#include "tools/typing/eval/natives_adapter.h"
#include "tools/typing/eval/parity.h"
#include "tools/typing/eval/sentences.h"
#include "tools/typing/sample_set.h"

namespace typing {
namespace {

std::string ParityFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ParityCategoryTest, ALostWordGoesToTheFirstCategoryItMeets) {
  struct Case {
    std::string target, literal;
    std::vector<std::string> answer;
    std::string category;
  };
  const Case cases[] = {
      // A tap on the space bar comes first, whatever the answer.
      {"heaven", "hea en", {"en", "end"}, "space bar"},
      {"a", "s", {"s", "a"}, "one letter"},
      {"a", "a", {}, "one letter"},
      // A candidate holding a space also rewrote the word before.
      {"them", "then", {"and then", "them"}, "previous word"},
      {"me", "ke", {"He", "ke", "me"}, "capitals"},
      // A capital the target has too is no capitalisation fault.
      {"Jacob", "jacov", {"Jacky", "Jacob"}, "ranked lower"},
      {"them", "then", {"then", "them"}, "literal kept"},
      {"them", "then", {"Then", "them"}, "capitals"},
      {"to", "fo", {"for", "to"}, "completion"},
      {"wife", "wie", {"woe", "wie", "wife"}, "ranked lower"},
      {"wife", "wie", {"woe", "wie"}, "missing"},
      {"wife", "wie", {}, "missing"},
  };
  for (const Case& c : cases) {
    Sample sample;
    sample.set_target(c.target);
    sample.set_literal(c.literal);
    for (const char ch : c.literal) sample.add_typed_keys(ch);
    EXPECT_EQ(ParityCategory(sample, c.answer), c.category)
        << c.target << " typed " << c.literal << ": " << ::testing::PrintToString(c.answer);
  }
}

TEST(ParityTableTest, CountsTheWordsEachRowHasFirstAndTheOtherNot) {
  ParityTable table("decoder", "natives");
  Sample sample;
  sample.set_in_vocabulary(true);
  sample.set_target("them");
  sample.set_literal("then");
  for (const char ch : sample.literal()) sample.add_typed_keys(ch);
  // Lost: the natives keep the literal.
  sample.set_id(1);
  table.Record("decoder", "taps s=0.35", false, sample, {"them", "then"});
  table.Record("natives", "taps s=0.35", false, sample, {"then", "them"});
  // Won: the decoder keeps the literal the natives correct.
  sample.set_id(2);
  table.Record("decoder", "taps s=0.35", false, sample, {"then"});
  table.Record("natives", "taps s=0.35", false, sample, {"them"});
  // Both right, and a row of neither: not counted.
  sample.set_id(3);
  table.Record("decoder", "taps s=0.35", false, sample, {"Them"});
  table.Record("natives", "taps s=0.35", false, sample, {"them"});
  table.Record("channel", "taps s=0.35", false, sample, {"then"});
  const std::string words = table.Words();
  EXPECT_NE(words.find("literal kept\tlost\tthem"), std::string::npos) << words;
  EXPECT_NE(words.find("literal kept\twon\tthem"), std::string::npos) << words;
  EXPECT_EQ(std::count(words.begin(), words.end(), '\n'), 2) << words;
  const std::string text = table.Table();
  EXPECT_NE(text.find("3 words, lost 1, won 1"), std::string::npos) << text;
}

TEST(WordsAsMeantTest, CountsTheSentencesWordsTheFieldHoldsInOrder) {
  struct Case {
    std::vector<std::string> meant, field;
    int as_meant;
  };
  const Case cases[] = {
      {{"the", "world"}, {"The", "world"}, 2},
      // Two words merged into one: neither is as meant.
      {{"might", "the", "teacher"}, {"nightmare", "teacher"}, 1},
      // A stray word shifts no other.
      {{"a", "good", "place"}, {"a", "w", "good", "place"}, 3},
      {{"a", "good"}, {"good", "a"}, 1},
      {{"a"}, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WordsAsMeant(c.meant, c.field), c.as_meant) << ::testing::PrintToString(c.field);
  }
}

TEST(DroppedFromFrontTest, TellsTheWordsTheBoundedContextForgot) {
  struct Case {
    std::vector<std::string> before, after, dropped;
  };
  const Case cases[] = {
      // The next word typed, nothing forgotten.
      {{"a", "b", "c"}, {"a", "b", "c", "d"}, {}},
      {{}, {"a"}, {}},
      // The oldest word forgotten as the next one came.
      {{"a", "b", "c", "d", "e"}, {"b", "c", "d", "e", "f"}, {"a"}},
      {{"a", "b", "c", "d", "e", "f"}, {"c", "d", "e", "f", "g"}, {"a", "b"}},
      // The last words rewritten (two merged into one) while the oldest
      // was forgotten: the words before them still line up.
      {{"a", "b", "c", "d", "e", "f"}, {"b", "c", "d", "ef"}, {"a"}},
      // Rewritten near the end, nothing forgotten.
      {{"a", "b", "c", "d"}, {"a", "b", "cd"}, {}},
      // The field emptied (the runtime lost its context).
      {{"a", "b", "c", "d", "e"}, {}, {"a", "b", "c", "d", "e"}},
      // The context cut down to the word just typed.
      {{"a", "b", "c", "d", "e", "f", "g"}, {"h"}, {"a", "b", "c", "d", "e", "f", "g"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DroppedFromFront(c.before, c.after), c.dropped)
        << ::testing::PrintToString(c.before) << " -> " << ::testing::PrintToString(c.after);
  }
}

// The natives drive the runtime as the application does; on the same
// seeded taps they may not lose more than a point of top-1 against the
// decoder in process, with or without the preceding words.
TEST(NativesParityGuardTest, NativesWithinAPointOfTheDecoderOnNoisyTaps) {
  SampleFile file;
  ASSERT_TRUE(file.layout.ParseFromString(ParityFileBytes(nl_models::LayoutPath("qwerty-en"))));
  const std::string data = nl_models::DataDir("en-small");
  const auto counts = Lexicon::ParseVocabulary(ParityFileBytes(data + "/vocabulary.txt"));
  ASSERT_FALSE(counts.empty());
  const KeyTable keys(file.layout);
  const Lexicon lexicon(counts, keys);
  std::unordered_set<std::string> vocabulary;
  for (int i = 0; i < lexicon.size(); ++i) vocabulary.insert(lexicon.folded(i));

  NoiseSettings settings;  // human errors on
  const TypingSimulator simulator(file.layout, settings, 3);
  TargetOptions options;
  options.max_in_vocabulary = 300;
  const std::vector<Target> targets = ChooseTargets(
      ParseSentences(ParityFileBytes(data + "/heldout.txt")), vocabulary, simulator, options);
  file.samples = MakeSamples(targets, file.layout, settings, 3, {0.35}, false);
  file.header = MakeHeader(file.layout, settings, 3);
  std::vector<EvalInput> inputs;
  for (EvalInput& input : SplitInputs(file, keys)) {
    if (input.name != "exact") inputs.push_back(std::move(input));
  }
  ASSERT_EQ(inputs.size(), 1u);

  std::string error;
  auto decoder = InProcessKeyboardDecoder::Create(nl_models::DecoderModelDir("en-small"),
                                                  file.layout, &error);
  ASSERT_TRUE(decoder) << error;
  auto natives = NativesKeyboardDecoder::Create(nl_models::DecoderModelDir("en-small"),
                                                file.layout, "en", "US", &error);
  ASSERT_TRUE(natives) << error;
  Evaluation evaluation(0);
  ParityTable parity("decoder", "natives");
  evaluation.set_answer_observer([&parity](const std::string& name, const std::string& input,
                                           bool with_context, const Sample& sample,
                                           const std::vector<std::string>& answer) {
    parity.Record(name, input, with_context, sample, answer);
  });
  evaluation.Run(decoder.get(), inputs);
  evaluation.Run(natives.get(), inputs);
  std::printf("%s\n%s", evaluation.Table().c_str(), parity.Table().c_str());
  for (const char* context : {"none", "preceding"}) {
    const Tally in_process = evaluation.accuracy().at({"decoder", inputs[0].name, context, "all"});
    const Tally through = evaluation.accuracy().at({"natives", inputs[0].name, context, "all"});
    ASSERT_GE(in_process.n, 300) << context;
    ASSERT_EQ(through.n, in_process.n) << context;
    EXPECT_GE((through.top1 + 0.01 * through.n) * 1.0, in_process.top1 * 1.0)
        << context << ": natives " << through.top1 << ", in process " << in_process.top1
        << " of " << through.n;
  }
}

}  // namespace
}  // namespace typing
