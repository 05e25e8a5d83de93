/*
 * Keeps a hash trie whose nodes, values and free tables are all 7-byte entries, addressed by index
 * in one growable buffer. Lookups, removals and next-level requests share one walk that consumes
 * the shuffled key five bits at a time; a put walks by itself, because it splits slots and grows
 * tables on the way. Tables are taken from per-size free lists in the header, or appended when the
 * list is empty. The buffer's taint mark is the shared failure state: helpers set it on damage and
 * callers test it. Cloning walks each level with the iterator and puts its keys into a new map.
 */
#include "lexorim/utils/trie_map.h"

#include "base/logging.h"

namespace lexorim {
namespace {

constexpr int kHeaderSize = 128;
// Four bytes of data0 and three of data1 without padding, which is why entries are assembled byte
// by byte and not cast to a struct.
constexpr int kEntrySize = 7;
constexpr int kFreeListHeadSize = 3;
constexpr int kMaxTableSize = 32;
// Seven 5-bit labels cover a 32-bit shuffled key.
constexpr int kLabelDepths = 7;
constexpr uint32_t kTerminalFlag = 0x800000;
constexpr uint32_t kInlineFlag = 0x400000;
constexpr uint32_t kTerminalIndexMask = 0x7FFFFF;
constexpr uint32_t kInlineValueMask = 0x3FFFFF;
// This is the inline flag with all 22 value bits set, so a removed entry also looks like an inline
// key. Test IsRemoved before taking an inline value.
constexpr uint32_t kRemovedData1 = 0x7FFFFF;
// One below the removed mark: 0x3FFFFF stored inline would read back as a removed entry, so that
// value already needs a value block.
constexpr uint64_t kMaxInlineValue = 0x3FFFFE;
// A bitmap entry's table index must leave both kind bits clear, so no table
// may reach past this entry index.
constexpr int kTableIndexLimit = 0x400000;
// A sound level stacks at most seven tables, one per label; this bounds the iterator's stack when
// damaged tables form a loop.
constexpr int kMaxStackedTables = 1000;
// Bounds the call stack of ClearLevel and CopyLevel, which recurse into nested levels.
constexpr int kMaxRecursionDepth = 1000;

// Meaningful only for level roots and entries of tables. The first entry of a value block holds
// raw value bits in data1 and must not be classified this way.
bool IsBitmap(uint32_t data1) {
  return (data1 & (kTerminalFlag | kInlineFlag)) == 0;
}
bool IsTerminal(uint32_t data1) { return (data1 & kTerminalFlag) != 0; }
bool IsRemoved(uint32_t data1) { return data1 == kRemovedData1; }

// Neither ARMv7 without NEON nor the x86-64 baseline counts bits in one
// instruction; this beats the compiler's library call.
int PopCount(uint32_t bits) {
  // Each pair of bits becomes its own count, then pairs add up to nibbles and nibbles to bytes.
  // For 1011 the pairs become 01 and 10, and the next step gives 3.
  bits = bits - ((bits >> 1) & 0x55555555);
  bits = (bits & 0x33333333) + ((bits >> 2) & 0x33333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F;
  // The multiplication sums the four byte counts into the top byte; the largest sum, 32, fits
  // there.
  return static_cast<int>((bits * 0x01010101) >> 24);
}

// Depths 0 to 5 give labels 0..31. Depth 6 shifts by 30 and has two bits left, so its labels are
// 0..3.
uint32_t Label(uint32_t shuffledKey, int depth) {
  return (shuffledKey >> (5 * depth)) & 0x1F;
}

int EntryPosition(int index) { return kHeaderSize + kEntrySize * index; }

}  // namespace

TrieMap::TrieMap() : mBuffer(kMaxExtensionSizeOfEmptyMap) {
  int position;
  // A new extension area is zero: the header and an empty root bitmap.
  CHECK(mBuffer.checkAndPrepareAppending(kEmptyMapSize, &position));
}

TrieMap::TrieMap(uint8_t* buffer, int size)
    : mBuffer(buffer, size, kMaxExtensionSizeOverBuffer) {
  if (size < kEmptyMapSize || (size - kHeaderSize) % kEntrySize != 0) {
    LOG(ERROR) << "TrieMap of " << size
               << " bytes is not a header and whole entries";
    mBuffer.markTainted();
    return;
  }
  // The heads are compared pairwise before any use, since two lists sharing entries would hand the
  // same entry to two owners. Only the first table of each list is looked at here; AllocateTable
  // checks the next one as it takes a table.
  for (int n = 1; n <= kMaxTableSize; ++n) {
    const int head = static_cast<int>(mBuffer.readUint(3, (n - 1) * kFreeListHeadSize));
    if (head != 0 && OverlapsAnotherFreeTable(n, head)) {
      LOG(ERROR) << "TrieMap free lists of size " << n << " and another overlap";
      mBuffer.markTainted();
      return;
    }
  }
}

namespace {

// For each byte value, its bits spread as those of byte 0 of a key: bit k
// to bit 8 (k mod 4) + 4 (k div 4). Byte i of a key lands i bits higher.
struct SpreadTable {
  uint32_t bits[256];
  constexpr SpreadTable() : bits() {
    for (int byte = 0; byte < 256; ++byte) {
      for (int k = 0; k < 8; ++k) {
        // For byte 0x12, bits 1 and 4 are set and go to bits 8 and 4, giving 0x110. Only multiples
        // of 4 are used as positions.
        if ((byte >> k) & 1) bits[byte] |= uint32_t{1} << (8 * (k % 4) + 4 * (k / 4));
      }
    }
  }
};
constexpr SpreadTable kSpread;

}  // namespace

// Moves every key bit to a place of its own, so different keys have different shuffled keys and
// must part at one of the seven labels. The four spread bytes never collide, as each occupies
// another remainder modulo 4. Key 5 has bits 0 and 2 set and becomes 0x10001, so its labels are 1,
// 0, 0, 2, 0, 0, 0.
uint32_t TrieMap::GetShuffledKey(uint32_t key) {
  return kSpread.bits[key & 0xFF] | kSpread.bits[(key >> 8) & 0xFF] << 1 |
         kSpread.bits[(key >> 16) & 0xFF] << 2 | kSpread.bits[key >> 24] << 3;
}

int TrieMap::EntryCount() const {
  const int tail = mBuffer.getTailPosition();
  // A buffer shorter than the header counts as no entries, so every index is then refused.
  return tail < kHeaderSize ? 0 : (tail - kHeaderSize) / kEntrySize;
}

bool TrieMap::ReadEntry(int index, Entry* entry) {
  if (index < 0 || index >= EntryCount()) {
    // Logs only the first damage; a map already tainted would otherwise repeat the message on each
    // failing read.
    if (!mBuffer.isTainted()) {
      LOG(ERROR) << "TrieMap entry " << index << " outside the map of "
                 << EntryCount() << " entries";
    }
    mBuffer.markTainted();
    return false;
  }
  // Entries lie wholly in one part: the base part holds whole entries and
  // appends add whole entries.
  const uint8_t* p = mBuffer.getReadablePointer(EntryPosition(index), kEntrySize);
  if (p == nullptr) {
    mBuffer.markTainted();
    return false;
  }
  entry->data0 = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                 uint32_t{p[2]} << 8 | p[3];
  entry->data1 = uint32_t{p[4]} << 16 | uint32_t{p[5]} << 8 | p[6];
  return true;
}

bool TrieMap::WriteEntry(int index, const Entry& entry) {
  // Counted before the bounds check, so a refused write also invalidates what callers kept.
  // FreeTable writes its links past this counter, but its callers have written an entry here
  // beforehand.
  ++mRevision;
  if (index < 0 || index >= EntryCount()) {
    mBuffer.markTainted();
    return false;
  }
  int position = EntryPosition(index);
  return mBuffer.writeUintAndAdvancePosition(entry.data0, 4, &position) &&
         mBuffer.writeUintAndAdvancePosition(entry.data1, 3, &position);
}

// May allocate, so a caller must do this before changing live entries if a full map is to stay as
// it was.
bool TrieMap::MakeKeyEntry(int32_t key, uint64_t value, Entry* entry) {
  entry->data0 = static_cast<uint32_t>(key);
  if (value <= kMaxInlineValue) {
    entry->data1 = static_cast<uint32_t>(value) | kInlineFlag;
    return true;
  }
  const int block = AllocateTable(2);
  if (block < 0) return false;
  // The upper 32 of the 56 bits go to data0, the lower 24 to data1: 2^50 is stored as 0x4000000
  // and 0. The second entry is written explicitly because a recycled block still holds old bytes,
  // and an empty bitmap must root the next level.
  const Entry valueEntry{static_cast<uint32_t>(value >> 24),
                         static_cast<uint32_t>(value & 0xFFFFFF)};
  if (!WriteEntry(block, valueEntry) || !WriteEntry(block + 1, Entry())) {
    return false;
  }
  entry->data1 = static_cast<uint32_t>(block) | kTerminalFlag;
  return true;
}

int TrieMap::TerminalBlock(const Entry& entry) {
  const int block = static_cast<int>(entry.data1 & kTerminalIndexMask);
  if (block != kRootBitmapEntryIndex) return block;
  // Entry 0 roots the top level: a value stored there would be written over
  // the root, losing every key of the map, and freed into a free list.
  if (!mBuffer.isTainted()) LOG(ERROR) << "TrieMap value block at the root entry";
  mBuffer.markTainted();
  return -1;
}

// The depth only advances through bitmap entries, so the test at the loop's top can fail only for
// the starting entry. A negative index or an absent key gives -1 without tainting the map.
int TrieMap::FindKeyEntry(int32_t key, int bitmapEntryIndex, Entry* found) {
  if (mBuffer.isTainted() || bitmapEntryIndex < 0) return -1;
  const uint32_t shuffled = GetShuffledKey(static_cast<uint32_t>(key));
  Entry entry;
  if (!ReadEntry(bitmapEntryIndex, &entry)) return -1;
  for (int depth = 0; depth < kLabelDepths; ++depth) {
    if (!IsBitmap(entry.data1)) break;
    const uint32_t bit = uint32_t{1} << Label(shuffled, depth);
    if ((entry.data0 & bit) == 0) return -1;
    // The table holds entries only for set bits, so the position is the number of set bits below
    // the label. With labels 3, 9 and 20 present, label 20 is at data1 + 2.
    const int index =
        static_cast<int>(entry.data1) + PopCount(entry.data0 & (bit - 1));
    if (!ReadEntry(index, &entry)) return -1;
    if (IsBitmap(entry.data1)) continue;
    // A slot is reached by the labels used so far, which other keys may share, so the full key has
    // to match.
    if (IsRemoved(entry.data1) || entry.data0 != static_cast<uint32_t>(key)) {
      return -1;
    }
    *found = entry;
    return index;
  }
  // Only a damaged map nests bitmaps below the last label or roots a level
  // in a key entry.
  LOG(ERROR) << "TrieMap bitmap chain is damaged";
  mBuffer.markTainted();
  return -1;
}

TrieMapResult TrieMap::Get(int32_t key, int bitmapEntryIndex) {
  TrieMapResult result;
  Entry entry;
  if (FindKeyEntry(key, bitmapEntryIndex, &entry) < 0) return result;
  if (IsTerminal(entry.data1)) {
    const int block = TerminalBlock(entry);
    Entry valueEntry;
    if (block < 0 || !ReadEntry(block, &valueEntry)) return result;
    result.mValue = (uint64_t{valueEntry.data0} << 24) | valueEntry.data1;
    // Reported even when the nested map is empty: any key with a value block has a next level.
    result.mNextLevelBitmapEntryIndex = block + 1;
  } else {
    result.mValue = entry.data1 & kInlineValueMask;
  }
  result.mIsValid = true;
  return result;
}

bool TrieMap::Put(int32_t key, uint64_t value, int bitmapEntryIndex) {
  if (!PutEntry(key, value, bitmapEntryIndex)) return false;
  // In damaged bytes a table or value block may share entries with the
  // path to the key, and the put's own writes then break that path: the
  // key would be lost while the put reports success. Reading it back costs
  // one walk and tells.
  const TrieMapResult stored = Get(key, bitmapEntryIndex);
  if (stored.mIsValid && stored.mValue == value) return true;
  if (!mBuffer.isTainted()) LOG(ERROR) << "TrieMap put did not hold: tables overlap";
  mBuffer.markTainted();
  return false;
}

// Walks down until the key finds a free label, a removed slot, its own entry or another key's
// entry. Blocks and tables are filled before a live entry points to them, so running out of room
// on the way leaves the stored keys reachable.
bool TrieMap::PutEntry(int32_t key, uint64_t value, int bitmapEntryIndex) {
  if (value > kMaxValue || mBuffer.isTainted() || bitmapEntryIndex < 0) {
    return false;
  }
  const uint32_t shuffled = GetShuffledKey(static_cast<uint32_t>(key));
  int bitmapIndex = bitmapEntryIndex;
  Entry bitmap;
  if (!ReadEntry(bitmapIndex, &bitmap)) return false;
  for (int depth = 0; depth < kLabelDepths && IsBitmap(bitmap.data1);
       ++depth) {
    const uint32_t bit = uint32_t{1} << Label(shuffled, depth);
    const int rank = PopCount(bitmap.data0 & (bit - 1));
    const int oldTable = static_cast<int>(bitmap.data1);
    if ((bitmap.data0 & bit) == 0) {
      // A new label: a table one entry larger, with the key at its rank.
      const int count = PopCount(bitmap.data0);
      if (count > 0 && (oldTable == kRootBitmapEntryIndex ||
                        (oldTable <= bitmapIndex && bitmapIndex < oldTable + count))) {
        // Freeing the old table would overwrite the root or the bitmap
        // entry just written, losing the level.
        LOG(ERROR) << "TrieMap table holds its own bitmap entry or the root";
        mBuffer.markTainted();
        return false;
      }
      // The label's bit is clear, so count is at most 31 and the new table at most 32 entries.
      // Adding label 9 to labels 3 and 20 gives rank 1: the first entry keeps position 0, the
      // second moves to 2 and the key takes 1. The old table is freed last, because freeing
      // overwrites its first entry.
      const int table = AllocateTable(count + 1);
      Entry keyEntry;
      if (table < 0 || !MakeKeyEntry(key, value, &keyEntry)) return false;
      for (int i = 0; i < count; ++i) {
        Entry moved;
        if (!ReadEntry(oldTable + i, &moved) ||
            !WriteEntry(table + i + (i >= rank ? 1 : 0), moved)) {
          return false;
        }
      }
      if (!WriteEntry(table + rank, keyEntry) ||
          !WriteEntry(bitmapIndex,
                      Entry{bitmap.data0 | bit, static_cast<uint32_t>(table)})) {
        return false;
      }
      if (count > 0) FreeTable(oldTable, count);
      // FreeTable returns nothing, so its failure shows only in the taint mark.
      return !mBuffer.isTainted();
    }
    const int index = oldTable + rank;
    Entry entry;
    if (!ReadEntry(index, &entry)) return false;
    if (IsBitmap(entry.data1)) {
      bitmapIndex = index;
      bitmap = entry;
      continue;
    }
    // A removed entry keeps its bitmap bit and its slot, so any key whose labels lead here may
    // take it over without a new table.
    if (IsRemoved(entry.data1)) {
      Entry keyEntry;
      return MakeKeyEntry(key, value, &keyEntry) && WriteEntry(index, keyEntry);
    }
    if (entry.data0 == static_cast<uint32_t>(key)) {
      // Only the value entry is rewritten, so the key keeps its block and its nested map. A small
      // value stays in the block too and does not return to inline form.
      if (IsTerminal(entry.data1)) {
        const int block = TerminalBlock(entry);
        return block >= 0 &&
               WriteEntry(block, Entry{static_cast<uint32_t>(value >> 24),
                                       static_cast<uint32_t>(value & 0xFFFFFF)});
      }
      Entry keyEntry;
      return MakeKeyEntry(key, value, &keyEntry) && WriteEntry(index, keyEntry);
    }
    // Another key holds the slot: split by the next label of both keys.
    if (depth + 1 >= kLabelDepths) break;
    const uint32_t otherLabel = Label(GetShuffledKey(entry.data0), depth + 1);
    const uint32_t newLabel = Label(shuffled, depth + 1);
    // The other key moves down into a one-entry table and the loop meets it again one label
    // deeper. Putting 5 after 1 in an empty map does this twice, as both keys have labels 1, 0, 0.
    // At depth 3 they have 2 and 0, so a two-entry table with bitmap 0b101 ends the chain, key 1
    // first.
    if (otherLabel == newLabel) {
      const int table = AllocateTable(1);
      if (table < 0 || !WriteEntry(table, entry)) return false;
      bitmap = Entry{uint32_t{1} << otherLabel, static_cast<uint32_t>(table)};
      if (!WriteEntry(index, bitmap)) return false;
      bitmapIndex = index;
      continue;
    }
    const int table = AllocateTable(2);
    Entry keyEntry;
    if (table < 0 || !MakeKeyEntry(key, value, &keyEntry)) return false;
    // Tables are ordered by label, which the bit count in lookups relies on.
    const bool newFirst = newLabel < otherLabel;
    return WriteEntry(table, newFirst ? keyEntry : entry) &&
           WriteEntry(table + 1, newFirst ? entry : keyEntry) &&
           WriteEntry(index, Entry{(uint32_t{1} << otherLabel) |
                                       (uint32_t{1} << newLabel),
                                   static_cast<uint32_t>(table)});
  }
  // Reached when the starting entry is no bitmap or when all seven labels are used up without
  // finding a place.
  LOG(ERROR) << "TrieMap bitmap chain is damaged";
  mBuffer.markTainted();
  return false;
}

// The index returned stays good while the key exists: growing or splitting tables moves the key's
// entry, but not the block it points to.
int TrieMap::GetNextLevelBitmapEntryIndex(int32_t key, int bitmapEntryIndex) {
  Entry entry;
  const int index = FindKeyEntry(key, bitmapEntryIndex, &entry);
  if (index < 0) return -1;
  if (IsTerminal(entry.data1)) {
    const int block = TerminalBlock(entry);
    return block < 0 ? -1 : block + 1;
  }
  const int block = AllocateTable(2);
  // An inline value has at most 22 bits, so it fits in data1 and data0 is 0. The key entry is
  // switched over last, once the block is complete.
  if (block < 0 ||
      !WriteEntry(block, Entry{0, entry.data1 & kInlineValueMask}) ||
      !WriteEntry(block + 1, Entry()) ||
      !WriteEntry(index, Entry{entry.data0,
                               static_cast<uint32_t>(block) | kTerminalFlag})) {
    return -1;
  }
  return block + 1;
}

// Only marks the entry and leaves the level's tables in place, so a walk over this level can go on
// after removing a key.
bool TrieMap::Remove(int32_t key, int bitmapEntryIndex) {
  Entry entry;
  const int index = FindKeyEntry(key, bitmapEntryIndex, &entry);
  if (index < 0) return false;
  const int block = IsTerminal(entry.data1) ? TerminalBlock(entry) : -1;
  if (mBuffer.isTainted()) return false;
  if (!WriteEntry(index, Entry{entry.data0, kRemovedData1})) return false;
  if (block >= 0) {
    // Freeing overwrites just data0 of the block's first entry, so the nested root at block + 1 is
    // still readable. Nothing is allocated until the level is cleared, so the block cannot be
    // reused meanwhile.
    FreeTable(block, 2);
    int64_t budget = EntryCount();
    ClearLevel(block + 1, 0, &budget);
  }
  return true;
}

// Recurses both into the tables of this level and into the nested levels of its keys. The budget
// is shared by the whole recursion: tables that form a loop or are shared use it up, and the
// clearing stops.
void TrieMap::ClearLevel(int bitmapEntryIndex, int depth, int64_t* budget) {
  if (depth > kMaxRecursionDepth) {
    LOG(ERROR) << "TrieMap levels nest deeper than " << kMaxRecursionDepth;
    mBuffer.markTainted();
    return;
  }
  Entry bitmap;
  if (!ReadEntry(bitmapEntryIndex, &bitmap)) return;
  if (!IsBitmap(bitmap.data1)) {
    mBuffer.markTainted();
    return;
  }
  const int count = PopCount(bitmap.data0);
  const int table = static_cast<int>(bitmap.data1);
  *budget -= count;
  if (*budget < 0) {
    LOG(ERROR) << "TrieMap tables are not a tree";
    mBuffer.markTainted();
    return;
  }
  for (int i = 0; i < count && !mBuffer.isTainted(); ++i) {
    Entry entry;
    if (!ReadEntry(table + i, &entry)) return;
    if (IsBitmap(entry.data1)) {
      ClearLevel(table + i, depth + 1, budget);
    } else if (!IsRemoved(entry.data1)) {
      // Marked before its block is freed, so if damaged tables lead here again the block is not
      // freed a second time.
      if (!WriteEntry(table + i, Entry{entry.data0, kRemovedData1})) return;
      if (IsTerminal(entry.data1)) {
        const int block = TerminalBlock(entry);
        if (block < 0) return;
        FreeTable(block, 2);
        ClearLevel(block + 1, depth + 1, budget);
      }
    }
  }
  // The table goes last, after its entries have been read, because freeing writes a link over its
  // first entry.
  if (count > 0 && table > 1) FreeTable(table, count);
}

bool TrieMap::OverlapsAnotherFreeTable(int n, int index) {
  for (int m = 1; m <= kMaxTableSize; ++m) {
    if (m == n) continue;
    const int head = static_cast<int>(mBuffer.readUint(3, (m - 1) * kFreeListHeadSize));
    // Compares half-open ranges. Two entries from 10 overlap a three-entry table at 8, which
    // covers 8 to 10, but not one at 7, which ends at 9.
    if (head != 0 && head < index + n && index < head + m) return true;
  }
  return false;
}

// Takes a table of exactly n entries from its free list, or appends one. A recycled table keeps
// its old contents, so the caller must write every entry before linking it.
int TrieMap::AllocateTable(int n) {
  if (mBuffer.isTainted() || n < 1) return -1;
  const int entryCount = EntryCount();
  if (n <= kMaxTableSize) {
    const int headPosition = (n - 1) * kFreeListHeadSize;
    const int head = static_cast<int>(mBuffer.readUint(3, headPosition));
    if (head != 0) {
      Entry first;
      // The tables the heads name are distinct free tables, and the one
      // taken is free no more: a list that names it again, or another
      // list's table overlapping it or the next one, would hand out entries
      // twice (a structure that is not a tree).
      if (head + n > entryCount || !ReadEntry(head, &first) ||
          first.data0 > 0xFFFFFF || OverlapsAnotherFreeTable(n, head) ||
          (first.data0 != 0 &&
           ((static_cast<int>(first.data0) < head + n &&
             head < static_cast<int>(first.data0) + n) ||
            OverlapsAnotherFreeTable(n, static_cast<int>(first.data0))))) {
        LOG(ERROR) << "TrieMap free list of size " << n << " is damaged";
        mBuffer.markTainted();
        return -1;
      }
      int position = headPosition;
      if (!mBuffer.writeUintAndAdvancePosition(first.data0, 3, &position)) {
        return -1;
      }
      return head;
    }
  }
  // A full map refuses the change and stays sound: a failed Put or level
  // leaves at most an unreferenced table behind.
  if (entryCount + n > kTableIndexLimit) {
    LOG(ERROR) << "TrieMap is full";
    return -1;
  }
  int position;
  if (!mBuffer.checkAndPrepareAppending(kEntrySize * n, &position)) return -1;
  // The count taken before appending is the index of the first new entry.
  return entryCount;
}

// Puts the table at the front of its size's list: the old head goes into the table's first data0,
// then the head names the table. In the other order a failed link would cut off the rest of the
// list.
void TrieMap::FreeTable(int index, int n) {
  if (n < 1 || n > kMaxTableSize) return;
  int headPosition = (n - 1) * kFreeListHeadSize;
  const uint32_t head = mBuffer.readUint(3, headPosition);
  int position = EntryPosition(index);
  if (index < 0 || index >= EntryCount() ||
      !mBuffer.writeUintAndAdvancePosition(head, 4, &position)) {
    mBuffer.markTainted();
    return;
  }
  mBuffer.writeUintAndAdvancePosition(static_cast<uint32_t>(index), 3,
                                      &headPosition);
}

std::unique_ptr<TrieMap> TrieMap::Clone() {
  if (mBuffer.isTainted()) return nullptr;
  std::unique_ptr<TrieMap> copy(new TrieMap());
  // One budget covers all levels of the source, so a nested map reachable by two paths ends the
  // copy instead of multiplying it.
  int64_t budget = EntryCount();
  if (!CopyLevel(kRootBitmapEntryIndex, copy.get(), kRootBitmapEntryIndex, 0,
                 &budget) ||
      mBuffer.isTainted() || copy->IsTainted()) {
    return nullptr;
  }
  return copy;
}

// Entry indexes differ between the two maps, so each level is carried as a pair of roots. Adding
// keys to the copy does not disturb the walk, which reads only the source.
bool TrieMap::CopyLevel(int sourceRoot, TrieMap* copy, int copyRoot,
                        int depth, int64_t* budget) {
  if (depth > kMaxRecursionDepth) {
    LOG(ERROR) << "TrieMap levels nest deeper than " << kMaxRecursionDepth;
    mBuffer.markTainted();
    return false;
  }
  TrieMapIterator it(this, sourceRoot, budget);
  int32_t key;
  TrieMapResult result;
  while (it.Next(&key, &result)) {
    if (!copy->Put(key, result.mValue, copyRoot)) return false;
    if (result.mNextLevelBitmapEntryIndex < 0) continue;
    // The key has just been put, so its next level is made here, even when the source's nested map
    // is empty.
    const int copyNext = copy->GetNextLevelBitmapEntryIndex(key, copyRoot);
    if (copyNext < 0 ||
        !CopyLevel(result.mNextLevelBitmapEntryIndex, copy, copyNext,
                   depth + 1, budget)) {
      return false;
    }
  }
  return !mBuffer.isTainted();
}

bool TrieMap::Save(FILE* file) const { return mBuffer.Save(file); }

TrieMapIterator::TrieMapIterator(TrieMap* map, int bitmapEntryIndex)
    : TrieMapIterator(map, bitmapEntryIndex, nullptr) {}

TrieMapIterator::TrieMapIterator(TrieMap* map, int bitmapEntryIndex,
                                 int64_t* budget)
    : mMap(map),
      mOwnBudget(map->EntryCount()),
      mBudget(budget != nullptr ? budget : &mOwnBudget) {
  TrieMap::Entry root;
  if (map->IsTainted() || bitmapEntryIndex < 0 ||
      !map->ReadEntry(bitmapEntryIndex, &root)) {
    mDone = true;
    return;
  }
  if (!IsBitmap(root.data1)) {
    LOG(ERROR) << "TrieMap level root " << bitmapEntryIndex
               << " is not a bitmap entry";
    map->mBuffer.markTainted();
    mDone = true;
    return;
  }
  // Only the root's table is pushed, not the root itself, so the budget counts table entries.
  mStack.push_back(Table{PopCount(root.data0), static_cast<int>(root.data1), 0});
}

// Walks depth first with an explicit stack, in label order and not in key order. Each way out of
// the loop sets mDone, so a walk that has ended stays ended even if the limit is raised later.
bool TrieMapIterator::Next(int32_t* key, TrieMapResult* result) {
  while (!mDone) {
    if (mMap->IsTainted() || mStack.empty() ||
        mYielded >= mMap->GetIterationLimit()) {
      break;
    }
    Table& top = mStack.back();
    if (top.position >= top.count) {
      mStack.pop_back();
      continue;
    }
    // The position advances before the entry is examined, so returning to this table resumes
    // behind it. The index is copied out because push_back may move the stack and invalidate top.
    const int index = top.index + top.position++;
    if (--*mBudget < 0) {
      LOG(ERROR) << "TrieMap tables are not a tree";
      mMap->mBuffer.markTainted();
      break;
    }
    TrieMap::Entry entry;
    if (!mMap->ReadEntry(index, &entry)) break;
    if (IsBitmap(entry.data1)) {
      if (static_cast<int>(mStack.size()) >= kMaxStackedTables) {
        LOG(ERROR) << "TrieMap tables nest deeper than " << kMaxStackedTables;
        mMap->mBuffer.markTainted();
        break;
      }
      mStack.push_back(
          Table{PopCount(entry.data0), static_cast<int>(entry.data1), 0});
      continue;
    }
    // Removed entries use up budget but do not count towards the iteration limit.
    if (IsRemoved(entry.data1)) continue;
    *key = static_cast<int32_t>(entry.data0);
    *result = TrieMapResult();
    if (IsTerminal(entry.data1)) {
      const int block = mMap->TerminalBlock(entry);
      TrieMap::Entry valueEntry;
      if (block < 0 || !mMap->ReadEntry(block, &valueEntry)) break;
      result->mValue = (uint64_t{valueEntry.data0} << 24) | valueEntry.data1;
      result->mNextLevelBitmapEntryIndex = block + 1;
    } else {
      result->mValue = entry.data1 & kInlineValueMask;
    }
    result->mIsValid = true;
    ++mYielded;
    return true;
  }
  mDone = true;
  return false;
}

}  // namespace lexorim
