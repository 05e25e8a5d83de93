/*
 * Checks that a lexicon keeps its meaning when it is stored in the different lookahead layouts.
 * One test writes a source lexicon out in each layout, reads it back and compares arcs and
 * lookahead answers with the source, matching states through the map the writer fills. The others
 * go through OpenFst's converter: it must succeed for the type with mutable reachability data, and
 * must end the process for the registered types whose data are read-only.
 */
#include "speech/portable/fst/lookahead_fst_types.h"

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "speech/portable/fst/lookahead_fst_test_kit.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "tools/lexicon/label_reachable_writer.h"

namespace speech {
namespace {

using ::fst::StdArc;

// Every lexicon type read by name, in both modes, answers as the
// "olabel_lookahead" lexicon it was made from: the same arcs (through the
// writer's state map), the same reachable labels per state, and the same
// lookahead answers of its matcher.
TEST(LookAheadFstTypesTest, EveryTypeByName) {
  const std::unique_ptr<fst::StdOLabelLookAheadFst> source = KitLexicon(7);
  const fst::ExpandedFst<StdArc>& inner = source->GetFst();
  const auto* reach = source->GetAddOn()->Second();
  ASSERT_NE(reach, nullptr);
  // If no state had more than one interval, the layouts would never be tried on a list of ranges,
  // and the comparisons below could pass without proving much.
  bool several_intervals = false;
  for (int s = 0; s < inner.NumStates(); ++s) {
    several_intervals |= reach->GetIntervalSet(s).Size() > 1;
  }
  ASSERT_TRUE(several_intervals) << "the fixture must need padding";
  const int max_label = MaxOutputLabel(inner) + 2;
  platform::TempDir dir;

  std::vector<std::string> types = {"olabel_lookahead",
                                    "compact_olabel_lookahead"};
  for (const std::string& t : nl_lexicon::WritableLookAheadTypes()) {
    // The compact type is already in the list, and the const one is not registered, so a read by
    // name could not find it; it is tried in memory at the end.
    if (t != kStdConstOLabelLookAheadFstType &&
        t != compact_olabel_lookahead_fst_type) {
      types.push_back(t);
    }
  }
  for (const std::string& type : types) {
    SCOPED_TRACE(type);
    const std::string path = dir.path() + "/" + type + ".fst";
    std::vector<int> map;
    ASSERT_TRUE(WriteKitLexicon(*source, type, path, &map));
    // Mapping takes a further path in ReadModelFst, which then also compares the final stream
    // position with the file's end.
    for (const auto mode :
         {fst::FstReadOptions::READ, fst::FstReadOptions::MAP}) {
      std::unique_ptr<fst::Fst<StdArc>> read = ReadModelFst(path, mode);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->Type(), type);
      ExpectSameArcs(inner, *read, map);
      ExpectSameLookAhead(*source, *read, map, max_label);
    }
  }
  // The unregistered const type, in memory.
  std::vector<int> map;
  std::stringstream bytes;
  std::string error;
  ASSERT_TRUE(nl_lexicon::WriteLookAheadLexicon(
      *source, kStdConstOLabelLookAheadFstType, bytes,
      fst::FstWriteOptions("mem"), &map, &error))
      << error;
  // The class's own Read needs no registry entry, unlike ReadModelFst.
  std::unique_ptr<StdConstOLabelLookAheadFst> in_memory(
      StdConstOLabelLookAheadFst::Read(bytes, fst::FstReadOptions("mem")));
  ASSERT_NE(in_memory, nullptr);
  ExpectSameArcs(inner, *in_memory, map);
  ExpectSameLookAhead(*source, *in_memory, map, max_label);
}

// OpenFst's own conversion, for both arcs: the output labels relabelled as
// "olabel_lookahead" relabels them.
TEST(LookAheadFstTypesTest, CompactOLabelLookAheadConverts) {
  const fst::StdVectorFst lexicon = KitLexiconFst(3);
  std::unique_ptr<fst::Fst<StdArc>> converted(
      fst::Convert(lexicon, "compact_olabel_lookahead"));
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->Type(), "compact_olabel_lookahead");
  const fst::StdOLabelLookAheadFst reference(lexicon);
  // Conversion keeps the state numbers, so state s is compared with state s, with no writer's map
  // between them.
  std::vector<int> identity(reference.NumStates());
  for (size_t s = 0; s < identity.size(); ++s) identity[s] = s;
  ExpectSameArcs(reference, *converted, identity);

  fst::VectorFst<fst::LogArc> log_lexicon;
  fst::ArcMap(lexicon, &log_lexicon, fst::StdToLogMapper());
  std::unique_ptr<fst::Fst<fst::LogArc>> log_converted(
      fst::Convert(log_lexicon, "compact_olabel_lookahead"));
  ASSERT_NE(log_converted, nullptr);
  // Only the state count is compared here, as the reference has standard arcs, not log arcs.
  EXPECT_EQ(fst::CountStates(*log_converted), reference.NumStates());
}

TEST(LookAheadFstTypesDeathTest, ConvertingToReadOnlyDataIsFatal) {
  const fst::StdVectorFst lexicon = KitLexiconFst(3);
  for (const std::string& type : nl_lexicon::WritableLookAheadTypes()) {
    if (type == kStdConstOLabelLookAheadFstType ||
        type == compact_olabel_lookahead_fst_type) {
      continue;
    }
    SCOPED_TRACE(type);
    // The death check runs the conversion in a child process, so the loop can go on to the next
    // type.
    EXPECT_DEATH(
        std::unique_ptr<fst::Fst<StdArc>>(fst::Convert(lexicon, type)),
        "MutableIntervalSets not implemented");
  }
}

}  // namespace
}  // namespace speech
