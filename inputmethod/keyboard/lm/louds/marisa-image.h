// Checks of the static trie library's serialized image before the library
// sees it. The library trusts its image: a count or offset that disagrees
// with the data makes its lookups read wild memory, and a size it reads from
// a stream is allocated as it stands. So model files' tries are checked here
// first, as far as the layout allows, and refused when anything a lookup
// relies on lies outside the image.
//
// Image (little-endian; vectors as in region-io.h, bit vectors as in
// bit-vector.h):
//   16 bytes   "We love Marisa." and a zero byte
//   a level:   LOUDS bits, terminal flags, link flags (bit vectors),
//              bases (byte vector),
//              extras: units (vector), uint32 value bits (0-32), uint32 mask,
//                      uint64 count,
//              tail: bytes (vector), end flags (bit vector; empty when the
//                    tail strings end with a zero byte),
//              the next level, only when some node has a link and the tail
//              is empty,
//              cache (vector of 12-byte entries: parent, child, link),
//              uint32 first-level node count, uint32 configuration flags.
// A node with a link continues in the tail at offset (or in the next level
// at node) base | extra << 8, its extra being the link flags' rank of it.

#ifndef INPUTMETHOD_KEYBOARD_LM_LOUDS_MARISA_IMAGE_H_
#define INPUTMETHOD_KEYBOARD_LM_LOUDS_MARISA_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace keyboard {
namespace lm {
namespace louds {

// Whether the `size` bytes at `data` (8-byte aligned) are exactly one image
// whose every lookup stays inside it: counts agree with the bits, indexes
// with the bit vectors, every key id names a node, every node's parent
// comes before it, every link and cache entry names a node or tail offset
// that exists, and every tail string ends inside the tail.
bool CheckMarisaImage(const void* data, size_t size);

// Reads one image from a source of bytes (`read` fills the next n bytes, or
// returns false when the data end) into `image`, taking each part's size
// from the bytes read so far and reading large parts in pieces, so that a
// size the data do not back fails at their end instead of being allocated.
// `*size` receives the image's byte count. False when the bytes end early or
// a size cannot be right; the image is not checked beyond its layout.
bool ReadMarisaImage(const std::function<bool(void*, size_t)>& read,
                     std::vector<uint64_t>* image, size_t* size);

}  // namespace louds
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_LOUDS_MARISA_IMAGE_H_
