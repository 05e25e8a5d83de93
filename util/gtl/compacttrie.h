// A set of byte strings, each with a small integer id that stays the same
// however the trie grows: a double array of base and check cells for the
// branching part of the keys, and a tail record per key for the rest.
//
// Cells are int32. Cell 1 is the root; the child of cell s by code c is
// cell base[s] + c when check of that cell is s. A byte b has code b + 1;
// code 0 ends a key that is a prefix of others. A leaf cell holds
// -(tail id) as its base; the tail id is the key's id. Free cells form a
// doubly linked list through negative values (base: -previous, check:
// -next, cell 0 heading the list). The arrays start with 512 cells and grow
// to 5/4 of their size (counted as at least 512).
//
// A tail of at most 3 bytes is packed into its int32 record (bytes in the
// upper three bytes, the last lowest; then length * 2 + 1 in the lowest
// byte); a longer one lives apart as a varint32 length and the bytes, the
// record holding twice its offset.
//
// Consistency checks are fatal: they guard the structure itself, which only
// this class writes. Not thread-safe.

#ifndef UTIL_GTL_COMPACTTRIE_H_
#define UTIL_GTL_COMPACTTRIE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gtl {

class CompactTrie {
 public:
  static constexpr int32_t kInitialCells = 512;

  CompactTrie();

  // The key's id: the existing one when the key is present, a new one
  // (1, 2, ... in order of addition) otherwise.
  int32_t AddKeyValue(std::string_view key);
  // The key's id, or -1 when absent.
  int32_t Find(std::string_view key) const;
  // The key of `id`; empty for an id never handed out.
  std::string GetKey(int32_t id) const;

  int32_t num_keys() const { return static_cast<int32_t>(tails_.size()) - 1; }
  int32_t num_cells() const { return static_cast<int32_t>(base_.size()); }

 private:
  static int32_t Code(std::string_view key, size_t pos) {
    return pos < key.size() ? static_cast<unsigned char>(key[pos]) + 1 : 0;
  }

  bool IsFree(int32_t i) const;
  bool IsLeaf(int32_t s) const { return base_[s] < 0; }
  // The child of `s` by `code`, or -1.
  int32_t Child(int32_t s, int32_t code) const;
  // The codes of the children of `s`, ascending.
  std::vector<int32_t> ChildCodes(int32_t s) const;

  void Grow();
  void Link(int32_t i);
  void Unlink(int32_t i);
  // A base at which every code of `codes` (ascending) lands on a free cell;
  // grows the arrays until one exists.
  int32_t FindBase(const std::vector<int32_t>& codes);
  // Moves the children of `s` so that `code` has a free cell too.
  void MakeRoomFor(int32_t s, int32_t code);
  // Takes the free cell `t` as the child of `s` by `code`, a leaf of `tail`.
  void SetLeaf(int32_t s, int32_t t, int32_t tail);

  int32_t NewTail(std::string_view text);
  void SetTail(int32_t tail, std::string_view text);
  std::string TailText(int32_t tail) const;

  std::vector<int32_t> base_;
  std::vector<int32_t> check_;
  // Tail records by id (index 0 unused) and the cell holding each leaf.
  std::vector<int32_t> tails_;
  std::vector<int32_t> tail_cells_;
  std::string long_tails_;
};

}  // namespace gtl

#endif  // UTIL_GTL_COMPACTTRIE_H_
