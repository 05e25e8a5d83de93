/*
 * Builds, copies, writes and reloads a set of ShrunkArray-encoded values. Building and loading
 * follow the same order: set num_words_ and header_, point data_ into the region, set capacity_,
 * then Bind() a reader over them. The reader works on a raw pointer, so it stays usable only while
 * region_ holds the memory; copies therefore share region_, and moves hand over both. Read resets
 * the object before ReadFields and again after a failure, since ReadFields fills members before
 * its last check.
 */
#include "speech/portable/fst/compact/monotone_shrunk_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fst/util.h>

#include "base/logging.h"
#include "speech/portable/fst/compact/region_reader.h"

namespace nlp_fst {

ShrunkDataAndReader::ShrunkDataAndReader(const std::vector<uint64_t>& values,
                                         int complexity) {
  if (values.empty()) return;
  std::vector<uint64_t> words;
  ShrunkArray::Build64(values.data(), values.size(), complexity, &words,
                       &header_);
  CHECK_LE(words.size(), static_cast<size_t>(INT32_MAX))
      << "ShrunkDataAndReader: data too large";
  num_words_ = static_cast<int32_t>(words.size());
  std::unique_ptr<fst::MappedFile> region =
      AllocateRegion(words.size() * sizeof(uint64_t));
  if (!words.empty()) {
    std::memcpy(region->mutable_data(), words.data(),
                words.size() * sizeof(uint64_t));
  }
  // The pointer is taken first because the move leaves the local region null; the bytes themselves
  // stay where they are.
  data_ = static_cast<const uint64_t*>(region->data());
  region_ = std::move(region);
  capacity_ = values.size();
  Bind();
}

ShrunkDataAndReader::ShrunkDataAndReader(const ShrunkDataAndReader& other)
    : num_words_(other.num_words_),
      header_(other.header_),
      data_(other.data_),
      region_(other.region_),
      capacity_(other.capacity_) {
  // The initializers leave reader_ null, so the copy of an empty object stays empty.
  if (other.reader_) Bind();
}

ShrunkDataAndReader& ShrunkDataAndReader::operator=(
    const ShrunkDataAndReader& other) {
  // The copy is completed in a temporary, so an exception while making it leaves this object as it
  // was.
  if (this != &other) *this = ShrunkDataAndReader(other);
  return *this;
}

ShrunkDataAndReader::ShrunkDataAndReader(ShrunkDataAndReader&& other) noexcept
    : num_words_(other.num_words_),
      header_(other.header_),
      data_(other.data_),
      reader_(std::move(other.reader_)),
      region_(std::move(other.region_)),
      capacity_(other.capacity_) {
  other = ShrunkDataAndReader();
}

ShrunkDataAndReader& ShrunkDataAndReader::operator=(
    ShrunkDataAndReader&& other) noexcept {
  if (this == &other) return *this;
  num_words_ = other.num_words_;
  header_ = other.header_;
  data_ = other.data_;
  // The reader unpacked the header when it was bound and points only into
  // the region, which moves with it.
  reader_ = std::move(other.reader_);
  region_ = std::move(other.region_);
  capacity_ = other.capacity_;
  // The smart pointers were emptied by their moves, but these plain members would keep their
  // values, and Capacity() would go on reporting the old count.
  other.num_words_ = 0;
  other.header_ = ShrunkArray::Header{{0, 0, 0, 0}};
  other.data_ = nullptr;
  other.capacity_ = 0;
  return *this;
}

ShrunkDataAndReader::~ShrunkDataAndReader() = default;

void ShrunkDataAndReader::Bind() {
  reader_ = ShrunkArray::NewReader();
  reader_->Init(data_, header_);
}

bool ShrunkDataAndReader::Write(std::ostream& strm) const {
  // Widened before the multiplication: 300,000,000 words are 2,400,000,000 bytes, more than an
  // int32_t holds.
  const int64_t size = int64_t{num_words_} * 8;
  // word[0] = 1 and word[1] = 2 pack into 0x0000000200000001, which ReadFields splits again. The
  // widening comes before the shift because shifting a 32-bit value by 32 is undefined.
  const uint64_t lo = header_.word[0] | uint64_t{header_.word[1]} << 32;
  const uint64_t hi = header_.word[2] | uint64_t{header_.word[3]} << 32;
  fst::WriteType(strm, kMagic);
  fst::WriteType(strm, kVersion);
  fst::WriteType(strm, size);
  fst::WriteType(strm, lo);
  fst::WriteType(strm, hi);
  if (!fst::AlignOutput(strm)) {
    LOG(ERROR) << "ShrunkDataAndReader::Write: Alignment failed.";
    return false;
  }
  if (size > 0) {
    strm.write(reinterpret_cast<const char*>(data_),
               static_cast<std::streamsize>(size));
  }
  if (!strm) {
    LOG(ERROR) << "ShrunkDataAndReader::Write: Write failed.";
    return false;
  }
  return true;
}

bool ShrunkDataAndReader::Read(std::istream& strm, bool memory_map,
                               const fst::FstReadOptions& opts, bool aligned) {
  *this = ShrunkDataAndReader();
  if (ReadFields(strm, memory_map, opts, aligned)) return true;
  *this = ShrunkDataAndReader();
  return false;
}

bool ShrunkDataAndReader::ReadFields(std::istream& strm, bool memory_map,
                                     const fst::FstReadOptions& opts,
                                     bool aligned) {
  const std::string& source = opts.source;
  auto align = [&] {
    if (fst::AlignInput(strm)) return true;
    LOG(ERROR) << "ShrunkDataAndReader::Read: Alignment failed: " << source;
    return false;
  };
  auto read_failed = [&] {
    LOG(ERROR) << "ShrunkDataAndReader::Read: Read failed: " << source;
    return false;
  };
  const std::streampos start = strm.tellg();
  uint32_t magic = 0;
  if (!fst::ReadType(strm, &magic)) return read_failed();
  int64_t size = 0;
  uint64_t lo = 0;
  uint64_t hi = 0;
  // An older file cannot be taken for a new one: the magic's low byte 0x9D is 5 modulo 8, whereas
  // a size is a multiple of 8 and padding starts with a zero byte.
  if (magic == kMagic) {
    uint32_t version = 0;
    if (!fst::ReadType(strm, &version)) return read_failed();
    if (version != kVersion) {
      LOG(ERROR) << "ShrunkDataAndReader::Read: Incorrect file version: "
                 << source;
      return false;
    }
    if (!fst::ReadType(strm, &size) || !fst::ReadType(strm, &lo) ||
        !fst::ReadType(strm, &hi)) {
      return read_failed();
    }
    if (!align()) return false;
  } else {
    // The older layout: the four bytes were already the size (or padding).
    if (start != std::streampos(-1)) {
      strm.seekg(start);
    } else {
      // If the stream buffer no longer holds these bytes, unget sets badbit and the next read
      // fails.
      for (int i = 0; i < 4; ++i) strm.unget();
    }
    if (aligned && !align()) return false;
    if (!fst::ReadType(strm, &size)) {
      LOG(ERROR) << "ShrunkDataAndReader::Read: Failed to read size of region: "
                 << source;
      return false;
    }
    if (aligned && !align()) return false;
    if (!fst::ReadType(strm, &lo) || !fst::ReadType(strm, &hi)) {
      return read_failed();
    }
    if (aligned && !align()) return false;
  }
  // A negative size would turn huge in the cast to uint64_t below, and a word count above
  // INT32_MAX would not fit num_words_.
  if (size < 0 || size % 8 != 0 || size / 8 > INT32_MAX) {
    return read_failed();
  }
  std::unique_ptr<fst::MappedFile> region =
      ReadRegion(strm, memory_map, source, static_cast<uint64_t>(size));
  if (!region) return read_failed();
  num_words_ = static_cast<int32_t>(size / 8);
  header_.word[0] = static_cast<uint32_t>(lo);
  header_.word[1] = static_cast<uint32_t>(lo >> 32);
  header_.word[2] = static_cast<uint32_t>(hi);
  header_.word[3] = static_cast<uint32_t>(hi >> 32);
  data_ = static_cast<const uint64_t*>(region->data());
  region_ = std::move(region);
  // Runs before Bind, so a header and words that do not fit together never reach a reader.
  capacity_ = ShrunkArray::Capacity(header_, data_, num_words_);
  if (capacity_ == 0) {
    // Validate names the reason.
    ShrunkArray::Validate(header_, data_, num_words_, 1);
    return read_failed();
  }
  Bind();
  return true;
}

const std::string& ShrunkDataAndReader::Type() {
  // Allocated once and never deleted, so the reference stays valid even while static objects are
  // destroyed at exit.
  static const std::string* const type = new std::string("shrunk");
  return *type;
}

}  // namespace nlp_fst
