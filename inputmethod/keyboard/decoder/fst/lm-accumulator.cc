/*
 * Provides the accumulator data of a language model FST from a cache file, building that file when
 * it does not exist. CreateLmAccumulator directs the work: it clears out stale caches, writes the
 * new one under a temporary name, renames it, reads it back and checks it against the FST. A cache
 * built just now takes the same read and check as an old one. The state shared between calls is
 * the file system; nothing is kept in memory here.
 */
#include "inputmethod/keyboard/decoder/fst/lm-accumulator.h"

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>

#include <fst/vector-fst.h>

#include "absl/strings/match.h"
#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace {

// Tests existence only, so an unreadable file also counts as present.
bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Removes the caches of earlier content versions: files in `dir` whose name
// starts with the stem of `path` (its last component up to the first ".")
// and a ".", and which end in "lm.acc", except `path` itself.
void RemoveStaleAccumulators(const std::string& dir, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  // "/m/en.3.lm.acc" gives the name "en.3.lm.acc" and the prefix "en."; the dot keeps
  // "en2.3.lm.acc" from matching.
  const std::string prefix = name.substr(0, name.find('.')) + ".";
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) {
    // The caller is not told and goes on to build the cache, because cleaning up is optional.
    LOG(ERROR) << "cannot open directory '" << dir << "'";
    return;
  }
  while (const dirent* entry = readdir(folder)) {
    const std::string entry_name = entry->d_name;
    const std::string entry_path = dir + "/" + entry_name;
    // The comparison with path works because the caller cuts dir from that same path, so both are
    // spelled alike. Names ending in ".tmp" do not match the suffix.
    if (!absl::EndsWith(entry_path, "lm.acc") ||
        entry_name.compare(0, prefix.size(), prefix) != 0 ||
        entry_path == path) {
      continue;
    }
    if (unlink(entry_path.c_str()) == 0) {
      LOG(INFO) << "Deleted " << entry_path;
    } else {
      LOG(ERROR) << "Cannot delete " << entry_path;
    }
  }
  closedir(folder);
}

// Computes the sums of `lm_fst` and writes them to `path` through a
// temporary file. False after logged errors; no temporary file is left.
bool WriteLmAccumulator(const std::string& path, const ::fst::StdFst& lm_fst,
                        const fst::FstModelParams& params) {
  // Being in the same directory, the temporary file can be renamed in one step, so the final name
  // never shows a half-written cache.
  const std::string tmp_path = path + ".tmp";
  bool written = false;
  {
    std::ofstream stream(tmp_path, std::ios::binary | std::ios::trunc);
    if (stream) {
      const int arc_limit = params.accumulator_arc_limit();
      const int arc_period = params.accumulator_arc_period();
      // The library divides by the period and needs a limit no smaller.
      if (arc_period > 0 && arc_limit >= arc_period) {
        ::fst::FastLogAccumulator<::fst::StdArc> accumulator(arc_limit,
                                                             arc_period);
        accumulator.Init(lm_fst);
        if (!accumulator.Error()) {
          const speech::ConstFastLogAccumulatorData data(
              *accumulator.GetData());
          // The flags ask for a header, no symbol tables and aligned output; memory mapping
          // depends on the alignment.
          written = data.Write(stream,
                               ::fst::FstWriteOptions(tmp_path, true, false,
                                                      false, true));
        }
      } else {
        LOG(ERROR) << "Invalid LM accumulator arc limit " << arc_limit
                   << " and arc period " << arc_period;
      }
      // Closing flushes the buffer, so a full disk may show up only now; the stream is therefore
      // tested after the close and before the rename.
      stream.close();
      written = written && !stream.fail();
    }
  }
  if (written && rename(tmp_path.c_str(), path.c_str()) != 0) {
    LOG(ERROR) << "Cannot rename " << tmp_path << " to " << path;
    written = false;
  }
  // Failures of opening, parameters, computing, writing and renaming all end here. If the
  // temporary file was never created, the unlink simply fails.
  if (!written) {
    LOG(ERROR) << "Cannot create accumulator data";
    unlink(tmp_path.c_str());
  }
  return written;
}

}  // namespace

std::unique_ptr<speech::ConstFastLogAccumulatorData> ReadLmAccumulatorFile(
    const std::string& path) {
  if (path.empty()) return nullptr;
  std::ifstream stream(path, std::ios::binary);
  ::fst::FstReadOptions options(path);
  options.mode = ::fst::FstReadOptions::MAP;
  auto data = speech::ConstFastLogAccumulatorData::Read(stream, options);
  if (data == nullptr) {
    // tellg returns -1 while the stream is in a failed state, so the flags are cleared to let the
    // log show the offset.
    stream.clear();
    LOG(ERROR) << "Can't read from file " << path << " offset "
               << static_cast<int64_t>(stream.tellg());
  }
  return data;
}

bool LmAccumulatorFitsFst(const ::fst::FastLogAccumulatorData& data,
                          const ::fst::StdFst& lm_fst) {
  // Data without positions holds no precomputed sums and so fits any FST.
  if (data.NumPositions() == 0) return true;
  // The period is the divisor below.
  if (data.ArcPeriod() <= 0) return false;
  for (::fst::StateIterator<::fst::StdFst> states(lm_fst); !states.Done();
       states.Next()) {
    const auto state = states.Value();
    // States past the end of the table, like those with a negative position, have no stored sums
    // to check.
    if (state >= data.NumPositions()) continue;
    const int position = data.WeightPositions()[state];
    if (position < 0) continue;
    // Sums are read up to index NumArcs / period past the state's first.
    const int64_t last = static_cast<int64_t>(position) +
                         lm_fst.NumArcs(state) / data.ArcPeriod();
    // With position 100, 45 arcs and period 10 the last index is 104, so the block needs at least
    // 105 weights.
    if (last >= data.NumWeights()) return false;
  }
  return true;
}

std::shared_ptr<::fst::FastLogAccumulatorData> CreateLmAccumulator(
    const std::string& path, const ::fst::StdFst* lm_fst,
    const fst::FstModelParams& params) {
  if (lm_fst == nullptr) return nullptr;
  if (!params.lm_accumulator_enabled()) {
    if (FileExists(path)) {
      LOG(WARNING) << "LM accumulator file exists, but is disabled.";
    }
    // Data without precomputed sums: the accumulator then sums every arc.
    ::fst::FastLogAccumulator<::fst::StdArc> accumulator(20, 10);
    // An FST without states leaves nothing to precompute; 20 and 10 merely satisfy the rule that
    // the limit is no smaller than the period.
    accumulator.Init(::fst::StdVectorFst());
    return accumulator.GetData();
  }
  // An existing file is taken as it is: the arc limit and period in params matter only when a
  // cache is built.
  if (!FileExists(path)) {
    const size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? path : path.substr(0, slash);
    if (!FileExists(dir)) {
      LOG(INFO) << "Skipping LM accumulator creation " << path;
      return nullptr;
    }
    // Runs before the build, so old caches are gone even if writing the new one then fails.
    RemoveStaleAccumulators(dir, path);
    if (!WriteLmAccumulator(path, *lm_fst, params)) {
      LOG(ERROR) << "Cannot write LM accumulator to " << path;
      return nullptr;
    }
    LOG(INFO) << "Created LM accumulator " << path;
  }
  std::shared_ptr<::fst::FastLogAccumulatorData> data =
      ReadLmAccumulatorFile(path);
  // Also covers a file left under this name by another model; a null from the reader has already
  // been logged and is passed on.
  if (data != nullptr && !LmAccumulatorFitsFst(*data, *lm_fst)) {
    LOG(ERROR) << "LM accumulator " << path << " does not fit the LM";
    return nullptr;
  }
  return data;
}

}  // namespace decoder
}  // namespace keyboard
