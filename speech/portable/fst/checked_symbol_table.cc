#include "speech/portable/fst/checked_symbol_table.h"

#include <cstdint>
#include <cstring>
#include <sstream>

#include "util/stream_read.h"

namespace speech {
namespace {

// OpenFst's binary symbol tables start with this number.
constexpr int32_t kSymbolTableMagicNumber = 2125658996;

// Copies fixed-size and counted items of the stream into one buffer while
// keeping track of the bytes the stream still holds.
class FormReader {
 public:
  explicit FormReader(std::istream* stream)
      : stream_(stream), left_(StreamBytesLeft(stream)) {}

  template <typename T>
  bool Value(T* value) {
    const size_t start = bytes_.size();
    if (!Bytes(sizeof(T))) return false;
    memcpy(value, bytes_.data() + start, sizeof(T));
    return true;
  }

  // An int32 length and that many bytes.
  bool String() {
    int32_t length;
    return Value(&length) && length >= 0 && Bytes(static_cast<uint64_t>(length));
  }

  std::string& bytes() { return bytes_; }

 private:
  bool Bytes(uint64_t n) {
    if (!ReadStreamBytes(stream_, n, &bytes_, left_)) return false;
    if (left_ >= 0) left_ -= static_cast<int64_t>(n);
    return true;
  }

  std::istream* const stream_;
  int64_t left_;
  std::string bytes_;
};

}  // namespace

std::unique_ptr<::fst::SymbolTable> ReadCheckedSymbolTable(
    std::istream* stream, const std::string& source) {
  FormReader form(stream);
  int32_t magic;
  int64_t available_key;
  int64_t size;
  if (!form.Value(&magic) || magic != kSymbolTableMagicNumber ||
      !form.String() || !form.Value(&available_key) || !form.Value(&size) ||
      size < 0) {
    return nullptr;
  }
  for (int64_t i = 0; i < size; ++i) {
    int64_t key;
    if (!form.String() || !form.Value(&key)) return nullptr;
  }
  std::istringstream complete(form.bytes());
  return std::unique_ptr<::fst::SymbolTable>(
      ::fst::SymbolTable::Read(complete, source));
}

}  // namespace speech
