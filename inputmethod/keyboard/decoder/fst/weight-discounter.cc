/*
 * Scores words by walking their bytes through a trie and adding up the weights found at the
 * prefixes, and loads and saves that trie with its scale. Read checks the version, then takes
 * scale, size and region, and maps the trie over the region's bytes. The resulting object owns
 * both, because the trie goes on using those bytes. Write emits the same fields in the same order,
 * so the two must change together.
 */
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/model-file-io.h"
#include "inputmethod/keyboard/lm/louds/region-io.h"

namespace keyboard {
namespace decoder {
namespace {

constexpr int32_t kDiscounterVersion = 1;

// The tropical product: NaN and minus infinity poison the total, plus
// infinity absorbs everything else.
float Times(float total, float value) {
  const float kInfinity = std::numeric_limits<float>::infinity();
  // Tested before the plus infinity case, so that infinity combined with NaN gives NaN rather than
  // infinity.
  if (std::isnan(total) || std::isnan(value) || total == -kInfinity ||
      value == -kInfinity) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (total == kInfinity || value == kInfinity) return kInfinity;
  return total + value;
}

}  // namespace

WeightDiscounter::WeightDiscounter(float scale, std::unique_ptr<Trie> trie)
    : WeightDiscounter(scale, std::move(trie), nullptr) {}

WeightDiscounter::WeightDiscounter(float scale, std::unique_ptr<Trie> trie,
                                   std::unique_ptr<ModelRegion> region)
    : scale_(scale), trie_(std::move(trie)), region_(std::move(region)) {
  CHECK(trie_ != nullptr);
}

// The trie goes before the region that holds its bytes.
WeightDiscounter::~WeightDiscounter() { trie_.reset(); }

float WeightDiscounter::CodeWeight(unsigned char code) const {
  // Caught before the multiplication, which would give a finite weight: with scale 0.5, code 254
  // would weigh just 127.
  if (code == kExcludedCode) return std::numeric_limits<float>::infinity();
  return code * scale_;
}

float WeightDiscounter::GetDiscount(const std::string& word) const {
  float total = 0.0f;
  DiscountCursor cursor(this);
  for (char byte : word) {
    // The result is ignored on purpose: once no child matches, the cursor stays dead and weighs 0,
    // so the remaining bytes leave the total as it is. With scale 0.5, code 4 at "a" and code 6 at
    // "ab", the word "abx" totals 2 + 3 = 5.
    cursor.Advance(static_cast<unsigned char>(byte));
    total = Times(total, cursor.Weight());
  }
  return total;
}

std::unique_ptr<WeightDiscounter> WeightDiscounter::Read(
    std::istream& stream, const ::fst::FstReadOptions& options) {
  int32_t version = 0;
  ReadValue(stream, &version);
  if (version != kDiscounterVersion) {
    LOG(ERROR) << "Invalid file version: " << version;
    return nullptr;
  }
  float scale = 0.0f;
  int32_t size = -1;
  std::unique_ptr<ModelRegion> region;
  if (ReadValue(stream, &scale) && ReadValue(stream, &size)) {
    region = ReadRegion(&stream,
                        options.mode == ::fst::FstReadOptions::MAP,
                        options.source, size);
  }
  if (region == nullptr || !stream.good()) {
    LOG(ERROR) << "WeightDiscounter::Read: Read failed: " << options.source;
    return nullptr;
  }
  auto trie = std::make_unique<Trie>();
  ::keyboard::lm::louds::Mapper mapper(region->data(), region->size());
  // The trie has to use up the region exactly; leftover bytes are treated as corruption too.
  if (!trie->Map(&mapper) || mapper.remaining() != 0) {
    LOG(ERROR) << "WeightDiscounter::Read: corrupt trie in " << options.source;
    return nullptr;
  }
  // Moving the region hands over ownership without relocating the mapped bytes.
  return std::unique_ptr<WeightDiscounter>(
      new WeightDiscounter(scale, std::move(trie), std::move(region)));
}

bool WeightDiscounter::Write(std::ostream& stream,
                             const ::fst::FstWriteOptions&) const {
  // Serialized to memory first because the size precedes the trie bytes, and so that a failed or
  // oversized trie leaves the stream untouched.
  std::ostringstream buffer;
  ::keyboard::lm::louds::Writer writer(&buffer);
  if (!trie_->Write(&writer)) return false;
  const std::string region = buffer.str();
  if (region.size() > static_cast<size_t>(INT32_MAX)) return false;
  const int32_t version = kDiscounterVersion;
  const int32_t size = static_cast<int32_t>(region.size());
  stream.write(reinterpret_cast<const char*>(&version), sizeof(version));
  stream.write(reinterpret_cast<const char*>(&scale_), sizeof(scale_));
  stream.write(reinterpret_cast<const char*>(&size), sizeof(size));
  stream.write(region.data(), static_cast<std::streamsize>(region.size()));
  return stream.good();
}

bool WeightDiscounter::Write(const std::string& path) const {
  return WriteFileAtomically(path, [this, &path](std::ostream* stream) {
    return Write(*stream, ::fst::FstWriteOptions(path));
  });
}

}  // namespace decoder
}  // namespace keyboard
