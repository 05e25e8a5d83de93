/*
 * Round-trips a small table written by OpenFst, then feeds the reader shortened and altered copies
 * of it. Seekable and non-seekable streams are both tried, as the bytes left may be known only for
 * the first.
 */
#include "speech/portable/fst/checked_symbol_table.h"

#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>

#include "gtest/gtest.h"

namespace speech {
namespace {

std::string TableBytes() {
  ::fst::SymbolTable table("keys");
  table.AddSymbol("<epsilon>", 0);
  table.AddSymbol("sil", 10);
  table.AddSymbol("a", 11);
  table.AddSymbol("\xC3\xA9", 40);
  std::ostringstream out;
  table.Write(out);
  return out.str();
}

// A stream that cannot seek, as a pipe.
class PipeBuffer : public std::streambuf {
 public:
  explicit PipeBuffer(std::string bytes) : bytes_(std::move(bytes)) {
    // The whole string is the get area. Seeking is not overridden, and streambuf's defaults report
    // failure.
    setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
  }

 private:
  std::string bytes_;
};

TEST(CheckedSymbolTableTest, ReadsTablesBackToBack) {
  const std::string one = TableBytes();
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable);
    // Two tables and a tail show that each read consumes exactly one table.
    PipeBuffer pipe(one + one + "tail");
    std::istringstream file(one + one + "tail");
    std::istream piped(&pipe);
    std::istream* in = seekable ? static_cast<std::istream*>(&file) : &piped;
    for (int i = 0; i < 2; ++i) {
      std::unique_ptr<::fst::SymbolTable> table = ReadCheckedSymbolTable(in, "src");
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->Name(), "keys");
      EXPECT_EQ(table->NumSymbols(), 4);
      EXPECT_EQ(table->Find("sil"), 10);
      EXPECT_EQ(table->Find(40), "\xC3\xA9");
      // One past the highest key, 40, not the number of symbols.
      EXPECT_EQ(table->AvailableKey(), 41);
    }
    std::string rest;
    *in >> rest;
    EXPECT_EQ(rest, "tail");
  }
}

TEST(CheckedSymbolTableTest, RefusesIncompleteAndDamagedTables) {
  const std::string bytes = TableBytes();
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::istringstream in(bytes.substr(0, n));
    EXPECT_EQ(ReadCheckedSymbolTable(&in, "src"), nullptr) << n;
  }
  // The offsets rest on the four-byte name "keys": magic at 0, name length at 4, name at 8,
  // available key at 12, symbol count at 20, first symbol's length at 28. Another name length
  // would move those after the name.
  auto with = [&](size_t at, int64_t value, size_t width) {
    std::string damaged = bytes;
    memcpy(&damaged[at], &value, width);
    return damaged;
  };
  // Magic number; name length 2^31 - 1 and -1; symbol count 2^62 and -1;
  // the first symbol's length beyond the data.
  const std::string cases[] = {
      with(0, 1234, 4),       with(4, 0x7FFFFFFF, 4), with(4, -1, 4),
      with(20, int64_t{1} << 62, 8), with(20, -1, 8),      with(28, 1 << 30, 4),
  };
  for (const std::string& damaged : cases) {
    std::istringstream in(damaged);
    EXPECT_EQ(ReadCheckedSymbolTable(&in, "src"), nullptr);
    PipeBuffer pipe(damaged);
    std::istream piped(&pipe);
    EXPECT_EQ(ReadCheckedSymbolTable(&piped, "src"), nullptr);
  }
}

}  // namespace
}  // namespace speech
