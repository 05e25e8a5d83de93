/*
 * These tests pin down how decoder results become the candidate list: which of two equal texts
 * survives, how typed bytes are counted, how phrases yield shorter prefixes, and how lattices,
 * next-word predictions and intermediate paths are scored. The first group builds candidates by
 * hand through Word and Candidate and adds them straight to a CandidateList. The second group uses
 * a fixture with small symbol tables and a four-state lattice, so each expected score can be
 * worked out from the arc weights. Costs are positive and scores are their negatives, so the best
 * candidate has the highest total.
 */
#include "inputmethod/keyboard/decoder/fst/fst-decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/prediction-interfaces.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace keyboard {
namespace decoder {
namespace {

using ::testing::ElementsAre;

// UTF-8 bytes of U+200B. The tests expect it at the end of a text that was added as intermediate,
// which keeps such a text distinct from the same word added as final.
const std::string kZwsp = "\xE2\x80\x8B";

// Fills only the fields a test cares about. The default empty input stands for a word with nothing
// typed, so it adds no typed prefix bytes.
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

// Splits the total evenly over the two scores, so total_score() gives it back: a total of -3
// becomes -1.5 and -1.5. Tests can then rank candidates by one number.
FstDecoderHypothesis Candidate(const std::string& text, float total,
                               int decoder_id) {
  FstDecoderHypothesis candidate = MakeCandidate({Word(text)}, total / 2, total / 2);
  candidate.decoder_id = decoder_id;
  return candidate;
}

// Each case adds two candidates with the same text to a fresh list and checks which one remains.
// The higher total is needed but not enough: an intermediate candidate must also pass the rules on
// decoder id and on the length of a final entry.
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
    // The first candidate of an empty list lands at index 0, whatever its flags.
    EXPECT_EQ(list.AddCandidate(Candidate(c.entry.text, c.entry.total,
                                          c.entry.decoder_id),
                                c.entry.intermediate),
              0);
    // AddCandidate returns the index of the slot it filled, so a replacement gives 0 again; a
    // refused candidate gives -1.
    EXPECT_EQ(list.AddCandidate(Candidate(c.candidate.text, c.candidate.total,
                                          c.candidate.decoder_id),
                                c.candidate.intermediate),
              c.replaced ? 0 : -1);
    // Both outcomes leave one entry, since a replacement reuses the slot. The assertion stops the
    // test before candidates()[0] is read from a list of the wrong size.
    ASSERT_EQ(list.candidates().size(), 1u);
    const Side& kept = c.replaced ? c.candidate : c.entry;
    const FstDecoderHypothesis& stored = list.candidates()[0];
    EXPECT_EQ(stored.decoder_id, kept.decoder_id);
    EXPECT_FLOAT_EQ(stored.total_score(), kept.total);
    // The suffix follows the survivor's own flag: when a final candidate replaces an intermediate
    // entry, the zero-width space goes away with the old entry.
    const std::string suffix = kept.intermediate ? kZwsp : "";
    EXPECT_EQ(stored.text, kept.text + suffix);
    // The suffix has to be on the last word as well as on the text, so that the words still spell
    // the text.
    EXPECT_EQ(stored.words.back().word, kept.text + suffix);
  }
}

TEST(CandidateListTest, IntermediateTextsAreIndexedWithoutTheZeroWidthSpace) {
  CandidateList list;
  // Stored as "hel" plus the zero-width space, but looked up under plain "hel", as the next two
  // additions show.
  EXPECT_EQ(list.AddCandidate(Candidate("hel", -1, 1), true), 0);
  // The same text arrives final: found by the index, not appended.
  EXPECT_EQ(list.AddCandidate(Candidate("hel", -5, 2), false), -1);
  // Here the zero-width space is part of the incoming text itself, so the lookup key differs from
  // "hel" and the candidate is appended at index 1, although entry 0 now shows the same text.
  EXPECT_EQ(list.AddCandidate(Candidate("hel" + kZwsp, -5, 2), false), 1);
  EXPECT_EQ(list.candidates()[0].text, "hel" + kZwsp);
}

TEST(CandidateListTest, FinalizeSortsBestFirstAndRefusesMore) {
  CandidateList list;
  list.AddCandidate(Candidate("a", -3, 1), false);
  list.AddCandidate(Candidate("b", -1, 1), false);
  // An intermediate candidate sorts by its total like the others: -2 places it between -1 and -3,
  // suffix included.
  list.AddCandidate(Candidate("c", -2, 1), true);
  list.Finalize();
  EXPECT_TRUE(list.finalized());
  std::vector<std::string> texts;
  for (const auto& candidate : list.candidates()) texts.push_back(candidate.text);
  EXPECT_THAT(texts, ElementsAre("b", "c" + kZwsp, "a"));
  // The death assertion runs its statement in a child process, so the failed check does not end
  // this test. A finalized list takes no more candidates because an addition could break the
  // sorted order.
  EXPECT_DEATH(list.AddCandidate(Candidate("d", 0, 1), false),
               "Check failed: !finalized_ ");
}

// Candidates of equal totals keep the order a sort of the records gives
// them: the strip's order of ties, and so what a space commits, hangs on it.
TEST(CandidateListTest, FinalizeOrdersTiesAsSortingTheRecords) {
  // With 3 entries the totals are 0, -2 and -4, so there are no ties; from 17 on, each total
  // occurs several times.
  for (const int count : {3, 17, 40, 100}) {
    SCOPED_TRACE(count);
    CandidateList list;
    std::vector<FstDecoderHypothesis> records;
    for (int i = 0; i < count; ++i) {
      // Few distinct totals, spread so that every sorting phase sees ties.
      const float total = -static_cast<float>((i * 7) % 5);
      // The totals repeat every five entries as 0, -2, -4, -1, -3, so with 17 entries w0, w5, w10
      // and w15 tie at 0.
      FstDecoderHypothesis candidate =
          Candidate("w" + std::to_string(i), total, 1);
      // The copy must be taken before the move on the next line, which may leave the candidate
      // empty.
      records.push_back(candidate);
      list.AddCandidate(std::move(candidate), false);
    }
    // std::sort promises no order for equal elements. The expected order therefore comes from
    // running it on full records in the same starting order with the same comparison; a stable
    // sort or another tie-break here would test something else.
    std::sort(records.begin(), records.end(),
              [](const FstDecoderHypothesis& a, const FstDecoderHypothesis& b) {
                return a.total_score() > b.total_score();
              });
    list.Finalize();
    ASSERT_EQ(list.candidates().size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(list.candidates()[i].text, records[i].text) << i;
    }
  }
}

// Checks the text and the typed prefix that MakeCandidate derives from the words, along with the
// values it leaves at their defaults.
TEST(MakeCandidateTest, JoinsWordsAndCountsTypedBytes) {
  struct Case {
    std::vector<ResultWord> words;
    std::string text;
    int typed_prefix_bytes;
  };
  // Counts are in bytes, not characters. For "a hello" they are 1 for "a", 1 for the space and 3
  // for "hel", so 5; a typed é alone gives 2. The word of 300 typed bytes reports 255, so the
  // count stops there.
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
    // Cut short so that the 300-byte case does not flood the failure message.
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

// A phrase yields each shorter prefix whose last word ends at a frame with a nonzero count. The
// complete phrase is not added again: "y" ends at frame 40, which has a count, yet no second "x y"
// appears. The single word "z" has no shorter prefix and yields nothing.
TEST(PartialPhraseCandidatesTest, PrefixesOfPhrasesWhereTouchesEnd) {
  CandidateList list;
  FstDecoderHypothesis phrase = MakeCandidate(
      {Word("a", "", 10, 1, 10), Word("b", "", 20, 2, 20),
       Word("c", "", 30, 3, 30)},
      -5, -50);
  // Set to a value other than the default 0, so the check below can tell that prefixes inherit it
  // from their phrase.
  phrase.decoder_id = 2;
  list.AddCandidate(phrase, false);
  list.AddCandidate(MakeCandidate({Word("x", "", 10), Word("y", "", 40)}, -1, -1),
                    false);
  list.AddCandidate(MakeCandidate({Word("z", "", 10)}, -1, -1), false);
  const std::map<int32_t, int> counts = {{10, 4}, {20, 7}, {40, 9}};
  AddPartialPhraseCandidates(
      [&](int32_t frame) {
        // Frames missing from the map report 0, meaning that no prefix may end there.
        auto it = counts.find(frame);
        return it == counts.end() ? 0 : it->second;
      },
      &list);
  // Three phrases went in, and "a", "a b" and "x" are appended behind them in the order of their
  // source phrases.
  ASSERT_EQ(list.candidates().size(), 6u);
  const FstDecoderHypothesis& one = list.candidates()[3];
  EXPECT_EQ(one.text, "a");
  // The prefix starts from the phrase's score and loses a hundredth of the summed costs of its own
  // words: 0.01 * 1 here, and 0.01 * (1 + 2) = 0.03 for "a b". The second score works alike with
  // 10 and 10 + 20.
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

// Next-word predictions have no lattice and no typed input, so parts of the shared result
// interface do nothing for them. The word costs arrive negated as the second score.
TEST(NextWordPredictionResultTest, PredictionsBecomeFinalCandidates) {
  NextWordPredictionResult result;
  AppendDecoderHypotheses(&result, {{"the", 1.5f}, {"a", 2.0f}});
  result.SetDecoderId(3);
  result.SetKeyStrings({{"t", 0.5f}});
  EXPECT_EQ(result.key_strings().size(), 1u);
  EXPECT_TRUE(result.GetBestPathInputLabels().empty());
  // The path given here leaves no trace: the list below ends up with only the two predicted words.
  result.AddIntermediateResults({IntermediatePath()}, 0);
  CandidateList list;
  // With a total of -10 this entry is beaten by the prediction "a" at -2, which takes over index
  // 0, while "the" is appended at index 1.
  list.AddCandidate(Candidate("a", -10, 1), false);
  // Both caps are 0 and still both predictions are added, and the offset of 100 does not show in
  // their scores.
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

namespace keyboard {
namespace decoder {
namespace {

using Arc = nlp_fst::StdLatticeArc;
using Weight = nlp_fst::StdLatticeWeight;

// Gives each test small word and key tables, with the literals and the word generator built from
// them.
class FstDecoderResultTest : public ::testing::Test {
 protected:
  // Symbols added without a key are numbered from 0, so hello is 1, help 2, world 3, and the two
  // Chinese words 4 and 5. Lattice() and the segments below use these numbers as output labels, so
  // reordering the list breaks them.
  FstDecoderResultTest() {
    for (const char* word : {"<eps>", "hello", "help", "world",
                             "\xE4\xBD\xA0", "\xE5\xA5\xBD"}) {
      words_.AddSymbol(word);
    }
    keys_.AddSymbol("<eps>", 0);
    for (const char* key : {"h", "e", "l", "p", "sil"}) keys_.AddSymbol(key);
    // Keys from 10: h 10, e 11 ...; the available key is the label base.
    literals_ = std::make_unique<LiteralSymbols>(keys_, words_);
    // Must come after the literals, whose raw pointer it receives. Passing the key table lets the
    // generator spell input labels back as typed text, such as "hel".
    generator_ = std::make_unique<ResultWordGenerator>(
        words_, literals_.get(), nullptr, fst::FstModelParams(), &keys_);
  }

  // Builds the label of a single key. The table holds six symbols, so h, with key 1, becomes 9 + 6
  // * 1 = 15, and e becomes 21; subtracting 9 and dividing by 6 gives the key back.
  int KeyLabel(const std::string& key) const {
    return 9 + keys_.AvailableKey() * keys_.Find(key);
  }

  // 0 -> 1 (final) by: hello 3.0, help 3.5, two word-less arcs 0.4, and
  // 你 then 好 5.0; frames by arc.
  ::fst::VectorFst<Arc> Lattice() const {
    ::fst::VectorFst<Arc> lattice;
    for (int i = 0; i < 4; ++i) lattice.AddState();
    lattice.SetStart(0);
    // The final weight is added to every complete path, 0.5 on each score.
    lattice.SetFinal(1, Weight(0.5f, 0.5f));
    lattice.AddArc(0, Arc(21, 1, Weight(1.0f, 1.5f, 0, 4), 1));
    lattice.AddArc(0, Arc(22, 2, Weight(1.5f, 1.5f, 0, 4), 1));
    // Output label 0 is epsilon, so the route through state 2 carries no word. It is also the
    // cheapest route, which makes it the best path in the tests.
    lattice.AddArc(0, Arc(7, 0, Weight(0.1f, 0.1f, 0, 2), 2));
    lattice.AddArc(2, Arc(8, 0, Weight(0.1f, 0.1f, 2, 4), 1));
    // The two Chinese words split the frames at 2, so this route is one candidate made of two
    // words.
    lattice.AddArc(0, Arc(23, 4, Weight(1.0f, 1.0f, 0, 2), 3));
    lattice.AddArc(3, Arc(24, 5, Weight(1.0f, 1.0f, 2, 4), 1));
    return lattice;
  }

  std::vector<std::string> Texts(const CandidateList& list) const {
    std::vector<std::string> texts;
    for (const auto& candidate : list.candidates()) texts.push_back(candidate.text);
    return texts;
  }

  ::fst::SymbolTable words_;
  ::fst::SymbolTable keys_;
  // Held by pointer because both can be built only once the constructor has filled the tables. The
  // generator is declared last and so is destroyed first, before the literals it points to.
  std::unique_ptr<LiteralSymbols> literals_;
  std::unique_ptr<ResultWordGenerator> generator_;
};

// Paths come out by rising cost: the word-less one, hello, help, then the Chinese pair. A
// max_paths of 2 is used up by the first two and leaves hello alone, while max_new counts only
// candidates actually added.
TEST_F(FstDecoderResultTest, LatticeCandidatesBestFirstWithBothCaps) {
  struct Case {
    int max_new;
    int max_paths;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {20, 100, {"hello", "help", "\xE4\xBD\xA0\xE5\xA5\xBD"}},
      // The word-less best path counts against max paths.
      {20, 2, {"hello"}},
      {2, 100, {"hello", "help"}},
      {0, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_new) + " " + std::to_string(c.max_paths));
    FstDecoderResult result(words_, generator_.get(), literals_.get(), nullptr);
    result.SetLattice(Lattice());
    result.SetDecoderId(2);
    CandidateList list;
    result.AddCandidates(c.max_new, c.max_paths, 1.0f, &list);
    EXPECT_EQ(Texts(list), c.texts);
    if (c.max_new > 0) {
      // Labels 7 and 8 belong to the word-less route: the best path is reported even though it
      // yields no candidate.
      EXPECT_EQ(result.GetBestPathInputLabels(), (std::vector<int32_t>{7, 8}));
    }
  }
  FstDecoderResult result(words_, generator_.get(), literals_.get(), nullptr);
  result.SetLattice(Lattice());
  result.SetDecoderId(2);
  CandidateList list;
  result.AddCandidates(20, 100, 1.0f, &list);
  const FstDecoderHypothesis& hello = list.candidates()[0];
  // The final weight counts; the offset is taken off the second score.
  EXPECT_FLOAT_EQ(hello.score, -1.5f);
  // The graph cost 1.5 and the final 0.5 give -2.0, and the offset of 1.0 lowers it to -3.0. The
  // first score is -(1.0 + 0.5) and takes no offset.
  EXPECT_FLOAT_EQ(hello.lm_score, -2.0f - 1.0f);
  EXPECT_EQ(hello.decoder_id, 2);
  ASSERT_EQ(hello.words.size(), 1u);
  EXPECT_EQ(hello.words[0].end_frame, 4);
  // Two words are kept although their joined text has no space between them.
  EXPECT_EQ(list.candidates()[2].words.size(), 2u);
}

// Without a lattice, the candidates come only from the intermediate paths, and a max_new of 0 does
// not hold them back.
TEST_F(FstDecoderResultTest, EmptyLatticeAddsOnlyIntermediateHypotheses) {
  FstDecoderResult result(words_, generator_.get(), literals_.get(), nullptr);
  auto segment = [&](const std::string& key, int olabel, int frame) {
    speech_decoder::ResultSegment s;
    s.ilabel = KeyLabel(key);
    s.olabel = olabel;
    s.start_frame = frame;
    s.end_frame = frame + 1;
    s.cost = 1.0f;
    s.secondary_cost = 0.5f;
    return s;
  };
  IntermediatePath typed;  // "hel", ending in "hello"
  // Only the last segment has an output label, 1 for hello, so all three typed keys are credited
  // to that one word.
  typed.segments = {segment("h", 0, 0), segment("e", 0, 1), segment("l", 1, 2)};
  typed.cost = 3.0f;
  typed.secondary_cost = 1.5f;
  IntermediatePath wordless;
  // A path without an output label names no word, so it makes no hypothesis and the size below
  // stays 1.
  wordless.segments = {segment("h", 0, 0)};
  result.AddIntermediateResults({typed, wordless}, 8.0f);
  ASSERT_EQ(result.intermediate_hypotheses().size(), 1u);
  const FstDecoderHypothesis& hypothesis = result.intermediate_hypotheses()[0];
  EXPECT_EQ(hypothesis.text, "hello");
  EXPECT_EQ(hypothesis.typed_prefix_bytes, 3);
  EXPECT_EQ(hypothesis.words[0].input_text, "hel");
  // The second argument of AddIntermediateResults is added to the path cost: -(3.0 + 8.0) = -11.
  // The secondary cost is only negated at this point.
  EXPECT_FLOAT_EQ(hypothesis.score, -11.0f);
  EXPECT_FLOAT_EQ(hypothesis.lm_score, -1.5f);

  result.SetDecoderId(4);
  CandidateList list;
  result.AddCandidates(0, 100, 0.5f, &list);
  ASSERT_EQ(list.candidates().size(), 1u);
  // The stored hypothesis is plain "hello"; the zero-width space appears once it is in the list,
  // on both the text and the last word.
  EXPECT_EQ(list.candidates()[0].text, "hello" + kZwsp);
  EXPECT_EQ(list.candidates()[0].words[0].word, "hello" + kZwsp);
  // The offset of 0.5 is taken off on the way into the list: -1.5 - 0.5 = -2.0.
  EXPECT_FLOAT_EQ(list.candidates()[0].lm_score, -2.0f);
  EXPECT_EQ(list.candidates()[0].decoder_id, 4);
  EXPECT_TRUE(result.GetBestPathInputLabels().empty());
}

// Both pointers are checked on construction, so a missing one aborts at once with its name in the
// message.
TEST(FstDecoderResultDeathTest, NeedsGeneratorAndLiterals) {
  ::fst::SymbolTable words;
  words.AddSymbol("<eps>");
  const LiteralSymbols literals(words, words);
  ResultWordGenerator generator(words, &literals, nullptr,
                                fst::FstModelParams(), nullptr);
  EXPECT_DEATH(FstDecoderResult(words, nullptr, &literals, nullptr),
               "'word_generator' Must be non NULL");
  EXPECT_DEATH(FstDecoderResult(words, &generator, nullptr, nullptr),
               "'literals' Must be non NULL");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
