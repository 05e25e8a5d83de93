// BtreeMap: an ordered multimap from signed 64-bit keys to small payloads, in
// a B-tree of 15-record nodes.
//
//   BtreeMap<const Symbol*> added;
//   added.InsertMulti(label, symbol);          // after every equal key
//   for (const auto& record : added) Use(record.key, record.payload);
//   BtreeMap<const Symbol*> copy;
//   copy.CopyFrom(added);                      // appends, no comparisons
//
// A record is 16 bytes: the key and up to 8 bytes of trivially copyable
// payload. Records iterate in key order, equal keys in insertion order.
// Nodes stay dense: a full node first passes records to a sibling with room
// and splits only when neither has any, and sorted appends fill nodes up.
// There is no removal. Iterators stay valid until the next insertion.
// Not thread-safe: one writer, or readers alone.

#ifndef UTIL_BTREE_MAP_H_
#define UTIL_BTREE_MAP_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

template <typename Payload>
class BtreeMapTestPeer;

template <typename Payload>
class BtreeMap {
  static_assert(std::is_trivially_copyable<Payload>::value,
                "records are moved between nodes as bytes");
  static_assert(sizeof(Payload) <= 8, "a record is a key and 8 bytes at most");

  struct Node;

 public:
  struct Record {
    int64_t key;
    Payload payload;
  };

  // Records per node; a root that is a leaf starts with room for 1 and grows
  // through 2, 4 and 8.
  static constexpr int kNodeRecords = 15;

  // Read-only forward iteration in key order.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    using pointer = const Record*;
    using reference = const Record&;

    iterator() = default;
    const Record& operator*() const { return Records(node_)[position_]; }
    const Record* operator->() const { return &Records(node_)[position_]; }
    iterator& operator++() {
      Increment();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      Increment();
      return before;
    }
    bool operator==(const iterator& other) const {
      return node_ == other.node_ && position_ == other.position_;
    }
    bool operator!=(const iterator& other) const { return !(*this == other); }

   private:
    friend class BtreeMap;
    iterator(Node* node, int position) : node_(node), position_(position) {}
    void Increment();

    Node* node_ = nullptr;
    int position_ = 0;
  };

  BtreeMap() = default;
  ~BtreeMap() { Clear(); }

  BtreeMap(const BtreeMap&) = delete;
  BtreeMap& operator=(const BtreeMap&) = delete;

  // Inserts after every record with an equal key; the iterator is the new
  // record's.
  iterator InsertMulti(int64_t key, const Payload& payload);
  // Replaces the contents with the records of `other`, in its order.
  void CopyFrom(const BtreeMap& other);

  iterator begin() const;
  iterator end() const;
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  friend class BtreeMapTestPeer<Payload>;

  struct Node {
    bool leaf;
    uint8_t position;  // among the parent's children
    uint8_t capacity;  // record slots
    uint8_t count;     // records held
    Node* parent;      // null for the root
    // Followed by `capacity` records and, in an internal node, by
    // kNodeRecords + 1 child pointers.
  };

  static constexpr size_t kRecordsOffset =
      (sizeof(Node) + alignof(Record) - 1) / alignof(Record) * alignof(Record);
  static constexpr size_t kChildrenOffset =
      kRecordsOffset + kNodeRecords * sizeof(Record);
  static_assert(kChildrenOffset % alignof(Node*) == 0, "children alignment");

  static Record* Records(Node* node) {
    return reinterpret_cast<Record*>(reinterpret_cast<char*>(node) +
                                     kRecordsOffset);
  }
  static Node** Children(Node* node) {
    return reinterpret_cast<Node**>(reinterpret_cast<char*>(node) +
                                    kChildrenOffset);
  }
  static Node* Child(Node* node, int i) { return Children(node)[i]; }
  static void SetChild(Node* node, int i, Node* child) {
    Children(node)[i] = child;
    child->parent = node;
    child->position = static_cast<uint8_t>(i);
  }

  static Node* NewLeaf(int capacity, Node* parent);
  static Node* NewInternal(Node* parent);
  static void FreeNode(Node* node);
  // Frees a node and, first, all nodes below it.
  static void DeleteSubtree(Node* node);
  // The first position in `node` whose key is greater than `key`.
  static int UpperBound(Node* node, int64_t key);
  // Inserts `record` at position `i` of a node with room; in an internal
  // node the child slot after it is left for the caller.
  static void InsertRecord(Node* node, int i, const Record& record);
  static void MoveToLeft(Node* left, Node* right, int count);
  static void MoveToRight(Node* left, Node* right, int count);
  // Moves the upper records of a full node into the empty `sibling` and one
  // record up into the parent, leaving room on the side of `position`.
  static void Split(Node* node, Node* sibling, int position);

  void Clear();
  iterator InsertAt(Node* node, int position, const Record& record);
  // Makes room in the full node *node for an insertion at *position, by
  // passing records to a sibling or by splitting; updates both to where the
  // record now goes.
  void RebalanceOrSplit(Node** node, int* position);

  Node* root_ = nullptr;
  Node* rightmost_ = nullptr;  // the last leaf
  size_t size_ = 0;
};

template <typename Payload>
void BtreeMap<Payload>::iterator::Increment() {
  if (!node_->leaf) {
    // After a separator comes the first record of the subtree to its right.
    Node* node = Child(node_, position_ + 1);
    while (!node->leaf) node = Child(node, 0);
    node_ = node;
    position_ = 0;
    return;
  }
  if (++position_ < node_->count) return;
  // Past a leaf's last record: up to the first ancestor with a record after
  // this subtree. There is none past the last leaf: that is the end.
  Node* node = node_;
  int position = position_;
  while (position == node->count && node->parent != nullptr) {
    position = node->position;
    node = node->parent;
  }
  if (position < node->count) {
    node_ = node;
    position_ = position;
  }
}

template <typename Payload>
typename BtreeMap<Payload>::Node* BtreeMap<Payload>::NewLeaf(int capacity,
                                                             Node* parent) {
  void* memory = ::operator new(kRecordsOffset + capacity * sizeof(Record));
  return new (memory) Node{true, 0, static_cast<uint8_t>(capacity), 0, parent};
}

template <typename Payload>
typename BtreeMap<Payload>::Node* BtreeMap<Payload>::NewInternal(Node* parent) {
  void* memory =
      ::operator new(kChildrenOffset + (kNodeRecords + 1) * sizeof(Node*));
  return new (memory) Node{false, 0, kNodeRecords, 0, parent};
}

template <typename Payload>
void BtreeMap<Payload>::FreeNode(Node* node) {
  node->~Node();
  ::operator delete(node);
}

template <typename Payload>
void BtreeMap<Payload>::DeleteSubtree(Node* node) {
  if (!node->leaf) {
    for (int i = 0; i <= node->count; ++i) DeleteSubtree(Child(node, i));
  }
  FreeNode(node);
}

template <typename Payload>
void BtreeMap<Payload>::Clear() {
  if (root_ != nullptr) DeleteSubtree(root_);
  root_ = rightmost_ = nullptr;
  size_ = 0;
}

template <typename Payload>
int BtreeMap<Payload>::UpperBound(Node* node, int64_t key) {
  const Record* records = Records(node);
  int low = 0, high = node->count;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (records[middle].key <= key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

template <typename Payload>
void BtreeMap<Payload>::InsertRecord(Node* node, int i, const Record& record) {
  Record* records = Records(node);
  std::memmove(records + i + 1, records + i, (node->count - i) * sizeof(Record));
  std::memcpy(records + i, &record, sizeof(Record));
  ++node->count;
  if (!node->leaf) {
    for (int j = node->count; j > i + 1; --j) SetChild(node, j, Child(node, j - 1));
    Children(node)[i + 1] = nullptr;
  }
}

// `count` records pass from `right` to its left sibling through the parent:
// the separator comes down, right's (count - 1)th record goes up.
template <typename Payload>
void BtreeMap<Payload>::MoveToLeft(Node* left, Node* right, int count) {
  Record* l = Records(left);
  Record* r = Records(right);
  Record* separator = Records(left->parent) + left->position;
  std::memcpy(l + left->count, separator, sizeof(Record));
  std::memcpy(l + left->count + 1, r, (count - 1) * sizeof(Record));
  std::memcpy(separator, r + count - 1, sizeof(Record));
  std::memmove(r, r + count, (right->count - count) * sizeof(Record));
  if (!left->leaf) {
    for (int i = 0; i < count; ++i) {
      SetChild(left, left->count + 1 + i, Child(right, i));
    }
    for (int i = 0; i <= right->count - count; ++i) {
      SetChild(right, i, Child(right, i + count));
    }
  }
  left->count += count;
  right->count -= count;
}

// The mirror of MoveToLeft.
template <typename Payload>
void BtreeMap<Payload>::MoveToRight(Node* left, Node* right, int count) {
  Record* l = Records(left);
  Record* r = Records(right);
  Record* separator = Records(left->parent) + left->position;
  std::memmove(r + count, r, right->count * sizeof(Record));
  std::memcpy(r + count - 1, separator, sizeof(Record));
  std::memcpy(r, l + left->count - count + 1, (count - 1) * sizeof(Record));
  std::memcpy(separator, l + left->count - count, sizeof(Record));
  if (!left->leaf) {
    for (int i = right->count; i >= 0; --i) {
      SetChild(right, i + count, Child(right, i));
    }
    for (int i = 1; i <= count; ++i) {
      SetChild(right, i - 1, Child(left, left->count - count + i));
    }
  }
  left->count -= count;
  right->count += count;
}

template <typename Payload>
void BtreeMap<Payload>::Split(Node* node, Node* sibling, int position) {
  // Inserting at the front leaves the front room; appending at the end
  // moves nothing, so that sorted appends fill every node.
  int moved;
  if (position == 0) {
    moved = node->count - 1;
  } else if (position == kNodeRecords) {
    moved = 0;
  } else {
    moved = node->count / 2;
  }
  node->count -= moved;
  std::memcpy(Records(sibling), Records(node) + node->count,
              moved * sizeof(Record));
  sibling->count = static_cast<uint8_t>(moved);
  --node->count;
  Node* parent = node->parent;
  InsertRecord(parent, node->position, Records(node)[node->count]);
  SetChild(parent, node->position + 1, sibling);
  if (!node->leaf) {
    for (int i = 0; i <= moved; ++i) {
      SetChild(sibling, i, Child(node, node->count + 1 + i));
    }
  }
}

template <typename Payload>
void BtreeMap<Payload>::RebalanceOrSplit(Node** node_io, int* position_io) {
  Node* node = *node_io;
  int position = *position_io;
  Node* parent = node->parent;
  if (parent != nullptr) {
    if (node->position > 0) {
      Node* left = Child(parent, node->position - 1);
      if (left->count < kNodeRecords) {
        // Fill the left sibling completely when appending at the end.
        const int count = std::max(
            1, (kNodeRecords - left->count) / (position < kNodeRecords ? 2 : 1));
        if (position - count >= 0 || left->count + count < kNodeRecords) {
          MoveToLeft(left, node, count);
          position -= count;
          if (position < 0) {
            position += left->count + 1;
            node = left;
          }
          *node_io = node;
          *position_io = position;
          return;
        }
      }
    }
    if (node->position < parent->count) {
      Node* right = Child(parent, node->position + 1);
      if (right->count < kNodeRecords) {
        const int count =
            std::max(1, (kNodeRecords - right->count) / (position > 0 ? 2 : 1));
        if (position <= node->count - count ||
            right->count + count < kNodeRecords) {
          MoveToRight(node, right, count);
          if (position > node->count) {
            position -= node->count + 1;
            node = right;
          }
          *node_io = node;
          *position_io = position;
          return;
        }
      }
    }
    // The split needs room in the parent for its separator. Making it may
    // move this node under another parent.
    if (parent->count == kNodeRecords) {
      Node* parent_node = parent;
      int parent_position = node->position;
      RebalanceOrSplit(&parent_node, &parent_position);
    }
  } else {
    // A full root: a new root above it.
    Node* root = NewInternal(nullptr);
    SetChild(root, 0, node);
    root_ = root;
  }
  Node* sibling = node->leaf ? NewLeaf(kNodeRecords, node->parent)
                             : NewInternal(node->parent);
  Split(node, sibling, position);
  if (rightmost_ == node) rightmost_ = sibling;
  if (position > node->count) {
    position -= node->count + 1;
    node = sibling;
  }
  *node_io = node;
  *position_io = position;
}

template <typename Payload>
typename BtreeMap<Payload>::iterator BtreeMap<Payload>::InsertAt(
    Node* node, int position, const Record& record) {
  if (node->count == node->capacity) {
    if (node->capacity < kNodeRecords) {
      // Only a root leaf is smaller than a full node.
      Node* grown = NewLeaf(std::min(kNodeRecords, 2 * node->capacity), nullptr);
      std::memcpy(Records(grown), Records(node), node->count * sizeof(Record));
      grown->count = node->count;
      FreeNode(node);
      root_ = rightmost_ = node = grown;
    } else {
      RebalanceOrSplit(&node, &position);
    }
  }
  InsertRecord(node, position, record);
  ++size_;
  return iterator(node, position);
}

template <typename Payload>
typename BtreeMap<Payload>::iterator BtreeMap<Payload>::InsertMulti(
    int64_t key, const Payload& payload) {
  if (root_ == nullptr) root_ = rightmost_ = NewLeaf(1, nullptr);
  Node* node = root_;
  int position;
  for (;;) {
    position = UpperBound(node, key);
    if (node->leaf) break;
    node = Child(node, position);
  }
  return InsertAt(node, position, Record{key, payload});
}

template <typename Payload>
void BtreeMap<Payload>::CopyFrom(const BtreeMap& other) {
  if (&other == this) return;
  Clear();
  for (const Record& record : other) {
    if (root_ == nullptr) {
      InsertMulti(record.key, record.payload);
    } else {
      InsertAt(rightmost_, rightmost_->count, record);
    }
  }
}

template <typename Payload>
typename BtreeMap<Payload>::iterator BtreeMap<Payload>::begin() const {
  if (root_ == nullptr) return iterator();
  Node* node = root_;
  while (!node->leaf) node = Child(node, 0);
  return iterator(node, 0);
}

template <typename Payload>
typename BtreeMap<Payload>::iterator BtreeMap<Payload>::end() const {
  if (root_ == nullptr) return iterator();
  return iterator(rightmost_, rightmost_->count);
}

#endif  // UTIL_BTREE_MAP_H_
