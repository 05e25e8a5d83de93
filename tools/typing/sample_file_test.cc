/*
 * Builds small sample files from a four-line text and checks how targets are chosen, how a text
 * splits into parts, how samples are numbered and what the reader reports. Samples() runs the
 * chain from ParseSentences() through ChooseTargets() to MakeSamples(), and FileBytes() serializes
 * the result behind a matching header. The simulation is seeded, so tests can compare bytes and
 * exact ids. The damaged-file test joins records made by Delimited(), so that one fault at a time
 * reaches ParseSampleFile().
 */
#include "tools/typing/sample_file.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/util/delimited_message_util.h"
#include "tools/typing/sample_set.h"
#include "tools/typing/test_layout.h"

namespace typing {
namespace {

// The blank line yields no sentence, so there are three. The second one carries words no key can
// type, which still serve as context for later words.
const char kText[] =
    "The quick brown fox\n"
    "\n"
    "don't cafe\xcc\x81 2nd <unk> pop\n"
    "jumps over the lazy dog\n";

std::vector<Sample> Samples(uint64_t seed, std::vector<Target>* targets_out = nullptr) {
  const auto sentences = ParseSentences(kText);
  const std::unordered_set<std::string> vocabulary = {"the", "quick", "fox", "don't", "pop",
                                                      "jumps", "over"};
  const TypingSimulator simulator(QwertyEnLayout(), NoiseSettings(), seed);
  TargetOptions options;
  // The cap is reached at "jumps" (The, quick, fox, don't, pop, jumps), so "over" is not chosen
  // although the vocabulary holds it. With "brown" kept on the way that makes 7 targets, and 21
  // samples for two tap levels and the gesture. Tests below rely on these counts.
  options.max_in_vocabulary = 6;
  options.max_context = 2;
  const std::vector<Target> targets = ChooseTargets(sentences, vocabulary, simulator, options);
  if (targets_out) *targets_out = targets;
  return MakeSamples(targets, QwertyEnLayout(), NoiseSettings(), seed, {0, 0.35}, true);
}

std::string FileBytes(uint64_t seed) {
  std::string bytes;
  SerializeSampleFile(MakeHeader(QwertyEnLayout(), NoiseSettings(), seed), Samples(seed),
                      &bytes);
  return bytes;
}

TEST(SampleSetTest, TargetsAreTheTypeableWordsWithTheirContext) {
  std::vector<Target> targets;
  const std::vector<Sample> samples = Samples(3, &targets);
  std::string chosen;
  for (const Target& t : targets) {
    chosen += t.text + (t.in_vocabulary ? "" : "*") + "/" + std::to_string(t.context.size()) +
              (t.sentence_start ? "^" : "") + " ";
  }
  // Words without keys (a combining accent, a digit, brackets) are skipped;
  // the sixth in-vocabulary target ends the choice.
  EXPECT_EQ(chosen, "The/0^ quick/1 brown*/2 fox/2 don't/0^ pop/2 jumps/0^ ");
  // Target 5 is "pop", word 4 of its sentence. With at most 2 context words the context starts at
  // word 2, and the untypeable "2nd" and "<unk>" stay in it.
  EXPECT_EQ(targets[5].context, (std::vector<std::string>{"2nd", "<unk>"}));
  // Taps at two levels and a gesture for every target.
  ASSERT_EQ(samples.size(), 3 * targets.size());
  EXPECT_EQ(samples[0].id(), 0u);
  // Samples run through all targets of one variant before the next, while ids are i * 3 + v. The
  // second sample is therefore target 1 at the first level, id 3, and the last is target 6's
  // gesture, id 6 * 3 + 2 = 20.
  EXPECT_EQ(samples[1].id(), 3u);
  EXPECT_EQ(samples.back().kind(), samples::GESTURE);
  EXPECT_EQ(samples.back().id(), 3 * (targets.size() - 1) + 2);
  EXPECT_EQ(samples[targets.size()].noise(), 0.35);
}

// The parts: fixed by the sentences' text, disjoint, each sentence once, a
// repeated sentence on one side only, every corpus of the text in both.
TEST(SampleSetTest, PartsSplitTheTextByItsSentencesHashes) {
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += "<s> sentence number " + std::to_string(i) + (i < 200 ? " of scripture" : " of fortunes") +
            " </s>\n";
    if (i % 50 == 0) text += "<s> a repeated line </s>\n";
  }
  const auto sentences = ParseSentences(text);
  auto Join = [](const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
    return joined;
  };
  auto Texts = [&](TextPart part, bool first_half) {
    std::vector<std::string> out;
    for (const auto& sentence : SelectPart(sentences, part, first_half)) out.push_back(Join(sentence));
    return out;
  };
  const std::vector<std::string> all = Texts(TextPart::kAll, false);
  ASSERT_EQ(all.size(), sentences.size());
  EXPECT_EQ(all[0], Join(sentences[0]));  // all of it, in text order
  EXPECT_EQ(Texts(TextPart::kAll, true).size(), sentences.size() / 2);

  const std::vector<std::string> development = Texts(TextPart::kDevelopment, false);
  const std::vector<std::string> test = Texts(TextPart::kTest, false);
  EXPECT_EQ(development, Texts(TextPart::kDevelopment, false));
  std::set<std::string> distinct(all.begin(), all.end());
  std::set<std::string> seen;
  int scripture[2] = {0, 0};
  for (const auto* part : {&development, &test}) {
    for (const std::string& sentence : *part) {
      EXPECT_TRUE(seen.insert(sentence).second) << sentence;  // once, in one part only
      scripture[part == &test] += sentence.find("scripture") != std::string::npos;
    }
  }
  EXPECT_EQ(seen, distinct);
  // Both parts draw from both corpora, and neither is in text order.
  for (int p = 0; p < 2; ++p) {
    // An even split of the 200 scripture sentences would give 100 a side; the bounds leave room
    // for the hash but catch a part drawn mostly from one corpus.
    EXPECT_GT(scripture[p], 60);
    EXPECT_LT(scripture[p], 140);
  }
  EXPECT_GT(development.size(), 150u);
  EXPECT_GT(test.size(), 150u);
  // Ranks sentences by their first place in the whole text; a part sorted by that rank would have
  // kept text order.
  EXPECT_FALSE(std::is_sorted(development.begin(), development.end(),
                              [&](const std::string& a, const std::string& b) {
                                return std::find(all.begin(), all.end(), a) <
                                       std::find(all.begin(), all.end(), b);
                              }));
  // The first half's parts are the parts' sentences that lie in the first half.
  const std::set<std::string> first_half(all.begin(), all.begin() + all.size() / 2);
  // The order hash depends on the text alone, so filtering the whole test part must give the same
  // sequence as splitting just the first half.
  std::vector<std::string> expected;
  for (const std::string& sentence : test) {
    if (first_half.count(sentence)) expected.push_back(sentence);
  }
  EXPECT_EQ(Texts(TextPart::kTest, true), expected);

  TextPart part = TextPart::kAll;
  EXPECT_TRUE(ParseTextPart("development", &part));
  EXPECT_EQ(part, TextPart::kDevelopment);
  EXPECT_FALSE(ParseTextPart("dev", &part));
}

// A population's taps: one more variant after the gesture, each target typed
// by its own typist, which a reader checks against the header.
TEST(SampleSetTest, PopulationTapsFollowTheGestures) {
  std::vector<Target> targets;
  Samples(3, &targets);
  PopulationOptions population;
  population.typists = 4;
  population.seed = 9;
  const std::vector<Sample> samples =
      MakeSamples(targets, QwertyEnLayout(), NoiseSettings(), 3, {0.35}, true, population);
  const size_t n = targets.size();
  ASSERT_EQ(samples.size(), 3 * n);
  for (size_t i = 0; i < n; ++i) {
    // The variants are taps at 0.35, the gesture and the typists' taps, each a block of n samples,
    // so the third block starts at 2 * n. A target without a gesture would shift it, which the
    // size assertion above rules out.
    const Sample& tap = samples[2 * n + i];
    EXPECT_EQ(tap.kind(), samples::TAPS);
    EXPECT_EQ(tap.id(), 3 * i + 2);
    ASSERT_TRUE(tap.has_typist());
    EXPECT_EQ(tap.typist(), static_cast<int>(i % 4));
    EXPECT_EQ(tap.noise(), DrawTypist(9, tap.typist()).level);
    EXPECT_FALSE(samples[i].has_typist());
  }
  SampleFileHeader header = MakeHeader(QwertyEnLayout(), NoiseSettings(), 3);
  header.set_typists(4);
  std::string bytes;
  SerializeSampleFile(header, samples, &bytes);
  SampleFile file;
  std::string error;
  EXPECT_TRUE(ParseSampleFile(bytes, &file, &error)) << error;
  // Target 2 is typed by typist 2, but a population of 2 has only the indices 0 and 1, so the
  // unchanged samples now contradict the header.
  header.set_typists(2);
  SerializeSampleFile(header, samples, &bytes);
  EXPECT_FALSE(ParseSampleFile(bytes, &file, &error));
  EXPECT_NE(error.find("typist outside the header's population"), std::string::npos) << error;
}

TEST(SampleFileTest, RoundTripIsByteIdenticalAndSeeded) {
  const std::string bytes = FileBytes(11);
  EXPECT_EQ(bytes, FileBytes(11));
  EXPECT_NE(bytes, FileBytes(12));
  SampleFile file;
  std::string error;
  ASSERT_TRUE(ParseSampleFile(bytes, &file, &error)) << error;
  EXPECT_EQ(file.header.seed(), 11u);
  EXPECT_EQ(file.layout.SerializeAsString(), QwertyEnLayout().SerializeAsString());
  const std::vector<Sample> samples = Samples(11);
  ASSERT_EQ(file.samples.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(file.samples[i].SerializeAsString(), samples[i].SerializeAsString());
  }

  // A sample made alone equals the same sample in the full run.
  NoiseSettings settings;
  settings.noise = 0.35;
  const TypingSimulator simulator(QwertyEnLayout(), settings, 11);
  // Of 21 samples this is index 7 + 2 = 9: target 2, "brown", at the second tap level, with id 2 *
  // 3 + 1 = 7. Noise, seed and id must all match the run, since the random stream starts from seed
  // and id.
  const Sample& in_run = file.samples[file.samples.size() / 3 + 2];
  SimulatedWord alone;
  ASSERT_TRUE(simulator.Simulate(in_run.target(), InputKind::kTaps, in_run.id(), &alone));
  EXPECT_EQ(ToSample(alone).touch_data(), in_run.touch_data());
  EXPECT_EQ(ToSample(alone).literal(), in_run.literal());

  const std::string path = ::testing::TempDir() + "/samples.bin";
  ASSERT_TRUE(WriteSampleFile(path, file.header, file.samples, &error)) << error;
  SampleFile again;
  ASSERT_TRUE(ReadSampleFile(path, &again, &error)) << error;
  EXPECT_EQ(again.samples.size(), samples.size());
  EXPECT_FALSE(ReadSampleFile(path + ".tmp", &again, &error));
  std::remove(path.c_str());
}

// The inner scope matters: the coded stream returns its unused buffer space when destroyed, which
// has to happen before the string is returned.
std::string Delimited(const google::protobuf::MessageLite& message) {
  std::string bytes;
  google::protobuf::io::StringOutputStream output(&bytes);
  {
    google::protobuf::io::CodedOutputStream coded(&output);
    google::protobuf::util::SerializeDelimitedToCodedStream(message, &coded);
  }
  return bytes;
}

TEST(SampleFileTest, DamagedFilesAreRefusedWithTheirFault) {
  const SampleFileHeader header = MakeHeader(QwertyEnLayout(), NoiseSettings(), 1);
  const Sample good = Samples(1)[0];
  SampleFileHeader old_version = header;
  old_version.set_format_version(2);
  SampleFileHeader bad_layout = header;
  // The outer record still parses with such bytes inside it; this fault and the touch data's below
  // show only when the nested message is parsed.
  bad_layout.set_layout("\x0d\x01");
  Sample bad_touch = good;
  bad_touch.set_touch_data("\x0a\x05\x08");
  Sample edit_outside = good;
  auto* edit = edit_outside.add_edits();
  edit->set_kind(samples::OMISSION);
  // One past the last valid position, as positions count from 0.
  edit->set_position(good.intended_keys_size());
  Sample unknown_edit = good;
  // The kind stays unset, and the reader must refuse that default too.
  unknown_edit.add_edits()->set_position(0);
  Sample not_replaying = good;
  not_replaying.add_typed_keys('x');
  Sample bad_target = good;
  bad_target.set_target("\xc3");
  const std::string h = Delimited(header);
  const std::string g = Delimited(good);
  // Messages number samples from 0, so a fault behind one good sample is reported for sample 1.
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"", "empty sample file"},
      {h.substr(0, h.size() - 1), "header does not parse"},
      {Delimited(old_version), "unknown format version 2"},
      {Delimited(bad_layout), "header's layout does not parse"},
      {h + g + g.substr(0, 5), "sample 1 does not parse"},
      {h + Delimited(bad_touch), "sample 0: touch data does not parse"},
      {h + Delimited(edit_outside), "sample 0: edit position out of order or outside"},
      {h + Delimited(unknown_edit), "sample 0: edit of unknown kind"},
      {h + g + Delimited(not_replaying), "sample 1: edits do not turn"},
      {h + Delimited(bad_target), "sample 0: target is empty or not UTF-8"},
  };
  for (const Case& c : cases) {
    SampleFile file;
    std::string error;
    EXPECT_FALSE(ParseSampleFile(c.bytes, &file, &error)) << c.error;
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the expected text and may go on freely.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  SampleFile file;
  std::string error;
  EXPECT_TRUE(ParseSampleFile(h + g + g, &file, &error)) << error;
  // Two copies of one sample, id included, are accepted: the reader does not demand distinct ids.
  EXPECT_EQ(file.samples.size(), 2u);
}

}  // namespace
}  // namespace typing
