#include "inputmethod/keyboard/lm/louds/marisa-image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "inputmethod/keyboard/lm/louds/bit-vector.h"
#include "inputmethod/keyboard/lm/louds/region-io.h"
#include "inputmethod/keyboard/lm/louds/region-vector.h"

namespace keyboard {
namespace lm {
namespace louds {
namespace {

constexpr char kMarisaHeader[16] = "We love Marisa.";
// The library builds at most this many levels.
constexpr int kMaxMarisaLevels = 127;
// Larger parts cannot be held on a 32-bit device.
constexpr uint64_t kMaxMarisaPartBytes = uint64_t{1} << 30;
constexpr size_t kMarisaReadPiece = size_t{1} << 20;
// A cache entry whose extra has every bit set carries a label, not a link.
constexpr uint32_t kNoCachedLink = 0xFFFFFF;

uint64_t MarisaPadding(uint64_t bytes) { return (8 - bytes % 8) % 8; }

// --- Reading an image from a source of bytes -------------------------------

class MarisaImageReader {
 public:
  explicit MarisaImageReader(const std::function<bool(void*, size_t)>& read)
      : read_(read) {}

  bool Image() {
    return Bytes(sizeof(kMarisaHeader)) && Level(1);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  bool Bytes(uint64_t count) {
    while (count > 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, kMarisaReadPiece));
      const size_t at = bytes_.size();
      bytes_.resize(at + piece);
      if (!read_(&bytes_[at], piece)) return false;
      count -= piece;
    }
    return true;
  }
  template <typename T>
  bool Value(T* value) {
    const size_t at = bytes_.size();
    if (!Bytes(sizeof(T))) return false;
    std::memcpy(value, &bytes_[at], sizeof(T));
    return true;
  }
  bool Vector(uint64_t* size = nullptr) {
    uint64_t bytes = 0;
    if (!Value(&bytes) || bytes > kMaxMarisaPartBytes) return false;
    if (size != nullptr) *size = bytes;
    return Bytes(bytes + MarisaPadding(bytes));
  }
  bool Bits(uint32_t* ones = nullptr) {
    uint32_t size = 0;
    uint32_t num_1s = 0;
    if (!Vector() || !Value(&size) || !Value(&num_1s) || !Vector() ||
        !Vector() || !Vector()) {
      return false;
    }
    if (ones != nullptr) *ones = num_1s;
    return true;
  }
  bool Level(int depth) {
    if (depth > kMaxMarisaLevels) return false;
    uint32_t links = 0;
    uint32_t value_bits = 0;
    uint32_t mask = 0;
    uint64_t count = 0;
    uint64_t tail = 0;
    uint32_t scalar = 0;
    if (!Bits() || !Bits() || !Bits(&links) || !Vector() || !Vector() ||
        !Value(&value_bits) || !Value(&mask) || !Value(&count) ||
        !Vector(&tail) || !Bits()) {
      return false;
    }
    if (links != 0 && tail == 0 && !Level(depth + 1)) return false;
    return Vector() && Value(&scalar) && Value(&scalar);
  }

  const std::function<bool(void*, size_t)>& read_;
  std::string bytes_;
};

// --- Checking an image in memory --------------------------------------------

struct MarisaCacheEntry {
  uint32_t parent;
  uint32_t child;
  uint32_t link;
};
static_assert(sizeof(MarisaCacheEntry) == 12, "stored as 12 bytes");

// Packed integers of up to 32 bits, little-endian bit order.
struct MarisaExtras {
  RegionVector<uint32_t> units;
  uint32_t value_bits = 0;
  uint32_t mask = 0;
  uint64_t count = 0;

  bool Map(Mapper* mapper) {
    return units.Map(mapper) && mapper->TakeValue(&value_bits) &&
           mapper->TakeValue(&mask) && mapper->TakeValue(&count);
  }
  // Lookups read whole 64-bit units, the value's bits through `mask`.
  bool Valid() const {
    if (value_bits > 32) return false;
    const uint32_t full = value_bits == 32 ? ~uint32_t{0} : (uint32_t{1} << value_bits) - 1;
    if (mask != full) return false;
    if (count == 0) return true;
    // Zero-width values still read the first unit.
    return units.size() >= 2 &&
           (value_bits == 0 || count <= uint64_t{units.size()} * 32 / value_bits);
  }
  uint64_t Get(uint64_t i) const {
    const uint64_t position = i * value_bits;
    uint64_t value = 0;
    for (uint32_t b = 0; b < value_bits; ++b) {
      const uint64_t bit = position + b;
      value |= uint64_t{(units[static_cast<size_t>(bit / 32)] >> (bit % 32)) & 1} << b;
    }
    return value;
  }
};

struct MarisaLevel {
  BitVector louds;
  BitVector terminals;
  BitVector links;
  RegionVector<uint8_t> bases;
  MarisaExtras extras;
  RegionVector<char> tail;
  BitVector end_flags;
  std::unique_ptr<MarisaLevel> next;
  RegionVector<MarisaCacheEntry> cache;
  uint32_t first_level_nodes = 0;
  uint32_t config = 0;

  size_t Nodes() const { return louds.num_1s(); }

  bool Map(Mapper* mapper, int depth) {
    if (depth > kMaxMarisaLevels) return false;
    if (!louds.Map(mapper) || !terminals.Map(mapper) || !links.Map(mapper) ||
        !bases.Map(mapper) || !extras.Map(mapper) || !tail.Map(mapper) ||
        !end_flags.Map(mapper)) {
      return false;
    }
    if (links.num_1s() != 0 && tail.empty()) {
      next = std::make_unique<MarisaLevel>();
      if (!next->Map(mapper, depth + 1)) return false;
    }
    return cache.Map(mapper) && mapper->TakeValue(&first_level_nodes) &&
           mapper->TakeValue(&config);
  }

  // Every node's 1 bit lies in the child run of an earlier node, so walks
  // towards the root end; the bits end with the last node's 0 and one more.
  bool TreeShaped() const {
    const size_t n = Nodes();
    if (n == 0 || louds.size() != 2 * n + 2 || !louds[0] || louds[1] ||
        louds[louds.size() - 1]) {
      return false;
    }
    size_t ones = 0;
    size_t zeros = 0;
    for (size_t i = 0; i < louds.size(); ++i) {
      if (!louds[i]) {
        ++zeros;
        continue;
      }
      if (ones > 0 && (zeros == 0 || zeros > ones)) return false;
      ++ones;
    }
    return true;
  }

  // Only the top level answers key ids (through its terminal flags) and
  // walks down; further levels are only walked up, from a linked node. The
  // terminal flags hold one bit past the last node: set, it would give the
  // last key id a node that does not exist, and the walk up from it reads
  // far outside the image.
  bool Valid(bool top) const {
    const size_t n = Nodes();
    if (!TreeShaped() || !louds.indexed() || !louds.has_select1s() ||
        (top && (!louds.has_select0s() || terminals.size() != n + 1 ||
                 !terminals.indexed() || !terminals.has_select1s() || terminals[n])) ||
        links.size() != n || !links.indexed() ||
        bases.size() != n || !extras.Valid() || extras.count != links.num_1s() ||
        cache.empty()) {
      return false;
    }
    if (end_flags.size() == 0) {
      if (!tail.empty() && tail[tail.size() - 1] != '\0') return false;
    } else if (end_flags.size() != tail.size() || !end_flags[end_flags.size() - 1]) {
      return false;
    }
    if (next != nullptr && !next->Valid(false)) return false;
    // A link names a node of the next level, or a tail string; a string
    // ending in a zero byte is not empty, as matching reads past its first
    // byte before it looks for the end.
    const bool text_tail = next == nullptr && end_flags.size() == 0;
    const uint64_t targets = next != nullptr ? next->Nodes() : tail.size();
    auto link_ok = [&](uint64_t link) {
      return link < targets && (!text_tail || tail[static_cast<size_t>(link)] != '\0');
    };
    uint64_t rank = 0;
    for (size_t node = 0; node < n; ++node) {
      if (!links[node]) continue;
      if (!link_ok(bases[node] | extras.Get(rank++) << 8)) return false;
    }
    for (size_t i = 0; i < cache.size(); ++i) {
      const MarisaCacheEntry& entry = cache[i];
      if (entry.parent >= n && entry.child >= n) continue;
      if (entry.parent >= entry.child || entry.child >= n) return false;
      if ((entry.link >> 8) != kNoCachedLink && !link_ok(entry.link)) return false;
    }
    return true;
  }
};

}  // namespace

bool CheckMarisaImage(const void* data, size_t size) {
  Mapper mapper(data, size);
  const char* header = mapper.Take(sizeof(kMarisaHeader));
  if (header == nullptr || std::memcmp(header, kMarisaHeader, sizeof(kMarisaHeader)) != 0) {
    return false;
  }
  MarisaLevel top;
  return top.Map(&mapper, 1) && mapper.remaining() == 0 && top.Valid(true);
}

bool ReadMarisaImage(const std::function<bool(void*, size_t)>& read,
                     std::vector<uint64_t>* image, size_t* size) {
  MarisaImageReader reader(read);
  if (!reader.Image()) return false;
  const std::string& bytes = reader.bytes();
  image->assign((bytes.size() + 7) / 8, 0);
  if (!bytes.empty()) std::memcpy(image->data(), bytes.data(), bytes.size());
  *size = bytes.size();
  return true;
}

}  // namespace louds
}  // namespace lm
}  // namespace keyboard
