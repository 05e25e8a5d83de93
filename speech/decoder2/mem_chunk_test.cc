/*
 * Checks the order in which a chunk hands out, reuses and releases memory by comparing raw
 * addresses and counters. The live-list tests then check that the list and the chunk beneath it
 * agree after records are swept, recycled and cleared.
 */
#include "speech/decoder2/mem_chunk.h"

#include <cstdint>
#include <set>
#include <vector>

#include "gtest/gtest.h"

namespace speech_decoder {
namespace {

TEST(MemChunkTest, HandsOutBlocksOf1024AndRecyclesFreedElementsFirst) {
  MemChunk chunk(12);
  std::vector<char*> elements;
  for (int i = 0; i < 1024; ++i) {
    elements.push_back(static_cast<char*>(chunk.Allocate()));
  }
  EXPECT_EQ(1u, chunk.num_blocks());
  EXPECT_EQ(1024, chunk.count());
  // One block, consecutive elements.
  for (int i = 1; i < 1024; ++i) EXPECT_EQ(elements[i - 1] + 12, elements[i]);

  chunk.Free(elements[7]);
  chunk.Free(elements[3]);
  EXPECT_EQ(1022, chunk.count());
  EXPECT_EQ(elements[3], chunk.Allocate());  // newest freed first
  EXPECT_EQ(elements[7], chunk.Allocate());
  EXPECT_EQ(1u, chunk.num_blocks());

  // The free list is empty and the cursor stands at the block's end, so this call has to obtain a
  // block; 1024 elements plus this one make 1025.
  char* second_block = static_cast<char*>(chunk.Allocate());
  EXPECT_EQ(2u, chunk.num_blocks());
  EXPECT_EQ(1025, chunk.count());
  EXPECT_EQ(std::set<char*>(elements.begin(), elements.end()).count(second_block), 0u);

  chunk.Clear();
  EXPECT_EQ(0u, chunk.num_blocks());
  EXPECT_EQ(0, chunk.count());
  chunk.Allocate();
  EXPECT_EQ(1u, chunk.num_blocks());
}

TEST(MemChunkTest, RecycleKeepsOnlyTheFirstBlockAndRefillsItFromItsStart) {
  MemChunk chunk(16);
  chunk.Recycle();  // nothing to keep yet
  EXPECT_EQ(0u, chunk.num_blocks());
  char* first = static_cast<char*>(chunk.Allocate());
  // 3000 elements need three blocks: 1024 + 1024 + 952.
  for (int i = 1; i < 3000; ++i) chunk.Allocate();
  chunk.Free(first);
  EXPECT_EQ(3u, chunk.num_blocks());

  chunk.Recycle();
  EXPECT_EQ(1u, chunk.num_blocks());
  EXPECT_EQ(0, chunk.count());
  // The free list is gone too: the block is handed out again in order.
  EXPECT_EQ(first, chunk.Allocate());
  for (int i = 1; i < 1024; ++i) {
    EXPECT_EQ(first + 16 * i, chunk.Allocate());
  }
  EXPECT_EQ(1u, chunk.num_blocks());
  chunk.Allocate();
  EXPECT_EQ(2u, chunk.num_blocks());

  // With a single block, recycling starts it over as well.
  MemChunk single(16);
  char* a = static_cast<char*>(single.Allocate());
  single.Allocate();
  single.Recycle();
  EXPECT_EQ(a, single.Allocate());
  EXPECT_EQ(1, single.count());
}

TEST(MemChunkDeathTest, ElementsHoldAtLeastTheFreeListLink) {
  // One byte less than a pointer fails the CHECK_GE in the constructor.
  EXPECT_DEATH(MemChunk chunk(sizeof(void*) - 1), "Check failed");
}

// The constructor leaves `next` null; New then overwrites it with the old list head.
struct Record {
  explicit Record(int v) : value(v) {}
  Record* next = nullptr;
  int value;
};

std::vector<int> Values(const LiveListChunk<Record>& chunk) {
  std::vector<int> values;
  for (Record* r = chunk.head(); r != nullptr; r = chunk.Next(r)) {
    values.push_back(r->value);
  }
  return values;
}

TEST(LiveListChunkTest, SweepUnlinksAndRecyclesDroppedRecords) {
  LiveListChunk<Record> chunk;
  std::vector<Record*> records;
  for (int i = 0; i < 6; ++i) records.push_back(chunk.New(i));
  EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1, 0}), Values(chunk));

  // Drop the head, the tail and one in between.
  chunk.Sweep([](Record* r) { return r->value % 5 != 0 && r->value != 3; });
  // 5 and 0 are multiples of 5 and 3 is excluded by name, so 4, 2 and 1 stay, in their old order.
  EXPECT_EQ((std::vector<int>{4, 2, 1}), Values(chunk));
  EXPECT_EQ(3, chunk.Count());
  EXPECT_EQ(3, chunk.chunk().count());

  // Freed memory is reused, newest free first (the sweep freed 5, 3, 0).
  EXPECT_EQ(records[0], chunk.New(10));
  // The memory of 3 was freed just before that of 0 and so comes second; that of 5 is still on the
  // free list.
  EXPECT_EQ(records[3], chunk.New(11));
  EXPECT_EQ((std::vector<int>{11, 10, 4, 2, 1}), Values(chunk));

  Record* oldest_block_start = records[0];
  chunk.Recycle();
  EXPECT_EQ(nullptr, chunk.head());
  EXPECT_EQ(0, chunk.chunk().count());
  EXPECT_EQ(1u, chunk.chunk().num_blocks());
  // records[0] was the very first element of the first block, where the cursor stands again after
  // Recycle.
  EXPECT_EQ(oldest_block_start, chunk.New(20));
  EXPECT_EQ((std::vector<int>{20}), Values(chunk));

  chunk.Clear();
  EXPECT_EQ(nullptr, chunk.head());
  EXPECT_EQ(0, chunk.Count());
  EXPECT_EQ(0u, chunk.chunk().num_blocks());
  // A cleared chunk stays usable: this call obtains a new block.
  chunk.New(1);
  EXPECT_EQ((std::vector<int>{1}), Values(chunk));
}

}  // namespace
}  // namespace speech_decoder
