// A trie map is stored in a user file that survives crashes and upgrades:
// any bytes. Reads, walks, changes and copies of a map over them must end
// without crashing or hanging; damage taints the map instead.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lexorim/utils/trie_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  lexorim::TrieMap map(bytes.data(), static_cast<int>(bytes.size()));
  map.SetIterationLimit(10000);
  lexorim::TrieMapIterator it(&map, lexorim::TrieMap::kRootBitmapEntryIndex);
  int32_t key = 0;
  lexorim::TrieMapResult result;
  int next_level = -1;
  while (it.Next(&key, &result)) {
    if (result.mNextLevelBitmapEntryIndex >= 0) next_level = result.mNextLevelBitmapEntryIndex;
  }
  for (int32_t probe : {0, 1, 977, 2931, -1}) {
    map.Get(probe, lexorim::TrieMap::kRootBitmapEntryIndex);
    if (next_level >= 0) map.Get(probe, next_level);
  }
  map.Put(5, 5, lexorim::TrieMap::kRootBitmapEntryIndex);
  map.Put(1954, uint64_t{1} << 50, lexorim::TrieMap::kRootBitmapEntryIndex);
  map.Remove(977, lexorim::TrieMap::kRootBitmapEntryIndex);
  map.GetNextLevelBitmapEntryIndex(5, lexorim::TrieMap::kRootBitmapEntryIndex);
  map.Clone();
  return 0;
}
