#ifndef FINGERPRINT_LSH_KEYS_H_
#define FINGERPRINT_LSH_KEYS_H_

#include <cstdint>
#include <vector>

namespace fingerprint {

// Combines each hashed image's P values into floor(P / K) keys of K bytes,
// the first value in the highest used byte; left-over values are dropped.
class LshKeyBuilder {
 public:
  // `group` K in 1..4.
  LshKeyBuilder(int group, int lists) : group_(group), lists_(lists) {}

  int keys_per_image() const { return lists_ / group_; }
  void Build(const uint8_t* values, int images);
  const std::vector<uint32_t>& keys() const { return keys_; }

 private:
  int group_;
  int lists_;
  std::vector<uint32_t> keys_;
};

// Tags each image's key j with its position: key | j << 16. For K of 3 and 4
// the tag mixes with the key's own high bits; that is the format.
class KeyIndexer {
 public:
  explicit KeyIndexer(int keys_per_image) : keys_per_image_(keys_per_image) {}

  void Append(const std::vector<uint32_t>& keys, int images);
  const std::vector<int32_t>& tagged() const { return tagged_; }

 private:
  int keys_per_image_;
  std::vector<int32_t> tagged_;
};

}  // namespace fingerprint

#endif  // FINGERPRINT_LSH_KEYS_H_
