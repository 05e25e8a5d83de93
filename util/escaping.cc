/*
 * Turns bytes into C-style escaped text in one pass, carrying a single flag from byte to byte so
 * that a hex escape never runs into a following digit.
 */
#include "util/escaping.h"

#include "util/ascii_ctype.h"

std::string EscapeCString(const char* src, int length, bool use_hex, bool keep_high_bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Also keeps a negative length from becoming a huge size in reserve.
  if (length <= 0) return out;
  out.reserve(length);
  bool after_hex_escape = false;
  for (int i = 0; i < length; ++i) {
    const char c = src[i];
    // char may be signed; the shifts below need 0 to 255.
    const unsigned char byte = static_cast<unsigned char>(c);
    bool hex_escape = false;
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default:
        if ((byte >= 0x80 && keep_high_bytes) ||
            (AsciiIsPrint(c) && !(after_hex_escape && AsciiIsXDigit(c)))) {
          out += c;
        } else if (use_hex) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
          hex_escape = true;
        } else {
          out += '\\';
          // Three digits of 2, 3 and 3 bits: 0xC3 gives \303.
          out += static_cast<char>('0' + (byte >> 6));
          out += static_cast<char>('0' + ((byte >> 3) & 7));
          out += static_cast<char>('0' + (byte & 7));
        }
    }
    // An escaped digit sets this again, so the digit after it is escaped too.
    after_hex_escape = hex_escape;
  }
  return out;
}

std::string HexEscapeCString(const char* src, int length) {
  return EscapeCString(src, length, true, false);
}
