/*
 * Walks UTF-8 bytes through constant tables to test one character, scan a run or rewrite it. A
 * character begins in the start row, and each entry picks the row for its next byte; the
 * membership test stops after the length its lead byte gives, the other two walks when an entry
 * ends the character. When its output is full, UTF8Replace stops between characters with both
 * pointers set for resuming, and UTF8AppendReplaced relies on that to enlarge the string and call
 * again.
 */
#include "util/utf8_state_table.h"

#include <cstring>

#include "base/logging.h"
#include "util/utf8.h"

namespace {

// Copies one character's bytes (1 to 4): cheaper than a memcpy call of
// variable length.
inline char* CopyChar(char* d, const uint8_t* s, int n) {
  switch (n) {
    case 4: d[3] = static_cast<char>(s[3]); [[fallthrough]];
    case 3: d[2] = static_cast<char>(s[2]); [[fallthrough]];
    case 2: d[1] = static_cast<char>(s[1]); [[fallthrough]];
    default: d[0] = static_cast<char>(s[0]);
  }
  return d + n;
}

// Uses memcpy because p can have any alignment. The callers put all four bytes to the same test,
// so byte order does not matter.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

template <typename Entry>
bool IsMember(const UTF8StateMachine& machine, const Entry* table, const uint8_t* s,
              int available) {
  const Entry* const start = table + machine.state0;
  const int length = kUTF8LenTbl[s[0] >> 4];
  if (length > available) return false;
  uint32_t e = start[s[0]];
  for (int i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return false;
    e = start[(e << machine.entry_shift) + s[i]];
  }
  return e != 0;
}

}  // namespace

bool UTF8IsMember(const UTF8StateMachine& machine, const char* s, int available) {
  if (available <= 0) return false;
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(s);
  return machine.bytes_per_entry == 1
             ? IsMember(machine, machine.state_table, bytes, available)
             : IsMember(machine, machine.state_table16, bytes, available);
}

int UTF8Scan(const UTF8StateMachine& machine, const char* src, int length, int* bytes_consumed) {
  DCHECK_EQ(machine.bytes_per_entry, 1);
  *bytes_consumed = 0;
  if (length <= 0) return kExitOK;
  const uint8_t* const start = machine.state_table + machine.state0;
  const uint8_t* const begin = reinterpret_cast<const uint8_t*>(src);
  const uint8_t* const end = begin + length;
  const uint32_t losub = machine.fast_losub;
  const uint32_t hiadd = machine.fast_hiadd;
  // The range runs from the low byte of losub to 0x7F minus that of hiadd: 0x20 and 0x01 give 0x20
  // to 0x7E, while the empty range's 0x80 and 0 fail, since 0x80 is above 0x7F.
  const bool fast = (losub & 0xFF) <= 0x7F - (hiadd & 0xFF);
  const int shift = machine.entry_shift;

  const uint8_t* p = begin;
  while (p < end) {
    // At a character boundary.
    if (fast && *p < 0x80) {
      while (end - p >= 4 && (((Load32(p) - losub) | (Load32(p) + hiadd)) & 0x80808080u) == 0) {
        p += 4;
      }
      // The loop above can land exactly on end, where the table step would read one byte too far.
      if (p == end) break;
    }
    const uint8_t* const char_start = p;
    uint32_t e = start[*p++];
    while (e != 0 && e < kExitIllegalStructure) {
      if (p == end) {
        e = kExitIllegalStructure;  // cut short by the end
        break;
      }
      e = start[(e << shift) + *p++];
    }
    // Anything but 0 is an exit code by now. The count goes back to char_start, so after an
    // accepted "a" the cut bytes E2 82 leave 1 consumed.
    if (e != 0) {
      *bytes_consumed = static_cast<int>(char_start - begin);
      return static_cast<int>(e);
    }
  }
  *bytes_consumed = length;
  return kExitOK;
}

int UTF8Replace(const UTF8StateMachine& machine, const char* ascii_map, const char** src,
                const char* src_limit, char** dst, char* dst_limit) {
  CHECK_EQ(machine.bytes_per_entry, 2);
  const uint16_t* const start = machine.state_table16 + machine.state0;
  const int shift = machine.entry_shift;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(*src);
  const uint8_t* const end = reinterpret_cast<const uint8_t*>(src_limit);
  char* d = *dst;
  int exit = kExitOK;
  while (p < end) {
    if (ascii_map != nullptr && *p < 0x80) {
      // Bytes 0x20-0x3F and 0x60-0x7F are exactly those with bit 5 set and
      // bits 6 and 7 clear or bit 6 set: (b & 0xA0) == 0x20.
      while (end - p >= 4 && dst_limit - d >= 4 && (Load32(p) & 0xA0A0A0A0u) == 0x20202020u) {
        // These bytes skip the map: 'a' (0x61) and '1' (0x31) both mask to 0x20, while 'A' (0x41)
        // masks to 0 and is left to the map below.
        std::memcpy(d, p, 4);
        p += 4;
        d += 4;
      }
      if (p == end) break;
      if (*p < 0x80) {
        if (d == dst_limit) {
          exit = kExitDstSpaceFull;
          break;
        }
        *d++ = ascii_map[*p++];
        continue;
      }
    }
    const uint8_t* const char_start = p;
    uint32_t e = start[*p++];
    while (e != 0 && e < kExitIllegalStructure) {
      if (p == end) {
        e = kExitIllegalStructure;
        break;
      }
      e = start[(e << shift) + *p++];
    }
    if (e >= kFirstReplacementEntry) {
      const UTF8ReplacementRecord& record = machine.replacements[e - kFirstReplacementEntry];
      if (dst_limit - d < record.length) {
        // Back to the lead byte, so a later call with more room converts this character again from
        // its start.
        p = char_start;
        exit = kExitDstSpaceFull;
        break;
      }
      d = CopyChar(d, machine.replacement_strings + record.offset, record.length);
    } else {
      // The character stays as it is: copy all of it from its lead byte.
      int n = kUTF8LenTbl[*char_start >> 4];
      if (n > end - char_start) n = static_cast<int>(end - char_start);
      if (dst_limit - d < n) {
        p = char_start;
        exit = kExitDstSpaceFull;
        break;
      }
      d = CopyChar(d, char_start, n);
      // Set from the lead byte's length, so it does not matter at which byte the walk met its 0.
      p = char_start + n;
    }
  }
  *src = reinterpret_cast<const char*>(p);
  *dst = d;
  return exit;
}

void UTF8AppendReplaced(const UTF8StateMachine& machine, const char* ascii_map, int slack,
                        const char* s, int length, std::string* out) {
  if (length <= 0) return;
  // A short run goes through a buffer on the stack and is appended at its
  // converted size, so that a short word's result stays in the string's own
  // room instead of making it take the slack from the heap.
  constexpr int kShortRun = 64;
  if (length + slack <= kShortRun) {
    char buffer[kShortRun];
    const char* src = s;
    char* dst = buffer;
    // If even the whole buffer is too small, nothing has reached *out and this src is dropped, so
    // the conversion below begins again at s.
    if (UTF8Replace(machine, ascii_map, &src, s + length, &dst, buffer + kShortRun) !=
        kExitDstSpaceFull) {
      out->append(buffer, dst - buffer);
      return;
    }
  }
  size_t written = out->size();
  out->resize(written + static_cast<size_t>(length) + slack);
  const char* src = s;
  const char* const src_limit = s + length;
  for (;;) {
    // Taken anew each round from the offset in written, because resize may move the string's
    // storage.
    char* dst = &(*out)[0] + written;
    const int exit = UTF8Replace(machine, ascii_map, &src, src_limit, &dst, &(*out)[0] + out->size());
    written = dst - &(*out)[0];
    if (exit != kExitDstSpaceFull) break;
    // The constant leaves room for another character however small the string is, so each round
    // makes progress.
    out->resize(out->size() + out->size() / 2 + kMaxUTF8CharBytes);
  }
  out->resize(written);
}
