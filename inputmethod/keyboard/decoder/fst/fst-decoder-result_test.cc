#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"

#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;

const std::string kZwsp = "\xE2\x80\x8B";

ResultWord Word(const std::string& text, const std::string& input = "",
                int32_t end_frame = 0, float first_cost = 0,
                float second_cost = 0) {
  ResultWord word;
  word.word = text;
  word.input_text = input;
  word.end_frame = end_frame;
  word.first_cost = first_cost;
  word.second_cost = second_cost;
  return word;
}

FstDecoderHypothesis Candidate(const std::string& text, float total,
                               int decoder_id) {
  FstDecoderHypothesis candidate = MakeCandidate({Word(text)}, total / 2, total / 2);
  candidate.decoder_id = decoder_id;
  return candidate;
}

TEST(CandidateListTest, DuplicatesAndTheReplacementRule) {
  struct Side {
    std::string text;
    float total;
    bool intermediate;
    int decoder_id;
  };
  struct Case {
    std::string name;
    Side entry;
    Side candidate;
    bool replaced;
  };
  const Case cases[] = {
      {"a higher total wins", {"abc", -3, false, 1}, {"abc", -2, false, 2}, true},
      {"a tie keeps the first", {"abc", -2, false, 1}, {"abc", -2, false, 2}, false},
      {"a lower total loses", {"abc", -2, false, 1}, {"abc", -3, false, 1}, false},
      {"final replaces intermediate", {"abc", -3, true, 1}, {"abc", -2, false, 2}, true},
      {"intermediate of another decoder keeps an intermediate entry",
       {"abc", -3, true, 1}, {"abc", -2, true, 2}, false},
      {"intermediate of the same decoder replaces one",
       {"abc", -3, true, 1}, {"abc", -2, true, 1}, true},
      {"intermediate replaces a final entry of three bytes",
       {"abc", -3, false, 1}, {"abc", -2, true, 2}, true},
      {"not a final entry under three bytes from another decoder",
       {"ab", -3, false, 1}, {"ab", -2, true, 2}, false},
      {"but from the same decoder", {"ab", -3, false, 1}, {"ab", -2, true, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CandidateList list;
    EXPECT_EQ(list.AddCandidate(Candidate(c.entry.text, c.entry.total,
                                          c.entry.decoder_id),
                                c.entry.intermediate),
              0);
    EXPECT_EQ(list.AddCandidate(Candidate(c.candidate.text, c.candidate.total,
                                          c.candidate.decoder_id),
                                c.candidate.intermediate),
              c.replaced ? 0 : -1);
    ASSERT_EQ(list.candidates().size(), 1u);
    const Side& kept = c.replaced ? c.candidate : c.entry;
    const FstDecoderHypothesis& stored = list.candidates()[0];
    EXPECT_EQ(stored.decoder_id, kept.decoder_id);
    EXPECT_FLOAT_EQ(stored.total_score(), kept.total);
    const std::string suffix = kept.intermediate ? kZwsp : "";
    EXPECT_EQ(stored.text, kept.text + suffix);
    EXPECT_EQ(stored.words.back().word, kept.text + suffix);
  }
}

TEST(CandidateListTest, IntermediateTextsAreIndexedWithoutTheZeroWidthSpace) {
  CandidateList list;
  EXPECT_EQ(list.AddCandidate(Candidate("hel", -1, 1), true), 0);
  // The same text arrives final: found by the index, not appended.
  EXPECT_EQ(list.AddCandidate(Candidate("hel", -5, 2), false), -1);
  EXPECT_EQ(list.AddCandidate(Candidate("hel" + kZwsp, -5, 2), false), 1);
  EXPECT_EQ(list.candidates()[0].text, "hel" + kZwsp);
}

TEST(CandidateListTest, FinalizeSortsBestFirstAndRefusesMore) {
  CandidateList list;
  list.AddCandidate(Candidate("a", -3, 1), false);
  list.AddCandidate(Candidate("b", -1, 1), false);
  list.AddCandidate(Candidate("c", -2, 1), true);
  list.Finalize();
  EXPECT_TRUE(list.finalized());
  std::vector<std::string> texts;
  for (const auto& candidate : list.candidates()) texts.push_back(candidate.text);
  EXPECT_THAT(texts, ElementsAre("b", "c" + kZwsp, "a"));
  EXPECT_DEATH(list.AddCandidate(Candidate("d", 0, 1), false),
               "Check failed: !finalized_ ");
}

TEST(MakeCandidateTest, JoinsWordsAndCountsTypedBytes) {
  struct Case {
    std::vector<ResultWord> words;
    std::string text;
    int typed_prefix_bytes;
  };
  const Case cases[] = {
      {{Word("hello", "hel")}, "hello", 3},
      // Two words: the space counts.
      {{Word("a", "a"), Word("hello", "hel")}, "a hello", 5},
      {{Word("\xC3\xA9t\xC3\xA9", "\xC3\xA9")}, "\xC3\xA9t\xC3\xA9", 2},
      // More typed than spelled: capped at the text.
      {{Word("ab", "abcd")}, "ab", 2},
      {{Word("ab")}, "ab", 0},
      // A predicted word after the typed one adds no space.
      {{Word("a", "a"), Word("b")}, "a b", 1},
      // Chinese or Japanese words touch; a Latin word beside one does not.
      {{Word("\xE4\xBD\xA0"), Word("\xE5\xA5\xBD")}, "\xE4\xBD\xA0\xE5\xA5\xBD", 0},
      {{Word("\xE4\xBD\xA0"), Word("ok")}, "\xE4\xBD\xA0 ok", 0},
      {{Word(std::string(300, 'a'), std::string(300, 'a'))}, std::string(300, 'a'), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const FstDecoderHypothesis candidate = MakeCandidate(c.words, -1, -2);
    EXPECT_EQ(candidate.text, c.text);
    EXPECT_EQ(TypedPrefixBytes(candidate), c.typed_prefix_bytes);
    EXPECT_EQ(candidate.score, -1);
    EXPECT_EQ(candidate.lm_score, -2);
    EXPECT_EQ(candidate.decoder_id, 0);
    EXPECT_TRUE(candidate.may_autocorrect);
    EXPECT_EQ(candidate.extra, 0);
    EXPECT_EQ(candidate.words.size(), c.words.size());
  }
}

TEST(PartialPhraseCandidatesTest, PrefixesOfPhrasesWhereTouchesEnd) {
  CandidateList list;
  FstDecoderHypothesis phrase = MakeCandidate(
      {Word("a", "", 10, 1, 10), Word("b", "", 20, 2, 20),
       Word("c", "", 30, 3, 30)},
      -5, -50);
  phrase.decoder_id = 2;
  list.AddCandidate(phrase, false);
  list.AddCandidate(MakeCandidate({Word("x", "", 10), Word("y", "", 40)}, -1, -1),
                    false);
  list.AddCandidate(MakeCandidate({Word("z", "", 10)}, -1, -1), false);
  const std::map<int32_t, int> counts = {{10, 4}, {20, 7}, {40, 9}};
  AddPartialPhraseCandidates(
      [&](int32_t frame) {
        auto it = counts.find(frame);
        return it == counts.end() ? 0 : it->second;
      },
      &list);
  ASSERT_EQ(list.candidates().size(), 6u);
  const FstDecoderHypothesis& one = list.candidates()[3];
  EXPECT_EQ(one.text, "a");
  EXPECT_FLOAT_EQ(one.score, -5 - 0.01f);
  EXPECT_FLOAT_EQ(one.lm_score, -50 - 0.1f);
  EXPECT_EQ(one.extra, 4);
  EXPECT_EQ(one.decoder_id, 2);
  const FstDecoderHypothesis& two = list.candidates()[4];
  EXPECT_EQ(two.text, "a b");
  EXPECT_FLOAT_EQ(two.score, -5 - 0.03f);
  EXPECT_FLOAT_EQ(two.lm_score, -50 - 0.3f);
  EXPECT_EQ(two.extra, 7);
  // A two-word phrase gives its first word; "x" ends at frame 10.
  EXPECT_EQ(list.candidates()[5].text, "x");
  EXPECT_EQ(list.candidates()[5].extra, 4);
}

TEST(NextWordPredictionResultTest, PredictionsBecomeFinalCandidates) {
  NextWordPredictionResult result;
  AppendDecoderHypotheses(&result, {{"the", 1.5f}, {"a", 2.0f}});
  result.SetDecoderId(3);
  result.SetKeyStrings({{"t", 0.5f}});
  EXPECT_EQ(result.key_strings().size(), 1u);
  EXPECT_TRUE(result.GetBestPathInputLabels().empty());
  result.AddIntermediateResults({IntermediatePath()}, 0);
  CandidateList list;
  list.AddCandidate(Candidate("a", -10, 1), false);
  result.AddCandidates(0, 0, 100, &list);
  ASSERT_EQ(list.candidates().size(), 2u);
  EXPECT_EQ(list.candidates()[1].text, "the");
  EXPECT_EQ(list.candidates()[1].score, 0);
  EXPECT_EQ(list.candidates()[1].lm_score, -1.5f);
  EXPECT_EQ(list.candidates()[1].decoder_id, 3);
  EXPECT_EQ(list.candidates()[1].typed_prefix_bytes, 0);
  EXPECT_TRUE(list.candidates()[1].words.empty());
  EXPECT_EQ(list.candidates()[0].lm_score, -2.0f);  // replaced "a"
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
