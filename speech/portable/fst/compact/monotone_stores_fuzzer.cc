// The two value stores of compact FST files read alone, from bytes a model
// file could hold. The first byte picks the store (bit 0: MonotoneArray or
// ShrunkDataAndReader), whether the region is mapped from a file (bit 1) and
// the older aligned layout of shrunk data (bit 2); the rest is the store.
// A refused store is fine; an accepted one must answer every lookup its
// count allows (a failed check inside a lookup is fatal, so that is what
// this catches) and write itself back into bytes that read back to the same
// values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>

#include <fst/fst.h>

#include "base/logging.h"
#include "speech/portable/fst/compact/monotone_array.h"
#include "speech/portable/fst/compact/monotone_shrunk_store.h"
#include "tools/fuzzing/scratch_file.h"

namespace {

// Lookups per store: spread over the whole count, so a long store is still
// checked at its end.
constexpr uint64_t kMonotoneFuzzLookups = 4096;

template <typename Store, typename... Flags>
bool ReadMonotoneFuzzStore(const uint8_t* data, size_t size, bool map, Store* store,
                           Flags... flags) {
  if (!map) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    return store->Read(in, false, fst::FstReadOptions("fuzz"), flags...);
  }
  const std::string& path = nl_fuzzing::WriteScratchFile(data, size);
  std::ifstream in(path, std::ios::binary);
  fst::FstReadOptions options(path);
  options.mode = fst::FstReadOptions::MAP;
  return store->Read(in, true, options, flags...);
}

template <typename Store>
void CheckMonotoneFuzzStore(const Store& store, uint64_t count, bool aligned) {
  const uint64_t step = std::max<uint64_t>(1, count / kMonotoneFuzzLookups);
  std::string values;
  for (uint64_t i = 0; i < count; i += step) {
    const uint64_t value = store.Get(i);
    values.append(reinterpret_cast<const char*>(&value), sizeof(value));
  }
  std::ostringstream out;
  if (!store.Write(out)) return;
  std::istringstream in(out.str());
  Store again;
  if constexpr (std::is_same_v<Store, nlp_fst::ShrunkDataAndReader>) {
    CHECK(again.Read(in, false, fst::FstReadOptions("again"), aligned));
  } else {
    CHECK(again.Read(in, false, fst::FstReadOptions("again")));
  }
  size_t at = 0;
  for (uint64_t i = 0; i < count; i += step, at += sizeof(uint64_t)) {
    const uint64_t value = again.Get(i);
    CHECK(values.compare(at, sizeof(value), reinterpret_cast<const char*>(&value),
                         sizeof(value)) == 0)
        << "index " << i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const bool map = (flags & 2) != 0;
  if ((flags & 1) == 0) {
    nlp_fst::MonotoneArray array;
    if (!ReadMonotoneFuzzStore(data + 1, size - 1, map, &array)) return 0;
    CHECK_GE(array.count(), 0);
    CheckMonotoneFuzzStore(array, static_cast<uint64_t>(array.count()), false);
  } else {
    const bool aligned = (flags & 4) != 0;
    nlp_fst::ShrunkDataAndReader shrunk;
    if (!ReadMonotoneFuzzStore(data + 1, size - 1, map, &shrunk, aligned)) return 0;
    // A store whose every index reads one value answers any index.
    const uint64_t capacity = shrunk.Capacity() == ShrunkArray::kAnyCount
                                  ? kMonotoneFuzzLookups
                                  : shrunk.Capacity();
    CheckMonotoneFuzzStore(shrunk, capacity, aligned);
  }
  return 0;
}
