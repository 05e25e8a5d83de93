#include "util/str_cat.h"

#include <cstring>

namespace {

// Copies the pieces behind the first `offset` bytes of *out, which already has
// room for them.
void CopyPieces(std::string* out, size_t offset, const StringPiece* pieces, int count) {
  char* dst = &(*out)[0] + offset;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].empty()) continue;
    std::memcpy(dst, pieces[i].data(), pieces[i].size());
    dst += pieces[i].size();
  }
}

size_t TotalSize(const StringPiece* pieces, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].size();
  return total;
}

// The pieces may point into *out: after the one reservation they are moved
// along with its bytes, which the copy behind them then cannot overlap.
void AppendPieces(std::string* out, const StringPiece* pieces, int count) {
  const char* const old_begin = out->data();
  const size_t old_size = out->size();
  const size_t total = TotalSize(pieces, count);
  out->reserve(old_size + total);
  StringPiece moved[3];
  for (int i = 0; i < count; ++i) {
    moved[i] = pieces[i];
    const char* p = pieces[i].data();
    if (!pieces[i].empty() && p >= old_begin && p < old_begin + old_size) {
      moved[i] = StringPiece(out->data() + (p - old_begin), pieces[i].size());
    }
  }
  out->resize(old_size + total);
  CopyPieces(out, old_size, moved, count);
}

}  // namespace

std::string ConcatN(const StringPiece* pieces, int count) {
  std::string result;
  if (count <= 0) return result;
  result.resize(TotalSize(pieces, count));
  CopyPieces(&result, 0, pieces, count);
  return result;
}

std::string Concat2(StringPiece a, StringPiece b) {
  const StringPiece pieces[] = {a, b};
  return ConcatN(pieces, 2);
}

std::string Concat3(StringPiece a, StringPiece b, StringPiece c) {
  const StringPiece pieces[] = {a, b, c};
  return ConcatN(pieces, 3);
}

std::string Concat4(StringPiece a, StringPiece b, StringPiece c, StringPiece d) {
  const StringPiece pieces[] = {a, b, c, d};
  return ConcatN(pieces, 4);
}

void AppendConcat2(std::string* out, StringPiece a, StringPiece b) {
  const StringPiece pieces[] = {a, b};
  AppendPieces(out, pieces, 2);
}

void AppendConcat3(std::string* out, StringPiece a, StringPiece b, StringPiece c) {
  const StringPiece pieces[] = {a, b, c};
  AppendPieces(out, pieces, 3);
}
