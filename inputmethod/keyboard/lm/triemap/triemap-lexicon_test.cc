/*
 * Exercises the trie lexicon through its public calls: ids given, freed and reused, the walk over
 * character nodes, and blocks written and read back whole, cut short or altered. The helpers turn
 * a lexicon into a block, a block into a lexicon, and its words into a sorted map that can be
 * compared. Expected ids depend on the order of the calls, since new words count up from 4 and
 * freed ids are reused last first. Recorded statuses live outside the lexicon, so tests that check
 * them drain earlier ones first.
 */
#include "inputmethod/keyboard/lm/triemap/triemap-lexicon.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "inputmethod/keyboard/lm/triemap/back-end-factory.h"
#include "inputmethod/keyboard/lm/triemap/lm-testing.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lexicon.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm.h"
#include "inputmethod/keyboard/lm/triemap/triemap-lm.h"
#include "platform/host_log.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::AlignedBuffer;
using testing::Logged;
using testing::TakeLmStatuses;
using testing::WriteToString;

// A lexicon read back from its block, with the bytes it lives in.
struct TrieLexiconRead {
  // Declared before the lexicon so that it is destroyed after it: the lexicon's map works directly
  // on these bytes.
  std::unique_ptr<AlignedBuffer> buffer;
  std::unique_ptr<TrieMapLexicon> lexicon;
  // Stays false both when Read gives null and when InitializeAfterRead refuses the contents, so
  // check lexicon to tell the two apart.
  bool initialized = false;
};

// A null lexicon is a normal result here, as the damage tests rely on it. When Read succeeds the
// block must be used up exactly, which checks the length field against what Write produced.
TrieLexiconRead ReadTrieLexicon(const std::string& block, int max_words = 13000) {
  TrieLexiconRead read;
  read.buffer = std::make_unique<AlignedBuffer>(block);
  size_t position = 0;
  read.lexicon = TrieMapLexicon::Read(read.buffer->data(), read.buffer->size(), &position);
  if (read.lexicon != nullptr) {
    EXPECT_EQ(position, block.size());
    read.initialized = read.lexicon->InitializeAfterRead(max_words);
  }
  return read;
}

std::string TrieLexiconBlock(MutableLexiconInterface* lexicon, bool compact) {
  return WriteToString([&](FILE* file) { return lexicon->Write(file, compact); });
}

// The lexicon iterates in hash order, so a sorted map makes results comparable. The insert also
// checks that no id turns up twice.
std::map<int, std::string> TrieLexiconWords(MutableLexiconInterface* lexicon) {
  std::map<int, std::string> words;
  for (auto it = lexicon->CreateIterator(); !it->Done(); it->Next()) {
    EXPECT_TRUE(words.insert(it->Value()).second);
  }
  return words;
}

TEST(TrieMapLexiconTest, ReservedWordsAndIds) {
  TrieMapLexicon lexicon;
  EXPECT_EQ(lexicon.MaxTermId(), 3);
  const std::vector<std::pair<std::string, int>> reserved = {
      {"<S>", 0}, {"</S>", 1}, {"<UNK>", 2}, {"<NONE>", 3}};
  // AddTerm knows all four reserved words, "<NONE>" included, and stores none of them, hence the
  // count of zero below.
  for (const auto& [word, id] : reserved) EXPECT_EQ(lexicon.AddTerm(word), id) << word;
  EXPECT_EQ(lexicon.NumTerms(), 0);
  // "<NONE>" is looked up as a word, and no word is stored for it.
  EXPECT_EQ(lexicon.GetTermId("<S>"), 0);
  EXPECT_EQ(lexicon.GetTermId("</S>"), 1);
  EXPECT_EQ(lexicon.GetTermId("<UNK>"), 2);
  EXPECT_EQ(lexicon.GetTermId("<NONE>"), 2);
  EXPECT_EQ(lexicon.GetTerm(0), "<S>");
  EXPECT_EQ(lexicon.GetTerm(1), "</S>");
  EXPECT_EQ(lexicon.GetTerm(2), "<UNK>");
  // Id 3 is reserved but GetTerm has no text for it, so it ends like any id without a word.
  EXPECT_EQ(lexicon.GetTerm(3), "<UNK>");
  EXPECT_EQ(lexicon.GetTerm(-7), "<UNK>");
  EXPECT_TRUE(lexicon.CreateIterator()->Done());
}

// Ids 4, 5 and 6 go to "a", "ab" and "über", and adding "a" again gives 4 back. Later steps depend
// on the order of the removals, so a call inserted in between shifts the expected ids.
TEST(TrieMapLexiconTest, AddRemoveAndReuse) {
  TrieMapLexicon lexicon;
  EXPECT_EQ(lexicon.AddTerm("a"), 4);
  EXPECT_EQ(lexicon.AddTerm("ab"), 5);
  EXPECT_EQ(lexicon.AddTerm("a"), 4);
  EXPECT_EQ(lexicon.AddTerm("über"), 6);
  EXPECT_EQ(lexicon.GetTermId("über"), 6);
  EXPECT_EQ(lexicon.GetTermId("üb"), 2);  // a prefix, no word
  EXPECT_EQ(lexicon.GetTermId("abc"), 2);
  EXPECT_EQ(lexicon.GetTermId(""), 2);
  EXPECT_EQ(lexicon.GetTermId("\xff"), 2);
  EXPECT_EQ(lexicon.AddTerm(""), 2);
  EXPECT_EQ(lexicon.AddTerm("\xc3"), 2);  // not UTF-8: no code points
  EXPECT_EQ(lexicon.NumTerms(), 3);

  // "a" goes, "ab" stays.
  EXPECT_EQ(lexicon.RemoveTerm("a"), 4);
  EXPECT_EQ(lexicon.GetTermId("a"), 2);
  EXPECT_EQ(lexicon.GetTerm(4), "<UNK>");
  EXPECT_EQ(lexicon.GetTermId("ab"), 5);
  EXPECT_EQ(lexicon.RemoveTerm("zzz"), 2);
  // The freed id goes to the next new word.
  EXPECT_EQ(lexicon.AddTerm("new"), 4);
  // "new" took the freed 4, so the highest id is still the 6 of "über".
  EXPECT_EQ(lexicon.MaxTermId(), 6);
  // Removing "ab" removes both levels: only "über" and "new" paths remain.
  EXPECT_EQ(lexicon.RemoveTerm("ab"), 5);
  std::vector<int64_t> top;
  lexicon.GetChildren(lexicon.GetRootNodeId(), &top);
  std::set<std::string> firsts;
  for (int64_t node : top) firsts.insert(lexicon.NodeIdToTerm(node));
  // 'a' must be gone as well: it lost its id when "a" was removed, and removing "ab" took its last
  // continuation.
  EXPECT_EQ(firsts, (std::set<std::string>{"n", "ü"}));
  EXPECT_EQ(TrieLexiconWords(&lexicon), (std::map<int, std::string>{{4, "new"}, {6, "über"}}));
  EXPECT_FALSE(lexicon.IsCorrupt());
  EXPECT_THAT(TakeLmStatuses(), IsEmpty());
}

TEST(TrieMapLexiconTest, WordLengthLimit) {
  TrieMapLexicon lexicon;
  TakeLmStatuses();
  const std::string hundred(100, 'x');
  EXPECT_EQ(lexicon.AddTerm(hundred), 4);
  EXPECT_EQ(lexicon.GetTermId(hundred), 4);
  EXPECT_THAT(TakeLmStatuses(), IsEmpty());
  EXPECT_EQ(lexicon.AddTerm(hundred + "x"), 2);
  // Status 4 is what AddTerm records for a word that is too long. The refused word uses up no id,
  // so the next one added gets 5.
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(4));
  // Code points count, not bytes: 100 two-byte letters are fine.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "é";
  EXPECT_EQ(lexicon.AddTerm(wide), 5);
}

// The entry for "ab" exists on the way to "abc" but holds id 2. Removing it records status 5 and
// marks the lexicon corrupt, yet the entry stays because 'c' continues from it, so "abc" is still
// found.
TEST(TrieMapLexiconTest, RemovingAPrefixThatIsNoWordMarksCorrupt) {
  TrieMapLexicon lexicon;
  lexicon.AddTerm("abc");
  TakeLmStatuses();
  EXPECT_EQ(lexicon.RemoveTerm("ab"), 2);
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(5));
  EXPECT_TRUE(lexicon.IsCorrupt());
  EXPECT_EQ(lexicon.GetTermId("abc"), 4);
}

// Visits every node from the root with an explicit stack. Prefixes that are no words, "t" and
// "te", must show up with id 2, and no parent link may appear as a child.
TEST(TrieMapLexiconTest, CharacterTrieWalk) {
  TrieMapLexicon lexicon;
  lexicon.AddTerm("to");
  lexicon.AddTerm("tea");
  lexicon.AddTerm("i");
  std::map<std::string, int> seen;  // every node's text and term id
  std::vector<int64_t> stack = {lexicon.GetRootNodeId()};
  EXPECT_EQ(lexicon.NodeIdToTerm(lexicon.GetRootNodeId()), "");
  EXPECT_EQ(lexicon.NodeIdToTermId(lexicon.GetRootNodeId()), 2);
  while (!stack.empty()) {
    const int64_t node = stack.back();
    stack.pop_back();
    std::vector<int64_t> children;
    lexicon.GetChildren(node, &children);
    for (int64_t child : children) {
      seen[lexicon.NodeIdToTerm(child)] = lexicon.NodeIdToTermId(child);
      stack.push_back(child);
    }
  }
  EXPECT_EQ(seen, (std::map<std::string, int>{
                      {"t", 2}, {"to", 4}, {"te", 2}, {"tea", 5}, {"i", 6}}));
}

TEST(TrieMapLexiconTest, BlocksReadBackInPlaceAndCompacted) {
  TrieMapLexicon lexicon;
  // The ids run from 4 for "one" to 9 for the last word. Removing "two" and "thr" frees 5 and 7.
  // "thr" is also a prefix of "three", so its entry stays without an id and must not come back as
  // a word.
  for (const char* word : {"one", "two", "three", "thr", "zwölf", "一二"}) lexicon.AddTerm(word);
  lexicon.RemoveTerm("two");
  lexicon.RemoveTerm("thr");
  const std::map<int, std::string> words = TrieLexiconWords(&lexicon);
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    const std::string block = TrieLexiconBlock(&lexicon, compact);
    ASSERT_NE(block, "<failed>");
    TrieLexiconRead read = ReadTrieLexicon(block);
    ASSERT_NE(read.lexicon, nullptr);
    ASSERT_TRUE(read.initialized);
    // StoredChecksum refers to the latest Write, so in the compact round it describes the
    // compacted copy and not the lexicon's own map.
    EXPECT_EQ(read.lexicon->ComputeChecksum(), lexicon.StoredChecksum());
    EXPECT_EQ(TrieLexiconWords(read.lexicon.get()), words);
    EXPECT_EQ(read.lexicon->MaxTermId(), 9);
    // The free ids are rebuilt: the two removed ones, the larger first.
    EXPECT_EQ(read.lexicon->AddTerm("a"), 7);
    EXPECT_EQ(read.lexicon->AddTerm("b"), 5);
    // Both gaps are filled by now, so the next id is one above the highest, 9.
    EXPECT_EQ(read.lexicon->AddTerm("c"), 10);
    EXPECT_EQ(read.lexicon->RemoveTerm("zwölf"), 8);
    EXPECT_EQ(read.lexicon->GetTermId("一二"), 9);
    // Changed in place and written again, it reads back the same.
    TrieLexiconRead again = ReadTrieLexicon(TrieLexiconBlock(read.lexicon.get(), compact));
    ASSERT_TRUE(again.initialized);
    EXPECT_EQ(TrieLexiconWords(again.lexicon.get()), TrieLexiconWords(read.lexicon.get()));
  }
  // The compacted map drops removed entries.
  EXPECT_LT(TrieLexiconBlock(&lexicon, true).size(), TrieLexiconBlock(&lexicon, false).size());
}

TEST(TrieMapLexiconTest, DamagedBlocksAreRefused) {
  TrieMapLexicon lexicon;
  for (const char* word : {"alpha", "alps", "beta"}) lexicon.AddTerm(word);
  const std::string block = TrieLexiconBlock(&lexicon, false);
  {
    platform::LogCapture log;
    // Cuts below 4 bytes lack a full length field, and longer ones have a length that passes the
    // end. Read must refuse each of them before any map is built.
    for (size_t cut = 0; cut < block.size(); ++cut) {
      TrieLexiconRead read = ReadTrieLexicon(block.substr(0, cut));
      EXPECT_TRUE(read.lexicon == nullptr) << cut;
    }
    EXPECT_TRUE(Logged(log, "Cannot read TrieMapLexicon, buffer too small."));
  }
  // Every single-byte change is refused or gives a usable lexicon; none
  // crashes (the sanitizers watch).
  for (size_t i = 4; i < block.size(); ++i) {
    // The masks flip the lowest bit, the highest bit and all bits of the byte.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::string damaged = block;
      damaged[i] = static_cast<char>(damaged[i] ^ flip);
      TrieLexiconRead read = ReadTrieLexicon(damaged);
      // A refusal is a fine outcome. Blocks that are accepted must not be marked corrupt and go on
      // to lookups, an addition and a removal.
      if (read.lexicon == nullptr || !read.initialized) continue;
      EXPECT_FALSE(read.lexicon->IsCorrupt());
      for (auto it = read.lexicon->CreateIterator(); !it->Done(); it->Next()) {
        read.lexicon->GetTermId(it->Value().second);
      }
      read.lexicon->AddTerm("gamma");
      read.lexicon->RemoveTerm("alps");
    }
  }
  // Drops the statuses the damaged blocks recorded, so that they don't reach a later test
  // expecting none.
  TakeLmStatuses();
}

TEST(TrieMapLexiconTest, IdsBeyondTheWordLimitAreRefused) {
  TrieMapLexicon lexicon;
  // Twenty words take the ids 4 to 23.
  for (int i = 0; i < 20; ++i) lexicon.AddTerm("w" + std::to_string(i));
  const std::string block = TrieLexiconBlock(&lexicon, false);
  TakeLmStatuses();
  // Ids run to 23: a limit of 23 - 2000 words leaves no room for them.
  TrieLexiconRead refused = ReadTrieLexicon(block, 23 - 2000 - 1);
  ASSERT_NE(refused.lexicon, nullptr);
  EXPECT_FALSE(refused.initialized);
  EXPECT_TRUE(refused.lexicon->IsCorrupt());
  // With the slack of 2000 added back the limit is 22, so id 23 fails and status 6 is recorded
  // once. The last check raises the limit to 23, which is accepted because the bound is inclusive.
  EXPECT_THAT(TakeLmStatuses(), ElementsAre(6));
  EXPECT_TRUE(ReadTrieLexicon(block, 23 - 2000).initialized);
}

TEST(TrieMapLexiconTest, FactoryPicksTheBackEndByFormat) {
  struct Case {
    int32_t format;
    bool mutable_back_end;
  };
  // Only kMutableFormat selects the mutable back end. Unknown formats such as 0 get the trie back
  // end instead of a null pointer, for the lexicon and the language model alike.
  for (const Case& c : {Case{kMutableFormat, true}, Case{kTrieMapFormat, false}, Case{0, false},
                        Case{0x12345678, false}}) {
    std::unique_ptr<MutableLexiconInterface> lexicon = NewLexiconForFormat(c.format);
    std::unique_ptr<MutableLmInterface> lm = NewLmForFormat(c.format);
    EXPECT_EQ(dynamic_cast<MutableLexicon*>(lexicon.get()) != nullptr, c.mutable_back_end);
    EXPECT_EQ(dynamic_cast<TrieMapLexicon*>(lexicon.get()) != nullptr, !c.mutable_back_end);
    EXPECT_EQ(dynamic_cast<MutableLm*>(lm.get()) != nullptr, c.mutable_back_end);
    EXPECT_EQ(dynamic_cast<TrieMapLm*>(lm.get()) != nullptr, !c.mutable_back_end);
    EXPECT_EQ(lexicon->MaxTermId(), 3);
    EXPECT_EQ(lm->TotalCount(), 0);
    EXPECT_EQ(lm->BackoffPenalty(), -1.0f);
  }
}

}  // namespace
}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
