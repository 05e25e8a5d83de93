/*
 * Builds, writes and reads back an n-gram trie whose values sit in two compressed arrays beside a
 * LOUDS key set. Node ids tie the parts together: the root has no value, so Build puts the count
 * and day of node n at index n - 1. Write emits the key set, the counts and the days, and Read
 * takes them in that same order. Read hands a trie out only after checking that both arrays hold
 * one value per node below the root.
 */
#include "inputmethod/keyboard/lm/triemap/louds-ngram-trie.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "base/logging.h"

namespace keyboard {
namespace lm {
namespace triemap {
namespace {

constexpr int kShrunkComplexity = 3;
// Five fields of one 16-byte unit each come before the data: number of values, minimum, two header
// halves and byte count, so 5 * 16 = 80.
constexpr size_t kCountRecordHeader = 80;

}  // namespace

// Stores each value as its distance from the minimum, so negative input works too: {-3, 4} gives
// minimum -3 and stored values 0 and 7. data_ points into owned_, which must therefore not change
// while the reader is bound.
void ShrunkCountArray::Build(const std::vector<int32_t>& values) {
  size_ = values.size();
  // min_element returns the end iterator for an empty range, which must not be dereferenced.
  minimum_ = values.empty() ? 0 : *std::min_element(values.begin(), values.end());
  std::vector<uint32_t> shifted(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // The difference of two int32 values fits into uint32.
    shifted[i] = static_cast<uint32_t>(int64_t{values[i]} - minimum_);
  }
  owned_.clear();
  ShrunkArray::Build32(shifted.data(), shifted.size(), kShrunkComplexity,
                       &owned_, &header_);
  data_ = owned_.data();
  num_words_ = owned_.size();
  reader_ = ShrunkArray::NewReader();
  reader_->Init(data_, header_);
}

void ShrunkCountArray::Write(BlockBodyWriter* writer) const {
  writer->AppendUint64(size_);
  uint8_t minimum[4];
  const uint32_t bits = static_cast<uint32_t>(minimum_);
  // Low byte first whatever the host's byte order; a minimum of -3 is written as FD FF FF FF.
  for (int i = 0; i < 4; ++i) minimum[i] = static_cast<uint8_t>(bits >> (8 * i));
  writer->AppendPadded(minimum, sizeof(minimum));
  const uint8_t* header = reinterpret_cast<const uint8_t*>(header_.word);
  writer->AppendPadded(header, 8);
  writer->AppendPadded(header + 8, 8);
  const size_t bytes = num_words_ * sizeof(uint64_t);
  writer->AppendUint64(bytes);
  writer->AppendPadded(data_, bytes);
}

// Members are assigned only after the data has been validated, so a refused record leaves the
// array as it was, although the reader has moved on.
bool ShrunkCountArray::Read(BlockBodyReader* reader) {
  if (reader->remaining() < kCountRecordHeader) {
    LOG(ERROR) << "Cannot read counts metadata, buffer too small.";
    return false;
  }
  uint64_t size = 0, bytes = 0;
  // The size check above covers all the fixed fields, so these takes are not tested one by one.
  reader->TakeUint64(&size);
  const uint8_t* minimum = reader->TakePadded(4);
  const uint8_t* header_lo = reader->TakePadded(8);
  const uint8_t* header_hi = reader->TakePadded(8);
  reader->TakeUint64(&bytes);
  if (bytes > 0xFFFFFFFFu || !reader->Fits(bytes)) {
    LOG(ERROR) << "Cannot read shrunk counts, buffer too small.";
    return false;
  }
  const uint8_t* data = reader->TakePadded(bytes);
  ShrunkArray::Header header;
  std::memcpy(header.word, header_lo, 8);
  std::memcpy(header.word + 2, header_hi, 8);
  if (bytes % sizeof(uint64_t) != 0) {
    LOG(ERROR) << "Cannot read shrunk counts, data is not whole words.";
    return false;
  }
  const size_t words = static_cast<size_t>(bytes / sizeof(uint64_t));
  std::vector<uint64_t> owned;
  const uint64_t* aligned = reinterpret_cast<const uint64_t*>(data);
  // Reading uint64 values through a misaligned pointer is undefined behaviour, so such data is
  // copied into words of its own.
  if (reinterpret_cast<uintptr_t>(data) % alignof(uint64_t) != 0) {
    owned.resize(words);
    if (words > 0) std::memcpy(owned.data(), data, words * sizeof(uint64_t));
    aligned = owned.data();
  }
  if (!ShrunkArray::Validate(header, aligned, words, size)) {
    LOG(ERROR) << "Cannot read shrunk counts, data does not hold " << size
               << " values.";
    return false;
  }
  size_ = size;
  uint32_t minimum_bits = 0;
  for (int i = 3; i >= 0; --i) minimum_bits = (minimum_bits << 8) | minimum[i];
  minimum_ = static_cast<int32_t>(minimum_bits);
  header_ = header;
  owned_ = std::move(owned);
  // An empty owned_ means the words are used in place, and then the caller's buffer must outlive
  // this array.
  data_ = owned_.empty() ? aligned : owned_.data();
  num_words_ = words;
  reader_ = ShrunkArray::NewReader();
  reader_->Init(data_, header_);
  return true;
}

int32_t ShrunkCountArray::Get(uint64_t i) const {
  CHECK(i < size_) << "i < source_size_";
  // Added in 64 bits because the sum can pass int32: minimum 2147483647 with a stored 5 would
  // overflow, and is returned as 2147483647.
  const int64_t value =
      int64_t{minimum_} + static_cast<int64_t>(reader_->GetRandom(i) & 0xFFFFFFFFu);
  return static_cast<int32_t>(
      std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

std::unique_ptr<LoudsNgramTrie> LoudsNgramTrie::Build(
    const std::vector<NgramTrieRecord>& records) {
  std::vector<std::vector<uint16_t>> keys;
  keys.reserve(records.size());
  for (const NgramTrieRecord& record : records) keys.push_back(record.term_ids);
  // Shorter keys first, then by ids: [1, 5], [2], [1] becomes [1], [2], [1, 5]. A prefix thus
  // comes before its extensions.
  std::sort(keys.begin(), keys.end(),
            [](const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
              if (a.size() != b.size()) return a.size() < b.size();
              return a < b;
            });
  std::unique_ptr<LoudsNgramTrie> trie(new LoudsNgramTrie());
  if (!trie->key_set_.Build(keys)) return nullptr;
  // With distinct keys and all prefixes present there are records.size() + 1 nodes, so node - 1
  // stays inside both arrays.
  std::vector<int32_t> counts(records.size(), 0);
  std::vector<int32_t> days(records.size(), 0);
  for (const NgramTrieRecord& record : records) {
    int node = 0;
    for (uint16_t id : record.term_ids) node = trie->key_set_.FindChild(node, id);
    // The key set holds every record, so the walk ends at its node.
    CHECK_GT(node, 0);
    counts[node - 1] = record.count;
    days[node - 1] = record.day;
  }
  trie->counts_.Build(counts);
  trie->days_.Build(days);
  return trie;
}

std::unique_ptr<LoudsNgramTrie> LoudsNgramTrie::Read(BlockBodyReader* reader) {
  uint64_t length = 0;
  if (!reader->TakeUint64(&length)) {
    LOG(ERROR) << "Cannot read lm louds trie, buffer too small.";
    return nullptr;
  }
  if (length == 0) {
    LOG(ERROR) << "Cannot read lm louds trie, size is zero.";
    return nullptr;
  }
  if (length > 0xFFFFFFFFu || !reader->Fits(length)) {
    LOG(ERROR) << "Cannot read lm louds trie, buffer too small.";
    return nullptr;
  }
  const uint8_t* image = reader->TakePadded(length);
  std::unique_ptr<LoudsNgramTrie> trie(new LoudsNgramTrie());
  louds::Mapper mapper(image, static_cast<size_t>(length));
  // The image must use up its stated length exactly; leftover bytes mean the two disagree.
  if (!trie->key_set_.Map(&mapper) || mapper.remaining() != 0) {
    LOG(ERROR) << "Cannot read lm louds trie, not a key set.";
    return nullptr;
  }
  if (!trie->counts_.Read(reader) || !trie->days_.Read(reader)) return nullptr;
  // One value per node below the root: a lookup can never pass the arrays.
  const uint64_t values = static_cast<uint64_t>(trie->NumNodes()) - 1;
  // Without this check a node could lead to an index past an array, and the CHECK in
  // ShrunkCountArray::Get would end the process.
  if (trie->counts_.size() != values || trie->days_.size() != values) {
    LOG(ERROR) << "Cannot read lm louds trie, " << values << " nodes but "
               << trie->counts_.size() << " counts and " << trie->days_.size()
               << " days.";
    return nullptr;
  }
  return trie;
}

void LoudsNgramTrie::Write(BlockBodyWriter* writer) const {
  // The image is collected in memory first because its length goes in front of it.
  std::ostringstream image;
  louds::Writer louds_writer(&image);
  key_set_.Write(&louds_writer);
  writer->AppendLengthPrefixed(image.str());
  counts_.Write(writer);
  days_.Write(writer);
}

NgramValue LoudsNgramTrie::GetValue(int node_id) const {
  // The root yields a negative index and so gets the empty value.
  const int index = key_set_.ValueIndex(node_id);
  if (index < 0) {
    LOG(ERROR) << "GetValue with node_id " << node_id;
    return NgramValue();
  }
  NgramValue value;
  value.count = counts_.Get(static_cast<uint64_t>(index));
  value.day = static_cast<uint16_t>(days_.Get(static_cast<uint64_t>(index)));
  return value;
}

}  // namespace triemap
}  // namespace lm
}  // namespace keyboard
