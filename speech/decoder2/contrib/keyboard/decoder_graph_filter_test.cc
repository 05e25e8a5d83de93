#include "speech/decoder2/contrib/keyboard/decoder_graph_filter.h"

#include <fst/expanded-fst.h>
#include <fst/fst.h>

#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder_graph.h"
#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"
#include "speech/decoder2/testing/search_kit.h"

namespace speech_decoder {
namespace keyboard {
namespace {
// Named: the keyboard tests compile as one unit.
namespace filter_test {

using ::fst::StdArc;
using StateId = StdArc::StateId;
using Label = StdArc::Label;
using Weight = StdArc::Weight;
using FilterState = DecoderGraphFilter::FilterState;
using testing::DescribeShape;
using testing::KitModel;
using testing::KitModelOptions;
using testing::KitShape;
using testing::MakeKitModel;

uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

std::string Describe(const StdArc& arc) {
  return std::to_string(arc.ilabel) + ":" + std::to_string(arc.olabel) + "/" +
         std::to_string(Bits(arc.weight.Value())) + "->" +
         std::to_string(arc.nextstate);
}

// Every field, the weight bit for bit ("none" when blocked).
std::string Describe(const FilterState& fs) {
  if (fs == FilterState::NoState()) return "none";
  return std::to_string(fs.GetState1().GetState1().GetState()) + "," +
         std::to_string(Bits(fs.GetState1().GetState2().GetWeight().Value())) +
         "," + std::to_string(fs.GetState2().GetState());
}

FilterState MakeState(int alternation, float weight, Label label) {
  using Inner = ::fst::PairFilterState<::fst::CharFilterState,
                                       ::fst::WeightFilterState<Weight>>;
  return FilterState(Inner(::fst::CharFilterState(alternation),
                           ::fst::WeightFilterState<Weight>(Weight(weight))),
                     ::fst::IntegerFilterState<Label>(label));
}

std::unique_ptr<::fst::LookAheadMatcherBase<StdArc>> LexiconMatcher(
    const KitModel& kit) {
  LexiconReachabilityHolder holder;
  return CreateLexiconLookaheadMatcher(*kit.lexicon, holder);
}

// OpenFst's chain over matchers built as the decoder graph builds them.
std::unique_ptr<DecoderGraphFilterChain> MakeChain(const KitModel& kit) {
  auto* m1 = new DecoderGraphMatcher(LexiconMatcher(kit).release());
  auto* m2 = new DecoderGraphMatcher(
      new CompositeLmFstMatcher(*kit.lm, ::fst::MATCH_INPUT));
  return std::make_unique<DecoderGraphFilterChain>(m1->GetFst(), m2->GetFst(),
                                                   m1, m2);
}

std::unique_ptr<DecoderGraphFilter> MakeOwn(const KitModel& kit) {
  return std::make_unique<DecoderGraphFilter>(
      LexiconMatcher(kit),
      std::make_unique<CompositeLmFstMatcher>(*kit.lm, ::fst::MATCH_INPUT));
}

std::vector<StdArc> ArcsOf(const ::fst::Fst<StdArc>& fst, StateId s) {
  std::vector<StdArc> arcs;
  for (::fst::ArcIterator<::fst::Fst<StdArc>> it(fst, s); !it.Done();
       it.Next()) {
    arcs.push_back(it.Value());
  }
  return arcs;
}

// The tuples of the composed states met walking the decoder graph
// breadth first (at most `limit`): the filter states the composition
// really sets, pushed labels among them.
std::vector<DecoderGraphStateTuple> ReachedTuples(const KitModel& kit,
                                                  int limit) {
  ComposedKeyboardDecoderGraph graph;
  CreateComposedKeyboardDecoderGraph(&graph, *kit.lexicon, *kit.lm, 100,
                                     nullptr);
  std::vector<DecoderGraphStateTuple> tuples;
  if (graph.fst() == nullptr) return tuples;
  DecoderGraphComposeImpl* impl = graph.composition();
  std::vector<bool> seen;
  std::deque<StateId> queue = {graph.Start()};
  while (!queue.empty() && static_cast<int>(tuples.size()) < limit) {
    const StateId s = queue.front();
    queue.pop_front();
    if (static_cast<size_t>(s) >= seen.size()) seen.resize(s + 1, false);
    if (seen[s]) continue;
    seen[s] = true;
    tuples.push_back(impl->state_table().Tuple(s));
    for (const StdArc& arc : impl->Expanded(s)->arcs()) {
      queue.push_back(arc.nextstate);
    }
  }
  return tuples;
}

// Runs both filters over every pair of an arc (or the implicit loop) of
// each side at `s1`, `s2` in filter state `fs` - pairs the composition
// never offers too - and compares what they let through, bit for bit:
// the next filter state and both arcs as rewritten. Returns the first
// difference, "" when none; counts the pairs let through.
template <class Chain>
std::string ComparePairs(Chain* chain, DecoderGraphFilter* own,
                         const KitModel& kit, StateId s1, StateId s2,
                         const FilterState& fs, int max_arcs,
                         int* let_through) {
  chain->SetState(s1, s2, fs);
  own->SetState(s1, s2, fs);
  std::vector<StdArc> arcs1 = ArcsOf(*kit.lexicon, s1);
  std::vector<StdArc> arcs2 = ArcsOf(*kit.lm, s2);
  if (static_cast<int>(arcs2.size()) > max_arcs) arcs2.resize(max_arcs);
  arcs1.emplace_back(0, ::fst::kNoLabel, Weight::One(), s1);
  arcs2.emplace_back(::fst::kNoLabel, 0, Weight::One(), s2);
  for (const StdArc& a1 : arcs1) {
    for (const StdArc& a2 : arcs2) {
      StdArc chain1 = a1, chain2 = a2, own1 = a1, own2 = a2;
      const FilterState theirs = chain->FilterArc(&chain1, &chain2);
      const FilterState ours = own->FilterArc(&own1, &own2);
      const std::string pair = "(" + std::to_string(s1) + ", " +
                               std::to_string(s2) + ", " + Describe(fs) +
                               ") pair " + Describe(a1) + " " + Describe(a2);
      if (Describe(theirs) != Describe(ours)) {
        return pair + ": state " + Describe(theirs) + " vs " + Describe(ours);
      }
      if (Describe(chain1) != Describe(own1) ||
          Describe(chain2) != Describe(own2)) {
        return pair + ": arcs " + Describe(chain1) + " " + Describe(chain2) +
               " vs " + Describe(own1) + " " + Describe(own2);
      }
      if (ours != FilterState::NoState()) ++*let_through;
    }
  }
  // Final weights: the pushed weight comes off, a pushed label blocks.
  for (const float w :
       {0.0f, 1.5f, -2.25f, std::numeric_limits<float>::infinity()}) {
    Weight chain1(w), chain2(0.5f), own1(w), own2(0.5f);
    chain->FilterFinal(&chain1, &chain2);
    own->FilterFinal(&own1, &own2);
    if (Bits(chain1.Value()) != Bits(own1.Value()) ||
        Bits(chain2.Value()) != Bits(own2.Value())) {
      return "final weight " + std::to_string(w) + " at (" +
             std::to_string(s1) + ", " + std::to_string(s2) + ", " +
             Describe(fs) + ")";
    }
  }
  return "";
}

// The arcs a matcher lists for `label` at `s`, in order.
template <class M>
std::string Listing(M* matcher, StateId s, Label label) {
  matcher->SetState(s);
  std::string listing;
  if (!matcher->Find(label)) return "-";
  for (; !matcher->Done(); matcher->Next()) {
    listing += Describe(matcher->Value()) + " ";
  }
  return listing;
}

// The filters' matchers, in the state `fs` leaves them in: at `s1` and
// `s2`, every label either side holds there, epsilon, kNoLabel and the
// pushed label list the same arcs in the same order.
template <class Chain>
std::string CompareMatchers(Chain* chain, DecoderGraphFilter* own,
                            const KitModel& kit, StateId s1, StateId s2,
                            const FilterState& fs) {
  chain->SetState(s1, s2, fs);
  own->SetState(s1, s2, fs);
  std::vector<Label> labels = {0, ::fst::kNoLabel, fs.GetState2().GetState()};
  for (const StdArc& arc : ArcsOf(*kit.lexicon, s1)) {
    labels.push_back(arc.olabel);
  }
  for (const StdArc& arc : ArcsOf(*kit.lm, s2)) labels.push_back(arc.ilabel);
  for (const Label label : labels) {
    const std::string where = "(" + std::to_string(s1) + ", " +
                              std::to_string(s2) + ", " + Describe(fs) +
                              ") label " + std::to_string(label);
    if (Listing(chain->GetMatcher1(), s1, label) !=
        Listing(own->GetMatcher1(), s1, label)) {
      return where + ": lexicon side";
    }
    if (Listing(chain->GetMatcher2(), s2, label) !=
        Listing(own->GetMatcher2(), s2, label)) {
      return where + ": LM side";
    }
  }
  return "";
}

// The filter against OpenFst's chain it computes, over the states the
// composition reaches and over states it does not (random pushed labels,
// weights and alternations at random state pairs), for fresh filters and
// their thread-safe copies.
TEST(DecoderGraphFilterTest, EqualsOpenFstChainBitForBit) {
  const KitModelOptions cases[] = {KitShape(2, 0, 11), KitShape(2, 2, 12), KitShape(3, 1, 13)};
  for (const KitModelOptions& c : cases) {
    SCOPED_TRACE(DescribeShape(c));
    KitModel kit = MakeKitModel(c);
    std::unique_ptr<DecoderGraphFilterChain> chain = MakeChain(kit);
    std::unique_ptr<DecoderGraphFilter> own = MakeOwn(kit);
    ASSERT_TRUE(own->LooksAheadOnOutput());
    EXPECT_EQ(Describe(own->Start()), Describe(chain->Start()));
    const uint64_t props = ::fst::kFstProperties & ~::fst::kError;
    EXPECT_EQ(own->Properties(props), chain->Properties(props));

    std::vector<DecoderGraphStateTuple> reached = ReachedTuples(kit, 400);
    ASSERT_GT(reached.size(), 50u);
    int pushed = 0;
    for (const DecoderGraphStateTuple& t : reached) {
      if (t.pushed_label != ::fst::kNoLabel) ++pushed;
    }
    EXPECT_GT(pushed, 0) << "no state with a pushed label was reached";

    // Random tuples: labels the LM reads, weights among those reached.
    std::mt19937 random(c.seed);
    std::vector<DecoderGraphStateTuple> tuples = reached;
    const int num_lm_states = CountStates(*kit.lm);
    const int num_lexicon_states = CountStates(*kit.lexicon);
    for (int i = 0; i < 200; ++i) {
      DecoderGraphStateTuple t = reached[random() % reached.size()];
      t.lexicon_state = random() % num_lexicon_states;
      t.lm_state = random() % num_lm_states;
      t.alternation = random() % 2;
      const std::vector<StdArc> lm_arcs = ArcsOf(*kit.lm, t.lm_state);
      // A label pushed is a word, never epsilon.
      if (random() % 2 == 0 && !lm_arcs.empty()) {
        const Label label = lm_arcs[random() % lm_arcs.size()].ilabel;
        if (label > 0) t.pushed_label = label;
      }
      tuples.push_back(t);
    }

    for (int copy = 0; copy < 2; ++copy) {
      SCOPED_TRACE(copy ? "safe copies" : "fresh");
      std::unique_ptr<DecoderGraphFilterChain> chain_copy;
      std::unique_ptr<DecoderGraphFilter> own_copy;
      DecoderGraphFilterChain* theirs = chain.get();
      DecoderGraphFilter* ours = own.get();
      if (copy) {
        chain_copy = std::make_unique<DecoderGraphFilterChain>(*chain, true);
        own_copy = std::make_unique<DecoderGraphFilter>(*own, true);
        theirs = chain_copy.get();
        ours = own_copy.get();
      }
      int let_through = 0;
      for (const DecoderGraphStateTuple& t : tuples) {
        const FilterState fs =
            MakeState(t.alternation, t.pushed_weight, t.pushed_label);
        ASSERT_EQ(ComparePairs(theirs, ours, kit, t.lexicon_state, t.lm_state,
                               fs, 60, &let_through),
                  "");
        ASSERT_EQ(
            CompareMatchers(theirs, ours, kit, t.lexicon_state, t.lm_state, fs),
            "");
      }
      EXPECT_GT(let_through, 100);
    }
  }
}

}  // namespace filter_test
}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
