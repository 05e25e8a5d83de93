/*
 * Converts the output-label intervals of each lexicon state into the byte layout of a chosen
 * lookahead type and writes them with the FST. WriteLookAheadLexicon collects the interval sets
 * and picks the form by type name; an encoder turns them into bytes, DataFrom reads those bytes
 * back as the type's own data class, and WriteAs joins the result to the compacted FST. The cell
 * form also renumbers the states, so its FST is copied with padding states first. The file variant
 * writes a temporary file and renames it once complete.
 */
#include "tools/lexicon/label_reachable_writer.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <fst/vector-fst.h>

#include "speech/portable/fst/compact/monotone_shrunk_store.h"
#include "speech/portable/fst/lookahead_fst_types.h"

namespace nl_lexicon {
namespace {

using fst::StdArc;
using Interval = fst::IntInterval<int32_t>;
using Sets = std::vector<std::vector<Interval>>;

// Appends the value's bytes in the machine's own order and width. The type of the argument
// therefore decides the layout, which is why sizes are cast to int32_t before they come here.
template <class T>
void Put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// The data header the const and compact classes share; `region` follows.
std::string ConstLikeBytes(bool reach_input, int32_t final_label,
                           const std::string& region, int32_t num_states) {
  std::string out;
  Put(&out, reach_input);
  Put(&out, final_label);
  // The region's length in bytes, while the next field counts its entries: states for the const
  // records, cells for the compact form.
  Put(&out, static_cast<int32_t>(region.size()));
  Put(&out, num_states);
  Put(&out, false);  // not aligned: the data are read wherever they fall
  return out + region;
}

// One record per state, in state order: the number of intervals, the number of labels in them,
// then each begin and end. Ends are exclusive, so {[3,5), [9,10)} becomes 2, 3, 3, 5, 9, 10.
std::string ConstRecords(const Sets& sets) {
  std::string region;
  for (const auto& set : sets) {
    int32_t count = 0;
    for (const Interval& i : set) count += i.end - i.begin;
    Put(&region, static_cast<int32_t>(set.size()));
    Put(&region, count);
    for (const Interval& i : set) {
      Put(&region, i.begin);
      Put(&region, i.end);
    }
  }
  return region;
}

// Compact cells; `map` receives the new id of every state, padding states
// taking the ids before a state with several intervals.
bool CompactCells(const Sets& sets, std::string* region, std::vector<int>* map,
                  std::string* error) {
  map->clear();
  // `next` counts the 8-byte cells written so far, so a state's new id is also the index of its
  // cell. Sets {[3,5)}, {[1,2), [7,10)} and {} give the cells (3,5), (1,2), (7,10), (1026,-2),
  // (0,0) and the map 0, 3, 4.
  int next = 0;
  for (const auto& set : sets) {
    if (set.size() >= 2) {
      int64_t count = 0;
      for (const Interval& i : set) count += i.end - i.begin;
      // The interval count gets the low 8 bits of a 32-bit word and the label count the upper 24;
      // anything larger would spill into the other field or be cut off.
      if (set.size() > 255 || count >= (int64_t{1} << 24)) {
        *error = "a reachable set too large for a compact cell";
        return false;
      }
      for (const Interval& i : set) {
        Put(region, i.begin);
        Put(region, i.end);
      }
      next += static_cast<int>(set.size());
      // Four labels in two intervals pack to 4 * 256 + 2 = 1026. From 2^23 labels on the stored
      // int32 is negative, with the same bits.
      Put(region, static_cast<int32_t>((count << 8) | set.size()));
      // The negated number of intervals is also the distance back to the first of their cells, so
      // they must stay directly before this one.
      Put(region, -static_cast<int32_t>(set.size()));
    } else if (set.size() == 1) {
      Put(region, set[0].begin);
      Put(region, set[0].end);
    } else {
      Put(region, int32_t{0});
      Put(region, int32_t{0});
    }
    map->push_back(next++);
  }
  return true;
}

// Two numbers per state. A single non-empty interval is stored in place as begin and length; any
// other set stores an index into `intervals` and 0, and there its size comes before its begins and
// ends. Sets {[3,5)}, {[1,2), [7,10)} and {} give states 3, 2, 0, 0, 5, 0 and intervals 2, 1, 2,
// 7, 10, 0.
std::string CompressedBytes(bool reach_input, int32_t final_label,
                            const Sets& sets) {
  std::vector<uint64_t> states, intervals;
  for (const auto& set : sets) {
    // An empty interval must not be stored in place: its length 0 would look like the mark of an
    // index.
    if (set.size() == 1 && set[0].end > set[0].begin) {
      // The step through uint32_t keeps a negative label from being sign-extended to 64 bits.
      states.push_back(static_cast<uint32_t>(set[0].begin));
      states.push_back(static_cast<uint32_t>(set[0].end - set[0].begin));
      continue;
    }
    states.push_back(intervals.size());
    states.push_back(0);
    intervals.push_back(set.size());
    for (const Interval& i : set) {
      intervals.push_back(static_cast<uint32_t>(i.begin));
      intervals.push_back(static_cast<uint32_t>(i.end));
    }
  }
  std::ostringstream out;
  fst::WriteType(out, reach_input);
  fst::WriteType(out, final_label);
  fst::WriteType(out, int32_t{0});
  fst::WriteType(out, int32_t{0});
  // Tells whether the second array is absent; it must agree with the condition on writing that
  // array below.
  fst::WriteType(out, intervals.empty());
  nlp_fst::ShrunkDataAndReader(states, 2).Write(out);
  if (!intervals.empty()) nlp_fst::ShrunkDataAndReader(intervals, 2).Write(out);
  return out.str();
}

// Builds the data through the class's own Read, so bytes it rejects stop the write here. The
// result is then null, with the reason in `*error`.
template <class D>
std::shared_ptr<D> DataFrom(const std::string& bytes, std::string* error) {
  std::istringstream in(bytes);
  std::shared_ptr<D> data(D::Read(in, fst::FstReadOptions("writer")));
  if (!data) *error = "the converted reachability data do not read back";
  return data;
}

// Writes F over `fst` with `data` as its output side.
template <class F>
bool WriteAs(const fst::Fst<StdArc>& fst,
             std::shared_ptr<typename F::D::Data> data, std::ostream& out,
             const fst::FstWriteOptions& opts, std::string* error) {
  // For data from DataFrom the reason is already in `*error`, so it is not overwritten.
  if (!data) return false;
  typename F::FST inner(fst);
  // OpenFst compaction reports an arc or state it cannot hold by the error property, not by a
  // return value, so it must be asked for before writing.
  if (inner.Properties(fst::kError, false)) {
    *error = "the lexicon does not fit the type's compactor";
    return false;
  }
  // The add-on is a pair of input and output data; the input side stays null because these types
  // look ahead on output labels only.
  F lookahead(inner, std::make_shared<typename F::D>(nullptr, data));
  if (!lookahead.Write(out, opts) || !out) {
    *error = "write failed";
    return false;
  }
  return true;
}

}  // namespace

// The names must match the branches of WriteLookAheadLexicon. The vector is deliberately not
// freed, so references to it stay valid during program exit.
const std::vector<std::string>& WritableLookAheadTypes() {
  static const std::vector<std::string>* const types =
      new std::vector<std::string>{
          speech::compact_olabel_lookahead_fst_type,
          speech::kStdCompactConstCompactOLabelLookAheadFstType,
          speech::kStdCompactConstOLabelLookAheadFstType,
          speech::kStdLowOrder2122ConstCompactOLabelLookAheadFstType,
          speech::kShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFstType,
          speech::kShortUnweightedMonotoneShrunkConstOLabelLookAheadFstType,
          speech::kStdConstOLabelLookAheadFstType};
  return *types;
}

bool WriteLookAheadLexicon(const fst::StdOLabelLookAheadFst& lexicon,
                           const std::string& type, std::ostream& out,
                           const fst::FstWriteOptions& opts,
                           std::vector<int>* state_map, std::string* error) {
  const auto* reach = lexicon.GetAddOn()->Second();
  if (reach == nullptr) {
    *error = "the lexicon has no output-label reachability data";
    return false;
  }
  const fst::ExpandedFst<StdArc>& fst = lexicon.GetFst();
  const int num_states = fst.NumStates();
  Sets sets(num_states);
  for (int s = 0; s < num_states; ++s) {
    for (const Interval& i : reach->GetIntervalSet(s)) sets[s].push_back(i);
  }
  const bool input = reach->ReachInput();
  const int32_t final_label = reach->FinalLabel();
  std::vector<int> identity(num_states);
  for (int s = 0; s < num_states; ++s) identity[s] = s;
  // Right for the forms without padding; the cell form replaces it further down. A call that fails
  // in between leaves the identity here.
  if (state_map != nullptr) *state_map = identity;

  // A lambda, so that the records are built only for the two types that use them.
  const auto const_data = [&] {
    return ConstLikeBytes(input, final_label, ConstRecords(sets), num_states);
  };
  using namespace speech;
  if (type == compact_olabel_lookahead_fst_type) {
    // OpenFst's data as they are: the lexicon is relabelled already, and
    // the type's converter would relabel it again.
    using Unrelabelled = OLabelLookAheadFstOver<
        CompactUnweightedLexiconFst<StdArc>, fst::LabelReachableData<int32_t>,
        compact_olabel_lookahead_fst_type, false>;
    return WriteAs<Unrelabelled>(fst, lexicon.GetSharedData(fst::MATCH_OUTPUT),
                                 out, opts, error);
  }
  if (type == kStdCompactConstOLabelLookAheadFstType) {
    return WriteAs<StdCompactConstOLabelLookAheadFst>(
        fst, DataFrom<ConstLabelReachableData>(const_data(), error), out, opts,
        error);
  }
  if (type == kStdConstOLabelLookAheadFstType) {
    return WriteAs<StdConstOLabelLookAheadFst>(
        fst, DataFrom<ConstLabelReachableData>(const_data(), error), out, opts,
        error);
  }
  if (type == kShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFstType) {
    return WriteAs<ShortUnweightedMonotoneShrunkCompressedOLabelLookAheadFst>(
        fst,
        DataFrom<CompressedLabelReachableData<>>(
            CompressedBytes(input, final_label, sets), error),
        out, opts, error);
  }
  const bool compact =
      type == kStdCompactConstCompactOLabelLookAheadFstType ||
      type == kStdLowOrder2122ConstCompactOLabelLookAheadFstType ||
      type == kShortUnweightedMonotoneShrunkConstOLabelLookAheadFstType;
  if (!compact) {
    *error = "not a type this writer makes: " + type;
    return false;
  }
  std::string cells;
  std::vector<int> map;
  if (!CompactCells(sets, &cells, &map, error)) return false;
  // A cell is two int32 values, 8 bytes. The padded FST gets exactly one state per cell, which
  // lets a state id index the cells directly.
  const int32_t num_cells = static_cast<int32_t>(cells.size() / 8);
  // The lexicon with padding states (no arcs, not final) where the cells
  // of several-interval sets lie.
  fst::StdVectorFst padded;
  for (int32_t c = 0; c < num_cells; ++c) padded.AddState();
  if (fst.Start() != fst::kNoStateId) padded.SetStart(map[fst.Start()]);
  for (int s = 0; s < num_states; ++s) {
    padded.SetFinal(map[s], fst.Final(s));
    for (fst::ArcIterator<fst::Fst<StdArc>> aiter(fst, s); !aiter.Done();
         aiter.Next()) {
      StdArc arc = aiter.Value();
      // Targets must move with their states. The map is increasing and arcs are copied in order,
      // so the order of states and the label order of each state's arcs are kept.
      arc.nextstate = map[arc.nextstate];
      padded.AddArc(map[s], arc);
    }
  }
  if (state_map != nullptr) *state_map = map;
  // The header takes the number of cells, not of the lexicon's states, to match the padded FST.
  std::shared_ptr<CompactLabelReachableData> data =
      DataFrom<CompactLabelReachableData>(
          ConstLikeBytes(input, final_label, cells, num_cells), error);
  if (type == kStdCompactConstCompactOLabelLookAheadFstType) {
    return WriteAs<StdCompactConstCompactOLabelLookAheadFst>(padded, data, out,
                                                             opts, error);
  }
  if (type == kStdLowOrder2122ConstCompactOLabelLookAheadFstType) {
    if (!nlp_fst::LowOrderCompactor<StdArc>().Compatible(padded)) {
      *error = "the lexicon does not fit the low-order compactor";
      return false;
    }
    return WriteAs<StdLowOrder2122ConstCompactOLabelLookAheadFst>(
        padded, data, out, opts, error);
  }
  // The one type left from the `compact` test. A type added there without its own branch above
  // would be written in this format.
  return WriteAs<ShortUnweightedMonotoneShrunkConstOLabelLookAheadFst>(
      padded, data, out, opts, error);
}

bool WriteLookAheadLexiconFile(const fst::StdOLabelLookAheadFst& lexicon,
                               const std::string& type,
                               const std::string& path,
                               std::vector<int>* state_map,
                               std::string* error) {
  // Beside the target, so the rename stays within one directory, and a failed write leaves an
  // existing file at `path` untouched.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    // The options name the final path, not the temporary one, as the source.
    fst::FstWriteOptions opts(path);
    opts.align = true;
    if (!out || !WriteLookAheadLexicon(lexicon, type, out, opts, state_map,
                                       error)) {
      // Fills in a reason only where none was given, so the writer's own message survives;
      // `*error` should be empty on entry.
      if (error->empty()) *error = "cannot write " + tmp;
      std::remove(tmp.c_str());
      return false;
    }
    // Closing flushes the buffer, so a full disk may show up only now; the stream is tested again
    // before the rename.
    out.close();
    if (!out) {
      *error = "cannot write " + tmp;
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + tmp;
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace nl_lexicon
