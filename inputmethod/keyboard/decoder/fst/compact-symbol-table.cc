/*
 * Implements a read-only symbol table that keeps its texts in a marisa trie. A label is turned
 * into text through a packed label-to-id vector and a reverse lookup in the trie; a text is turned
 * into a label through a trie lookup and an id-to-label array. The contents come either from
 * converting another table or from an image in a stream, and both ways end by deriving the
 * id-to-label array, which the image does not store. After that the contents stay fixed, so copies
 * of the public table share one implementation object.
 */
#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"

#include <cstdint>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <fst/util.h>
#include <marisa.h>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/model-file-io.h"
#include "inputmethod/keyboard/lm/louds/marisa-image.h"
#include "inputmethod/keyboard/lm/louds/marisa-int-vector.h"
#include "inputmethod/keyboard/lm/louds/region-io.h"
#include "util/shrunk_array.h"

namespace keyboard {
namespace decoder {
namespace {

// Written first in an image; Read refuses any other value.
constexpr int32_t kSymbolTableVersion = 2;
// Marks a trie id that no label maps to, so it cannot serve as a label itself.
constexpr uint32_t kNoLabel = 0xFFFFFFFF;

// The length goes in front as 32 bits, so the text may contain zero bytes.
void WriteString(std::ostream& stream, const std::string& text) {
  WriteValue(stream, static_cast<int32_t>(text.size()));
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Bytes per entry for key ids up to `largest_label` + 1: the number of
// base-256 digits of that count.
int WidthFor(int64_t largest_label) {
  // An empty table passes -1 and still gets one byte. Label 254 gives the count 255 and one byte;
  // label 255 gives 256 and two. In the loop, testing width < 8 first keeps the shift below 64
  // bits, where it would be undefined.
  uint64_t count = largest_label + 1 < 1 ? 1 : largest_label + 1;
  int width = 1;
  while (width < 8 && (count >> (8 * width)) != 0) ++width;
  return width;
}

}  // namespace

class CompactSymbolTableImpl : public ::fst::internal::SymbolTableImplBase {
 public:
  // The width of 1 is a placeholder until BuildFrom assigns a vector or Read maps one.
  CompactSymbolTableImpl() : label_to_id_(1) {}

  // Conversion from any table.
  bool BuildFrom(const ::fst::SymbolTable& source);
  // The image at the stream's position.
  bool Read(std::istream& stream, const std::string& source, bool memory_map);

  std::unique_ptr<SymbolTableImplBase> Copy() const override {
    LOG(FATAL) << "Copy is not supported";
    return nullptr;
  }
  bool Write(std::ostream& stream) const override;

  int64 AddSymbol(SymbolType, int64) override {
    LOG(FATAL) << "AddSymbol is not supported";
    return -1;
  }
  int64 AddSymbol(SymbolType) override {
    LOG(FATAL) << "AddSymbol is not supported";
    return -1;
  }
  // Nothing that this table answers can be removed.
  void RemoveSymbol(int64) override {}
  void AddTable(const ::fst::SymbolTable&) override {
    LOG(FATAL) << "AddTable is not supported";
  }
  void SetName(const std::string&) override {
    LOG(FATAL) << "SetName is not supported";
  }

  std::string Find(int64 key) const override;
  int64 Find(SymbolType symbol) const override;

  // Positions and labels are the same numbers here, so gaps in the source's labels count too:
  // labels 0 and 5 alone make NumSymbols 6, and positions 1 to 4 still give keys.
  int64 GetNthKey(ssize_t pos) const override {
    return pos >= 0 && static_cast<size_t>(pos) < NumSymbols() ? pos : -1;
  }
  const std::string& Name() const override { return name_; }
  // Both checksums answer with the one stored value, which BuildFrom takes from the source's
  // labeled checksum.
  const std::string& CheckSum() const override { return check_sum_; }
  const std::string& LabeledCheckSum() const override { return check_sum_; }
  int64 AvailableKey() const override { return NumSymbols(); }
  size_t NumSymbols() const override { return label_to_id_.Size(); }
  bool IsMutable() const override { return false; }

 private:
  // Fills the id-to-label array from the label-to-id table; false when an
  // entry names no key of the trie.
  bool BuildIdToLabel();

  std::string name_;
  std::string check_sum_;
  marisa::Trie trie_;
  ::keyboard::lm::louds::MarisaIntVector label_to_id_;
  // The reader below holds a pointer into this vector, so it must not be changed once the reader
  // is initialized.
  std::vector<uint64_t> id_to_label_words_;
  ShrunkArray::Header id_to_label_header_ = {};
  std::unique_ptr<ShrunkArray::Reader> id_to_label_;
  size_t id_to_label_size_ = 0;
  // The file bytes the trie and the table are read from, when they are.
  std::unique_ptr<ModelRegion> trie_region_;
  std::unique_ptr<ModelRegion> vector_region_;
};

// Walks the labels in rising order, so if two labels name one id, the higher label wins. The array
// ends at the highest id in use, which may be below the number of keys in the trie.
bool CompactSymbolTableImpl::BuildIdToLabel() {
  std::vector<uint32_t> labels;
  const size_t num_keys = trie_.num_keys();
  for (size_t label = 0; label < label_to_id_.Size(); ++label) {
    const int64_t id = label_to_id_.Get(label);
    if (id == -1) continue;
    // The ids may come from a file. Checking them against the key count bounds the resize below
    // and keeps later reverse lookups within the trie.
    if (id < 0 || static_cast<uint64_t>(id) >= num_keys) return false;
    if (labels.size() <= static_cast<uint64_t>(id)) {
      labels.resize(static_cast<size_t>(id) + 1, kNoLabel);
    }
    labels[static_cast<size_t>(id)] = static_cast<uint32_t>(label);
  }
  id_to_label_words_.clear();
  ShrunkArray::Build32(labels.data(), labels.size(), 2, &id_to_label_words_,
                       &id_to_label_header_);
  id_to_label_ = ShrunkArray::NewReader();
  id_to_label_->Init(id_to_label_words_.data(), id_to_label_header_);
  id_to_label_size_ = labels.size();
  return true;
}

bool CompactSymbolTableImpl::BuildFrom(const ::fst::SymbolTable& source) {
  name_ = source.Name();
  check_sum_ = source.LabeledCheckSum();
  marisa::Keyset keyset;
  int64_t largest = -1;
  // The trie numbers its keys when it is built, so all texts are collected first and the label
  // vector is filled in a second pass.
  for (size_t pos = 0; pos < source.NumSymbols(); ++pos) {
    const int64_t key = source.GetNthKey(pos);
    const std::string symbol = source.Find(key);
    keyset.push_back(symbol.data(), symbol.size(), 1.0f);
    if (key > largest) largest = key;
  }
  trie_.build(keyset);
  const int width = WidthFor(largest);
  // Four bytes limit the count to 0xFFFFFFFF and so the largest label to 0xFFFFFFFE, which keeps
  // every label distinct from kNoLabel.
  CHECK_LE(width, 4) << "too many labels";
  label_to_id_ = ::keyboard::lm::louds::MarisaIntVector(width);
  marisa::Agent agent;
  // Goes through every number up to the largest label, since a label's position in the vector is
  // the label itself. A label whose text is not in the trie gets -1.
  for (int64_t label = 0; label <= largest; ++label) {
    const std::string symbol = source.Find(label);
    // The agent keeps a pointer to these bytes, so the string has to outlive the lookup.
    agent.set_query(symbol.data(), symbol.size());
    label_to_id_.PushBack(trie_.lookup(agent)
                              ? static_cast<int64_t>(agent.key().id())
                              : -1);
  }
  return BuildIdToLabel();
}

bool CompactSymbolTableImpl::Read(std::istream& stream,
                                  const std::string& source,
                                  bool memory_map) {
  int32_t version = 0;
  ReadValue(stream, &version);
  if (version != kSymbolTableVersion) {
    LOG(ERROR) << "Invalid file version: " << version;
    return false;
  }
  int64_t trie_size = -1;
  // The fields are read in the order Write puts them, and the first failure stops the chain.
  bool ok = ReadSizedString(&stream, &name_) &&
            ReadSizedString(&stream, &check_sum_) &&
            ReadValue(stream, &trie_size) && SkipToAlignment(&stream);
  if (ok) {
    trie_region_ = ReadRegion(&stream, memory_map, source, trie_size);
    ok = trie_region_ != nullptr;
  }
  // The trie library trusts its image: a damaged one would be accepted and
  // its lookups would read wild memory.
  ok = ok && lm::louds::CheckMarisaImage(trie_region_->data(), trie_region_->size());
  if (ok) {
    try {
      // The trie reads the region in place, which is why the region is a member and not a local.
      trie_.map(trie_region_->data(), trie_region_->size());
    } catch (const std::exception&) {
      ok = false;
    }
  }
  int64_t vector_size = -1;
  ok = ok && ReadValue(stream, &vector_size) && SkipToAlignment(&stream);
  if (ok) {
    vector_region_ = ReadRegion(&stream, memory_map, source, vector_size);
    ok = vector_region_ != nullptr;
  }
  if (ok) {
    ::keyboard::lm::louds::Mapper mapper(vector_region_->data(), vector_region_->size());
    // The vector must use up its region exactly; leftover bytes mean that size and contents
    // disagree.
    ok = label_to_id_.Map(&mapper) && mapper.remaining() == 0;
  }
  ok = ok && BuildIdToLabel();
  if (!ok) {
    // Some members may already be filled at this point, so the object is unusable after a failure.
    // The static Read drops it.
    LOG(ERROR) << "Can't read file " << source;
    return false;
  }
  return true;
}

namespace {

// The agent of this thread's lookups: a fresh agent allocated its state and
// grew its key buffer on every lookup, and word texts are looked up for
// every result path, dozens of times an update. Lookups of one table may run
// on several threads at once; each thread has its own agent.
marisa::Agent& ThreadAgent() {
  thread_local marisa::Agent agent;
  return agent;
}

}  // namespace

std::string CompactSymbolTableImpl::Find(int64 key) const {
  // The sign is tested before the cast, which would turn a negative key into a huge one.
  if (key < 0 || static_cast<uint64_t>(key) >= NumSymbols()) return "";
  const int64_t id = label_to_id_.Get(static_cast<size_t>(key));
  if (id < 0) return "";
  marisa::Agent& agent = ThreadAgent();
  agent.set_query(static_cast<size_t>(id));
  trie_.reverse_lookup(agent);
  // The key points into storage that this thread's next lookup reuses, and it has no terminating
  // zero, so it is copied by length.
  return std::string(agent.key().ptr(), agent.key().length());
}

int64 CompactSymbolTableImpl::Find(SymbolType symbol) const {
  marisa::Agent& agent = ThreadAgent();
  agent.set_query(symbol.data(), symbol.size());
  if (!trie_.lookup(agent)) return ::fst::kNoSymbol;
  const size_t id = agent.key().id();
  // The array stops at the highest id that has a label, so a later id is a trie key without one.
  if (id >= id_to_label_size_) return ::fst::kNoSymbol;
  const uint64_t label = id_to_label_->GetRandom(id);
  return label == kNoLabel ? ::fst::kNoSymbol : static_cast<int64>(label);
}

bool CompactSymbolTableImpl::Write(std::ostream& stream) const {
  const std::streamoff position = stream.tellp();
  if (position < 0) {
    LOG(ERROR) << "Cannot determine stream position";
    return false;
  }
  // The buffer starts at the same remainder modulo 16 as the stream, so
  // that regions aligned in it are aligned in the file.
  const std::streamoff stream_offset = position % 16;
  std::stringstream buffer;
  buffer << std::string(static_cast<size_t>(stream_offset), '\0');
  CHECK(buffer.tellp() == stream_offset);
  WriteValue(buffer, kSymbolTableVersion);
  WriteString(buffer, name_);
  WriteString(buffer, check_sum_);

  auto write_region = [&buffer](const auto& write_contents) {
    const std::streamoff size_at = buffer.tellp();
    // The size is unknown until the contents are written, so a placeholder holds its place and is
    // overwritten below. The size counts from the aligned start and leaves out the padding.
    WriteValue(buffer, int64_t{-1});
    ::fst::AlignOutput(buffer);
    const std::streamoff start = buffer.tellp();
    write_contents();
    const std::streamoff end = buffer.tellp();
    if (size_at < 0 || start < 0 || end < 0) {
      LOG(ERROR) << "Cannot determine stream position";
      return;
    }
    buffer.seekp(size_at);
    WriteValue(buffer, static_cast<int64_t>(end - start));
    // Returns to the end, or the next region would overwrite this one.
    buffer.seekp(end);
  };
  bool ok = true;
  write_region([this, &buffer, &ok] {
    try {
      marisa::write(buffer, trie_);
    } catch (const std::exception&) {
      ok = false;
    }
  });
  write_region([this, &buffer] {
    ::keyboard::lm::louds::Writer writer(&buffer);
    label_to_id_.Write(&writer);
  });
  // Nothing has reached the caller's stream yet, so a failure up to here leaves it as it was.
  if (!ok || !buffer.good()) return false;
  const std::string bytes = buffer.str();
  stream.write(bytes.data() + stream_offset,
               static_cast<std::streamsize>(bytes.size() - stream_offset));
  return stream.good();
}

// The base class needs a finished implementation, so the lambda builds it before the delegated
// constructor runs.
CompactSymbolTable::CompactSymbolTable(const ::fst::SymbolTable& source)
    : CompactSymbolTable([&source] {
        auto impl = std::make_shared<CompactSymbolTableImpl>();
        CHECK(impl->BuildFrom(source));
        return impl;
      }()) {}

CompactSymbolTable::CompactSymbolTable(
    std::shared_ptr<CompactSymbolTableImpl> impl)
    : ::fst::SymbolTable(impl), impl_(std::move(impl)) {}

CompactSymbolTable::~CompactSymbolTable() = default;

// Both tables share the implementation, so no symbol data is duplicated. The caller owns the
// returned object.
CompactSymbolTable* CompactSymbolTable::Copy() const {
  return new CompactSymbolTable(impl_);
}

std::unique_ptr<CompactSymbolTable> CompactSymbolTable::Read(
    const std::string& path) {
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) {
    LOG(ERROR) << "Can't open file " << path;
    return nullptr;
  }
  return Read(stream, path);
}

// Reads from the stream's current position, so the table may sit inside a larger file. The source
// name serves for reading the regions and for error messages.
std::unique_ptr<CompactSymbolTable> CompactSymbolTable::Read(
    std::istream& stream, const std::string& source) {
  auto impl = std::make_shared<CompactSymbolTableImpl>();
  if (!impl->Read(stream, source, /*memory_map=*/true)) return nullptr;
  return std::unique_ptr<CompactSymbolTable>(
      new CompactSymbolTable(std::move(impl)));
}

}  // namespace decoder
}  // namespace keyboard
