#include "speech/portable/fst/model_fst_reader.h"

#include <android/log.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fst/compact-fst.h>
#include <fst/const-fst.h>
#include <fst/equal.h>
#include <fst/vector-fst.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "speech/portable/fst/lookahead_fst_test_kit.h"
#include "speech/portable/fst/lookahead_fst_types.h"

namespace speech {
namespace {

using ::fst::StdArc;

std::string FileBytes(const std::string& path) {
  return platform::ReadFileOrEmpty(path);
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), bytes.size());
}

template <class T>
void Poke(std::string* bytes, size_t pos, T value) {
  ASSERT_LE(pos + sizeof(T), bytes->size());
  std::memcpy(&(*bytes)[pos], &value, sizeof(T));
}

std::string Written(const fst::Fst<StdArc>& fst, bool align = true) {
  std::ostringstream out;
  fst::FstWriteOptions opts("mem");
  opts.align = align;
  EXPECT_TRUE(fst.Write(out, opts));
  return out.str();
}

// Size of an FST header with these type names and no symbols.
size_t HeaderSize(const std::string& fst_type, const std::string& arc_type) {
  return 4 + 4 + fst_type.size() + 4 + arc_type.size() + 4 + 4 + 8 + 8 + 8 +
         8;
}

// Offset of the state count inside a header starting at `start`.
size_t NumStatesAt(size_t start, const std::string& fst_type) {
  return start + HeaderSize(fst_type, "standard") - 16;
}

// Offset of the flags inside a header starting at `start`.
size_t FlagsAt(size_t start, const std::string& fst_type) {
  return start + HeaderSize(fst_type, "standard") - 36;
}

// Offset of the byte that says whether the add-on data follow the FST: the
// pair is written last.
template <class F>
size_t AddOnFlagAt(const std::string& bytes) {
  std::istringstream in(bytes);
  std::unique_ptr<F> fst(F::Read(in, fst::FstReadOptions()));
  if (fst == nullptr) {
    ADD_FAILURE() << "unreadable";
    return 0;
  }
  std::ostringstream pair;
  EXPECT_TRUE(fst->GetAddOn()->Write(pair, fst::FstWriteOptions()));
  return bytes.size() - pair.str().size() - 1;
}

class ModelFstReaderTest : public ::testing::Test {
 protected:
  // Each corrupt file must be refused in both modes, with one error line (two
  // where a nested part's reader and its container's each name their part)
  // and without taking the process down.
  void ExpectRefused(const std::string& what, const std::string& bytes) {
    SCOPED_TRACE(what);
    const std::string path = dir_.path() + "/corrupt.fst";
    PutFile(path, bytes);
    for (const auto mode :
         {fst::FstReadOptions::READ, fst::FstReadOptions::MAP}) {
      platform::LogCapture capture;
      EXPECT_EQ(ReadModelFst(path, mode), nullptr);
      int errors = 0;
      std::string logged;
      for (const auto& e : capture.entries()) {
        if (e.priority >= ANDROID_LOG_ERROR) ++errors;
        logged += e.text + "\n";
      }
      EXPECT_GE(errors, 1) << logged;
      EXPECT_LE(errors, 2) << logged;
    }
  }

  std::string LexiconFile(const std::string& type, uint32_t seed = 7) {
    const std::string path = dir_.path() + "/" + type + ".fst";
    std::vector<int> map;
    EXPECT_TRUE(WriteKitLexicon(*KitLexicon(seed), type, path, &map));
    return FileBytes(path);
  }

  platform::TempDir dir_;
};

TEST_F(ModelFstReaderTest, ReadsOpenFstLayouts) {
  const fst::StdVectorFst lexicon = KitLexiconFst(5);
  const fst::StdConstFst const_fst(lexicon);
  for (const fst::Fst<StdArc>* fst :
       std::vector<const fst::Fst<StdArc>*>{&lexicon, &const_fst}) {
    const std::string path = dir_.path() + "/plain.fst";
    PutFile(path, Written(*fst));
    for (const auto mode :
         {fst::FstReadOptions::READ, fst::FstReadOptions::MAP}) {
      std::unique_ptr<fst::Fst<StdArc>> read = ReadModelFst(path, mode);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->Type(), fst->Type());
      EXPECT_TRUE(fst::Equal(*fst, *read));
    }
  }
  EXPECT_FALSE(IsModelFstType("ngram"));
  EXPECT_FALSE(IsModelFstType("compact_unweighted"));
}

TEST_F(ModelFstReaderTest, RefusesCorruptHeaders) {
  const fst::StdVectorFst lexicon = KitLexiconFst(5);
  const std::string const_bytes = Written(fst::StdConstFst(lexicon));

  std::string unknown = const_bytes;
  Poke(&unknown, 8, 'k');  // "const" -> "konst"
  ExpectRefused("unknown type", unknown);

  ExpectRefused("a type OpenFst has but models may not",
                Written(fst::CompactUnweightedFst<StdArc>(lexicon)));

  fst::VectorFst<fst::LogArc> log_lexicon;
  fst::ArcMap(lexicon, &log_lexicon, fst::StdToLogMapper());
  std::ostringstream log_out;
  ASSERT_TRUE(log_lexicon.Write(log_out, fst::FstWriteOptions("mem")));
  ExpectRefused("wrong arc type", log_out.str());

  std::string long_type = const_bytes.substr(0, 4);
  long_type += std::string("\xff\xff\xff\x7f", 4);
  long_type += "const";
  ExpectRefused("type string of length 2^31 - 1", long_type);

  ExpectRefused("empty file", "");
  ExpectRefused("bad magic", std::string(64, '\x01'));

  std::string huge = const_bytes;
  Poke(&huge, NumStatesAt(0, "const"), int64_t{1} << 40);
  ExpectRefused("state count far above the file", huge);
  huge = const_bytes;
  Poke(&huge, NumStatesAt(0, "const") + 8, int64_t{1} << 40);
  ExpectRefused("arc count far above the file", huge);
  std::string vector_huge = Written(lexicon);
  Poke(&vector_huge, NumStatesAt(0, "vector"), int64_t{1} << 40);
  ExpectRefused("vector state count far above the file", vector_huge);

  // OpenFst's n-gram reader allocates what its own counts of states,
  // futures and final weights ask for before reading any of it, keeps that
  // region when the body is shorter, and ends the process on a malformed
  // bitmap: whatever its counts, such a file is no model.
  fst::FstHeader ngram;
  ngram.SetFstType("ngram");
  ngram.SetArcType(StdArc::Type());
  ngram.SetVersion(4);
  ngram.SetNumStates(1);
  std::ostringstream ngram_out;
  ASSERT_TRUE(ngram.Write(ngram_out, "mem"));
  const uint64_t kHuge = uint64_t{1} << 40;
  struct NGramCase {
    const char* name;
    std::vector<uint64_t> counts;
    size_t body;  // bytes after the counts
  };
  const NGramCase ngram_cases[] = {
      {"states far above the file", {kHuge, 0, 0}, 256},
      {"futures far above the file", {0, kHuge, 0}, 256},
      {"finals far above the file", {0, 0, kHuge}, 256},
      {"counts whose sizes wrap", {UINT64_MAX / 4, UINT64_MAX / 4, 0}, 256},
      // 4 states: bitmaps of 3 words, 5 labels and 5 + 1 weights.
      {"a body a byte shorter than its counts", {4, 0, 0}, 67},
      {"an empty bitmap of contexts", {4, 0, 0}, 68},
  };
  for (const NGramCase& c : ngram_cases) {
    std::string bytes = ngram_out.str();
    for (uint64_t count : c.counts) bytes.append(reinterpret_cast<const char*>(&count), 8);
    bytes.append(c.body, '\0');
    ExpectRefused(std::string("n-gram FST: ") + c.name, bytes);
  }
}

// For a type it does not know, OpenFst's registry would load
// "<type>-fst.so" from the library path, a name taken from the file. A
// child process reads a file of the type "nl_planted" with a library of
// that name on its library path, which ends any process that loads it:
// the checked reader refuses the file and lives; OpenFst's generic reader
// loads the library (which shows that the plant works).
TEST_F(ModelFstReaderTest, UnknownTypeLoadsNoLibrary) {
  const std::string const_bytes =
      Written(fst::StdConstFst(KitLexiconFst(5)));
  const std::string type = "nl_planted";
  std::string planted = const_bytes.substr(0, 4);
  const int32_t length = static_cast<int32_t>(type.size());
  planted.append(reinterpret_cast<const char*>(&length), 4);
  planted += type + const_bytes.substr(8 + 5);
  const std::string path = dir_.path() + "/planted.fst";
  PutFile(path, planted);
  const struct {
    const char* reader;
    bool loads;
  } kReaders[] = {{"checked", false}, {"generic", true}};
  for (const auto& r : kReaders) {
    SCOPED_TRACE(r.reader);
    const std::string output = dir_.path() + "/" + r.reader + ".out";
    std::vector<std::string> command = platform::ProgramCommand(READ_FST_PROBE);
    command.push_back(r.reader);
    command.push_back(path);
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start(
        command, {std::string("LD_LIBRARY_PATH=") + PLANTED_FST_PLUGIN_DIR},
        output));
    int status = 0;
    ASSERT_TRUE(child.Wait(120000, &status));
    const std::string printed = FileBytes(output);
    EXPECT_EQ(printed.find("planted FST library loaded") != std::string::npos,
              r.loads)
        << printed;
    if (!r.loads) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
      EXPECT_THAT(printed, ::testing::HasSubstr("refused"));
    }
  }
}

TEST_F(ModelFstReaderTest, RefusesCorruptLookAheadFiles) {
  for (const std::string type :
       {"olabel_lookahead", "compact_olabel_lookahead",
        "compact_const_compact_olabel_lookahead",
        "unweighted_monotone_shrunk_compressed_olabel_lookahead"}) {
    SCOPED_TRACE(type);
    const std::string bytes = LexiconFile(type);
    const size_t outer = HeaderSize(type, "standard");
    std::string bad_magic = bytes;
    Poke(&bad_magic, outer, int32_t{12345});
    ExpectRefused("bad add-on magic", bad_magic);
    const std::string inner_type =
        type == std::string("olabel_lookahead") ? "const"
        : type == std::string(
                      "unweighted_monotone_shrunk_compressed_olabel_lookahead")
            ? "compact_unweighted-unsigned_monotone_shrunk_store"
            : "compact_unweighted";
    std::string inner_huge = bytes;
    Poke(&inner_huge, NumStatesAt(outer + 4, inner_type), int64_t{1} << 40);
    ExpectRefused("inner state count far above the file", inner_huge);
    if (type != std::string("olabel_lookahead")) {
      ExpectRefused("output side cut short",
                    bytes.substr(0, bytes.size() - 5));
    }
  }
}

// Version 1 is the aligned version of OpenFst's const and compact layouts:
// their readers align its data even where the header lacks the aligned flag
// (files written before the flag existed). The checks must walk the bytes
// where those readers will read them, or they pass bytes they never looked
// at, such as the flag before the add-on data, which OpenFst takes for a
// bool whatever it holds.
TEST_F(ModelFstReaderTest, VersionOneDataAreAlignedWithoutTheFlag) {
  const struct {
    const char* type;
    const char* inner;  // null: not an add-on file
    size_t (*add_on_flag_at)(const std::string&);  // null: not checked here
  } kCases[] = {
      {"const", nullptr, nullptr},
      {"olabel_lookahead", "const", AddOnFlagAt<fst::StdOLabelLookAheadFst>},
      {"compact_olabel_lookahead", "compact_unweighted",
       AddOnFlagAt<StdCompactOLabelLookAheadFst>},
      {"compact_const_olabel_lookahead", "compact_unweighted", nullptr},
      {"low_order_2122_const_compact_olabel_lookahead",
       "compact_low_order_2122", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    const std::string bytes =
        c.inner == nullptr ? Written(fst::StdConstFst(KitLexiconFst(5)))
                           : LexiconFile(c.type);
    const size_t flags_at =
        c.inner == nullptr
            ? FlagsAt(0, c.type)
            : FlagsAt(HeaderSize(c.type, "standard") + 4, c.inner);
    int32_t version = 0, flags = 0;
    std::memcpy(&version, &bytes[flags_at - 4], 4);
    std::memcpy(&flags, &bytes[flags_at], 4);
    ASSERT_EQ(version, 1);
    ASSERT_NE(flags & fst::FstHeader::IS_ALIGNED, 0);
    std::string unflagged = bytes;
    Poke(&unflagged, flags_at, flags & ~fst::FstHeader::IS_ALIGNED);

    const std::string path = dir_.path() + "/unflagged.fst";
    PutFile(path, unflagged);
    std::istringstream in(bytes);
    std::unique_ptr<fst::Fst<StdArc>> original =
        ReadModelFst(in, fst::FstReadOptions("mem"));
    ASSERT_NE(original, nullptr);
    for (const auto mode :
         {fst::FstReadOptions::READ, fst::FstReadOptions::MAP}) {
      std::unique_ptr<fst::Fst<StdArc>> read = ReadModelFst(path, mode);
      ASSERT_NE(read, nullptr);
      EXPECT_TRUE(fst::Equal(*original, *read));
    }
    if (c.add_on_flag_at != nullptr) {
      std::string not_a_bool = unflagged;
      const size_t at = c.add_on_flag_at(bytes);
      ASSERT_EQ(not_a_bool[at], '\x01');
      not_a_bool[at] = '\xe0';
      ExpectRefused("add-on flag neither 0 nor 1", not_a_bool);
    }
  }
}

TEST_F(ModelFstReaderTest, RefusesDataThatDoNotFitTheFst) {
  const std::string type = kStdCompactConstCompactOLabelLookAheadFstType;
  std::istringstream a(LexiconFile(type, 7)), b(LexiconFile(type, 8));
  std::unique_ptr<StdCompactConstCompactOLabelLookAheadFst> fa(
      StdCompactConstCompactOLabelLookAheadFst::Read(a, fst::FstReadOptions()));
  std::unique_ptr<StdCompactConstCompactOLabelLookAheadFst> fb(
      StdCompactConstCompactOLabelLookAheadFst::Read(b, fst::FstReadOptions()));
  ASSERT_NE(fa, nullptr);
  ASSERT_NE(fb, nullptr);
  ASSERT_NE(fa->NumStates(), fb->NumStates());
  using Pair = StdCompactConstCompactOLabelLookAheadFst::D;
  ExpectRefused("data of another lexicon",
                Written(StdCompactConstCompactOLabelLookAheadFst(
                    fa->GetFst(), fb->GetSharedAddOn())));
  ExpectRefused("no output side",
                Written(StdCompactConstCompactOLabelLookAheadFst(
                    fa->GetFst(), std::make_shared<Pair>(
                                      fa->GetAddOn()->SharedSecond(), nullptr))));
}

// OpenFst's cache computes one past every target state it expands, so an
// arc to state 2^31 - 1 must be refused from the bytes, before the arcs are
// expanded for the check that every target is a state.
TEST_F(ModelFstReaderTest, CompactArcTargetsAreCheckedBeforeTheArcsAreExpanded) {
  for (const std::string type :
       {"compact_olabel_lookahead", "compact_const_compact_olabel_lookahead",
        "compact_const_olabel_lookahead"}) {
    SCOPED_TRACE(type);
    const std::string bytes = LexiconFile(type);
    std::istringstream in(bytes);
    const std::unique_ptr<fst::Fst<StdArc>> read = ReadModelFst(in, fst::FstReadOptions("mem"));
    ASSERT_NE(read, nullptr);
    const auto& expanded = dynamic_cast<const fst::ExpandedFst<StdArc>&>(*read);
    int32_t element[3] = {0, 0, 0};
    for (int s = 0; s < expanded.NumStates() && element[2] == 0; ++s) {
      fst::ArcIterator<fst::Fst<StdArc>> arcs(expanded, s);
      if (arcs.Done()) continue;
      element[0] = arcs.Value().ilabel;
      element[1] = arcs.Value().olabel;
      element[2] = arcs.Value().nextstate;
    }
    ASSERT_NE(element[2], 0);
    // The inner FST's elements follow its header and its state offsets.
    const size_t offsets = HeaderSize(type, "standard") + 4 +
                           HeaderSize("compact_unweighted", "standard");
    const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(element), 12),
                                 offsets + 4 * (expanded.NumStates() + 1));
    ASSERT_NE(at, std::string::npos);
    std::vector<std::pair<std::string, std::string>> damaged;
    damaged.emplace_back("an arc to state 2^31 - 1", bytes);
    Poke(&damaged.back().second, at + 8, int32_t{2147483647});
    damaged.emplace_back("an arc to state -5", bytes);
    Poke(&damaged.back().second, at + 8, int32_t{-5});
    // Only a state's first element may stand for its final weight: a later
    // one without a label is still an arc, and its target is checked.
    for (int s = 0; s < expanded.NumStates(); ++s) {
      if (expanded.NumArcs(s) < 2) continue;
      fst::ArcIterator<fst::Fst<StdArc>> arcs(expanded, s);
      arcs.Next();
      const int32_t later[3] = {arcs.Value().ilabel, arcs.Value().olabel,
                                arcs.Value().nextstate};
      const std::string later_bytes(reinterpret_cast<const char*>(later), 12);
      const size_t later_at = bytes.find(later_bytes, offsets + 4 * (expanded.NumStates() + 1));
      if (later_at == std::string::npos || bytes.rfind(later_bytes) != later_at) continue;
      damaged.emplace_back("a later element without a label, to state 2^31 - 1", bytes);
      Poke(&damaged.back().second, later_at, int32_t{fst::kNoLabel});
      Poke(&damaged.back().second, later_at + 8, int32_t{2147483647});
      break;
    }
    ASSERT_EQ(damaged.size(), 3u);
    for (const auto& [what, file] : damaged) {
      ExpectRefused(what, file);
      std::istringstream damaged_in(file);
      platform::LogCapture capture;
      EXPECT_EQ(ReadModelFst(damaged_in, fst::FstReadOptions("mem")), nullptr);
      std::string logged;
      for (const auto& e : capture.entries()) logged += e.text;
      EXPECT_THAT(logged, testing::HasSubstr("FST data cut short or inconsistent"));
    }
  }
}

TEST_F(ModelFstReaderTest, RefusesHugeCountsInOpenFstReachabilityData) {
  const std::string bytes = LexiconFile("compact_olabel_lookahead");
  std::istringstream in(bytes);
  std::unique_ptr<StdCompactOLabelLookAheadFst> fst(
      StdCompactOLabelLookAheadFst::Read(in, fst::FstReadOptions()));
  ASSERT_NE(fst, nullptr);
  std::ostringstream pair;
  ASSERT_TRUE(fst->GetAddOn()->Write(pair, fst::FstWriteOptions()));
  // The pair is last: input flag, output flag, reach_input, keep_relabel,
  // then the relabelling map's count when kept, else the final label.
  const size_t data = bytes.size() - pair.str().size() + 2;
  ASSERT_TRUE(fst->GetAddOn()->Second() != nullptr);
  const bool keep = bytes[data + 1] != 0;
  std::string huge = bytes;
  Poke(&huge, keep ? data + 2 : data + 6, int64_t{1} << 50);
  ExpectRefused("huge count in LabelReachableData", huge);
}

TEST_F(ModelFstReaderTest, TruncatedFilesAreRefusedInBothModes) {
  for (const std::string type :
       {"olabel_lookahead", "compact_const_compact_olabel_lookahead",
        "compact_const_olabel_lookahead",
        "low_order_2122_const_compact_olabel_lookahead",
        "unweighted_monotone_shrunk_compressed_olabel_lookahead",
        "unweighted_monotone_shrunk_const_olabel_lookahead"}) {
    SCOPED_TRACE(type);
    const std::string bytes = LexiconFile(type);
    for (int k = 1; k < 24; ++k) {
      const size_t cut = bytes.size() * k / 24;
      const std::string path = dir_.path() + "/cut.fst";
      PutFile(path, bytes.substr(0, cut));
      for (const auto mode :
           {fst::FstReadOptions::READ, fst::FstReadOptions::MAP}) {
        platform::LogCapture capture;
        EXPECT_EQ(ReadModelFst(path, mode), nullptr) << cut;
      }
    }
  }
}

// The header reader other readers use on a model file's bytes before OpenFst
// sees them: a type name's length is checked before any of it is read.
TEST(ReadFstHeaderTest, ReadsHeadersWithBoundedTypeNames) {
  const auto header_bytes = [](const std::string& fst_type) {
    fst::FstHeader header;
    header.SetFstType(fst_type);
    header.SetArcType(StdArc::Type());
    header.SetVersion(2);
    header.SetFlags(fst::FstHeader::IS_ALIGNED);
    header.SetNumStates(7);
    header.SetNumArcs(9);
    std::ostringstream out;
    EXPECT_TRUE(header.Write(out, "mem"));
    return out.str();
  };
  const std::string good = header_bytes("const");
  // A damaged length of 1,480,065,705 (the four bytes a fuzzed model file
  // had there): OpenFst's reader loops that many times and grows the name
  // to that size.
  std::string damaged = good;
  Poke(&damaged, 4, int32_t{0x584802a9});
  std::string negative = good;
  Poke(&negative, 4, int32_t{-1});
  const struct {
    const char* what;
    std::string bytes;
    bool read;
  } kCases[] = {
      {"a written header", good, true},
      {"a type name of 256 bytes", header_bytes(std::string(256, 'c')), true},
      {"a type name of 257 bytes, all there", header_bytes(std::string(257, 'c')), false},
      {"a damaged length far beyond the bytes", damaged, false},
      {"a negative length", negative, false},
      {"cut short by a byte", good.substr(0, good.size() - 1), false},
      {"no bytes", "", false},
  };
  for (const auto& c : kCases) {
    std::istringstream in(c.bytes);
    fst::FstHeader header;
    EXPECT_EQ(ReadFstHeader(in, &header), c.read) << c.what;
    if (c.read) {
      EXPECT_EQ(header.ArcType(), StdArc::Type()) << c.what;
      EXPECT_EQ(header.GetFlags(), fst::FstHeader::IS_ALIGNED) << c.what;
      EXPECT_EQ(header.NumStates(), 7) << c.what;
      EXPECT_EQ(header.NumArcs(), 9) << c.what;
      EXPECT_EQ(in.tellg(), static_cast<std::streampos>(c.bytes.size())) << c.what;
    }
  }
}

}  // namespace
}  // namespace speech
