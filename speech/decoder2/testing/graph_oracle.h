// OpenFst's own lazy composition of a lexicon and an LM with the decoder
// graph's filter chain and matchers: the reference the decoder graph is
// compared with, state by state.

#ifndef SPEECH_DECODER2_TESTING_GRAPH_ORACLE_H_
#define SPEECH_DECODER2_TESTING_GRAPH_ORACLE_H_

#include <fst/accumulator.h>
#include <fst/compose.h>
#include <fst/state-table.h>

#include <memory>
#include <string>
#include <vector>

#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"

namespace speech_decoder {
namespace testing {

using OracleStateTable = ::fst::GenericComposeStateTable<
    ::fst::StdArc, keyboard::DecoderGraphFilterChain::FilterState>;

struct GraphOracle {
  std::unique_ptr<::fst::ComposeFst<::fst::StdArc>> fst;
  OracleStateTable* table = nullptr;  // owned by fst

  keyboard::DecoderGraphStateTuple Tuple(int state) const;
  // The oracle's id of `tuple` (added when the oracle has not met it).
  int Id(const keyboard::DecoderGraphStateTuple& tuple) const;
};

GraphOracle MakeGraphOracle(
    const ::fst::Fst<::fst::StdArc>& lexicon,
    const keyboard::CompositeLmFst& lm,
    std::shared_ptr<::fst::FastLogAccumulatorData> data = nullptr);

std::string DescribeTuple(const keyboard::DecoderGraphStateTuple& tuple);

// Compares state `state` of `impl` with the oracle's state of the same
// tuple: final weight, epsilon counts and arcs in order (labels, weights,
// next tuples). Returns the first difference ("" when none) and appends
// the next states to `next_states` when given.
std::string CompareState(keyboard::DecoderGraphComposeImpl* impl,
                         const GraphOracle& oracle, int state,
                         std::vector<int>* next_states);

// Walks `graph` breadth first from its start (at most `limit` states),
// comparing each state. Returns the first difference ("" when none) and
// sets `*walked`.
std::string CompareGraphWithOracle(keyboard::ComposedKeyboardDecoderGraph* graph,
                                   const GraphOracle& oracle, int limit,
                                   int* walked);

// Walks `a` and `b` in step from their starts, breadth first (at most
// `limit` states of `a`): final weights, epsilon counts, arcs in order
// (labels, weights) and the state tuples, whose lexicon states correspond
// through `lexicon_map` (a lexicon state of `a` -> that of `b`; the lexicon
// of `b` may hold further states). Returns the first difference ("" when
// none) and sets `*walked`.
std::string CompareGraphs(keyboard::ComposedKeyboardDecoderGraph* a,
                          keyboard::ComposedKeyboardDecoderGraph* b,
                          const std::vector<int>& lexicon_map, int limit,
                          int* walked);

}  // namespace testing
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TESTING_GRAPH_ORACLE_H_
