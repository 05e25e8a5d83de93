// TrieMap: a persistent hash trie from int32 keys to values below 2^56,
// stored in one BufferWithExtendableBuffer, in which every key may own a
// nested map of its own (its next level).
//
// Buffer layout (big-endian):
//   0    96 bytes  free-list heads: for n = 1..32 at (n - 1) * 3, the 24-bit
//                  index of the first free table of n entries (0 = none)
//   96   32 bytes  zero
//   128 + 7i       entry i: data0 (32 bits), data1 (24 bits)
// Entry kinds, by data1:
//   bitmap entry   bits 0x800000 and 0x400000 clear: data0 is a bitmap over
//                  the 32 labels of one 5-bit slice of the shuffled key,
//                  data1 the index of its table (one entry per set bit, in
//                  label order)
//   terminal key   0x800000 set: data0 the key, data1 & 0x7FFFFF the index t
//                  of a 2-entry block: t holds the value (data0 bits 24..55,
//                  data1 bits 0..23), t + 1 the bitmap entry of the key's
//                  next-level map
//   inline key     0x400000 set: data0 the key, data1 & 0x3FFFFF the value;
//                  0x3FFFFF marks a removed entry
// Entry 0 is the root bitmap entry of the top-level map. Every operation
// names the bitmap entry that roots the level map it works in; a negative
// index names no map (absent, false, an empty walk).
//
// Stored bytes are not trusted: a walk that meets an index outside the
// buffer, an impossible entry or a structure that is not a tree stops, marks
// the buffer tainted and fails; once tainted, Get, Put, table allocation and
// iteration refuse to work. Not thread-safe.

#ifndef LEXORIM_UTILS_TRIE_MAP_H_
#define LEXORIM_UTILS_TRIE_MAP_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "lexorim/utils/buffer_with_extendable_buffer.h"

namespace lexorim {

struct TrieMapResult {
  uint64_t mValue = 0;
  bool mIsValid = false;
  // Bitmap entry of the key's next-level map, -1 when it has none.
  int mNextLevelBitmapEntryIndex = -1;
};

class TrieMap {
 public:
  static constexpr int kRootBitmapEntryIndex = 0;
  static constexpr uint64_t kMaxValue = (uint64_t{1} << 56) - 1;
  static constexpr int kDefaultIterationLimit = 1000000;
  // Extension of a map over stored bytes; of a new, empty map.
  static constexpr int kMaxExtensionSizeOverBuffer = 0x100000;
  static constexpr int kMaxExtensionSizeOfEmptyMap = 0x37FFFF9;
  // Bytes of a new, empty map: the header and the root bitmap entry.
  static constexpr int kEmptyMapSize = 135;

  // A new, empty map.
  TrieMap();
  // A map over `size` stored bytes at `buffer`, used and changed in place;
  // the caller keeps them alive and writable for the life of the map. Bytes
  // that cannot be a map (shorter than an empty map, or not a whole number of
  // entries) leave the map tainted.
  TrieMap(uint8_t* buffer, int size);

  TrieMap(const TrieMap&) = delete;
  TrieMap& operator=(const TrieMap&) = delete;

  TrieMapResult Get(int32_t key, int bitmapEntryIndex);
  // False for a value above kMaxValue, on damage (among it, a put that
  // does not read back), or when the buffer cannot grow; in the last case
  // the map is not tainted and holds what it held (a table it took may stay
  // unreferenced).
  bool Put(int32_t key, uint64_t value, int bitmapEntryIndex);
  // Removes the key and everything in its next-level map. False when the key
  // is absent.
  bool Remove(int32_t key, int bitmapEntryIndex);
  // The bitmap entry of the key's next-level map, made (empty) when the key
  // has none yet; -1 when the key is absent or the map cannot grow.
  int GetNextLevelBitmapEntryIndex(int32_t key, int bitmapEntryIndex);

  // A compact copy of the whole map (no removed entries, no tables of removed
  // keys; growth of the copy's own tables may still leave free ones);
  // null when this map is damaged or the copy cannot grow.
  std::unique_ptr<TrieMap> Clone();
  // BufferWithExtendableBuffer::Save of the map's bytes.
  bool Save(FILE* file) const;

  // Most entries one level iteration yields.
  void SetIterationLimit(int limit) {
    mIterationLimit = limit;
    ++mRevision;
  }
  int GetIterationLimit() const { return mIterationLimit; }
  // Advances with every entry written and every new iteration limit: what
  // a walk yields, kept by a caller, holds while the revision is unchanged
  // (and the map untainted).
  uint64_t GetRevision() const { return mRevision; }

  BufferWithExtendableBuffer* GetBuffer() { return &mBuffer; }
  const BufferWithExtendableBuffer& GetBuffer() const { return mBuffer; }
  bool IsTainted() const { return mBuffer.isTainted(); }

  // Bit k of byte i of the key goes to bit 8 (k mod 4) + 4 (k div 4) + i.
  static uint32_t GetShuffledKey(uint32_t key);

 private:
  friend class TrieMapIterator;

  struct Entry {
    uint32_t data0 = 0;
    uint32_t data1 = 0;
  };

  // Number of 7-byte entries the buffer holds.
  int EntryCount() const;
  // Reads entry `index`; false (tainted) when it lies outside the buffer.
  bool ReadEntry(int index, Entry* entry);
  bool WriteEntry(int index, const Entry& entry);
  // Fills `entry` as a key entry holding `value`, inline or with a new
  // terminal block.
  bool MakeKeyEntry(int32_t key, uint64_t value, Entry* entry);
  // Put without reading the key back.
  bool PutEntry(int32_t key, uint64_t value, int bitmapEntryIndex);
  // The value block of a terminal key entry, or -1 (tainted) when it names
  // the root entry, which no block can be.
  int TerminalBlock(const Entry& entry);
  // Index of the live key entry of `key` in the level map (stored in
  // *found), or -1.
  int FindKeyEntry(int32_t key, int bitmapEntryIndex, Entry* found);
  // Index of the first entry of a table of n entries, -1 on failure.
  int AllocateTable(int n);
  // Whether the n entries from `index` overlap the head table of another
  // size's free list.
  bool OverlapsAnotherFreeTable(int n, int index);
  void FreeTable(int index, int n);
  // Clears the level map rooted at `bitmapEntryIndex` after its owner was
  // removed; *budget bounds the entries visited.
  void ClearLevel(int bitmapEntryIndex, int depth, int64_t* budget);
  bool CopyLevel(int sourceRoot, TrieMap* copy, int copyRoot, int depth,
                 int64_t* budget);

  BufferWithExtendableBuffer mBuffer;
  int mIterationLimit = kDefaultIterationLimit;
  uint64_t mRevision = 0;
};

// Walks one level map and yields every live key with its value:
//
//   TrieMapIterator it(&map, bitmapEntryIndex);
//   int32_t key; TrieMapResult result;
//   while (it.Next(&key, &result)) ...
//
// No key may be added to the walked level during the walk (that moves its
// tables); removing keys and changing values, and any change of other
// levels, are safe. The walk ends after the map's iteration limit of keys,
// and on damage (the buffer is then tainted).
class TrieMapIterator {
 public:
  TrieMapIterator(TrieMap* map, int bitmapEntryIndex);
  // A walk that shares a budget of visited entries with other walks (a
  // recursive copy or removal of nested maps): in a sound map every entry
  // belongs to exactly one table, so an exhausted budget means damage.
  TrieMapIterator(TrieMap* map, int bitmapEntryIndex, int64_t* budget);

  bool Next(int32_t* key, TrieMapResult* result);

 private:
  struct Table {
    int count;
    int index;
    int position;
  };

  TrieMap* const mMap;
  std::vector<Table> mStack;
  int64_t mOwnBudget;
  int64_t* const mBudget;
  int mYielded = 0;
  bool mDone = false;
};

}  // namespace lexorim

#endif  // LEXORIM_UTILS_TRIE_MAP_H_
