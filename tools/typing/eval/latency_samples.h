// Every timed update and word of an evaluation, for pictures of the latency
// distributions (the report's tables keep only percentiles).
//
// One line per decoder, input and kind: "decoder,input,kind,clock,scale,ms"
// after a header line, where kind is "update" or "word", clock "thread" or
// "wall" (a decoder in another process), scale the reference workload's
// scale that the figures are multiplied by to compare runs (1 for the wall
// clock, which the workload does not describe), and ms the figures in
// milliseconds as measured, separated by spaces, in the order of the run.

#ifndef TOOLS_TYPING_EVAL_LATENCY_SAMPLES_H_
#define TOOLS_TYPING_EVAL_LATENCY_SAMPLES_H_

#include <string>

#include "tools/typing/eval/evaluation.h"

namespace typing {

std::string LatencySamplesCsv(const Evaluation& evaluation);

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_LATENCY_SAMPLES_H_
