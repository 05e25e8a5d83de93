// A hash map whose lookups take no lock and may run on any number of
// threads beside one writer at a time; inserts, growth and erasure are
// serialised by the map's Mutex.
//
// Readers walk bucket chains of the array they loaded, so nothing a reader
// can reach is ever freed while the map lives: a replaced bucket array and an
// erased node go onto retired lists. A node enters the chain of its first
// array through its own `next`; when the array grows, it enters the new
// array's chain through a separate link cell, so that its own `next` keeps
// serving readers of the old array. Every publication (a new array, a new
// chain head, an unlinked cell) is preceded by a full barrier and every
// chain link is read with an acquire load.
//
// The map is meant for process-wide registries that are filled once and
// read often: it is never shrunk, and its memory is given back only when the
// map itself is destroyed.

#ifndef UTIL_GTL_LOCKFREE_HASHMAP_H_
#define UTIL_GTL_LOCKFREE_HASHMAP_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/mutex.h"

namespace gtl {

// Hash: a function object giving a uint32_t for a Key.
template <typename Key, typename Value, typename Hash>
class LockFreeHashMap {
 private:
  struct Node;
  // One entry of a chain: a node's own first link, or a link cell that puts
  // the node into a later array's chain.
  struct Cell {
    std::atomic<Cell*> next{nullptr};
    Node* node = nullptr;
  };
  struct Node : Cell {
    Node(Key k, Value v, uint32_t h) : key(std::move(k)), value(std::move(v)), hash(h) {
      this->node = this;
    }
    const Key key;
    Value value;
    const uint32_t hash;
    // Chains that link this node (arrays it was entered into).
    int chains = 0;
  };
  struct Array {
    explicit Array(size_t max_size) : size(max_size), mask(max_size - 1) {
      CHECK(max_size >= 1);
      CHECK(((max_size - 1) & max_size) == 0) << "(max_size - 1) & max_size == 0";
      buckets.reset(new std::atomic<Cell*>[max_size]);
      for (size_t b = 0; b < max_size; ++b) buckets[b].store(nullptr, std::memory_order_relaxed);
    }
    const size_t size;
    const size_t mask;
    std::unique_ptr<std::atomic<Cell*>[]> buckets;
  };

 public:
  static constexpr size_t kInitialBuckets = 4;

  // Where a key was found: the array searched and the chain entry; an
  // iterator with no cell is the end.
  class iterator {
   public:
    iterator() = default;
    const Key& key() const { return cell->node->key; }
    Value& value() const { return cell->node->value; }
    bool operator==(const iterator& other) const { return cell == other.cell; }
    bool operator!=(const iterator& other) const { return cell != other.cell; }

   private:
    friend class LockFreeHashMap;
    iterator(const Array* a, Cell* c) : array(a), cell(c) {}
    const Array* array = nullptr;
    Cell* cell = nullptr;
  };

  LockFreeHashMap() : array_(new Array(kInitialBuckets)) {}
  LockFreeHashMap(const LockFreeHashMap&) = delete;
  LockFreeHashMap& operator=(const LockFreeHashMap&) = delete;

  ~LockFreeHashMap() {
    delete array_.load(std::memory_order_relaxed);
    for (Array* array : retired_arrays_) delete array;
    for (Cell* link : links_) delete link;
    for (Node* node : nodes_) delete node;
  }

  iterator end() const { return iterator(); }

  // Takes no lock.
  iterator find(const Key& key) const {
    return FindIn(array_.load(std::memory_order_acquire), key, hash_(key));
  }

  // The entry of `key`, inserting (key, value) when there is none; second is
  // true when inserted.
  std::pair<iterator, bool> insert(const Key& key, Value value) {
    const uint32_t hash = hash_(key);
    iterator found = FindIn(array_.load(std::memory_order_acquire), key, hash);
    if (found != end()) return {found, false};
    base::MutexLock lock(&mu_);
    Array* array = array_.load(std::memory_order_acquire);
    found = FindIn(array, key, hash);
    if (found != end()) return {found, false};
    if (static_cast<float>(count_) >= 0.7f * static_cast<float>(array->size)) {
      array = Grow(array);
    }
    Node* node = new Node(key, std::move(value), hash);
    nodes_.push_back(node);
    std::atomic<Cell*>& head = array->buckets[hash & array->mask];
    node->next.store(head.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ++node->chains;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    head.store(node, std::memory_order_release);
    ++count_;
    return {iterator(array, node), true};
  }

  // Removes the entry; the iterator must come from the current array.
  void erase(iterator it) {
    base::MutexLock lock(&mu_);
    Array* array = array_.load(std::memory_order_acquire);
    CHECK(it.array == array) << "iter->array == array_.load(std::memory_order_acquire) "
                             << "Invalid iterator";
    std::atomic<Cell*>* link = &array->buckets[it.cell->node->hash & array->mask];
    for (Cell* cell = link->load(std::memory_order_acquire); cell != nullptr;
         cell = link->load(std::memory_order_acquire)) {
      if (cell == it.cell) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // The unlinked cell keeps its own next: a reader standing on it goes
        // on down the chain.
        link->store(cell->next.load(std::memory_order_acquire), std::memory_order_release);
        --count_;
        return;
      }
      link = &cell->next;
    }
    LOG(FATAL) << "Check failed: the erased entry is in its bucket's chain";
  }

  // Entries in the map; bucket count of the current array.
  size_t size() const {
    base::MutexLock lock(&mu_);
    return count_;
  }
  size_t bucket_count() const { return array_.load(std::memory_order_acquire)->size; }

  // Calls f(key, value) for every entry, under the writer lock.
  template <typename F>
  void ForEach(F f) const {
    base::MutexLock lock(&mu_);
    const Array* array = array_.load(std::memory_order_acquire);
    for (size_t b = 0; b < array->size; ++b) {
      for (Cell* cell = array->buckets[b].load(std::memory_order_acquire); cell != nullptr;
           cell = cell->next.load(std::memory_order_acquire)) {
        f(cell->node->key, cell->node->value);
      }
    }
  }

 private:
  iterator FindIn(const Array* array, const Key& key, uint32_t hash) const {
    for (Cell* cell = array->buckets[hash & array->mask].load(std::memory_order_acquire);
         cell != nullptr; cell = cell->next.load(std::memory_order_acquire)) {
      if (cell->node->hash == hash && cell->node->key == key) {
        return iterator(array, cell);
      }
    }
    return end();
  }

  // Under mu_: a twice larger array holding every entry through new link
  // cells, published; the old one is retired, never freed while readers may
  // walk it.
  Array* Grow(Array* old_array) {
    Array* grown = new Array(old_array->size * 2);
    for (size_t b = 0; b < old_array->size; ++b) {
      for (Cell* cell = old_array->buckets[b].load(std::memory_order_acquire); cell != nullptr;
           cell = cell->next.load(std::memory_order_acquire)) {
        Cell* link = new Cell;
        links_.push_back(link);
        link->node = cell->node;
        ++link->node->chains;
        std::atomic<Cell*>& head = grown->buckets[link->node->hash & grown->mask];
        link->next.store(head.load(std::memory_order_relaxed), std::memory_order_relaxed);
        head.store(link, std::memory_order_relaxed);
      }
    }
    retired_arrays_.push_back(old_array);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    array_.store(grown, std::memory_order_release);
    return grown;
  }

  Hash hash_;
  mutable base::Mutex mu_;
  std::atomic<Array*> array_;
  size_t count_ = 0;
  // Every array, node and link cell ever made, freed only with the map.
  std::vector<Array*> retired_arrays_;
  std::vector<Node*> nodes_;
  std::vector<Cell*> links_;
};

}  // namespace gtl

#endif  // UTIL_GTL_LOCKFREE_HASHMAP_H_
