#include "lexorim/utils/trie_map.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host_log.h"

namespace lexorim {
namespace {

struct RawEntry {
  uint32_t data0;
  uint32_t data1;
  bool operator==(const RawEntry& o) const { return data0 == o.data0 && data1 == o.data1; }
};

std::ostream& operator<<(std::ostream& os, const RawEntry& e) {
  return os << "{" << std::hex << e.data0 << ", " << e.data1 << std::dec << "}";
}

RawEntry Raw(TrieMap& map, int index) {
  BufferWithExtendableBuffer* buffer = map.GetBuffer();
  return {buffer->readUint(4, 128 + 7 * index), buffer->readUint(3, 128 + 7 * index + 4)};
}

int Entries(const TrieMap& map) { return (map.GetBuffer().getTailPosition() - 128) / 7; }

uint32_t FreeHead(TrieMap& map, int n) { return map.GetBuffer()->readUint(3, (n - 1) * 3); }

std::string Saved(const TrieMap& map) {
  FILE* file = tmpfile();
  EXPECT_TRUE(map.Save(file));
  std::string bytes(ftell(file), '\0');
  rewind(file);
  EXPECT_EQ(fread(&bytes[0], 1, bytes.size(), file), bytes.size());
  fclose(file);
  return bytes;
}

std::map<int32_t, uint64_t> Level(TrieMap& map, int level) {
  std::map<int32_t, uint64_t> out;
  TrieMapIterator it(&map, level);
  int32_t key;
  TrieMapResult result;
  while (it.Next(&key, &result)) {
    EXPECT_TRUE(result.mIsValid);
    EXPECT_TRUE(out.emplace(key, result.mValue).second) << "key yielded twice: " << key;
  }
  return out;
}

// Number of keys a walk yields, duplicates included (damaged maps may yield
// some twice before the walk notices the damage).
int Walk(TrieMap& map, int level) {
  TrieMapIterator it(&map, level);
  int32_t key;
  TrieMapResult result;
  int count = 0;
  while (it.Next(&key, &result)) ++count;
  return count;
}

TEST(TrieMapTest, ShuffledKey) {
  EXPECT_EQ(TrieMap::GetShuffledKey(33), 1u + (1u << 12));
  // Bit k of byte i goes to 8 (k mod 4) + 4 (k div 4) + i.
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(TrieMap::GetShuffledKey(1u << (8 * i + k)),
                1u << (8 * (k % 4) + 4 * (k / 4) + i));
    }
  }
}

TEST(TrieMapTest, SplitsKeysWhoseLabelsAgree) {
  TrieMap map;
  ASSERT_TRUE(map.Put(1, 10, 0));
  ASSERT_TRUE(map.Put(33, 20, 0));
  // Labels of 1: 1, 0, 0; of 33 (shuffled 1 + 2^12): 1, 0, 4.
  EXPECT_EQ(Raw(map, 0), (RawEntry{1u << 1, 1}));             // root: label 1
  EXPECT_EQ(Raw(map, 1), (RawEntry{1u << 0, 2}));             // depth 1: label 0
  EXPECT_EQ(Raw(map, 2), (RawEntry{(1u << 0) | (1u << 4), 3}));  // depth 2: labels 0, 4
  EXPECT_EQ(Raw(map, 3), (RawEntry{1, 0x400000 | 10}));
  EXPECT_EQ(Raw(map, 4), (RawEntry{33, 0x400000 | 20}));
  EXPECT_EQ(Entries(map), 5);
  EXPECT_EQ(map.Get(1, 0).mValue, 10u);
  EXPECT_EQ(map.Get(33, 0).mValue, 20u);
  EXPECT_FALSE(map.Get(65, 0).mIsValid);
  EXPECT_FALSE(map.IsTainted());
}

TEST(TrieMapTest, InlineAndTerminalValues) {
  TrieMap map;
  ASSERT_TRUE(map.Put(-2, 0x3FFFFE, 0));
  EXPECT_EQ(Entries(map), 2);  // inline: only the root's table
  TrieMapResult inlined = map.Get(-2, 0);
  EXPECT_TRUE(inlined.mIsValid);
  EXPECT_EQ(inlined.mValue, 0x3FFFFEu);
  EXPECT_EQ(inlined.mNextLevelBitmapEntryIndex, -1);

  const uint64_t kLargest = (uint64_t{1} << 56) - 1;
  for (uint64_t value : {uint64_t{0x3FFFFF}, kLargest}) {
    ASSERT_TRUE(map.Put(7, value, 0));
    TrieMapResult stored = map.Get(7, 0);
    EXPECT_EQ(stored.mValue, value);
    EXPECT_GT(stored.mNextLevelBitmapEntryIndex, 0);
  }
  EXPECT_FALSE(map.Put(8, uint64_t{1} << 56, 0));
  EXPECT_FALSE(map.Get(8, 0).mIsValid);
  // A terminal key keeps its block when its value becomes small again.
  const int next = map.Get(7, 0).mNextLevelBitmapEntryIndex;
  ASSERT_TRUE(map.Put(7, 5, 0));
  EXPECT_EQ(map.Get(7, 0).mValue, 5u);
  EXPECT_EQ(map.Get(7, 0).mNextLevelBitmapEntryIndex, next);
  EXPECT_FALSE(map.IsTainted());
}

TEST(TrieMapTest, NextLevels) {
  TrieMap map;
  EXPECT_EQ(map.GetNextLevelBitmapEntryIndex(5, 0), -1);  // absent key
  ASSERT_TRUE(map.Put(5, 50, 0));
  const int level = map.GetNextLevelBitmapEntryIndex(5, 0);
  ASSERT_GT(level, 0);
  EXPECT_EQ(map.GetNextLevelBitmapEntryIndex(5, 0), level);  // made once
  EXPECT_EQ(map.Get(5, 0).mValue, 50u);  // value moved into the block
  EXPECT_EQ(map.Get(5, 0).mNextLevelBitmapEntryIndex, level);
  EXPECT_TRUE(Level(map, level).empty());

  ASSERT_TRUE(map.Put(5, 51, level));  // same key, other level
  ASSERT_TRUE(map.Put(6, 60, level));
  EXPECT_EQ(Level(map, level), (std::map<int32_t, uint64_t>{{5, 51}, {6, 60}}));
  EXPECT_EQ(Level(map, 0), (std::map<int32_t, uint64_t>{{5, 50}}));
  EXPECT_FALSE(map.Get(6, 0).mIsValid);
}

TEST(TrieMapTest, RemovedEntriesAreReusedSkippedAndNotCopied) {
  TrieMap map;
  ASSERT_TRUE(map.Put(1, 10, 0));
  ASSERT_TRUE(map.Put(2, 20, 0));
  const int entries = Entries(map);
  EXPECT_TRUE(map.Remove(1, 0));
  EXPECT_FALSE(map.Remove(1, 0));
  EXPECT_FALSE(map.Get(1, 0).mIsValid);
  EXPECT_EQ(Level(map, 0), (std::map<int32_t, uint64_t>{{2, 20}}));
  std::unique_ptr<TrieMap> copy = map.Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Level(*copy, 0), (std::map<int32_t, uint64_t>{{2, 20}}));
  EXPECT_EQ(Entries(*copy), 2);

  ASSERT_TRUE(map.Put(1, 11, 0));
  EXPECT_EQ(Entries(map), entries);  // the removed entry took the key again
  EXPECT_EQ(map.Get(1, 0).mValue, 11u);
}

TEST(TrieMapTest, FreedTablesAreReused) {
  // Keys 1, 256, 65536 and 16 have the root labels 1, 2, 4 and 16.
  TrieMap map;
  ASSERT_TRUE(map.Put(1, 1, 0));  // root table of 1 at entry 1
  ASSERT_TRUE(map.Put(256, 2, 0));  // table of 2 at entry 2; entry 1 freed
  EXPECT_EQ(FreeHead(map, 1), 1u);
  ASSERT_TRUE(map.Put(65536, 3, 0));  // table of 3 at entry 4; entries 2, 3 freed
  EXPECT_EQ(FreeHead(map, 2), 2u);
  EXPECT_EQ(Entries(map), 7);
  // A value that needs a terminal block takes the free pair.
  ASSERT_TRUE(map.Put(16, 0x400000, 0));  // table of 4 at entry 7, block at 2
  EXPECT_EQ(Raw(map, 10), (RawEntry{16, 0x800000 | 2}));
  EXPECT_EQ(Raw(map, 2), (RawEntry{0, 0x400000}));
  EXPECT_EQ(FreeHead(map, 2), 0u);
  EXPECT_EQ(FreeHead(map, 3), 4u);
  EXPECT_EQ(Entries(map), 11);

  // Removing a key frees its block and every table of its next level: the
  // same level built again under another key needs no new entries.
  const int level = map.GetNextLevelBitmapEntryIndex(16, 0);
  for (int32_t key = 0; key < 200; ++key) ASSERT_TRUE(map.Put(key, key, level));
  const int grown = Entries(map);
  ASSERT_TRUE(map.Remove(16, 0));
  EXPECT_FALSE(map.Get(16, 0).mIsValid);
  const int nested = map.GetNextLevelBitmapEntryIndex(1, 0);
  for (int32_t key = 0; key < 200; ++key) ASSERT_TRUE(map.Put(key, key, nested));
  EXPECT_EQ(Entries(map), grown);
  EXPECT_EQ(Level(map, nested).size(), 200u);
  EXPECT_FALSE(map.IsTainted());
}

TEST(TrieMapTest, SaveOfAnEmptyMap) {
  TrieMap map;
  EXPECT_EQ(Saved(map), std::string("\0\0\0\x87", 4) + std::string(135, '\0'));
}

// A model of nested maps: key -> (value, next level).
struct Node {
  uint64_t value = 0;
  std::map<int32_t, Node> next;
};

void ExpectSame(TrieMap& map, int level, const std::map<int32_t, Node>& model) {
  std::map<int32_t, uint64_t> expected;
  for (const auto& kv : model) expected[kv.first] = kv.second.value;
  ASSERT_EQ(Level(map, level), expected);
  for (const auto& kv : model) {
    TrieMapResult result = map.Get(kv.first, level);
    ASSERT_TRUE(result.mIsValid);
    if (kv.second.next.empty()) continue;
    ASSERT_GE(result.mNextLevelBitmapEntryIndex, 0);
    ExpectSame(map, result.mNextLevelBitmapEntryIndex, kv.second.next);
  }
}

TEST(TrieMapTest, AgreesWithAModelThroughPutsRemovesAndCopies) {
  std::mt19937 rng(17);
  TrieMap map;
  std::map<int32_t, Node> model;
  auto randomKey = [&rng]() -> int32_t {
    switch (rng() % 3) {
      case 0: return static_cast<int32_t>(rng() % 64);
      case 1: return static_cast<int32_t>(rng());
      default: return -static_cast<int32_t>(rng() % 1000);
    }
  };
  auto randomValue = [&rng]() -> uint64_t {
    return rng() % 2 ? rng() % 0x400000 : (uint64_t{rng()} << 24 | rng() % 0x1000000);
  };
  for (int step = 0; step < 3000; ++step) {
    const int32_t key = randomKey();
    const int op = rng() % 10;
    if (op < 6) {
      const uint64_t value = randomValue();
      ASSERT_TRUE(map.Put(key, value, 0));
      model[key].value = value;
    } else if (op < 8) {
      EXPECT_EQ(map.Remove(key, 0), model.erase(key) == 1);
    } else if (!model.empty()) {
      // Nested entries under an existing key.
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      const int level = map.GetNextLevelBitmapEntryIndex(it->first, 0);
      ASSERT_GE(level, 0);
      const int32_t inner = randomKey();
      const uint64_t value = randomValue();
      ASSERT_TRUE(map.Put(inner, value, level));
      it->second.next[inner].value = value;
    }
  }
  ASSERT_FALSE(map.IsTainted());
  ExpectSame(map, 0, model);

  std::unique_ptr<TrieMap> copy = map.Clone();
  ASSERT_NE(copy, nullptr);
  ExpectSame(*copy, 0, model);
  EXPECT_LT(Entries(*copy), Entries(map));

  // A copy of the saved bytes, used in place, reads the same.
  std::string bytes = Saved(*copy).substr(4);
  TrieMap stored(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<int>(bytes.size()));
  ASSERT_FALSE(stored.IsTainted());
  ExpectSame(stored, 0, model);
  // Changes go to the bytes in place and to the extension.
  ASSERT_TRUE(stored.Put(123456, 1, 0));
  EXPECT_EQ(stored.Get(123456, 0).mValue, 1u);
}

TEST(TrieMapTest, NoRoomRefusesChangesWithoutDamage) {
  TrieMap fresh;
  std::string bytes = Saved(fresh).substr(4);
  TrieMap stored(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<int>(bytes.size()));
  // Over stored bytes the extension ends at 1 MiB.
  int32_t key = 0;
  while (stored.Put(key, uint64_t{1} << 40 | key, 0)) {
    ++key;
    if (key % 3 == 0 && stored.GetNextLevelBitmapEntryIndex(key - 1, 0) < 0) break;
  }
  EXPECT_FALSE(stored.IsTainted());
  EXPECT_GT(key, 1000);
  EXPECT_LE(stored.GetBuffer()->getTailPosition(),
            static_cast<int>(bytes.size()) + TrieMap::kMaxExtensionSizeOverBuffer);
  for (int32_t k = 0; k < key; ++k) {
    ASSERT_EQ(stored.Get(k, 0).mValue, uint64_t{1} << 40 | k) << k;
  }
  EXPECT_FALSE(stored.Get(key, 0).mIsValid);
  // Values, removals and walks still work.
  EXPECT_TRUE(stored.Put(7, 99, 0));
  EXPECT_TRUE(stored.Remove(8, 0));
  EXPECT_EQ(Level(stored, 0).size(), static_cast<size_t>(key - 1));
  EXPECT_NE(stored.Clone(), nullptr);
}

TEST(TrieMapTest, IterationLimit) {
  TrieMap map;
  for (int32_t key = 0; key < 50; ++key) ASSERT_TRUE(map.Put(key, key, 0));
  map.SetIterationLimit(20);
  EXPECT_EQ(Level(map, 0).size(), 20u);
  EXPECT_FALSE(map.IsTainted());
}

// What walks yield may be kept while the revision stands still: every
// change of a key, a value, a nested map or the iteration limit moves it,
// reads and walks do not.
TEST(TrieMapTest, RevisionMovesWithEveryChange) {
  TrieMap map;
  ASSERT_TRUE(map.Put(5, 1, 0));
  struct Step {
    const char* name;
    bool changes;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"get", false, [&] { map.Get(5, 0); }},
      {"walk", false, [&] { Level(map, 0); }},
      {"new key", true, [&] { map.Put(6, 1, 0); }},
      {"new value", true, [&] { map.Put(5, 2, 0); }},
      {"value that needs a block", true, [&] { map.Put(5, uint64_t{1} << 40, 0); }},
      {"nested map", true, [&] { map.GetNextLevelBitmapEntryIndex(6, 0); }},
      {"removal", true, [&] { map.Remove(6, 0); }},
      {"iteration limit", true, [&] { map.SetIterationLimit(10); }},
  };
  for (const Step& step : steps) {
    const uint64_t before = map.GetRevision();
    step.run();
    EXPECT_EQ(map.GetRevision() != before, step.changes) << step.name;
  }
}

// Stored bytes whose entries point wherever a test wants.
class StoredMap {
 public:
  explicit StoredMap(const std::vector<RawEntry>& entries)
      : bytes_(128 + 7 * entries.size(), 0) {
    for (size_t i = 0; i < entries.size(); ++i) {
      uint8_t* p = &bytes_[128 + 7 * i];
      for (int b = 0; b < 4; ++b) p[b] = entries[i].data0 >> (24 - 8 * b);
      for (int b = 0; b < 3; ++b) p[4 + b] = entries[i].data1 >> (16 - 8 * b);
    }
  }
  TrieMap* map() {
    if (!map_) map_.reset(new TrieMap(bytes_.data(), static_cast<int>(bytes_.size())));
    return map_.get();
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::unique_ptr<TrieMap> map_;
};

TEST(TrieMapTest, DamagedBytesFailAndTaint) {
  platform::LogCapture log;
  std::vector<uint8_t> bytes(130, 0);
  TrieMap tooShort(bytes.data(), 130);
  EXPECT_TRUE(tooShort.IsTainted());
  EXPECT_FALSE(tooShort.Get(1, 0).mIsValid);
  EXPECT_FALSE(tooShort.Put(1, 1, 0));

  // Root table past the end.
  StoredMap outside({{1u << 1, 5}});
  EXPECT_FALSE(outside.map()->Get(1, 0).mIsValid);
  EXPECT_TRUE(outside.map()->IsTainted());
  EXPECT_FALSE(outside.map()->Put(1, 1, 0));

  // A table that holds its own bitmap entry, with every label: a cycle.
  StoredMap cycle({{1, 1}, {1, 1}});
  EXPECT_EQ(Walk(*cycle.map(), 0), 0);
  EXPECT_TRUE(cycle.map()->IsTainted());
  StoredMap cycleGet({{1, 1}, {1, 1}});
  EXPECT_FALSE(cycleGet.map()->Get(0, 0).mIsValid);
  EXPECT_TRUE(cycleGet.map()->IsTainted());
  StoredMap cycleClone({{1, 1}, {1, 1}});
  EXPECT_EQ(cycleClone.map()->Clone(), nullptr);

  // Two levels sharing every table: exponential as a tree, stopped by the
  // budget of entries.
  std::vector<RawEntry> dag = {{0xFFFFFFFF, 1}};
  for (int level = 0; level < 5; ++level) {
    for (int i = 0; i < 32; ++i) dag.push_back({0xFFFFFFFF, static_cast<uint32_t>(1 + 32 * (level + 1))});
  }
  for (int i = 0; i < 32; ++i) dag.push_back({static_cast<uint32_t>(i), 0x400000});
  StoredMap wide(dag);
  EXPECT_LE(Walk(*wide.map(), 0), static_cast<int>(dag.size()));
  EXPECT_TRUE(wide.map()->IsTainted());

  // A key whose next level is the key's own level: removal and copying end.
  StoredMap selfNested({{1u << 1, 1}, {1, 0x800000 | 2}, {0, 9}, {1u << 1, 1}});
  EXPECT_EQ(selfNested.map()->Clone(), nullptr);
  StoredMap selfRemoved({{1u << 1, 1}, {1, 0x800000 | 2}, {0, 9}, {1u << 1, 1}});
  EXPECT_TRUE(selfRemoved.map()->Remove(1, 0));

  // A free list that points past the end.
  StoredMap freeList({{0, 0}});
  freeList.bytes()[2] = 40;  // head of tables of 1 entry
  EXPECT_FALSE(freeList.map()->Put(1, 1, 0));
  EXPECT_TRUE(freeList.map()->IsTainted());

  // Free lists whose tables overlap would hand out one entry twice, and a
  // later Get would miss a key without noticing: heads of two sizes that
  // name the same or overlapping tables are refused at load...
  for (const std::pair<uint8_t, uint8_t>& heads :
       {std::pair<uint8_t, uint8_t>{1, 1}, {2, 1}}) {
    StoredMap overlapping({{0, 0}, {0, 0}, {0, 0}, {0, 0}});
    overlapping.bytes()[2] = heads.first;   // tables of 1 entry
    overlapping.bytes()[5] = heads.second;  // tables of 2 entries
    EXPECT_TRUE(overlapping.map()->IsTainted()) << int{heads.first} << int{heads.second};
    EXPECT_FALSE(overlapping.map()->Put(1, 1, 0));
  }
  // ...and a free table that names itself, or whose next table overlaps
  // another list's, when it is taken.
  StoredMap selfNamed({{0, 0}, {1, 0}, {0, 0}});
  selfNamed.bytes()[5] = 1;  // tables of 2 entries: 1, then 1 again
  EXPECT_FALSE(selfNamed.map()->IsTainted());
  EXPECT_FALSE(selfNamed.map()->Put(1, TrieMap::kMaxValue, 0));
  EXPECT_TRUE(selfNamed.map()->IsTainted());
  StoredMap nextOverlaps({{0, 0}, {3, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
  nextOverlaps.bytes()[5] = 1;  // tables of 2 entries: 1, then 3 (3 and 4)
  nextOverlaps.bytes()[8] = 4;  // tables of 3 entries: 4
  EXPECT_FALSE(nextOverlaps.map()->IsTainted());
  EXPECT_FALSE(nextOverlaps.map()->Put(1, TrieMap::kMaxValue, 0));
  EXPECT_TRUE(nextOverlaps.map()->IsTainted());
  EXPECT_FALSE(log.entries().empty());
}

TEST(TrieMapTest, AValueBlockAtTheRootIsDamage) {
  // Key 1 (root label 1) is a terminal key whose value block is entry 0,
  // the root bitmap entry itself: writing its value, freeing its block or
  // handing out its next level would overwrite the root and lose the map.
  const std::vector<RawEntry> entries = {{1u << 1, 1}, {1, 0x800000}, {0, 0}};
  struct Case {
    const char* name;
    std::function<bool(TrieMap*)> fails;
  };
  const Case cases[] = {
      {"put", [](TrieMap* m) { return !m->Put(1, 77, 0); }},
      {"put of a large value", [](TrieMap* m) { return !m->Put(1, TrieMap::kMaxValue, 0); }},
      {"get", [](TrieMap* m) { return !m->Get(1, 0).mIsValid; }},
      {"next level", [](TrieMap* m) { return m->GetNextLevelBitmapEntryIndex(1, 0) < 0; }},
      {"remove", [](TrieMap* m) { return !m->Remove(1, 0); }},
      {"walk", [](TrieMap* m) { return Walk(*m, 0) == 0; }},
      {"copy", [](TrieMap* m) { return m->Clone() == nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    StoredMap stored(entries);
    EXPECT_TRUE(c.fails(stored.map()));
    EXPECT_TRUE(stored.map()->IsTainted());
    EXPECT_EQ(Raw(*stored.map(), 0), (RawEntry{1u << 1, 1}));
    EXPECT_EQ(FreeHead(*stored.map(), 2), 0u);
  }
}

TEST(TrieMapTest, APutThatWouldNotReadBackIsDamage) {
  // Stored tables that share entries with the path to the key: the put's
  // own writes would break the path, and the key would be lost while the
  // put reported success.
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    int32_t key;
  };
  const Case cases[] = {
      // Key 1's value block is its own key entry.
      {"value block over the key", {{1u << 1, 1}, {1, 0x800001}, {0, 0}}, 1},
      // The root's table is the root itself: a new label frees it.
      {"root table at the root", {{1u << 25, 0}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture log;
    StoredMap stored(c.entries);
    EXPECT_FALSE(stored.map()->Put(c.key, 77, 0));
    EXPECT_TRUE(stored.map()->IsTainted());
  }
}

TEST(TrieMapTest, RandomBytesNeverCrash) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const int entries = 1 + rng() % 40;
    std::vector<RawEntry> raw;
    for (int i = 0; i < entries; ++i) {
      // Small indices, so that entries mostly point inside the map.
      const uint32_t kinds[] = {0, 0x400000, 0x800000, 0x7FFFFF};
      uint32_t data1 = kinds[rng() % 4];
      data1 = data1 == 0x7FFFFF ? data1 : data1 | (rng() % (entries + 2));
      raw.push_back({static_cast<uint32_t>(rng() % 3 ? rng() : rng() % 64), data1});
    }
    StoredMap stored(raw);
    for (int i = 0; i < 96; ++i) stored.bytes()[i] = rng() % 4 ? 0 : rng() % (entries + 2);
    TrieMap* map = stored.map();
    platform::LogCapture quiet;
    Walk(*map, 0);
    for (int i = 0; i < 20; ++i) {
      const int32_t key = static_cast<int32_t>(rng() % 64);
      const int level = static_cast<int>(rng() % (entries + 1));
      map->Get(key, level);
      map->Put(key, rng(), level);
      map->GetNextLevelBitmapEntryIndex(key, level);
      map->Remove(static_cast<int32_t>(rng() % 64), level);
      Walk(*map, level);
    }
    map->Clone();
  }
}

}  // namespace
}  // namespace lexorim
