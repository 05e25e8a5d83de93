#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fst/accumulator.h>
#include <fst/label-reachable.h>
#include <fst/vector-fst.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "speech/portable/fst/compact/monotone_shrunk_store.h"
#include "speech/portable/fst/compact_label_reachable.h"
#include "speech/portable/fst/compressed_label_reachable.h"
#include "speech/portable/fst/const_label_reachable.h"

namespace speech {
namespace {

using ::fst::StdArc;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Compressed = CompressedLabelReachableData<>;

template <typename T>
void Put(std::string* bytes, T value) {
  bytes->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// reach_input, final_label, region size, number of states, aligned flag and
// (when aligned, at stream position 0) the padding, then the region.
std::string HeaderAndRegion(const std::vector<int32_t>& region,
                            int32_t num_states, bool aligned) {
  std::string bytes;
  Put(&bytes, true);
  Put(&bytes, int32_t{42});
  Put(&bytes, static_cast<int32_t>(region.size() * 4));
  Put(&bytes, num_states);
  Put(&bytes, aligned);
  if (aligned) bytes.resize(16, '\0');
  for (int32_t v : region) Put(&bytes, v);
  return bytes;
}

std::string CompressedBytes(const std::vector<uint64_t>& states,
                            const std::vector<uint64_t>* intervals) {
  std::ostringstream out;
  fst::WriteType(out, false);
  fst::WriteType(out, int32_t{7});
  fst::WriteType(out, int32_t{11});
  fst::WriteType(out, int32_t{12});
  fst::WriteType(out, intervals == nullptr);
  EXPECT_TRUE(nlp_fst::ShrunkDataAndReader(states, 2).Write(out));
  if (intervals) {
    EXPECT_TRUE(nlp_fst::ShrunkDataAndReader(*intervals, 2).Write(out));
  }
  return out.str();
}

template <class Data>
std::unique_ptr<Data> ReadData(const std::string& bytes) {
  std::istringstream in(bytes);
  return std::unique_ptr<Data>(Data::Read(in, fst::FstReadOptions("lex")));
}

template <class Data>
std::string Rewritten(const Data& data, bool align) {
  std::ostringstream out;
  fst::FstWriteOptions opts("lex");
  opts.align = align;
  EXPECT_TRUE(data.Write(out, opts));
  return out.str();
}

template <class Set>
std::vector<std::pair<int, int>> Intervals(const Set& set) {
  std::vector<std::pair<int, int>> result;
  for (const auto& interval : set) result.emplace_back(interval.begin, interval.end);
  return result;
}

// Labels 0..19 reachable from `state`, by the data's own test.
template <class Data>
std::vector<int> Members(const Data& data, int state) {
  std::vector<int> labels;
  for (int label = 0; label < 20; ++label) {
    if (data.GetIntervalSet(state).Member(label)) labels.push_back(label);
  }
  return labels;
}

// Const records: (5, 9); nothing; (1, 3) and (10, 13).
const std::vector<int32_t> kConstRecords = {1, 4, 5, 9,  0, 0,
                                            2, 5, 1, 3, 10, 13};

TEST(ConstLabelReachableDataTest, RecordsAreReadInPlaceAndWrittenBack) {
  for (bool aligned : {false, true}) {
    const std::string bytes = HeaderAndRegion(kConstRecords, 3, aligned);
    const auto data = ReadData<ConstLabelReachableData>(bytes);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->ReachInput());
    EXPECT_EQ(data->FinalLabel(), 42);
    EXPECT_EQ(data->NumIntervalSets(), 3);
    EXPECT_THAT(Members(*data, 0), ElementsAre(5, 6, 7, 8));
    EXPECT_EQ(data->GetIntervalSet(0).Count(), 4);
    EXPECT_TRUE(data->GetIntervalSet(1).Empty());
    EXPECT_THAT(Members(*data, 2), ElementsAre(1, 2, 10, 11, 12));
    EXPECT_EQ(data->GetIntervalSet(2).Count(), 5);
    EXPECT_TRUE(data->Member(2, 12));
    EXPECT_FALSE(data->Member(2, 13));
    EXPECT_EQ(Rewritten(*data, aligned), bytes);
  }
}

TEST(ConstLabelReachableDataTest, BadFilesAreRefused) {
  const std::string good = HeaderAndRegion(kConstRecords, 3, true);
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_EQ(ReadData<ConstLabelReachableData>(good.substr(0, length)),
              nullptr)
        << length;
  }
  // A record whose intervals run past the region; more states than records.
  std::vector<int32_t> long_record = kConstRecords;
  long_record[6] = 3;
  for (const std::string& bytes : {HeaderAndRegion(long_record, 3, false),
                                   HeaderAndRegion(kConstRecords, 4, false),
                                   HeaderAndRegion(kConstRecords, -1, false)}) {
    platform::LogCapture log;
    EXPECT_EQ(ReadData<ConstLabelReachableData>(bytes), nullptr);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_THAT(log.entries()[0].text,
                HasSubstr("ConstLabelReachableData::Read: Read failed: lex"));
  }
  const auto data =
      ReadData<ConstLabelReachableData>(HeaderAndRegion(kConstRecords, 3, false));
  ASSERT_NE(data, nullptr);
  EXPECT_DEATH(data->GetIntervalSet(3),
               "ConstLabelReachableData: state 3 past the data");
}

TEST(ConstLabelReachableDataTest, MappedFromAFile) {
  platform::TempDir dir;
  const std::string path = dir.path() + "/reach";
  {
    std::ofstream out(path, std::ios::binary);
    const std::string bytes = HeaderAndRegion(kConstRecords, 3, true);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fst::FstReadOptions opts(path);
  opts.mode = fst::FstReadOptions::MAP;
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<ConstLabelReachableData> data(
      ConstLabelReachableData::Read(in, opts));
  ASSERT_NE(data, nullptr);
  EXPECT_THAT(Members(*data, 2), ElementsAre(1, 2, 10, 11, 12));
}

// Compact cells: states 0 and 1 single intervals, state 2 empty, state 3
// the intervals of cells 0 and 1 (b = -3) with count 7.
const std::vector<int32_t> kCells = {1, 3, 10, 15, 0, 0, (7 << 8) | 2, -3};

TEST(CompactLabelReachableDataTest, CellsAnswerSingleAndSeveralIntervals) {
  for (bool aligned : {false, true}) {
    const std::string bytes = HeaderAndRegion(kCells, 4, aligned);
    const auto data = ReadData<CompactLabelReachableData>(bytes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->NumIntervalSets(), 4);
    EXPECT_THAT(Members(*data, 0), ElementsAre(1, 2));
    EXPECT_EQ(data->GetIntervalSet(1).Count(), 5);
    EXPECT_TRUE(data->GetIntervalSet(2).Empty());
    EXPECT_EQ(data->GetIntervalSet(2).Count(), 0);
    EXPECT_THAT(Intervals(data->GetIntervalSet(3)),
                ElementsAre(std::make_pair(1, 3), std::make_pair(10, 15)));
    EXPECT_EQ(data->GetIntervalSet(3).Count(), 7);
    EXPECT_THAT(Members(*data, 3), ElementsAre(1, 2, 10, 11, 12, 13, 14));
    EXPECT_TRUE(data->Member(3, 14));
    EXPECT_EQ(Rewritten(*data, aligned), bytes);
  }
  // The cell (5, 9) alone.
  const auto single =
      ReadData<CompactLabelReachableData>(HeaderAndRegion({5, 9}, 1, false));
  ASSERT_NE(single, nullptr);
  EXPECT_THAT(Members(*single, 0), ElementsAre(5, 6, 7, 8));
  EXPECT_EQ(single->GetIntervalSet(0).Count(), 4);
}

TEST(CompactLabelReachableDataTest, CellsOutsideTheRegionAreRefused) {
  std::vector<int32_t> before = kCells;
  before[7] = -4;  // starts before cell 0
  std::vector<int32_t> past = kCells;
  past[6] = (7 << 8) | 5;  // runs past the last cell
  // Cells that are not intervals: a lookup would take end - begin.
  std::vector<int32_t> wild_begin = kCells;
  wild_begin[0] = INT32_MIN;
  std::vector<int32_t> reversed = kCells;
  reversed[2] = 16;
  std::vector<int32_t> negative = kCells;
  negative[4] = -2;
  std::vector<int32_t> reference_in_set = kCells;  // state 3 reads cell 1
  reference_in_set[2] = (1 << 8) | 1;
  reference_in_set[3] = -1;
  for (const std::string& bytes :
       {HeaderAndRegion(before, 4, false), HeaderAndRegion(past, 4, false),
        HeaderAndRegion(kCells, 5, false), HeaderAndRegion(wild_begin, 4, false),
        HeaderAndRegion(reversed, 4, false), HeaderAndRegion(negative, 4, false),
        HeaderAndRegion(reference_in_set, 4, false)}) {
    platform::LogCapture log;
    EXPECT_EQ(ReadData<CompactLabelReachableData>(bytes), nullptr);
    ASSERT_FALSE(log.entries().empty());
    EXPECT_THAT(log.entries().back().text,
                HasSubstr("CompactLabelReachableData::Read: Read failed: lex"));
  }
  const std::string good = HeaderAndRegion(kCells, 4, true);
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_EQ(ReadData<CompactLabelReachableData>(good.substr(0, length)),
              nullptr);
  }
}

TEST(CompressedLabelReachableDataTest, SetsAreDecodedAndNormalised) {
  // State 0: (5, 9). State 1: three intervals at position 0 that overlap
  // and touch. State 2: no intervals (position 7 holds n = 0).
  const std::vector<uint64_t> states = {5, 4, 0, 0, 7, 0};
  const std::vector<uint64_t> intervals = {3, 10, 12, 1, 3, 11, 15, 0};
  const std::string bytes = CompressedBytes(states, &intervals);
  const auto data = ReadData<Compressed>(bytes);
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->ReachInput());
  EXPECT_EQ(data->FinalLabel(), 7);
  EXPECT_TRUE(data->HasIntervals());
  EXPECT_GE(data->NumIntervalSets(), 3);
  EXPECT_THAT(Intervals(data->GetIntervalSet(0)),
              ElementsAre(std::make_pair(5, 9)));
  EXPECT_EQ(data->GetIntervalSet(0).Count(), 4);
  EXPECT_THAT(Intervals(data->GetIntervalSet(1)),
              ElementsAre(std::make_pair(1, 3), std::make_pair(10, 15)));
  EXPECT_EQ(data->GetIntervalSet(1).Count(), 7);
  EXPECT_TRUE(data->GetIntervalSet(2).Empty());
  EXPECT_EQ(Rewritten(*data, false), bytes);
}

TEST(CompressedLabelReachableDataTest, SingleIntervalFilesHaveNoIntervals) {
  const std::string bytes = CompressedBytes({5, 4, 1, 1}, nullptr);
  const auto data = ReadData<Compressed>(bytes);
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->HasIntervals());
  EXPECT_THAT(Members(*data, 1), ElementsAre(1));
  EXPECT_EQ(Rewritten(*data, true), bytes);
  // The states array covers more than the two states written; its slack
  // reads as sets in the absent array, so it is not counted, and every
  // state that is answers.
  EXPECT_EQ(data->NumIntervalSets(), 2);
  // A state pointing into the absent array ends the count at once.
  const auto pointing = ReadData<Compressed>(CompressedBytes({5, 0}, nullptr));
  ASSERT_NE(pointing, nullptr);
  EXPECT_EQ(pointing->NumIntervalSets(), 0);
  EXPECT_DEATH(pointing->GetIntervalSet(0),
               "CompressedLabelReachableData: state 0 past the data");
}

TEST(CompressedLabelReachableDataTest, BadFilesAreRefused) {
  const std::vector<uint64_t> intervals = {2, 1, 3, 5, 6};
  const std::string good = CompressedBytes({0, 0, 9, 1}, &intervals);
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_EQ(ReadData<Compressed>(good.substr(0, length)), nullptr) << length;
  }
  {
    platform::LogCapture log;
    EXPECT_EQ(ReadData<Compressed>(good.substr(0, 20)), nullptr);
    EXPECT_THAT(
        log.entries().back().text,
        HasSubstr("CompressedLabelReachableData::Read: Failed to read states: lex"));
  }
  {
    platform::LogCapture log;
    EXPECT_EQ(ReadData<Compressed>(good.substr(0, good.size() - 1)), nullptr);
    EXPECT_THAT(log.entries().back().text,
                HasSubstr("CompressedLabelReachableData::Read: Failed to read "
                          "intervals: lex"));
  }
  // A count that runs past the intervals array; a state past the states.
  const std::vector<uint64_t> short_intervals = {1000, 1, 3};
  const auto data =
      ReadData<Compressed>(CompressedBytes({0, 0, 9, 1}, &short_intervals));
  ASSERT_NE(data, nullptr);
  EXPECT_DEATH(data->GetIntervalSet(0),
               "CompressedLabelReachableData: state 0 past the data");
  EXPECT_DEATH(data->GetIntervalSet(5000),
               "CompressedLabelReachableData: state 5000 past the data");
}

TEST(CompressedLabelReachableDataTest, SetsThatAreNotLabelRangesEndTheCount) {
  // State 0 is (5, 9); state 1 is the case. A set the data hold but whose
  // intervals run backwards or past the largest label is no set: OpenFst
  // would count its labels with an overflow. The count ends before it, so a
  // lookahead FST needing that state is refused at load, as a compact file
  // with such a cell is.
  constexpr uint64_t kLast = INT32_MAX;
  struct Case {
    const char* name;
    std::vector<uint64_t> states;
    std::vector<uint64_t> intervals;
  };
  const Case cases[] = {
      {"reversed interval", {5, 4, 0, 0}, {1, 9, 3}},
      {"reversed after a sound one", {5, 4, 0, 0}, {2, 1, 2, 9, 3}},
      {"end past the last label", {5, 4, 0, 0}, {1, 1, kLast + 1}},
      {"single interval past the last label", {5, 4, kLast, 1}, {0}},
      {"single interval starting past it", {5, 4, kLast + 7, 1}, {0}},
      {"single interval that wraps", {5, 4, UINT64_MAX, 2}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = ReadData<Compressed>(CompressedBytes(c.states, &c.intervals));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->NumIntervalSets(), 1);
    EXPECT_EQ(data->GetIntervalSet(0).Count(), 4);
  }
  // The last label itself is a label.
  const auto edge = ReadData<Compressed>(
      CompressedBytes({5, 4, kLast - 1, 1}, nullptr));
  ASSERT_NE(edge, nullptr);
  EXPECT_GE(edge->NumIntervalSets(), 2);
  EXPECT_EQ(edge->GetIntervalSet(1).Count(), 1);
}

TEST(CompressedLabelReachableDataTest, SharedAndOverlappingListsAreCheckedAsTheirSetsAre) {
  // Sets may share an interval list or overlap one another's; the load
  // checks each interval once, so a reversed interval must still end the
  // count at the first set that holds it, whichever set reached it first,
  // and an interval checked for one list is not taken for another's that
  // starts one position over. Lists: at 0, n = 2: (1, 2), (1, 7), 6 labels;
  // at 2, n = 2: (1, 7), (9, 4), backwards; at 3, n = 1: (7, 9), 2 labels;
  // at 1, n = 1: (2, 1), backwards.
  const std::vector<uint64_t> intervals = {2, 1, 2, 1, 7, 9, 4};
  struct Case {
    const char* name;
    std::vector<uint64_t> states;
    int32_t sets;  // -1: at least the states written
  };
  const Case cases[] = {
      {"one list shared by every set", {0, 0, 0, 0, 0, 0}, -1},
      {"lists of both parities overlapping", {0, 0, 3, 0, 0, 0}, -1},
      {"the reversed list after the sound one", {0, 0, 0, 0, 2, 0}, 2},
      {"the reversed list first", {2, 0, 0, 0}, 0},
      {"reversed, its other intervals checked before", {0, 0, 3, 0, 2, 0, 0, 0}, 2},
      {"reversed, one position over a checked one", {3, 0, 2, 0}, 1},
      {"reversed, inside a sound list", {0, 0, 1, 0}, 1},
      {"a single interval between", {0, 0, 5, 4, 2, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = ReadData<Compressed>(CompressedBytes(c.states, &intervals));
    ASSERT_NE(data, nullptr);
    if (c.sets < 0) {
      EXPECT_GE(data->NumIntervalSets(), static_cast<int>(c.states.size() / 2));
    } else {
      EXPECT_EQ(data->NumIntervalSets(), c.sets);
    }
    for (int state = 0; state < data->NumIntervalSets() &&
                        state < static_cast<int>(c.states.size() / 2);
         ++state) {
      const uint64_t x = c.states[2 * state];
      const int32_t count = c.states[2 * state + 1] != 0 ? 4 : x == 0 ? 6 : 2;
      EXPECT_EQ(data->GetIntervalSet(state).Count(), count) << state;
    }
  }
}

TEST(CompressedLabelReachableDataTest, AnIntervalsArrayOfOneValueListsOneInterval) {
  // Every position of such an array reads the same value v: a set is v
  // copies of (v, v), an empty set when v is a label, none past the labels.
  struct Case {
    uint64_t value;
    int32_t sets;  // -1: at least the states written
  };
  for (const Case& c : {Case{3, -1}, Case{1 << 20, -1},
                        Case{uint64_t{INT32_MAX} + 1, 1}}) {
    SCOPED_TRACE(c.value);
    const std::vector<uint64_t> intervals(64, c.value);
    const auto data =
        ReadData<Compressed>(CompressedBytes({5, 4, 0, 0, 9, 0}, &intervals));
    ASSERT_NE(data, nullptr);
    if (c.sets < 0) {
      EXPECT_GE(data->NumIntervalSets(), 3);
      EXPECT_EQ(data->GetIntervalSet(1).Count(), 0);
      EXPECT_EQ(data->GetIntervalSet(2).Count(), 0);
    } else {
      EXPECT_EQ(data->NumIntervalSets(), c.sets);
    }
  }
}

TEST(LabelReachableDataTest, FlagsOtherThanZeroOrOneAreRefused) {
  // Stored flags are single bytes; a bool holding anything but 0 or 1 is
  // undefined, so such bytes are refused before they become one.
  const std::string with_cells = HeaderAndRegion(kCells, 4, false);
  const std::string with_records = HeaderAndRegion(kConstRecords, 3, false);
  const std::vector<uint64_t> intervals = {2, 1, 3, 5, 6};
  const std::string compressed = CompressedBytes({0, 0, 9, 1}, &intervals);
  ASSERT_NE(ReadData<CompactLabelReachableData>(with_cells), nullptr);
  ASSERT_NE(ReadData<ConstLabelReachableData>(with_records), nullptr);
  ASSERT_NE(ReadData<Compressed>(compressed), nullptr);
  // reach_input at byte 0; aligned at 13; intervals absent at 13.
  for (const size_t at : {0, 13}) {
    for (const char value : {'\x02', '\xff'}) {
      std::string cells = with_cells, records = with_records, shrunk = compressed;
      cells[at] = records[at] = shrunk[at] = value;
      platform::LogCapture log;
      EXPECT_EQ(ReadData<CompactLabelReachableData>(cells), nullptr) << at;
      EXPECT_EQ(ReadData<ConstLabelReachableData>(records), nullptr) << at;
      EXPECT_EQ(ReadData<Compressed>(shrunk), nullptr) << at;
    }
  }
}

TEST(LabelReachableDataTest, OpenFstReachabilityReadsTheData) {
  // OpenFst's label reachability over data read from files answers as the
  // data's own membership test does.
  const auto compact =
      ReadData<CompactLabelReachableData>(HeaderAndRegion(kCells, 4, false));
  ASSERT_NE(compact, nullptr);
  fst::LabelReachable<StdArc, fst::DefaultAccumulator<StdArc>,
                      CompactLabelReachableData>
      reachable(std::shared_ptr<CompactLabelReachableData>(
          ReadData<CompactLabelReachableData>(
              HeaderAndRegion(kCells, 4, false))));
  for (int state = 0; state < 4; ++state) {
    reachable.SetState(state);
    for (int label = 0; label < 20; ++label) {
      EXPECT_EQ(reachable.Reach(label), compact->Member(state, label));
    }
  }
  const std::vector<uint64_t> intervals = {2, 1, 3, 5, 6};
  fst::LabelReachable<StdArc, fst::DefaultAccumulator<StdArc>, Compressed>
      compressed(std::shared_ptr<Compressed>(
          ReadData<Compressed>(CompressedBytes({0, 0, 9, 1}, &intervals))));
  compressed.SetState(0);
  EXPECT_TRUE(compressed.Reach(5));
  EXPECT_FALSE(compressed.Reach(3));
  compressed.SetState(1);
  EXPECT_TRUE(compressed.Reach(9));
}

TEST(LabelReachableDataTest, ComputingOrRelabelingIsAFatalError) {
  fst::StdVectorFst fst;
  fst.AddState();
  fst.AddState();
  fst.SetStart(0);
  fst.SetFinal(1, StdArc::Weight::One());
  fst.AddArc(0, StdArc(1, 2, StdArc::Weight::One(), 1));
  using ConstReachable = fst::LabelReachable<
      StdArc, fst::DefaultAccumulator<StdArc>, ConstLabelReachableData>;
  EXPECT_DEATH(ConstReachable(fst, false),
               "MutableIntervalSets not implemented");
  using CompactReachable = fst::LabelReachable<
      StdArc, fst::DefaultAccumulator<StdArc>, CompactLabelReachableData>;
  EXPECT_DEATH(CompactReachable(fst, false),
               "MutableIntervalSets not implemented");
  using CompressedReachable =
      fst::LabelReachable<StdArc, fst::DefaultAccumulator<StdArc>, Compressed>;
  EXPECT_DEATH(CompressedReachable(fst, false),
               "MutableIntervalSets not implemented");

  const auto compact =
      ReadData<CompactLabelReachableData>(HeaderAndRegion(kCells, 4, false));
  ASSERT_NE(compact, nullptr);
  EXPECT_DEATH(compact->Label2Index(),
               "ConstLabelReachableData: no relabeling data");
  EXPECT_DEATH(compact->MutableLabel2Index(),
               "ConstLabelReachableData: no relabeling data");
  EXPECT_DEATH(compact->SetFinalLabel(3), "SetFinalLabel not implemented");
  EXPECT_DEATH(compact->MutableIntervalSets(),
               "MutableIntervalSets not implemented");
  const auto compressed = ReadData<Compressed>(CompressedBytes({5, 4}, nullptr));
  ASSERT_NE(compressed, nullptr);
  EXPECT_DEATH(compressed->Label2Index(),
               "ConstLabelReachableData: no relabeling data");
  EXPECT_DEATH(compressed->SetFinalLabel(3), "SetFinalLabel not implemented");
  ConstLabelReachableData::LabelIntervalSet view;
  EXPECT_DEATH(view.MutableIntervals(), "MutableIntervals not provided.");
  EXPECT_DEATH(view.Normalize(), "MutableIntervals not provided.");
  IntervalView store;
  EXPECT_DEATH(store.SetCount(1), "SetCount not provided.");
}

}  // namespace
}  // namespace speech
