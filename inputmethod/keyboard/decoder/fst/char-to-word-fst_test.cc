/*
 * Checks the two user-word FSTs by composition: a typed label sequence becomes a straight-line
 * acceptor, is composed with the FST under test, and the output sequences and costs of the result
 * are compared with what the added words should give. The hand-written cases pin down state
 * numbers, costs, log messages and how words that share a path are added and removed. The
 * randomized cases run adds and removes beside a multiset of the words added, and at intervals
 * compare the typings of a whole word sample against it. Arc order in both tries is checked after
 * such sequences as well.
 */
#include "inputmethod/keyboard/decoder/fst/char-to-word-fst.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "platform/host_log.h"
#include "speech/portable/fst/std_compose.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;

// The encoder's return value serves as the string length, so the buffer needs no terminating zero.
std::string Utf8(char32 c) {
  char buffer[kMaxUTF8CharBytes];
  return std::string(buffer, EncodeUTF8Codepoint(c, buffer));
}

// Splits by code point without folding, so "Té" gives "T" and "é". ToFoldedLowercaseCodepoints
// gives the typed form instead.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<char32> codepoints;
  UTF8ToCodepoints(text.data(), static_cast<int>(text.size()), &codepoints);
  std::vector<std::string> out;
  for (char32 c : codepoints) out.push_back(Utf8(c));
  return out;
}

// Every path of an acyclic FST from its start to a final state: output
// labels (epsilons dropped) with the path's cost.
void Paths(const StdVectorFst& fst, std::multiset<std::pair<std::vector<int>, float>>* out) {
  // The lambda calls itself, so it is held in a std::function that it captures by reference. One
  // output vector serves the whole recursion: each arc pushes its label before descending and pops
  // it afterwards, so the next arc starts from the same prefix. A cycle would make the recursion
  // endless.
  std::function<void(int, std::vector<int>*, float)> walk = [&](int s, std::vector<int>* o,
                                                               float cost) {
    // Reaching a final state records a path but does not end the walk, so a final state with
    // outgoing arcs yields its own path as well as theirs.
    if (fst.Final(s) != StdArc::Weight::Zero()) {
      out->insert({*o, cost + fst.Final(s).Value()});
    }
    for (::fst::ArcIterator<StdVectorFst> it(fst, s); !it.Done(); it.Next()) {
      const StdArc& arc = it.Value();
      if (arc.olabel != 0) o->push_back(arc.olabel);
      walk(arc.nextstate, o, cost + arc.weight.Value());
      if (arc.olabel != 0) o->pop_back();
    }
  };
  // A composition without any match is trimmed to an FST with no start state, so an unmatched
  // typing gives an empty result.
  if (fst.Start() == ::fst::kNoStateId) return;
  std::vector<int> o;
  walk(fst.Start(), &o, 0.0f);
}

// The output sequences (with costs) that `trie` gives for the input labels.
std::multiset<std::pair<std::vector<int>, float>> Outputs(const StdVectorFst& trie,
                                                          const std::vector<int>& input) {
  // For the labels {3, 4} this builds states 0, 1 and 2 joined by the arcs 3:3 and 4:4. They cost
  // nothing, so any cost in the result comes from the trie.
  StdVectorFst spelling;
  int s = spelling.AddState();
  spelling.SetStart(s);
  for (int l : input) {
    const int n = spelling.AddState();
    spelling.AddArc(s, StdArc(l, l, StdArc::Weight::One(), n));
    s = n;
  }
  spelling.SetFinal(s, StdArc::Weight::One());
  // The trie is the right-hand operand: its input labels are matched against the typed ones, and
  // its outputs are what remains in the result. The matching relies on its arcs being sorted by
  // input label.
  StdVectorFst composed;
  ::fst::Compose(spelling, trie, &composed);
  ::fst::Connect(&composed);
  std::multiset<std::pair<std::vector<int>, float>> out;
  Paths(composed, &out);
  return out;
}

// Structural checks that hold after any sequence of adds and removes.
void ExpectSortedAndTrimmed(const CharPathTrie& trie) {
  const StdVectorFst& fst = trie.fst();
  // Passing false reads the property bits already stored instead of computing them, so this checks
  // that the trie still declares itself sorted. The loop below then checks the arcs themselves.
  EXPECT_TRUE(fst.Properties(::fst::kILabelSorted, false));
  for (int s = 0; s < fst.NumStates(); ++s) {
    int previous = -1;
    for (::fst::ArcIterator<StdVectorFst> it(fst, s); !it.Done(); it.Next()) {
      // Equal neighbours are allowed, because one state can hold several arcs with the same input
      // label, such as the final arcs of two words with one spelling.
      ASSERT_LE(previous, it.Value().ilabel) << "state " << s;
      previous = it.Value().ilabel;
    }
  }
}

// A word symbol table with character symbols for a set of characters, the
// reserved names, and words.
struct Vocabulary {
  ::fst::SymbolTable symbols;
  // A word's key is both the argument for AddWord and RemoveWord and the output label expected
  // from the FST.
  std::map<std::string, int64_t> word_keys;

  // Keys follow the order of adding. For {"cat"}, "<eps>" is 0, the characters a, c and t are 1 to
  // 3, the two reserved names are 4 and 5, and the word is 6. The characters come from a set, so
  // their labels rise in byte order.
  Vocabulary(const std::vector<std::string>& words, const std::string& missing_chars = "") {
    symbols.AddSymbol("<eps>", 0);
    std::set<std::string> chars;
    for (const std::string& w : words) {
      for (char32 c : ToFoldedLowercaseCodepoints(w)) chars.insert(Utf8(c));
    }
    // Dropping characters after they are collected leaves a word in the table while one of its
    // characters has no symbol, which is the case AddWord has to refuse.
    for (const std::string& c : Characters(missing_chars)) chars.erase(c);
    for (const std::string& c : chars) symbols.AddSymbol(MakeCharSymbol(c));
    symbols.AddSymbol(MakeCharSymbol("sil"));
    symbols.AddSymbol(MakeCharSymbol("[[closure]]"));
    for (const std::string& w : words) {
      // Random samples can repeat a word; the key from its first appearance is kept.
      if (word_keys.count(w) == 0) word_keys[w] = symbols.AddSymbol(w);
    }
  }

  // Folding gives "résumé" and "resume" the same labels, so one spelling queries both. A character
  // without a symbol would come out as -1.
  std::vector<int> Spelling(const std::string& word) const {
    std::vector<int> labels;
    for (char32 c : ToFoldedLowercaseCodepoints(word)) {
      labels.push_back(static_cast<int>(symbols.Find(MakeCharSymbol(Utf8(c)))));
    }
    return labels;
  }
};

TEST(CharToWordFstTest, ConstructionAddsTheWordEndStateAndItsReservedArcs) {
  const Vocabulary vocabulary({"cat"});
  platform::LogCapture log;
  CharToWordFst words(&vocabulary.symbols, nullptr, 2.5f, {"'", "-"});
  const StdVectorFst& fst = words.GetFst();
  EXPECT_FALSE(words.legacy());
  EXPECT_EQ(fst.Start(), 0);
  EXPECT_EQ(words.trie().exit_state(), 1);
  // The start, exit and word end states take the numbers 0, 1 and 2, so the first state made for a
  // word is 3. The state reuse test below counts on this.
  EXPECT_EQ(words.word_end_state(), 2);
  EXPECT_EQ(fst.Final(1), StdArc::Weight::One());
  EXPECT_EQ(fst.Final(2), StdArc::Weight::One());
  ASSERT_EQ(fst.NumArcs(2), 2u);
  ::fst::ArcIterator<StdVectorFst> it(fst, 2);
  // With "cat" as the vocabulary, "sil" has the lower label of the two reserved names, so its arc
  // comes first.
  EXPECT_EQ(it.Value().ilabel, vocabulary.symbols.Find(MakeCharSymbol("sil")));
  EXPECT_EQ(it.Value().nextstate, 1);
  // The constructor's weight is charged on the first arc of a word and given back at its close, so
  // a complete word costs 2.5 - 2.5 = 0.
  EXPECT_EQ(words.trie().closing_weight(), -2.5f);
  std::vector<std::string> errors;
  for (const auto& e : log.entries()) errors.push_back(e.text);
  // The letters of "cat" supply neither optional character, hence one message for each. Exactly
  // two entries also shows that both reserved names were found.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], ::testing::HasSubstr("Unknown char ''' in optional chars."));
  EXPECT_THAT(errors[1], ::testing::HasSubstr("Unknown char '-' in optional chars."));
}

TEST(CharToWordFstTest, MissingReservedNamesAreLoggedAndSkipped) {
  ::fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol(MakeCharSymbol("a"));
  platform::LogCapture log;
  // Neither reserved name is in this table. Construction must still finish, leaving the word end
  // state without arcs.
  CharToWordFst words(&symbols, nullptr, 0.0f, {});
  EXPECT_EQ(words.GetFst().NumArcs(words.word_end_state()), 0u);
  EXPECT_EQ(words.trie().closing_weight(), 0.0f);
  int missing = 0;
  for (const auto& e : log.entries()) {
    // The comparison adds 0 or 1, so other log messages do not disturb the count.
    missing += e.text.find("Char symbol not found: ") != std::string::npos;
  }
  EXPECT_EQ(missing, 2);
}

TEST(CharToWordFstTest, LegacyLiteralSymbolsSpellTheWords) {
  ::fst::SymbolTable key_symbols;
  key_symbols.AddSymbol("<eps>", 0);
  key_symbols.AddSymbol("a", 10);
  key_symbols.AddSymbol("b", 11);
  ::fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol("<OOV>");
  symbols.AddSymbol("</OOV>");
  symbols.AddSymbol("___a");
  symbols.AddSymbol("___b");
  symbols.AddSymbol("___sil");
  const int64_t ab = symbols.AddSymbol("ab");
  const LiteralSymbols literals(key_symbols, symbols);
  // The capture has to exist before the constructor runs, because the legacy warning is logged
  // there.
  platform::LogCapture log;
  CharToWordFst words(&symbols, &literals, 1.0f, {});
  EXPECT_TRUE(words.legacy());
  bool warned = false;
  for (const auto& e : log.entries()) {
    warned |= e.text.find("CharToWordFst uses legacy literal symbols") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  ASSERT_TRUE(words.AddWord(ab));
  // The characters have the labels 3 and 4 and "ab" has 6, so the input {3, 4} must output {6}.
  // The numbers 10 and 11 of the key table do not appear in the FST's labels here.
  const std::vector<int> spelling = {static_cast<int>(symbols.Find("___a")),
                                     static_cast<int>(symbols.Find("___b"))};
  const auto out = Outputs(words.GetFst(), spelling);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.begin()->first, std::vector<int>{static_cast<int>(ab)});
  EXPECT_FLOAT_EQ(out.begin()->second, 0.0f);
}

TEST(CharToWordFstTest, SharedSpellingsOptionalCharactersAndRemoval) {
  const Vocabulary v({"resume", "résumé", "don't", "dont", "'til", "'", "tab", "tea", "xy"},
                     "y");
  CharToWordFst words(&v.symbols, nullptr, 3.0f, {"'"});
  const StdVectorFst& fst = words.GetFst();
  const int64_t resume = v.word_keys.at("resume");
  const int64_t accented = v.word_keys.at("résumé");

  ASSERT_TRUE(words.AddWord(resume));
  const int states_after_one = fst.NumStates();
  ASSERT_TRUE(words.AddWord(accented));
  EXPECT_EQ(fst.NumStates(), states_after_one);  // every input arc shared
  auto out = Outputs(fst, v.Spelling("resume"));
  EXPECT_EQ(out.size(), 2u);
  for (const auto& path : out) EXPECT_FLOAT_EQ(path.second, 0.0f);
  ASSERT_TRUE(words.RemoveWord(resume));
  out = Outputs(fst, v.Spelling("resume"));
  // One spelling, two words: removal has to pick the final arc by its output label and keep the
  // path that the accented word still uses.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.begin()->first, std::vector<int>{static_cast<int>(accented)});
  // The path still exists for the accented word, so finding the path is not enough to report a
  // removal.
  EXPECT_FALSE(words.RemoveWord(resume));

  // An optional character inside a word may be skipped, not at its start.
  const int64_t dont = v.word_keys.at("don't");
  ASSERT_TRUE(words.AddWord(dont));
  // The word "dont" is in the vocabulary but was not added, so the single result for each of the
  // two typings is "don't".
  EXPECT_EQ(Outputs(fst, v.Spelling("don't")).size(), 1u);
  EXPECT_EQ(Outputs(fst, v.Spelling("dont")).size(), 1u);
  const int64_t til = v.word_keys.at("'til");
  ASSERT_TRUE(words.AddWord(til));
  EXPECT_EQ(Outputs(fst, v.Spelling("'til")).size(), 1u);
  EXPECT_EQ(Outputs(fst, v.Spelling("til")).size(), 0u);
  EXPECT_FALSE(words.AddWord(v.word_keys.at("'")));  // only optional characters
  EXPECT_FALSE(words.AddWord(v.word_keys.at("xy")));  // y has no character symbol
  EXPECT_FALSE(words.AddWord(12345));                // no such word
  EXPECT_FALSE(words.AddWord(0));
  EXPECT_FALSE(words.RemoveWord(-1));

  // The same word twice: two final arcs; one removal leaves the other.
  ASSERT_TRUE(words.AddWord(dont));
  // Typing without the apostrophe also reaches both copies, since they share the same skip.
  EXPECT_EQ(Outputs(fst, v.Spelling("dont")).size(), 2u);
  ASSERT_TRUE(words.RemoveWord(dont));
  EXPECT_EQ(Outputs(fst, v.Spelling("dont")).size(), 1u);
  ASSERT_TRUE(words.RemoveWord(dont));
  EXPECT_EQ(Outputs(fst, v.Spelling("don't")).size(), 0u);
  // The two paths left belong to the accented word and "'til".
  EXPECT_EQ(words.trie().path_count(), 2);
  ExpectSortedAndTrimmed(words.trie());
}

TEST(CharToWordFstTest, RemovedBranchesFreeTheirStatesForReuseLastFreedFirst) {
  const Vocabulary v({"tab", "tea", "team", "toe"});
  CharToWordFst words(&v.symbols, nullptr, 1.0f, {});
  const StdVectorFst& fst = words.GetFst();
  ASSERT_TRUE(words.AddWord(v.word_keys.at("tab")));   // t=3 a=4 b=5
  ASSERT_TRUE(words.AddWord(v.word_keys.at("team")));  // e=6 a=7 m=8
  // The three fixed states and the six listed above make 9; "team" shares the state of t with
  // "tab" and adds three of its own.
  ASSERT_EQ(fst.NumStates(), 9);
  // Removing "team" frees m, a and e (in that order) back to the state of t,
  // which still has the branch of "tab".
  ASSERT_TRUE(words.RemoveWord(v.word_keys.at("team")));
  EXPECT_EQ(fst.NumArcs(6), 0u);
  EXPECT_EQ(fst.NumArcs(3), 1u);
  // "toe" takes state 6 (freed last) for o, then 7 for e.
  ASSERT_TRUE(words.AddWord(v.word_keys.at("toe")));
  ::fst::ArcIterator<StdVectorFst> t(fst, 3);
  // Arcs are ordered by label and a sorts before o, so index 0 leads to the a of "tab" and index 1
  // to the new o.
  t.Seek(1);
  EXPECT_EQ(t.Value().nextstate, 6);
  ::fst::ArcIterator<StdVectorFst> o(fst, 6);
  EXPECT_EQ(o.Value().nextstate, 7);
  // States 6 and 7 are reused and 8 stays free, so nothing was appended.
  EXPECT_EQ(fst.NumStates(), 9);
  // Cycles of adds and removes keep the state count bounded.
  for (int round = 0; round < 50; ++round) {
    for (const char* w : {"tea", "team", "tab"}) ASSERT_TRUE(words.AddWord(v.word_keys.at(w)));
    for (const char* w : {"team", "tab", "tea"}) ASSERT_TRUE(words.RemoveWord(v.word_keys.at(w)));
  }
  // The most states in use at once are the 3 fixed ones, 5 for "tab" and "toe" (t, a, b, o, e) and
  // 3 for "team" (e, a, m), which makes 11. A higher number would mean that freed states are being
  // lost.
  EXPECT_LE(fst.NumStates(), 11);
  EXPECT_EQ(words.trie().path_count(), 2);  // "tab" and "toe"
  // One first arc, shared, carries the path weight.
  ::fst::ArcIterator<StdVectorFst> start(fst, 0);
  EXPECT_EQ(fst.NumArcs(0), 1u);
  EXPECT_FLOAT_EQ(start.Value().weight.Value(), 1.0f);
}

// Input labels are the folded characters followed by the word end, while output labels are the
// exact characters. That is why "té" and "te" answer the same input with different outputs.
TEST(CharToSubwordsFstTest, WritesTheExactCharactersAndTheWordEnd) {
  ::fst::SymbolTable units;
  units.AddSymbol("<eps>", 0);
  for (const char* c : {"e", "t", "é", "'", "s", "x"}) units.AddSymbol(c);
  const int word_end = static_cast<int>(units.AddSymbol("</w>"));
  CharToSubwordsFst words(&units, word_end, 0.0f, 4.0f, {"'"});
  auto label = [&units](const std::string& c) { return static_cast<int>(units.Find(c)); };

  ASSERT_TRUE(words.AddWord("té"));
  ASSERT_TRUE(words.AddWord("te"));
  auto out = Outputs(words.GetFst(), {label("t"), label("e"), word_end});
  ASSERT_EQ(out.size(), 2u);
  std::set<std::vector<int>> outputs;
  for (const auto& path : out) {
    outputs.insert(path.first);
    EXPECT_FLOAT_EQ(path.second, 4.0f);
  }
  EXPECT_EQ(outputs, (std::set<std::vector<int>>{{label("t"), label("é"), word_end},
                                                  {label("t"), label("e"), word_end}}));
  ASSERT_TRUE(words.RemoveWord("te"));
  out = Outputs(words.GetFst(), {label("t"), label("e"), word_end});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.begin()->first, (std::vector<int>{label("t"), label("é"), word_end}));

  // "Té": its exact T has no unit, its folded characters do: no output
  // characters before the word end.
  ASSERT_TRUE(words.AddWord("Té"));
  out = Outputs(words.GetFst(), {label("t"), label("e"), word_end});
  EXPECT_EQ(out.count({{word_end}, 4.0f}), 1u);
  // These three fail for different reasons: a word made of optional characters alone, a character
  // without a unit, and a word that was not added.
  EXPECT_FALSE(words.AddWord("'"));
  EXPECT_FALSE(words.AddWord("tz"));
  EXPECT_FALSE(words.RemoveWord("set"));
  ExpectSortedAndTrimmed(words.trie());

  CharToSubwordsFst weighted(&units, word_end, 2.0f, 4.0f, {});
  ASSERT_TRUE(weighted.AddWord("set"));
  out = Outputs(weighted.GetFst(), {label("s"), label("e"), label("t"), word_end});
  ASSERT_EQ(out.size(), 1u);
  // The first weight, 2.0 here, cancels out over a complete word just as in CharToWordFst, so the
  // cost is the second weight alone.
  EXPECT_FLOAT_EQ(out.begin()->second, 4.0f);
}

// Case variants whose capitals have no unit share one path, yet each word
// keeps its own: removing one, or one never added, leaves the other.
TEST(CharToSubwordsFstTest, WordsSharingAPathAreRemovedOneByOne) {
  ::fst::SymbolTable units;
  units.AddSymbol("<eps>", 0);
  for (const char* c : {"a", "e", "t"}) units.AddSymbol(c);
  const int word_end = static_cast<int>(units.AddSymbol("</w>"));
  auto label = [&units](const std::string& c) { return static_cast<int>(units.Find(c)); };
  const std::vector<int> typed = {label("t"), label("e"), label("a"), word_end};
  // Each case adds the words in order, removes one, and states whether that removal succeeds and
  // how many paths remain.
  const struct {
    std::vector<std::string> added;
    std::string removed;
    bool removes;
    int paths_left;
  } cases[] = {
      {{"tEa"}, "Tea", false, 1},
      {{"tEa"}, "tea", false, 1},
      {{"tEa", "Tea"}, "Tea", true, 1},
      {{"tEa", "Tea"}, "TEA", false, 2},
      {{"tEa", "tEa"}, "tEa", true, 1},
  };
  for (const auto& c : cases) {
    CharToSubwordsFst words(&units, word_end, 0.0f, 4.0f, {});
    for (const std::string& word : c.added) ASSERT_TRUE(words.AddWord(word));
    EXPECT_EQ(words.RemoveWord(c.removed), c.removes) << c.removed;
    EXPECT_EQ(words.trie().path_count(), c.paths_left) << c.removed;
    // The cases use case variants of one folded spelling, so this single typing reaches every path
    // left and the number of results equals the path count.
    EXPECT_EQ(static_cast<int>(Outputs(words.GetFst(), typed).size()), c.paths_left);
    // What is left is the other words', each removable once.
    std::multiset<std::string> left(c.added.begin(), c.added.end());
    // Erasing by iterator drops one copy. Erasing by value would drop both copies of "tEa" in the
    // last case, and the second one would go unchecked.
    if (c.removes) left.erase(left.find(c.removed));
    for (const std::string& word : left) EXPECT_TRUE(words.RemoveWord(word)) << word;
    EXPECT_EQ(words.trie().path_count(), 0) << c.removed;
  }
}

// A null table aborts in the constructor, and the pattern has to match the message printed then.
TEST(CharToSubwordsFstDeathTest, NeedsCharacterSymbols) {
  EXPECT_DEATH(CharToSubwordsFst(nullptr, 1, 0.0f, 1.0f, {}),
               "'char_symbols' Must be non NULL");
}

// Words from Debian's word list, with accented forms that share a folded
// spelling with a plain word.
std::vector<std::string> WordListSample(uint32_t seed, size_t count) {
  std::ifstream list("/usr/share/dict/american-english-large");
  std::vector<std::string> all;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) all.push_back(line);
  }
  // Besides telling the caller that there is no list, this keeps the modulo below from dividing by
  // zero.
  if (all.empty()) return {};
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  // Words are drawn with replacement, so duplicates occur. An accented form pushed in the last
  // round can make the result one longer than count, for example 401 for 400.
  while (words.size() < count) {
    std::string w = all[rng() % all.size()];
    words.push_back(w);
    if (rng() % 5 == 0) {
      std::string accented;
      // Going byte by byte is sound because the ASCII bytes of e and a do not occur inside a
      // multi-byte UTF-8 character. A word with neither letter is pushed a second time unchanged.
      for (char c : w) accented += c == 'e' ? "\xC3\xA9" : c == 'a' ? "\xC3\xA0" : std::string(1, c);
      words.push_back(accented);
    }
  }
  return words;
}

// Every way to type a word: optional characters after the first may be left
// out.
std::set<std::vector<int>> Typings(const std::vector<int>& spelling,
                                   const std::set<int>& optional) {
  // Starts with one empty typing, not with an empty set, which would leave nothing to extend.
  std::set<std::vector<int>> out = {{}};
  for (size_t k = 0; k < spelling.size(); ++k) {
    std::set<std::vector<int>> next;
    for (std::vector<int> t : out) {
      // Each optional character after the first doubles the choices: "don't" gives two typings and
      // a word with two apostrophes up to four, fewer when two choices spell the same. In "'til"
      // the apostrophe is at k = 0 and stays.
      if (k > 0 && optional.count(spelling[k])) next.insert(t);
      t.push_back(spelling[k]);
      next.insert(t);
    }
    out.swap(next);
  }
  return out;
}

TEST(CharToWordFstTest, RandomAddsAndRemovesAgreeWithComposition) {
  const std::vector<std::string> sample = WordListSample(7, 400);
  ASSERT_FALSE(sample.empty()) << "needs Debian's word list (wamerican-large)";
  const Vocabulary v(sample);
  CharToWordFst words(&v.symbols, nullptr, 1.5f, {"'"});
  const std::set<int> optional = {static_cast<int>(v.symbols.Find(MakeCharSymbol("'")))};
  std::multiset<std::string> added;
  std::mt19937 rng(11);
  for (int step = 0; step < 1500; ++step) {
    const std::string& w = sample[rng() % sample.size()];
    const int64_t key = v.word_keys.at(w);
    // Two steps in three add a word on average, so the trie grows while removals still hit both
    // present and absent words.
    if (rng() % 3 != 0) {
      const bool ok = words.AddWord(key);
      const auto spelling = v.Spelling(w);
      // Every character of the sample has a symbol in this vocabulary, so the one reason to refuse
      // a word is that it has nothing but optional characters.
      const bool spellable = !std::all_of(spelling.begin(), spelling.end(),
                                          [&](int l) { return optional.count(l) > 0; });
      ASSERT_EQ(ok, spellable) << w;
      if (ok) added.insert(w);
    } else {
      const bool present = added.count(w) > 0;
      ASSERT_EQ(words.RemoveWord(key), present) << w;
      if (present) added.erase(added.find(w));
    }
    // The full comparison runs after steps 99, 199 and so on up to 1499, which is 15 times.
    if (step % 100 != 99) continue;
    // Every typing of every word seen so far gives exactly the added words
    // it types, each at cost 0.
    std::map<std::vector<int>, std::multiset<int>> expected;
    std::set<std::vector<int>> typings;
    // Typings come from the whole sample and not just from the words now added, so a path left
    // behind by a removed word shows up as an unexpected result.
    for (const std::string& s : sample) {
      for (const auto& t : Typings(v.Spelling(s), optional)) typings.insert(t);
    }
    // A word added twice is visited twice, so its key is expected twice. Different words can meet
    // in one typing, as "we'll" typed without its apostrophe meets "well".
    for (const std::string& s : added) {
      for (const auto& t : Typings(v.Spelling(s), optional)) {
        expected[t].insert(static_cast<int>(v.word_keys.at(s)));
      }
    }
    for (const auto& t : typings) {
      if (t.empty()) continue;
      std::multiset<int> got;
      for (const auto& path : Outputs(words.GetFst(), t)) {
        ASSERT_EQ(path.first.size(), 1u);
        ASSERT_FLOAT_EQ(path.second, 0.0f);
        got.insert(path.first[0]);
      }
      // For a typing that no added word has, expected[t] creates an empty multiset, which demands
      // that the FST gives nothing.
      ASSERT_EQ(got, expected[t]) << "step " << step;
    }
    ASSERT_EQ(words.trie().path_count(), static_cast<int>(added.size()));
    ExpectSortedAndTrimmed(words.trie());
  }
}

TEST(CharToSubwordsFstTest, RandomAddsAndRemovesAgreeWithComposition) {
  const std::vector<std::string> sample = WordListSample(8, 300);
  ASSERT_FALSE(sample.empty()) << "needs Debian's word list (wamerican-large)";
  ::fst::SymbolTable units;
  units.AddSymbol("<eps>", 0);
  std::set<std::string> chars;
  for (const std::string& w : sample) {
    // Exact and folded characters both get units, so each word can be written out in full and no
    // output falls back to the bare word end.
    for (const std::string& c : Characters(w)) chars.insert(c);
    for (char32 c : ToFoldedLowercaseCodepoints(w)) chars.insert(Utf8(c));
  }
  for (const std::string& c : chars) units.AddSymbol(c);
  const int word_end = static_cast<int>(units.AddSymbol("</w>"));
  CharToSubwordsFst words(&units, word_end, 0.0f, 6.0f, {"'"});
  const std::set<int> optional = {static_cast<int>(units.Find("'"))};
  auto spell = [&units](const std::vector<std::string>& cs) {
    std::vector<int> labels;
    for (const std::string& c : cs) labels.push_back(static_cast<int>(units.Find(c)));
    return labels;
  };
  auto folded = [&](const std::string& w) {
    std::vector<std::string> cs;
    for (char32 c : ToFoldedLowercaseCodepoints(w)) cs.push_back(Utf8(c));
    return spell(cs);
  };
  std::multiset<std::string> added;
  std::mt19937 rng(12);
  for (int step = 0; step < 1000; ++step) {
    const std::string& w = sample[rng() % sample.size()];
    if (rng() % 3 != 0) {
      if (words.AddWord(w)) added.insert(w);
    } else {
      const bool present = added.count(w) > 0;
      ASSERT_EQ(words.RemoveWord(w), present) << w;
      if (present) added.erase(added.find(w));
    }
    if (step % 100 != 99) continue;
    std::map<std::vector<int>, std::multiset<std::vector<int>>> expected;
    std::set<std::vector<int>> typings;
    for (const std::string& s : sample) {
      for (const auto& t : Typings(folded(s), optional)) typings.insert(t);
    }
    for (const std::string& s : added) {
      // The output is the exact word with its word end, whichever typing reached it, so an
      // apostrophe left out of the input still appears here.
      std::vector<int> own = spell(Characters(s));
      own.push_back(word_end);
      for (const auto& t : Typings(folded(s), optional)) expected[t].insert(own);
    }
    // The typing is copied because the FST wants the word end appended, while the expected results
    // are stored under the typing without it.
    for (std::vector<int> t : typings) {
      if (t.empty()) continue;
      const std::vector<int> key = t;
      t.push_back(word_end);
      std::multiset<std::vector<int>> got;
      for (const auto& path : Outputs(words.GetFst(), t)) {
        // The start weight is 0.0 and the word weight 6.0, so each complete path costs 6.0
        // whatever its length.
        ASSERT_FLOAT_EQ(path.second, 6.0f);
        got.insert(path.first);
      }
      ASSERT_EQ(got, expected[key]) << "step " << step;
    }
    ExpectSortedAndTrimmed(words.trie());
  }
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
