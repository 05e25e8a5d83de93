// Fuzz target: LOUDS trie region images as model and user files embed them.
// The first byte picks the reader (0: the n-gram trie's key set over 16-bit
// labels, 1: the word filter's trie, 2: the weight discounter's trie); the
// rest is the image, mapped in place from an aligned copy. An accepted
// image is walked breadth-first with every query a reader makes.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/louds/louds-trie.h"
#include "inputmethod/keyboard/lm/louds/region-testing.h"

namespace {

namespace louds = keyboard::lm::louds;

// Visits are bounded: an image of n nodes is walked at most this far.
constexpr int kMaxLoudsVisits = 1 << 16;

template <typename Trie, typename Values>
void WalkLoudsTrie(const Trie& trie, Values values) {
  CHECK_GE(trie.NumNodes(), 1);
  std::deque<int> queue = {0};
  int visits = 0;
  while (!queue.empty() && ++visits < kMaxLoudsVisits) {
    const int node = queue.front();
    queue.pop_front();
    if (trie.IsTerminal(node)) values(node);
    trie.ValueIndex(node);
    if (!trie.HasChildren(node)) continue;
    auto children = trie.GetChildIterator(node);
    CHECK(children != nullptr);
    for (; !children->Done(); children->Next()) {
      const auto [child, label] = children->Value();
      CHECK(child > node && child < trie.NumNodes());
      trie.FindChild(node, label);
      queue.push_back(child);
    }
  }
  for (int id : {-1, trie.NumNodes()}) {
    CHECK_EQ(trie.FindChild(id, 0), -1);
    CHECK(!trie.HasChildren(id));
    CHECK_EQ(trie.ValueIndex(id), -1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const louds::AlignedBytes image(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  louds::Mapper mapper(image.data(), image.size());
  switch (data[0] % 3) {
    case 0: {
      louds::LoudsKeySet<uint16_t> set;
      if (set.Map(&mapper)) WalkLoudsTrie(set, [](int) {});
      break;
    }
    case 1: {
      louds::LoudsTrie<char, uint8_t> trie;
      if (trie.Map(&mapper)) WalkLoudsTrie(trie, [&trie](int node) { trie.GetValue(node); });
      break;
    }
    default: {
      louds::LoudsTrie<unsigned char, unsigned char> trie;
      if (trie.Map(&mapper)) WalkLoudsTrie(trie, [&trie](int node) { trie.GetValue(node); });
      break;
    }
  }
  return 0;
}
