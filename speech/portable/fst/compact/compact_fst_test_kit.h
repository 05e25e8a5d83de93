// What the tests of the compact LM formats share: their files as bytes,
// damaged copies, and the check that a reader refuses a file both read
// from a stream and mapped from a file.

#ifndef SPEECH_PORTABLE_FST_COMPACT_COMPACT_FST_TEST_KIT_H_
#define SPEECH_PORTABLE_FST_COMPACT_COMPACT_FST_TEST_KIT_H_

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <fst/fst.h>

#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"

namespace speech {

inline std::map<int, fst::StdArc> CompactFstArcsByLabel(
    const fst::Fst<fst::StdArc>& fst, int s) {
  std::map<int, fst::StdArc> arcs;
  for (fst::ArcIterator<fst::Fst<fst::StdArc>> it(fst, s); !it.Done();
       it.Next()) {
    EXPECT_TRUE(arcs.emplace(it.Value().ilabel, it.Value()).second)
        << "two arcs labelled " << it.Value().ilabel << " at state " << s;
  }
  return arcs;
}

inline std::string CompactFstBytes(const fst::Fst<fst::StdArc>& fst,
                                   bool align) {
  std::ostringstream out;
  fst::FstWriteOptions opts("mem");
  opts.align = align;
  EXPECT_TRUE(fst.Write(out, opts));
  return out.str();
}

inline bool CompactFstLogged(const platform::LogCapture& log,
                             const std::string& text) {
  for (const platform::LogEntry& entry : log.entries()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

template <class T>
std::string CompactFstPut(std::string bytes, size_t at, T value) {
  std::memcpy(&bytes[at], &value, sizeof(T));
  return bytes;
}

inline std::string CompactFstFlip(std::string bytes, size_t at, int bit) {
  bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
  return bytes;
}

// Null and the reason, read by F from a stream and mapped from a file.
template <class F>
void ExpectCompactFstRefused(const std::string& bytes, const std::string& why,
                             const std::string& message) {
  SCOPED_TRACE(why);
  {
    platform::LogCapture log;
    std::istringstream in(bytes);
    EXPECT_EQ(F::Read(in, fst::FstReadOptions("corrupt")), nullptr);
    EXPECT_TRUE(CompactFstLogged(log, message));
  }
  platform::TempDir dir;
  const std::string path = dir.path() + "/corrupt.fst";
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  platform::LogCapture log;
  std::ifstream in(path, std::ios::binary);
  fst::FstReadOptions opts(path);
  opts.mode = fst::FstReadOptions::MAP;
  EXPECT_EQ(F::Read(in, opts), nullptr);
  EXPECT_TRUE(CompactFstLogged(log, message));
}

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_COMPACT_FST_TEST_KIT_H_
