/*
 * Stores byte strings in a double array and gives each an id that outlives any move of cells.
 * Adding and looking up both walk from the root, one code per byte, until a child is missing or a
 * leaf is met; adding then hangs a new leaf there or splits the one it met. Positions come from
 * FindBase, which may lengthen base_ and check_, so cells are passed around as indexes. A cell
 * taken with Unlink must get its base and check written at once, since both still hold free-list
 * links. tail_cells_ leads from an id back to its leaf.
 */
#include "util/gtl/compacttrie.h"

#include <algorithm>

#include "base/logging.h"
#include "util/varint.h"

namespace gtl {

// Slot 0 of the tail vectors is a filler: a leaf stores its tail id negated, and -0 could not be
// told from an inner cell.
CompactTrie::CompactTrie() : tails_(1, 0), tail_cells_(1, 0) {
  base_.assign(2, 0);
  check_.assign(2, 0);
  // The root starts without children: any base works until one is added.
  base_[1] = 1;
  Grow();
}

// Zero counts as free because the last cell of the list has no next; cells 0 and 1 are excluded by
// index, as the root's check is 0 too.
bool CompactTrie::IsFree(int32_t i) const {
  return i >= 2 && i < static_cast<int32_t>(check_.size()) && check_[i] <= 0;
}

int32_t CompactTrie::Child(int32_t s, int32_t code) const {
  if (IsLeaf(s)) return -1;
  const int64_t t = static_cast<int64_t>(base_[s]) + code;
  if (t < 2 || t >= static_cast<int64_t>(check_.size())) return -1;
  return check_[t] == s ? static_cast<int32_t>(t) : -1;
}

std::vector<int32_t> CompactTrie::ChildCodes(int32_t s) const {
  std::vector<int32_t> codes;
  for (int32_t c = 0; c <= 256; ++c) {
    if (Child(s, c) >= 0) codes.push_back(c);
  }
  return codes;
}

// Cell 0 acts as an ordinary neighbour, so an empty list needs no special case: linking 2 and then
// 3 leaves check_[0] = -2, check_[2] = -3, base_[3] = -2 and base_[0] = -3.
void CompactTrie::Link(int32_t i) {
  // Appended before the head: the list stays in the order cells were freed.
  const int32_t last = -base_[0];
  check_[last] = -i;
  base_[i] = -last;
  check_[i] = 0;
  base_[0] = -i;
}

void CompactTrie::Unlink(int32_t i) {
  CHECK(IsFree(i));
  const int32_t prev = -base_[i];
  const int32_t next = -check_[i];
  check_[prev] = -next;
  base_[next] = -prev;
}

void CompactTrie::Grow() {
  const int32_t old_size = static_cast<int32_t>(base_.size());
  const int32_t new_size = std::max(old_size, kInitialCells) * 5 / 4;
  const int32_t first = old_size == 2 ? 2 : old_size;
  const int32_t target = old_size == 2 ? kInitialCells : new_size;
  base_.resize(target, 0);
  check_.resize(target, 0);
  CHECK(base_.size() == check_.size());
  for (int32_t i = first; i < target; ++i) Link(i);
}

int32_t CompactTrie::FindBase(const std::vector<int32_t>& codes) {
  CHECK(!codes.empty());
  while (true) {
    // Walks the free cells in list order, each a candidate for codes[0].
    for (int32_t t = -check_[0]; t != 0; t = -check_[t]) {
      // With codes {98} (byte 'a'), cell 98 would give base 0 and is passed over; cell 99 gives
      // base 1. Inner bases stay positive because a negative one marks a leaf.
      const int32_t base = t - codes[0];
      if (base < 1) continue;
      bool fits = true;
      for (const int32_t code : codes) {
        if (!IsFree(base + code)) {
          fits = false;
          break;
        }
      }
      if (fits) return base;
    }
    Grow();
  }
}

// Needs a code that `s` has no child for. The new cells were all free and the old ones all taken,
// so the two sets cannot overlap, and `s` itself stays put, which lets AddKeyValue go on using its
// index.
void CompactTrie::MakeRoomFor(int32_t s, int32_t code) {
  std::vector<int32_t> codes = ChildCodes(s);
  const int32_t old_base = base_[s];
  codes.insert(std::lower_bound(codes.begin(), codes.end(), code), code);
  const int32_t new_base = FindBase(codes);
  for (const int32_t c : codes) {
    if (c == code) continue;
    const int32_t from = old_base + c;
    const int32_t to = new_base + c;
    Unlink(to);
    base_[to] = base_[from];
    check_[to] = s;
    if (IsLeaf(from)) {
      tail_cells_[-base_[from]] = to;
    } else {
      // Grandchildren keep their cells, but their check must name the parent's new index. This has
      // to precede Link(from), which overwrites the base they are found by.
      for (const int32_t grandchild : ChildCodes(from)) check_[base_[from] + grandchild] = to;
    }
    Link(from);
  }
  base_[s] = new_base;
}

void CompactTrie::SetLeaf(int32_t s, int32_t t, int32_t tail) {
  CHECK(IsFree(t));
  Unlink(t);
  check_[t] = s;
  base_[t] = -tail;
  tail_cells_[tail] = t;
}

int32_t CompactTrie::NewTail(std::string_view text) {
  tails_.push_back(0);
  tail_cells_.push_back(0);
  const int32_t tail = static_cast<int32_t>(tails_.size()) - 1;
  SetTail(tail, text);
  return tail;
}

void CompactTrie::SetTail(int32_t tail, std::string_view text) {
  // For "abc" the record becomes 0x61626307: three bytes, then 3 * 2 + 1. The odd low bit marks a
  // packed record; doubling the offset below keeps the others even.
  if (text.size() <= 3) {
    uint32_t packed = 0;
    for (const char c : text) packed = (packed << 8) | static_cast<unsigned char>(c);
    packed = (packed << 8) | static_cast<uint32_t>(text.size() * 2 + 1);
    tails_[tail] = static_cast<int32_t>(packed);
    return;
  }
  const size_t offset = long_tails_.size();
  CHECK_LT(offset, size_t{1} << 30);
  char buffer[5];
  const char* end = EncodeVarint32(buffer, static_cast<uint32_t>(text.size()));
  long_tails_.append(buffer, end - buffer);
  long_tails_.append(text.data(), text.size());
  tails_[tail] = static_cast<int32_t>(offset * 2);
}

std::string CompactTrie::TailText(int32_t tail) const {
  const uint32_t record = static_cast<uint32_t>(tails_[tail]);
  if (record & 1) {
    const uint32_t length = (record & 0xFF) >> 1;
    std::string text;
    for (uint32_t i = length; i > 0; --i) text.push_back(static_cast<char>(record >> (8 * i)));
    return text;
  }
  const char* start = long_tails_.data() + record / 2;
  uint32_t length = 0;
  const char* bytes =
      ParseVarint32WithLimit(start, long_tails_.data() + long_tails_.size(), &length);
  CHECK(bytes != nullptr);
  return std::string(bytes, length);
}

int32_t CompactTrie::Find(std::string_view key) const {
  int32_t s = 1;
  size_t pos = 0;
  while (!IsLeaf(s)) {
    const int32_t code = Code(key, pos);
    s = Child(s, code);
    if (s < 0) return -1;
    if (code == 0) return IsLeaf(s) ? -base_[s] : -1;
    ++pos;
  }
  return TailText(-base_[s]) == key.substr(pos) ? -base_[s] : -1;
}

int32_t CompactTrie::AddKeyValue(std::string_view key) {
  int32_t s = 1;
  size_t pos = 0;
  while (!IsLeaf(s)) {
    const int32_t code = Code(key, pos);
    const int32_t t = Child(s, code);
    if (t >= 0) {
      s = t;
      if (code == 0) {
        // Code 0 leads to the leaf of a key that ends here.
        CHECK(IsLeaf(s));
        return -base_[s];
      }
      ++pos;
      continue;
    }
    const int64_t wanted = static_cast<int64_t>(base_[s]) + code;
    if (wanted >= static_cast<int64_t>(check_.size()) || !IsFree(static_cast<int32_t>(wanted))) {
      // Without children the base can simply be replaced; otherwise the children have to move
      // along with it.
      if (ChildCodes(s).empty()) {
        base_[s] = FindBase({code});
      } else {
        MakeRoomFor(s, code);
      }
    }
    const int32_t tail = NewTail(code == 0 ? std::string_view() : key.substr(pos + 1));
    SetLeaf(s, base_[s] + code, tail);
    return tail;
  }
  // A leaf: its tail holds the rest of its key.
  const int32_t old_tail = -base_[s];
  // A copy, because SetTail below may append to long_tails_ while reading from this text.
  const std::string old_rest = TailText(old_tail);
  const std::string_view rest = key.substr(pos);
  if (old_rest == rest) return old_tail;
  // In a trie holding only "abcd", adding "abxy" meets a leaf with tail "bcd": one inner cell is
  // made for b, then codes 100 and 121 part the keys, leaving tails "d" and "y".
  size_t common = 0;
  while (common < old_rest.size() && common < rest.size() && old_rest[common] == rest[common]) {
    ++common;
  }
  // The shared bytes become a chain of inner cells, then the two keys part.
  for (size_t i = 0; i < common; ++i) {
    const int32_t code = static_cast<unsigned char>(rest[i]) + 1;
    base_[s] = FindBase({code});
    const int32_t t = base_[s] + code;
    Unlink(t);
    check_[t] = s;
    base_[t] = 1;
    s = t;
  }
  const int32_t old_code = Code(old_rest, common);
  const int32_t new_code = Code(rest, common);
  CHECK_NE(old_code, new_code);
  std::vector<int32_t> codes = {std::min(old_code, new_code), std::max(old_code, new_code)};
  base_[s] = FindBase(codes);
  // The old key keeps its id: its tail moves to a deeper cell and loses the common bytes and the
  // one its new code stands for.
  SetLeaf(s, base_[s] + old_code, old_tail);
  SetTail(old_tail,
          old_code == 0 ? std::string_view() : std::string_view(old_rest).substr(common + 1));
  const int32_t tail = NewTail(new_code == 0 ? std::string_view() : rest.substr(common + 1));
  SetLeaf(s, base_[s] + new_code, tail);
  return tail;
}

std::string CompactTrie::GetKey(int32_t id) const {
  if (id < 1 || id >= static_cast<int32_t>(tails_.size())) return std::string();
  std::string reversed;
  int32_t s = tail_cells_[id];
  CHECK(s > 0 && s < static_cast<int32_t>(check_.size()));
  // Climbs by check; each code is recovered as the distance from the parent's base, and code 0
  // adds no byte.
  while (s != 1) {
    const int32_t parent = check_[s];
    CHECK(parent > 0 && parent < static_cast<int32_t>(base_.size()));
    const int32_t code = s - base_[parent];
    CHECK(code >= 0 && code <= 256);
    if (code > 0) reversed.push_back(static_cast<char>(code - 1));
    s = parent;
  }
  std::string key(reversed.rbegin(), reversed.rend());
  return key + TailText(id);
}

}  // namespace gtl
