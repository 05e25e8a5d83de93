/*
 * Flattens the evaluation's latency map into CSV text, two lines for each row that has timed
 * words, updates before words. The scale goes into its own cell and the figures stay unscaled.
 */
#include "tools/typing/eval/latency_samples.h"

#include <cstdio>
#include <vector>

namespace typing {

namespace {

// Microsecond resolution: the thread clock's own is coarser than that.
void AppendValues(const std::vector<double>& values, std::string* out) {
  char cell[32];
  for (size_t i = 0; i < values.size(); ++i) {
    // The separator leads each value but the first, so 1.5 and 2 give "1.500 2.000" with no
    // trailing space.
    std::snprintf(cell, sizeof(cell), i == 0 ? "%.3f" : " %.3f", values[i]);
    *out += cell;
  }
}

}  // namespace

std::string LatencySamplesCsv(const Evaluation& evaluation) {
  std::string out = "decoder,input,kind,clock,scale,ms\n";
  char scale[32];
  for (const auto& [key, latency] : evaluation.latency()) {
    // A row without timed words ran only its warm-up.
    if (latency.word_ms.empty()) continue;
    std::snprintf(scale, sizeof(scale), "%.4f",
                  latency.wall_clock ? 1.0 : evaluation.reference().Scale());
    const std::string clock = latency.wall_clock ? "wall" : "thread";
    // Pointers keep the sample vectors from being copied into the list.
    for (const auto& [kind, values] :
         {std::make_pair("update", &latency.update_ms), std::make_pair("word", &latency.word_ms)}) {
      out += key[0] + "," + key[1] + "," + kind + "," + clock + "," + scale + ",";
      AppendValues(*values, &out);
      out += "\n";
    }
  }
  return out;
}

}  // namespace typing
