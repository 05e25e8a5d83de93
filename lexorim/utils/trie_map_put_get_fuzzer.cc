// A trie map loaded from stored bytes (a user file: any bytes), then changed
// and read the way the user models do. Whatever the bytes, a put that
// reports success must have stored its value: the key reads it back at once
// from the level it was put in. A put that lands elsewhere (say, over the
// root entry) loses user data while reporting success.
//
// Input: a 16-bit little-endian length, that many bytes of stored map, then
// operations of 10 bytes each: kind, level, key (4 bytes), value (4 bytes).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lexorim/utils/trie_map.h"

namespace {

uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t length = std::min<size_t>(data[0] | size_t{data[1]} << 8, size - 2);
  std::vector<uint8_t> bytes(data + 2, data + 2 + length);
  lexorim::TrieMap map(bytes.data(), static_cast<int>(bytes.size()));
  map.SetIterationLimit(1000);
  // Level maps reached so far: the top level, then next levels handed out.
  std::vector<int> levels = {lexorim::TrieMap::kRootBitmapEntryIndex};
  constexpr size_t kOperationSize = 10;
  for (size_t at = 2 + length; at + kOperationSize <= size && levels.size() < 64;
       at += kOperationSize) {
    const uint8_t kind = data[at];
    const int level = levels[data[at + 1] % levels.size()];
    const int32_t key = static_cast<int32_t>(Read32(data + at + 2));
    // Values above 2^32 too, which terminal blocks hold.
    const uint64_t value = uint64_t{Read32(data + at + 6)} << (8 * (kind >> 5));
    switch (kind & 3) {
      case 0:
        if (map.Put(key, value, level)) {
          const lexorim::TrieMapResult got = map.Get(key, level);
          if (!got.mIsValid || got.mValue != value) std::abort();
        }
        break;
      case 1:
        map.Get(key, level);
        break;
      case 2:
        map.Remove(key, level);
        break;
      default: {
        const int next = map.GetNextLevelBitmapEntryIndex(key, level);
        if (next >= 0) levels.push_back(next);
        break;
      }
    }
  }
  lexorim::TrieMapIterator it(&map, lexorim::TrieMap::kRootBitmapEntryIndex);
  int32_t key = 0;
  lexorim::TrieMapResult result;
  while (it.Next(&key, &result)) {
  }
  map.Clone();
  return 0;
}
