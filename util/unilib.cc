#include "util/unilib.h"

#include <cstring>

#include "base/logging.h"
#include "util/ascii_ctype.h"
#include "util/unicode_tables.h"
#include "util/utf8.h"
#include "util/utf8_state_table.h"

namespace UniLib {

bool IsStructurallyValid(const char* s, int length) {
  int consumed;
  return UTF8Scan(unicode_tables::kStructurallyValid, s, length, &consumed) == kExitOK;
}

bool IsInterchangeValid(const char* s, int length) {
  int consumed;
  return UTF8Scan(unicode_tables::kInterchangeValid, s, length, &consumed) == kExitOK;
}

int SpanInterchangeValid(const char* s, int length) {
  int consumed;
  UTF8Scan(unicode_tables::kInterchangeValid, s, length, &consumed);
  return consumed;
}

void ReplaceInvalidBytes(const char* src, int src_bytes, char replace_char, char* dst,
                         int dst_bytes) {
  CHECK(replace_char >= 0x20 && replace_char <= 0x7E);
  CHECK_GE(dst_bytes, src_bytes);
  while (src_bytes > 0) {
    int valid;
    UTF8Scan(unicode_tables::kStructurallyValid, src, src_bytes, &valid);
    if (dst != src) std::memmove(dst, src, valid);
    src += valid;
    dst += valid;
    src_bytes -= valid;
    if (src_bytes > 0) {
      *dst++ = replace_char;
      ++src;
      --src_bytes;
    }
  }
}

}  // namespace UniLib

bool IsStructurallyValidUTF8Piece(StringPiece text) {
  return UniLib::IsStructurallyValid(text.data(), text.size());
}

std::string ReplaceInvalidUTF8(StringPiece text, char replace_char) {
  std::string out(text.size(), '\0');
  if (!text.empty()) {
    UniLib::ReplaceInvalidBytes(text.data(), text.size(), replace_char, &out[0], text.size());
  }
  return out;
}

int ConvertToInterchangeValid(char* buffer, int length) {
  char* out = buffer;
  const char* in = buffer;
  const char* const end = buffer + (length > 0 ? length : 0);
  while (in < end) {
    const int valid = UniLib::SpanInterchangeValid(in, static_cast<int>(end - in));
    if (out != in) std::memmove(out, in, valid);
    out += valid;
    in += valid;
    if (in == end) break;
    char32 c;
    int n;
    in += DecodeValidUTF8Codepoint(in, static_cast<int>(end - in), &c, &n) ? n : 1;
    *out++ = ' ';
  }
  return static_cast<int>(out - buffer);
}

namespace {

// Output room beyond the input's length, enough for the common case (few
// mappings change a character's length); the buffer grows by half when a
// conversion does not fit.
constexpr int kLowerSlack = 32;
constexpr int kUpperSlack = 8;

std::string ConvertValid(const UTF8StateMachine& machine, const char* ascii_map, int slack,
                         const char* s, int length) {
  std::string out(static_cast<size_t>(length) + slack, '\0');
  const char* src = s;
  const char* const src_limit = s + length;
  size_t written = 0;
  for (;;) {
    char* dst = &out[0] + written;
    const int exit = UTF8Replace(machine, ascii_map, &src, src_limit, &dst, &out[0] + out.size());
    written = dst - &out[0];
    if (exit != kExitDstSpaceFull) break;
    out.resize(out.size() + out.size() / 2 + kMaxUTF8CharBytes);
  }
  out.resize(written);
  return out;
}

std::string Convert(const UTF8StateMachine& machine, const char* ascii_map, int slack,
                    const char* s, int length) {
  if (length <= 0) return std::string();
  int valid;
  if (UTF8Scan(unicode_tables::kStructurallyValid, s, length, &valid) != kExitOK) {
    // The text may be typed by the user (a password, say): log only where it
    // breaks.
    LOG(ERROR) << "Invalid UTF-8: " << length << " bytes, first invalid byte at offset "
               << valid;
    const std::string repaired = ReplaceInvalidUTF8(StringPiece(s, length), ' ');
    return ConvertValid(machine, ascii_map, slack, repaired.data(), length);
  }
  return ConvertValid(machine, ascii_map, slack, s, length);
}

}  // namespace

std::string UTF8ToLower(const char* s, int length) {
  return Convert(unicode_tables::kToLower, ascii_internal::kToLower.data(), kLowerSlack, s,
                 length);
}

std::string UTF8ToUpper(const char* s, int length) {
  return Convert(unicode_tables::kToUpper, nullptr, kUpperSlack, s, length);
}

std::string UTF8ToTitle(const char* s, int length) {
  return Convert(unicode_tables::kToTitle, nullptr, kUpperSlack, s, length);
}

std::string UTF8ToLowerString(StringPiece text) { return UTF8ToLower(text.data(), text.size()); }
