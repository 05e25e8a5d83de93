// Byte-driven UTF-8 state machines: membership tests, scans and replacement
// walk bytes through constant tables, so text is classified, validated and
// case-converted without decoding it into code points. The tables are
// generated (util/unicode_tables.h); this header holds their format and the
// three walks.
//
// A machine's table is a sequence of rows. The start row (at state0) is
// indexed by any byte. An entry is either the number of the row that takes
// the next byte of the character, found at (entry << entry_shift) from the
// start row, or a code that ends the character:
//   - membership tables (entry_shift 8, rows of 256 entries): the entry of
//     a character's last byte is nonzero when the character is a member;
//   - scanning machines (entry_shift 8): 0 at the end of an accepted
//     character (back to the start row), and the exit codes below;
//   - replacing machines (entry_shift 6, 2-byte entries): a row takes only
//     continuation bytes, so row s covers entries (s << 6) + 0x80..0xBF; 0
//     ends a character that stays as it is, kFirstReplacementEntry + r ends
//     one that becomes replacement record r.

#ifndef UTIL_UTF8_STATE_TABLE_H_
#define UTIL_UTF8_STATE_TABLE_H_

#include <cstdint>
#include <string>

struct UTF8ReplacementRecord {
  uint16_t offset;  // into replacement_strings
  uint8_t length;   // bytes of the replacement
};

struct UTF8StateMachine {
  uint32_t state0;       // offset of the start row
  uint32_t state0_size;  // entries of the start row
  uint32_t total_size;   // entries in all
  int32_t max_expand;    // largest growth in bytes of one replacement
  int32_t entry_shift;
  int32_t bytes_per_entry;  // 1 (state_table) or 2 (state_table16)
  // Fast path of scans: four bytes at a boundary are taken at once when
  // ((w - fast_losub) | (w + fast_hiadd)) & 0x80808080 is 0, i.e. when all
  // lie in one range of ASCII bytes that leave the scan in the start row.
  // fast_losub 0x80808080 with fast_hiadd 0 is the empty range: no fast path.
  uint32_t fast_losub;
  uint32_t fast_hiadd;
  const uint8_t* state_table;
  const uint16_t* state_table16;
  const UTF8ReplacementRecord* replacements;  // replacing machines only
  const uint8_t* replacement_strings;
};

// Exit codes of the walks. Table entries from kExitIllegalStructure on end
// a scan; kExitDstSpaceFull is only ever returned by UTF8Replace.
enum UTF8ExitCode : int {
  kExitDstSpaceFull = 239,      // the output buffer cannot take the next character
  kExitIllegalStructure = 240,  // not well-formed UTF-8 (also: cut short by the end)
  kExitOK = 241,                // the end was reached at a character boundary
  kExitReject = 242,            // a well-formed character the machine does not accept
};
constexpr uint32_t kFirstReplacementEntry = 256;

// Whether the character at s is a member, by a membership table. Reads the
// character's bytes (lead-byte length) but none at or past s + available and
// none after a byte that does not continue the character, so a NUL
// terminator or a cut sequence answers false instead of reading on.
bool UTF8IsMember(const UTF8StateMachine& machine, const char* s, int available);

// Runs a scanning machine over [src, src + length) until it exits. Answers
// kExitOK when the end is reached at a character boundary, else the exit
// code met (kExitIllegalStructure also for a character cut short by the
// end). *bytes_consumed receives the length of the whole characters accepted
// before the stop.
int UTF8Scan(const UTF8StateMachine& machine, const char* src, int length, int* bytes_consumed);

// Converts the structurally valid UTF-8 in [*src, src_limit) into
// [*dst, dst_limit) through a replacing machine, whole characters at a time,
// advancing both pointers past what was done. With ascii_map (256 entries)
// ASCII bytes are mapped through it instead, four at once when all four lie
// in 0x20-0x3F or 0x60-0x7F (bytes the map must leave alone). Answers
// kExitOK when all input was converted, kExitDstSpaceFull when the next
// character does not fit. Input that is not well formed gives unspecified
// output, but nothing outside the table or the input is read.
int UTF8Replace(const UTF8StateMachine& machine, const char* ascii_map, const char** src,
                const char* src_limit, char** dst, char* dst_limit);

// Appends to *out the conversion of the structurally valid UTF-8
// [s, s + length) by UTF8Replace, growing *out as the replacements need.
// `slack` is the room beyond `length` taken at first (growth is by half).
void UTF8AppendReplaced(const UTF8StateMachine& machine, const char* ascii_map, int slack,
                        const char* s, int length, std::string* out);

#endif  // UTIL_UTF8_STATE_TABLE_H_
