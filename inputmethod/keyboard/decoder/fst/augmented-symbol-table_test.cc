/*
 * Tests the combined table against a small model table with gaps in its keys, and against a fake
 * base that answers every key. The cases cover how keys are handed out and looked up across the
 * border B, how copies separate on a change, what the name, check sum and written forms contain,
 * and when key bits are cleared. Each test builds its own tables, so none depends on another.
 * Expected keys follow from B: 9 for the gapped base and 4 for the fake one.
 */
#include "inputmethod/keyboard/decoder/fst/augmented-symbol-table.h"

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"

namespace keyboard {
namespace decoder {
namespace {

// A model table with gaps: keys 0, 1, 2, 5 and 8, so B = 9.
std::unique_ptr<CompactSymbolTable> GappedBase() {
  ::fst::SymbolTable source("words");
  source.AddSymbol("<eps>", 0);
  source.AddSymbol("the", 1);
  source.AddSymbol("cat", 2);
  source.AddSymbol("sat", 5);
  // The highest key is 8, so the available key becomes 9, while 3, 4, 6 and 7 stay unused.
  source.AddSymbol("mat", 8);
  return std::make_unique<CompactSymbolTable>(source);
}

TEST(AugmentedSymbolTableTest, AddsAfterTheBaseAndNeverAddsABaseSymbolTwice) {
  const auto base = GappedBase();
  AugmentedSymbolTable table(*base);
  const int64_t b = base->AvailableKey();
  ASSERT_EQ(b, 9);
  EXPECT_EQ(table.BaseAvailableKey(), b);
  // With nothing added, the next key is still B.
  EXPECT_EQ(table.AvailableKey(), b);
  EXPECT_EQ(table.NumSymbols(), base->NumSymbols());

  // The base already has this symbol at key 2, so nothing is added and the count below stays the
  // same.
  EXPECT_EQ(table.AddSymbol("cat"), 2);
  EXPECT_EQ(table.NumSymbols(), base->NumSymbols());
  EXPECT_EQ(table.AddSymbol("dog"), b);
  EXPECT_EQ(table.AvailableKey(), b + 1);
  EXPECT_EQ(table.AddSymbol("emu"), b + 1);
  // Adding a known added symbol again returns its first key and uses up no new one.
  EXPECT_EQ(table.AddSymbol("dog"), b);
  // A key below B adds the symbol by its own rule.
  EXPECT_EQ(table.AddSymbol("fox", 3), b + 2);
  // A key at or above B is taken as given.
  EXPECT_EQ(table.AddSymbol("gnu", 40), 40);
  // The available key follows the highest key taken, so 12 to 39 are skipped rather than filled
  // later.
  EXPECT_EQ(table.AvailableKey(), 41);
  EXPECT_EQ(table.AddSymbol("hen"), 41);

  EXPECT_EQ(table.Find(2), "cat");
  EXPECT_EQ(table.Find(b), "dog");
  EXPECT_EQ(table.Find("gnu"), 40);
  EXPECT_EQ(table.Find("mat"), 8);
  EXPECT_EQ(table.Find("yak"), -1);
  EXPECT_EQ(table.Find(3), "");  // a gap of the base
  EXPECT_TRUE(table.Member("emu"));
  EXPECT_TRUE(table.Member(b + 1));
  EXPECT_FALSE(table.Member(b + 3));
  // The five are dog, emu, fox, gnu and hen; cat was found in the base and never entered the added
  // table.
  EXPECT_EQ(table.GetAddedSymbols().NumSymbols(), 5u);
  EXPECT_EQ(table.GetBaseSymbols().Find(8), "mat");

  // Base keys stay; added ones go.
  table.RemoveSymbol(2);
  EXPECT_EQ(table.Find(2), "cat");
  table.RemoveSymbol(b);
  EXPECT_EQ(table.Find(b), "");
  EXPECT_EQ(table.Find("dog"), -1);
  // Five symbols were added and dog was removed; the attempt on base key 2 changed no count.
  EXPECT_EQ(table.NumSymbols(), base->NumSymbols() + 4);
}

TEST(AugmentedSymbolTableTest, GetNthKeyCrossesFromBaseToAdded) {
  const auto base = GappedBase();
  AugmentedSymbolTable table(*base);
  table.AddSymbol("dog");
  // Leaves a gap after dog's key 9, so position n + 1 must answer 20 and not 10.
  table.AddSymbol("gnu", 20);
  const ssize_t n = static_cast<ssize_t>(base->NumSymbols());
  EXPECT_EQ(table.GetNthKey(0), 0);
  EXPECT_EQ(table.GetNthKey(n - 1), n - 1);
  // The first position past the base is position 0 of the added table.
  EXPECT_EQ(table.GetNthKey(n), 9);
  EXPECT_EQ(table.GetNthKey(n + 1), 20);
  EXPECT_EQ(table.GetNthKey(n + 2), -1);
  EXPECT_EQ(table.GetNthKey(-1), -1);
  // Iteration walks both parts in order.
  std::string text;
  for (const auto& item : table) {
    // Keeps the last base key and everything added, which is enough to see the crossing.
    if (item.Label() >= 8) text += item.Symbol() + ":" + std::to_string(item.Label()) + " ";
  }
  EXPECT_EQ(text, "mat:8 dog:9 gnu:20 ");
}

// A base that answers every key, to show that keys at or above B never
// reach it.
class AnsweringImpl : public ::fst::internal::ConstSymbolTableImpl {
 public:
  bool Write(std::ostream&) const override { return false; }
  // Never empty, whatever the key, so a lookup that wrongly reached the base would show up as
  // text.
  std::string Find(int64 key) const override { return "base" + std::to_string(key); }
  int64 Find(SymbolType symbol) const override {
    return std::string(symbol) == "base3" ? 3 : -1;
  }
  int64 GetNthKey(ssize_t pos) const override { return pos < 4 ? pos : -1; }
  const std::string& Name() const override { return name_; }
  const std::string& CheckSum() const override { return name_; }
  const std::string& LabeledCheckSum() const override { return name_; }
  // Sets the border: B is 4 for this base.
  int64 AvailableKey() const override { return 4; }
  size_t NumSymbols() const override { return 4; }

 private:
  std::string name_ = "answering";
};

class AnsweringTable : public ::fst::SymbolTable {
 public:
  AnsweringTable() : ::fst::SymbolTable(std::make_shared<AnsweringImpl>()) {}
  // The AugmentedSymbolTable constructor calls this and keeps the result as its base.
  AnsweringTable* Copy() const override { return new AnsweringTable; }
};

TEST(AugmentedSymbolTableTest, KeysFromBNeverConsultTheBase) {
  const AnsweringTable base;
  AugmentedSymbolTable table(base);
  EXPECT_EQ(table.Find(3), "base3");
  // Key 4 equals B. The base would say "base4", so the empty answer proves that the added table
  // was asked.
  EXPECT_EQ(table.Find(4), "");
  EXPECT_EQ(table.Find(100), "");
  EXPECT_FALSE(table.Member(4));
  EXPECT_EQ(table.AddSymbol("x"), 4);
  EXPECT_EQ(table.Find(4), "x");
  // Lookup by symbol does consult the base, so this finds key 3 and adds nothing.
  EXPECT_EQ(table.AddSymbol("base3"), 3);
}

TEST(AugmentedSymbolTableTest, CopiesShareAddedSymbolsUntilOneChanges) {
  const auto base = GappedBase();
  AugmentedSymbolTable table(*base);
  table.AddSymbol("dog");
  std::unique_ptr<AugmentedSymbolTable> copy(table.Copy());
  EXPECT_EQ(copy->Find("dog"), 9);
  // Both answer from one implementation until a change.
  EXPECT_EQ(copy->LabeledCheckSum(), table.LabeledCheckSum());

  // The first change after copying: the copy's added symbols separate here, and the original must
  // keep 10 as its next key.
  copy->AddSymbol("emu");
  EXPECT_EQ(copy->Find("emu"), 10);
  EXPECT_EQ(table.Find("emu"), -1);
  EXPECT_EQ(table.AvailableKey(), 10);

  // Now the original changes, to show that the separation holds in both directions.
  table.RemoveSymbol(9);
  EXPECT_EQ(table.Find("dog"), -1);
  EXPECT_EQ(copy->Find("dog"), 9);

  // A plain SymbolTable copy shares the whole table, and changes privately.
  ::fst::SymbolTable plain = *copy;
  // The private implementation made for this change is still an augmented one: fox gets 11, after
  // the copy's emu at 10, and base symbols such as "the" are still found.
  plain.AddSymbol("fox");
  EXPECT_EQ(plain.Find("fox"), 11);
  EXPECT_EQ(copy->Find("fox"), -1);
  EXPECT_EQ(plain.Find("the"), 1);
}

TEST(AugmentedSymbolTableTest, CheckSumsNameAndWriteCoverTheAddedPart) {
  const auto base = GappedBase();
  AugmentedSymbolTable table(*base);
  const std::string before = table.LabeledCheckSum();
  // The sum is the base's followed by the added table's, so it begins with the base's even when
  // nothing has been added.
  EXPECT_EQ(before.compare(0, base->LabeledCheckSum().size(), base->LabeledCheckSum()), 0);
  table.AddSymbol("dog");
  EXPECT_NE(table.LabeledCheckSum(), before);
  EXPECT_EQ(table.CheckSum(), table.LabeledCheckSum());

  EXPECT_EQ(table.Name(), "words");
  // The new name is stored in the added table, as the check on GetAddedSymbols below shows; the
  // base keeps its own.
  table.SetName("user words");
  EXPECT_EQ(table.Name(), "user words");
  EXPECT_EQ(table.GetAddedSymbols().Name(), "user words");

  std::ostringstream text;
  ASSERT_TRUE(table.WriteText(text));
  // One line, although the base holds five symbols: the text form covers the added part alone.
  EXPECT_EQ(text.str(), "dog\t9\n");
  std::stringstream binary;
  ASSERT_TRUE(table.Write(binary));
  // Read back as an ordinary table, the bytes give the added symbol under its original key 9,
  // without the base.
  std::unique_ptr<::fst::SymbolTable> read(::fst::SymbolTable::Read(binary, "added"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->NumSymbols(), 1u);
  EXPECT_EQ(read->Find("dog"), 9);
}

// A caller keeps the reference it was given while others ask again, on this
// thread or another: the string it reads is neither replaced nor rewritten
// until the table itself changes.
TEST(AugmentedSymbolTableTest, CheckSumReferencesStayValidUntilTheTableChanges) {
  const auto base = GappedBase();
  AugmentedSymbolTable table(*base);
  table.AddSymbol("dog");
  const std::string& first = table.LabeledCheckSum();
  // A copy by value, to compare with later even if the referenced string were rewritten.
  const std::string copy = first;
  // The string object could keep its address while its contents were replaced; the buffer address
  // would reveal that.
  const char* const data = first.data();
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // Four threads keep asking for the sum while this thread reads through the old reference, so a
    // recomputation on each call would race with that read.
    readers.emplace_back([&table, &copy] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(table.CheckSum(), copy);
        EXPECT_EQ(table.LabeledCheckSum(), copy);
      }
    });
  }
  for (int i = 0; i < 200; ++i) EXPECT_EQ(first, copy);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(&table.LabeledCheckSum(), &first);
  EXPECT_EQ(table.LabeledCheckSum().data(), data);
  EXPECT_EQ(first, copy);

  // A change gives a new sum.
  table.AddSymbol("fox");
  // Compared with the copy, not with first, which refers to the table's own string and has now
  // changed with it.
  EXPECT_NE(table.LabeledCheckSum(), copy);
}

TEST(AugmentedSymbolTableTest, AddTableAddsEachSymbolInOrder) {
  const auto base = GappedBase();
  AugmentedSymbolTable table(*base);
  ::fst::SymbolTable other;
  other.AddSymbol("sat", 0);
  other.AddSymbol("yak", 7);
  // Its key is lower than yak's but it was added later; the walk goes by position, so yak gets 9
  // and zebu 10.
  other.AddSymbol("zebu", 3);
  // The other table's keys are ignored: sat resolves to base key 5, and the others get new keys
  // from B on.
  table.AddTable(other);
  EXPECT_EQ(table.Find("sat"), 5);
  EXPECT_EQ(table.Find("yak"), 9);
  EXPECT_EQ(table.Find("zebu"), 10);
}

TEST(AugmentedSymbolTableTest, KeyBitsAreClearedByEveryAddAndRemove) {
  const auto base = GappedBase();
  AugmentedSymbolTable table(*base);
  // No bit has been set yet, so the vector is empty and every key lies outside it.
  EXPECT_FALSE(table.IsMarkedAsAdded(0));
  EXPECT_FALSE(table.IsMarkedAsAdded(-1));
  const int64_t dog = table.AddSymbol("dog");
  table.MarkAsAdded(dog);
  // Base keys can be marked as well as added ones; 5 is the base's "sat".
  table.MarkAsAdded(5);
  table.MarkAsAdded(-3);  // ignored
  EXPECT_TRUE(table.IsMarkedAsAdded(dog));
  EXPECT_TRUE(table.IsMarkedAsAdded(5));
  // Covered by the vector, which grew to hold dog's key 9, but never set.
  EXPECT_FALSE(table.IsMarkedAsAdded(6));
  EXPECT_FALSE(table.IsMarkedAsAdded(dog + 100));  // beyond the vector

  // Copies carry the bits and change them privately.
  std::unique_ptr<AugmentedSymbolTable> copy(table.Copy());
  EXPECT_TRUE(copy->IsMarkedAsAdded(dog));
  // Clears the bit in the copy alone; the original keeps both the symbol and its mark.
  copy->RemoveSymbol(dog);
  EXPECT_FALSE(copy->IsMarkedAsAdded(dog));
  EXPECT_TRUE(table.IsMarkedAsAdded(dog));

  table.AddSymbol("dog");  // already there: its bit is cleared all the same
  EXPECT_FALSE(table.IsMarkedAsAdded(dog));
  table.AddSymbol("sat");  // a base symbol
  EXPECT_FALSE(table.IsMarkedAsAdded(5));
  table.MarkAsAdded(5);
  table.RemoveSymbol(5);  // base keys stay, their bit goes
  EXPECT_FALSE(table.IsMarkedAsAdded(5));
  EXPECT_EQ(table.Find(5), "sat");
}

TEST(AugmentedSymbolTableDeathTest, MarkingAKeyAtOrAboveTheAvailableKeyIsFatal) {
  const auto base = GappedBase();
  AugmentedSymbolTable table(*base);
  // With nothing added the available key is 9, so 8 is the highest key that may be marked.
  EXPECT_DEATH(table.MarkAsAdded(9), "key < AvailableKey\\(\\)");
}

}  // namespace
}  // namespace decoder
}  // namespace keyboard
