// C-style escaping of bytes, for log output and debugging text.

#ifndef UTIL_ESCAPING_H_
#define UTIL_ESCAPING_H_

#include <string>

// Tab, line feed and carriage return become \t, \n and \r; the double quote,
// single quote and backslash get a backslash before them; other printable
// bytes 0x20-0x7E are copied. Bytes 0x80-0xFF are copied when keep_high_bytes,
// and every other byte becomes \x and two lower-case hex digits when use_hex,
// else a backslash and three octal digits. In hex mode a hex digit right
// after a hex escape is escaped too, so no reader takes it as part of the
// escape. A negative length is taken as 0.
std::string EscapeCString(const char* src, int length, bool use_hex, bool keep_high_bytes);

// EscapeCString in hex mode, escaping bytes 0x80-0xFF as well.
std::string HexEscapeCString(const char* src, int length);

#endif  // UTIL_ESCAPING_H_
