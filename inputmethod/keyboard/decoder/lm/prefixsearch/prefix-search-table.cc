/*
 * Builds, reads, searches and writes a table that maps key prefixes to entry strings. Build makes
 * the trie from keys in memory, while Create and Read wrap a file handle or a stream in a Source
 * and share ReadFrom, which checks the parts in file order and gives up the whole table at the
 * first bad one. Both ways end with the same state: key id to entry ids, entry id to string, with
 * ids already range checked. Search relies on that and indexes without checks, and Write emits the
 * same layout that ReadFrom expects.
 */
#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>

#include <marisa/agent.h>
#include <marisa/iostream.h>
#include <marisa/keyset.h>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/louds/marisa-image.h"

namespace keyboard {
namespace decoder {
namespace lm {
namespace {

// Both values must match exactly on reading; a table of another version is refused, not converted.
constexpr uint32_t kMagic = 0x9BC13AFE;
constexpr uint32_t kVersion = 123456;
// Arrays are read in pieces of this size, so that a corrupt byte count
// fails at the end of the data instead of allocating what it claims.
constexpr size_t kReadChunk = 1 << 20;
// Larger byte counts cannot be held on a 32-bit device.
constexpr uint64_t kMaxArrayBytes = uint64_t{1} << 30;

// Several checks share each of these messages, so the log tells which array was bad but not which
// check failed.
const char kKeyEntriesError[] =
    "Read failed: unable to decompress metadata_id_to_entry_id_map.";
const char kEntriesError[] = "Read failed: unable to decompress entries map.";

// Bytes needed to reach the next multiple of 8. Size 13 gives 8 - 5 = 3; size 16 gives 8 - 0 = 8,
// which the outer remainder turns into 0.
size_t PaddingOf(uint64_t size) { return static_cast<size_t>((8 - size % 8) % 8); }

}  // namespace

// Where a table is read from: a C file handle (the path form) or a stream.
class PrefixSearchTable::Source {
 public:
  virtual ~Source() = default;
  // Fills all `size` bytes or returns false; a short read counts as failure. A size of 0 must
  // succeed, since the padding of an aligned array is read that way.
  virtual bool ReadBytes(void* data, size_t size) = 0;

  // A 4-byte scalar and the 4 bytes that follow it.
  bool ReadScalar(uint32_t* value) {
    char pad[4];
    // The padding is consumed to keep the position aligned, but its value is not checked.
    return ReadBytes(value, sizeof(*value)) && ReadBytes(pad, sizeof(pad));
  }

  // A byte count, that many bytes and the padding to a multiple of 8.
  bool ReadArray(std::string* bytes) {
    uint64_t size = 0;
    // The limit is tested before anything is allocated; a count of exactly kMaxArrayBytes still
    // passes.
    if (!ReadBytes(&size, sizeof(size)) || size > kMaxArrayBytes) return false;
    bytes->clear();
    // A count of 2.5 MiB is read as 1, 1 and 0.5 MiB. The string grows only after the previous
    // piece has arrived, so a false count costs at most one piece beyond the real data.
    while (bytes->size() < size) {
      const size_t piece =
          std::min<uint64_t>(kReadChunk, size - bytes->size());
      const size_t at = bytes->size();
      bytes->resize(at + piece);
      if (!ReadBytes(&(*bytes)[at], piece)) return false;
    }
    char pad[8];
    return ReadBytes(pad, PaddingOf(size));
  }
};

// Borrows the handle; Create closes it.
class PrefixSearchTable::FileSource : public PrefixSearchTable::Source {
 public:
  explicit FileSource(FILE* file) : file_(file) {}
  bool ReadBytes(void* data, size_t size) override {
    return size == 0 || std::fread(data, 1, size, file_) == size;
  }

 private:
  FILE* file_;
};

class PrefixSearchTable::StreamSource : public PrefixSearchTable::Source {
 public:
  explicit StreamSource(std::istream& stream) : stream_(stream) {}
  bool ReadBytes(void* data, size_t size) override {
    return size == 0 ||
           static_cast<bool>(stream_.read(static_cast<char*>(data), size));
  }

 private:
  std::istream& stream_;
};

std::unique_ptr<PrefixSearchTable> PrefixSearchTable::Build(
    const std::map<std::string, std::vector<int32_t>>& key_entries,
    std::vector<std::string> entries) {
  for (const std::string& entry : entries) {
    if (entry.size() > kMaxEntryLength) {
      LOG(ERROR) << "Prefix search entry of " << entry.size()
                 << " bytes is longer than " << kMaxEntryLength;
      return nullptr;
    }
  }
  std::unique_ptr<PrefixSearchTable> table(new PrefixSearchTable);
  marisa::Keyset keyset;
  // The ids are checked here because Search later uses them as indexes into the entries without a
  // test.
  for (const auto& [key, ids] : key_entries) {
    for (const int32_t id : ids) {
      if (id < 0 || static_cast<size_t>(id) >= entries.size()) {
        LOG(ERROR) << "Prefix search entry id " << id << " out of range";
        return nullptr;
      }
    }
    keyset.push_back(key.data(), key.size());
  }
  try {
    table->trie_.build(keyset);
  } catch (const std::exception& e) {
    LOG(ERROR) << "Cannot build the prefix search trie: " << e.what();
    return nullptr;
  }
  table->key_entries_.resize(table->trie_.num_keys());
  size_t index = 0;
  // Building the trie assigns ids in its own order and stores them in the keyset. The map is
  // walked in the same order as when the keyset was filled, so position `index` is the same key in
  // both.
  for (const auto& item : key_entries) {
    table->key_entries_[keyset[index++].id()] = item.second;
  }
  table->entries_ = std::move(entries);
  return table;
}

std::unique_ptr<PrefixSearchTable> PrefixSearchTable::Create(
    const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG(ERROR) << "Cannot open fd for " << path;
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    LOG(ERROR) << "Cannot fdopen " << path;
    // Without a FILE the descriptor still belongs to this function; once fdopen succeeds, fclose
    // releases both.
    close(fd);
    return nullptr;
  }
  FileSource source(file);
  std::unique_ptr<PrefixSearchTable> table = ReadFrom(source);
  std::fclose(file);
  return table;
}

std::unique_ptr<PrefixSearchTable> PrefixSearchTable::Read(
    std::istream& stream) {
  StreamSource source(stream);
  return ReadFrom(source);
}

std::unique_ptr<PrefixSearchTable> PrefixSearchTable::ReadFrom(
    Source& source) {
  uint32_t magic = 0;
  if (!source.ReadScalar(&magic) || magic != kMagic) {
    LOG(ERROR) << "Read failed: invalid magic number " << magic;
    return nullptr;
  }
  uint32_t version = 0;
  if (!source.ReadScalar(&version) || version != kVersion) {
    LOG(ERROR) << "Read failed: non-current version number " << version;
    return nullptr;
  }
  std::unique_ptr<PrefixSearchTable> table(new PrefixSearchTable);
  // The trie library trusts its image and allocates the sizes it reads, so
  // the image is read here in bounded pieces and checked before the
  // library maps it.
  size_t image_size = 0;
  if (!keyboard::lm::louds::ReadMarisaImage(
          [&source](void* data, size_t size) { return source.ReadBytes(data, size); },
          &table->trie_image_, &image_size) ||
      !keyboard::lm::louds::CheckMarisaImage(table->trie_image_.data(), image_size)) {
    LOG(ERROR) << "Read failed: invalid trie";
    return nullptr;
  }
  try {
    // Mapping makes the trie point into trie_image_ instead of copying it, so that vector must
    // stay unchanged for as long as the trie is used.
    table->trie_.map(table->trie_image_.data(), image_size);
  } catch (const std::exception& e) {
    LOG(ERROR) << "Read failed: invalid trie: " << e.what();
    return nullptr;
  }

  // Key count, then per key id its entry count and entry ids.
  std::string bytes;
  if (!source.ReadArray(&bytes) || bytes.size() % sizeof(int32_t) != 0) {
    LOG(ERROR) << kKeyEntriesError;
    return nullptr;
  }
  std::vector<int32_t> values(bytes.size() / sizeof(int32_t));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  // Every key id the trie can yield must have its list.
  if (values.empty() || values[0] < 0 ||
      static_cast<size_t>(values[0]) != table->trie_.num_keys()) {
    LOG(ERROR) << kKeyEntriesError;
    return nullptr;
  }
  table->key_entries_.resize(values[0]);
  size_t i = 1;
  for (auto& ids : table->key_entries_) {
    // Testing `i` first keeps the unsigned subtraction from wrapping. For the values {2, 1, 5, 2,
    // 0, 3}, key 0 gets {5} and `i` moves from 1 to 3, then key 1 gets {0, 3} and `i` ends at 6,
    // the size.
    if (i >= values.size() || values[i] < 0 ||
        static_cast<size_t>(values[i]) > values.size() - i - 1) {
      LOG(ERROR) << kKeyEntriesError;
      return nullptr;
    }
    ids.assign(values.begin() + i + 1, values.begin() + i + 1 + values[i]);
    i += 1 + values[i];
  }
  if (i != values.size()) {
    LOG(ERROR) << kKeyEntriesError;
    return nullptr;
  }

  // Per entry a signed length byte and the entry's bytes.
  uint32_t num_entries = 0;
  if (!source.ReadScalar(&num_entries) || !source.ReadArray(&bytes)) {
    LOG(ERROR) << kEntriesError;
    return nullptr;
  }
  size_t pos = 0;
  // Each entry takes at least its length byte, so the byte count bounds the reservation when
  // num_entries claims more.
  table->entries_.reserve(std::min<size_t>(num_entries, bytes.size()));
  for (uint32_t e = 0; e < num_entries; ++e) {
    if (pos >= bytes.size()) {
      LOG(ERROR) << kEntriesError;
      return nullptr;
    }
    // The cast makes bytes of 128 and above negative on every platform, also where plain char is
    // unsigned, so they are refused below.
    const int length = static_cast<signed char>(bytes[pos]);
    if (length < 0 || static_cast<size_t>(length) > bytes.size() - pos - 1) {
      LOG(ERROR) << kEntriesError;
      return nullptr;
    }
    table->entries_.emplace_back(bytes, pos + 1, length);
    pos += 1 + length;
  }
  if (pos != bytes.size()) {
    LOG(ERROR) << kEntriesError;
    return nullptr;
  }
  // The id lists come before the entries in the file, so their range can be checked only now.
  for (const auto& ids : table->key_entries_) {
    for (const int32_t id : ids) {
      if (id < 0 || static_cast<size_t>(id) >= table->entries_.size()) {
        LOG(ERROR) << "Read failed: entry id " << id << " out of range";
        return nullptr;
      }
    }
  }
  return table;
}

void PrefixSearchTable::Search(std::string_view prefix,
                               std::vector<std::string>* output) const {
  std::vector<int32_t> ids;
  marisa::Agent agent;
  agent.set_query(prefix.data(), prefix.size());
  // The agent keeps the search state, and each call moves to the next matching key. An empty
  // prefix matches every key.
  while (trie_.predictive_search(agent)) {
    const auto& key_ids = key_entries_[agent.key().id()];
    ids.insert(ids.end(), key_ids.begin(), key_ids.end());
  }
  // If the keys found hold {2, 0} and then {0, 3}, the output gets entries 2, 0 and 3. Duplicates
  // are judged by id, so equal strings under different ids both appear.
  std::unordered_set<int32_t> seen;
  for (const int32_t id : ids) {
    if (seen.insert(id).second) output->push_back(entries_[id]);
  }
}

bool PrefixSearchTable::Write(std::ostream& stream) const {
  static const char kZeros[8] = {};
  const auto write_scalar = [&stream](uint32_t value) {
    stream.write(reinterpret_cast<const char*>(&value), sizeof(value));
    stream.write(kZeros, 4);
  };
  const auto write_array = [&stream](const void* data, uint64_t size) {
    stream.write(reinterpret_cast<const char*>(&size), sizeof(size));
    stream.write(static_cast<const char*>(data), size);
    stream.write(kZeros, PaddingOf(size));
  };
  write_scalar(kMagic);
  write_scalar(kVersion);
  try {
    marisa::write(stream, trie_);
  } catch (const std::exception& e) {
    // Turns the library's exception into stream state: the writes that follow do nothing and the
    // single check at the end reports the failure.
    stream.setstate(std::ios::badbit);
  }
  std::vector<int32_t> values = {static_cast<int32_t>(key_entries_.size())};
  for (const auto& ids : key_entries_) {
    values.push_back(static_cast<int32_t>(ids.size()));
    values.insert(values.end(), ids.begin(), ids.end());
  }
  write_array(values.data(), values.size() * sizeof(int32_t));
  write_scalar(static_cast<uint32_t>(entries_.size()));
  std::string bytes;
  for (const std::string& entry : entries_) {
    // The length fits a signed byte because Build and ReadFrom both refuse entries above 127
    // bytes.
    bytes.push_back(static_cast<char>(entry.size()));
    bytes.append(entry);
  }
  write_array(bytes.data(), bytes.size());
  // Flushing first lets errors from buffered data show in the check below.
  stream.flush();
  if (!stream) {
    LOG(ERROR) << "Failed to write to stream";
    return false;
  }
  LOG(INFO) << "Wrote to stream, final position was "
            << static_cast<int64_t>(stream.tellp());
  return true;
}

}  // namespace lm
}  // namespace decoder
}  // namespace keyboard
