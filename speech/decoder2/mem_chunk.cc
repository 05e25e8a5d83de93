/*
 * Obtains, resets and releases the malloc'ed blocks behind MemChunk; Allocate and Free, in the
 * header, only move the cursor and the free list and come here when a block is used up.
 */
#include "speech/decoder2/mem_chunk.h"

#include <cstdlib>
#include <limits>

#include "base/logging.h"

namespace speech_decoder {

MemChunk::MemChunk(uint32_t element_size)
    : element_size_(element_size),
      elements_per_block_(kElementsPerBlock) {
  CHECK_GE(element_size, sizeof(void*));
  // Keeps the byte size of a whole block, element_size times 1024, within 32 bits.
  CHECK_LE(element_size,
           std::numeric_limits<uint32_t>::max() / kElementsPerBlock);
}

MemChunk::~MemChunk() { Clear(); }

void MemChunk::NewBlock() {
  blocks_.push_back(static_cast<char*>(
      std::malloc(static_cast<size_t>(element_size_) * elements_per_block_)));
  CHECK(blocks_.back() != nullptr) << "malloc failed";
  next_ = blocks_.back();
  block_end_ = next_ + static_cast<size_t>(element_size_) * elements_per_block_;
}

void MemChunk::Clear() {
  for (char* block : blocks_) std::free(block);
  blocks_.clear();
  free_list_ = nullptr;
  next_ = nullptr;
  block_end_ = nullptr;
  count_ = 0;
}

void MemChunk::Recycle() {
  for (size_t i = 1; i < blocks_.size(); ++i) std::free(blocks_[i]);
  if (blocks_.size() > 1) blocks_.resize(1);
  // Its links may lead into the blocks just freed, so the list is dropped, not kept.
  free_list_ = nullptr;
  next_ = blocks_.empty() ? nullptr : blocks_.front();
  block_end_ = next_ == nullptr
                   ? nullptr
                   : next_ + static_cast<size_t>(element_size_) *
                                 elements_per_block_;
  count_ = 0;
}

}  // namespace speech_decoder
