// OpenFst's own programs over the system's FST types: fstinfo and fstprint
// read a file of every registered type, and fstconvert writes the types it
// can convert to, each through the library it loads as "<type>-fst.so"
// from the library path. The build defines the folders only on a host with
// the tools.

#ifdef FST_PLUGIN_DIR

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fst/fst.h>
#include <fst/register.h>
#include <fst/vector-fst.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "platform/testing/sanitizers.h"
#include "speech/portable/fst/compact/compact_composed_lexicon_lm_testing.h"
#include "speech/portable/fst/lookahead_fst_test_kit.h"
#include "speech/portable/fst/model_fst_reader.h"

namespace speech {
namespace {

// The tools are Debian's programs, built without sanitizers; a plugin built
// with one refuses to load into them (its runtime must come first in the
// program), so in such a build the tools cannot read our types at all and
// these tests say nothing.
constexpr bool kPluginsNeedTheSanitizerRuntime =
    platform::kAddressSanitizer || platform::kThreadSanitizer;

#define SKIP_WHERE_PLUGINS_NEED_THE_SANITIZER_RUNTIME()               \
  do {                                                                \
    if (kPluginsNeedTheSanitizerRuntime) {                            \
      GTEST_SKIP() << "the tools cannot load a sanitized plugin";     \
    }                                                                 \
  } while (0)

using ::fst::StdArc;

struct FstToolRun {
  bool exited_zero = false;
  std::string output;  // standard output and error
};

FstToolRun RunFstTool(const platform::TempDir& dir,
                      const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  argv[0] = std::string(OPENFST_TOOLS_DIR) + "/" + args[0];
  // The child appends to its output file: one file per run.
  static int runs = 0;
  const std::string output =
      dir.path() + "/tool" + std::to_string(++runs) + ".out";
  platform::ChildProcess child;
  FstToolRun run;
  EXPECT_TRUE(child.Start(
      argv, {std::string("LD_LIBRARY_PATH=") + FST_PLUGIN_DIR}, output));
  int status = 0;
  EXPECT_TRUE(child.Wait(120000, &status));
  run.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.output = platform::ReadFileOrEmpty(output);
  return run;
}

std::string FstToolBytes(const fst::Fst<StdArc>& fst) {
  std::ostringstream out;
  // The tools write unaligned, as OpenFst's default.
  EXPECT_TRUE(fst.Write(out, fst::FstWriteOptions("mem")));
  return out.str();
}

void PutFstToolFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The value that fstinfo prints on the line starting with `key`.
std::string FstInfoValue(const std::string& info, const std::string& key) {
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    return line.substr(line.find_last_of(' ') + 1);
  }
  return "(no line " + key + ")";
}

// A bigram LM in OpenFst's n-gram layout over words 4 and 5.
fst::StdVectorFst FstToolsTinyLm() {
  fst::StdVectorFst lm;
  for (int i = 0; i < 3; ++i) lm.AddState();
  lm.SetStart(1);
  lm.AddArc(0, StdArc(4, 4, 2.0f, 2));
  lm.AddArc(0, StdArc(5, 5, 3.0f, 0));
  lm.AddArc(1, StdArc(0, 0, 1.0f, 0));
  lm.AddArc(1, StdArc(4, 4, 0.5f, 2));
  lm.AddArc(2, StdArc(0, 0, 0.25f, 0));
  lm.AddArc(2, StdArc(5, 5, 0.75f, 0));
  lm.SetFinal(0, 1.5f);
  return lm;
}

TEST(OpenFstToolsTest, ReadEveryTypeThroughItsPlugin) {
  SKIP_WHERE_PLUGINS_NEED_THE_SANITIZER_RUNTIME();
  platform::TempDir dir;
  std::vector<std::string> paths;
  for (const char* type :
       {"compact_olabel_lookahead", "compact_const_compact_olabel_lookahead",
        "compact_const_olabel_lookahead",
        "low_order_2122_const_compact_olabel_lookahead",
        "unweighted_monotone_shrunk_compressed_olabel_lookahead",
        "unweighted_monotone_shrunk_const_olabel_lookahead"}) {
    paths.push_back(dir.path() + "/" + type + ".fst");
    std::vector<int> map;
    ASSERT_TRUE(WriteKitLexicon(*KitLexicon(7), type, paths.back(), &map));
  }
  for (const char* type : {"compact_lm", "compact_composed_lexicon_lm"}) {
    std::unique_ptr<fst::Fst<StdArc>> converted(fst::Convert(
        std::string(type) == "compact_lm"
            ? fst::StdVectorFst(FstToolsTinyLm())
            : LexLmSourceGenerator(12, 0.4, 0.5, 2).fst(),
        type));
    ASSERT_NE(converted, nullptr);
    paths.push_back(dir.path() + "/" + type + ".fst");
    PutFstToolFile(paths.back(), FstToolBytes(*converted));
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::unique_ptr<fst::Fst<StdArc>> fst = ReadModelFst(path);
    ASSERT_NE(fst, nullptr);
    // fstprint gives a line of its own to every final state and to every
    // state without arcs (the padding states of the compact cells).
    int64_t states = 0, arcs = 0, state_lines = 0;
    for (fst::StateIterator<fst::Fst<StdArc>> s(*fst); !s.Done(); s.Next()) {
      ++states;
      arcs += fst->NumArcs(s.Value());
      state_lines += fst->Final(s.Value()) != StdArc::Weight::Zero() ||
                     fst->NumArcs(s.Value()) == 0;
    }
    const FstToolRun info = RunFstTool(dir, {"fstinfo", path});
    EXPECT_TRUE(info.exited_zero) << info.output;
    EXPECT_EQ(FstInfoValue(info.output, "fst type"), fst->Type());
    EXPECT_EQ(FstInfoValue(info.output, "# of states"),
              std::to_string(states));
    EXPECT_EQ(FstInfoValue(info.output, "# of arcs"), std::to_string(arcs));
    // Arc lines have four or five fields, state lines one or two.
    const FstToolRun print = RunFstTool(dir, {"fstprint", path});
    EXPECT_TRUE(print.exited_zero) << print.output;
    int64_t arc_lines = 0, printed_state_lines = 0;
    std::istringstream lines(print.output);
    for (std::string line; std::getline(lines, line);) {
      const size_t fields = 1 + std::count(line.begin(), line.end(), '\t');
      (fields >= 4 ? arc_lines : printed_state_lines) += 1;
    }
    EXPECT_EQ(arc_lines, arcs);
    EXPECT_EQ(printed_state_lines, state_lines);
  }
}

// fstconvert builds each type it can convert to as this process does.
TEST(OpenFstToolsTest, ConvertThroughThePlugin) {
  SKIP_WHERE_PLUGINS_NEED_THE_SANITIZER_RUNTIME();
  platform::TempDir dir;
  const struct {
    const char* type;
    fst::StdVectorFst source;
  } kSources[] = {
      {"compact_olabel_lookahead", KitLexiconFst(7)},
      {"compact_lm", FstToolsTinyLm()},
      {"compact_composed_lexicon_lm",
       LexLmSourceGenerator(40, 0.5, 0.4, 3).fst()},
  };
  for (const auto& c : kSources) {
    SCOPED_TRACE(c.type);
    const std::string in = dir.path() + "/source.fst";
    const std::string out = dir.path() + "/converted.fst";
    PutFstToolFile(in, FstToolBytes(c.source));
    const FstToolRun run = RunFstTool(
        dir, {"fstconvert", std::string("--fst_type=") + c.type, in, out});
    EXPECT_TRUE(run.exited_zero) << run.output;
    std::unique_ptr<fst::Fst<StdArc>> here(fst::Convert(c.source, c.type));
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(platform::ReadFileOrEmpty(out), FstToolBytes(*here));
    EXPECT_NE(ReadModelFst(out), nullptr);
  }
}

}  // namespace
}  // namespace speech

#endif  // FST_PLUGIN_DIR
