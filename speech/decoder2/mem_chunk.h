// MemChunk: an allocator of fixed-size elements for records that are made
// and dropped by the million during a search (traces, lattice states and
// arcs).
//
// Elements come from blocks of 1024 elements obtained with malloc; a freed
// element goes on a free list, linked through its first word, and is handed
// out again before the current block advances. Single elements never go
// back to the system: blocks are released only by Clear and destruction.
//
// LiveListChunk<T> adds the live list that most users keep in front of a
// chunk: every element allocated and not yet freed, newest first, linked
// through T's first member `next`. Records stored there reserve that word.
//
// MemChunk hands out raw memory. LiveListChunk constructs its records in
// place and never destroys them, so they must be trivially destructible.
// Its elements may be larger than T, for records that keep a run of
// further items right behind them.

#ifndef SPEECH_DECODER2_MEM_CHUNK_H_
#define SPEECH_DECODER2_MEM_CHUNK_H_

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace speech_decoder {

class MemChunk {
 public:
  static constexpr uint32_t kElementsPerBlock = 1024;

  // `element_size` is at least a pointer's size and keeps every element of
  // a block aligned for the records stored in it (a record's sizeof does).
  explicit MemChunk(uint32_t element_size);
  ~MemChunk();

  MemChunk(const MemChunk&) = delete;
  MemChunk& operator=(const MemChunk&) = delete;

  // An uninitialised element; aborts when the system has no memory left.
  void* Allocate() {
    ++count_;
    if (free_list_ != nullptr) {
      void* element = free_list_;
      std::memcpy(&free_list_, element, sizeof(free_list_));
      return element;
    }
    if (next_ == block_end_) NewBlock();
    void* element = next_;
    next_ += element_size_;
    return element;
  }

  // Returns an element from this chunk for reuse.
  // The link is copied bytewise: elements of 12 bytes, say, are only 4-byte
  // aligned on a 64-bit host.
  void Free(void* element) {
    std::memcpy(element, &free_list_, sizeof(free_list_));
    free_list_ = element;
    --count_;
  }

  // Releases every block; all elements become invalid.
  void Clear();
  // Invalidates every element like Clear but keeps the first block for the
  // next ones: an owner that empties its chunk and fills it again at once
  // (a backtrace between words) spares a large malloc and free each time.
  void Recycle();

  uint32_t element_size() const { return element_size_; }
  // Elements handed out and not freed.
  int32_t count() const { return count_; }
  // Blocks obtained from the system since construction or Clear.
  size_t num_blocks() const { return blocks_.size(); }

 private:
  void NewBlock();

  const uint32_t element_size_;
  const uint32_t elements_per_block_;
  void* free_list_ = nullptr;
  char* next_ = nullptr;
  char* block_end_ = nullptr;
  std::vector<char*> blocks_;
  int32_t count_ = 0;
};

// T's first member is `next`, a pointer to T or to a base of T; every
// element of one chunk is a T.
template <class T>
class LiveListChunk {
  using Link = decltype(std::declval<T&>().next);
  static_assert(std::is_trivially_destructible<T>::value,
                "records are freed without running a destructor");

 public:
  LiveListChunk() : chunk_(sizeof(T)) {}
  // Elements of `element_size` bytes, at least sizeof(T) and a multiple of
  // T's alignment.
  explicit LiveListChunk(uint32_t element_size) : chunk_(element_size) {}

  LiveListChunk(const LiveListChunk&) = delete;
  LiveListChunk& operator=(const LiveListChunk&) = delete;

  // A record constructed in place from `args`, put at the head of the live
  // list.
  template <class... Args>
  T* New(Args&&... args) {
    T* record = new (chunk_.Allocate()) T(std::forward<Args>(args)...);
    record->next = head_;
    head_ = record;
    return record;
  }

  // Newest live record, or null.
  T* head() const { return static_cast<T*>(head_); }
  static T* Next(const T* record) { return static_cast<T*>(record->next); }

  // Walks the live list once; records for which `keep` returns false are
  // unlinked and freed (after `keep` has seen them).
  template <class Keep>
  void Sweep(Keep&& keep) {
    Link* link = &head_;
    while (*link != nullptr) {
      T* record = static_cast<T*>(*link);
      if (keep(record)) {
        link = &record->next;
      } else {
        *link = record->next;
        chunk_.Free(record);
      }
    }
  }

  // Number of live records (walks the list).
  int32_t Count() const {
    int32_t n = 0;
    for (const T* r = head(); r != nullptr; r = Next(r)) ++n;
    return n;
  }

  // Drops every record at once (no walk: they need no destructor) and keeps
  // the first block, as MemChunk::Recycle.
  void Recycle() {
    head_ = nullptr;
    chunk_.Recycle();
  }

  // Frees every record and releases the blocks.
  void Clear() {
    while (head_ != nullptr) {
      T* record = static_cast<T*>(head_);
      head_ = record->next;
      chunk_.Free(record);
    }
    chunk_.Clear();
  }

  const MemChunk& chunk() const { return chunk_; }

 private:
  MemChunk chunk_;
  Link head_ = nullptr;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_MEM_CHUNK_H_
