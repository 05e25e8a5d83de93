/*
 * Checks a compact byte-labelled FST against the ordinary vector FSTs it is built from. Sources
 * come from a random generator or from a twelve-state fixture built by hand. One helper walks
 * source and compact form side by side by label, and another holds the matcher to the iterated
 * arcs; most tests end in one of them. The remaining tests damage a source before building or
 * damage the written bytes before reading, and expect a refusal. Byte positions computed for the
 * unaligned file layout tie those last cases to the format, so a layout change must be carried
 * into them.
 */
#include "speech/portable/fst/compact/compact_composed_lexicon_lm_fst.h"

#include <fst/arcsort.h>
#include <fst/fst.h>
#include <fst/register.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "speech/portable/fst/compact/compact_composed_lexicon_lm_testing.h"
#include "speech/portable/fst/compact/compact_fst_test_kit.h"
#include "speech/portable/fst/model_fst_reader.h"

namespace speech {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using LexLmWeight = StdArc::Weight;
using LexLmFst = CompactComposedLexiconLmFst;

// Compares one cost after quantization. A nearest-level rounding is off by at most half a step;
// the relative term leaves room for float arithmetic. With a step of 0.04 and a source cost of 8,
// the tolerance is 0.02 + 0.00008 = 0.02008.
void ExpectLexLmCostNear(LexLmWeight source, LexLmWeight compact, float step,
                         const std::string& what) {
  // One is exact only on tree and context arcs, which flag their weight;
  // finals and backoff weights are always quantized.
  if (source == LexLmWeight::Zero()) {
    // Zero is infinity in this semiring, so it needs equality: the tolerance below would be
    // infinite too, letting a finite cost pass, while infinity minus infinity is NaN and would
    // fail.
    EXPECT_EQ(compact, source) << what;
    return;
  }
  EXPECT_NEAR(compact.Value(), source.Value(),
              step / 2 + 1e-5f * std::abs(source.Value()))
      << what;
}

// Pairs the states by walking both from their start states by label, and
// compares arcs, finals, arc counts and epsilon counts.
void ExpectSameLexLm(const fst::Fst<StdArc>& source, const LexLmFst& compact) {
  // The tolerance follows the step that this FST chose for its own costs, so a wider spread of
  // costs is compared more loosely.
  const float step = compact.GetCompactImpl()->step();
  // Maps source state to compact state. The two may number their states differently, so ids are
  // matched only through the labels that lead to them.
  std::map<int, int> pair = {{source.Start(), compact.Start()}};
  // Taken from the back, so the walk goes depth first; the order has no effect on what is
  // compared.
  std::vector<std::pair<int, int>> queue = {{source.Start(), compact.Start()}};
  // The unigram state is reached by the start state's backoff arc.
  while (!queue.empty()) {
    const auto [s, c] = queue.back();
    queue.pop_back();
    const std::string where = "source state " + std::to_string(s);
    const std::map<int, StdArc> source_arcs = CompactFstArcsByLabel(source, s);
    const std::map<int, StdArc> compact_arcs =
        CompactFstArcsByLabel(compact, c);
    // Compact state 0 is the unigram state, the bottom of the backoff chain, so it has no epsilon
    // arc to expect. Each other final state shows exactly one.
    const bool final = c != 0 && source.Final(s) != LexLmWeight::Zero();
    ExpectLexLmCostNear(source.Final(s), compact.Final(c), step, where);
    EXPECT_EQ(compact.NumInputEpsilons(c), final ? 1u : 0u) << where;
    EXPECT_EQ(compact.NumOutputEpsilons(c), final ? 1u : 0u) << where;
    // A final state with no epsilon arc in the source still shows one in the compact form, to
    // state 0 at cost Zero, so it adds no usable path. In the hand-built source, ab has only its
    // arc labelled 1, and its compact state must count 1 + 1 = 2 arcs.
    const bool shown_backoff = final && !source_arcs.count(0);
    EXPECT_EQ(compact.NumArcs(c), source_arcs.size() + shown_backoff) << where;
    EXPECT_EQ(compact_arcs.size(), source_arcs.size() + shown_backoff) << where;
    if (shown_backoff) {
      EXPECT_EQ(compact_arcs.at(0).weight, LexLmWeight::Zero()) << where;
      EXPECT_EQ(compact_arcs.at(0).nextstate, 0) << where;
    }
    for (const auto& [label, arc] : source_arcs) {
      const std::string what = where + " label " + std::to_string(label);
      auto it = compact_arcs.find(label);
      ASSERT_NE(it, compact_arcs.end()) << what;
      ExpectLexLmCostNear(arc.weight, it->second.weight, step, what);
      // emplace keeps an earlier pairing, so a source state reached again by another arc must lead
      // to the same compact state as the first time. Only a new pairing is queued, which ends the
      // walk on cycles such as the one through r_ab.
      const auto [known, fresh] =
          pair.emplace(arc.nextstate, it->second.nextstate);
      EXPECT_EQ(known->second, it->second.nextstate) << what;
      if (fresh) queue.emplace_back(arc.nextstate, it->second.nextstate);
    }
  }
  // Keys of the map are distinct source states, so the two equalities together prove that the walk
  // reached every source state and that the compact form has as many.
  EXPECT_EQ(static_cast<int>(pair.size()), compact.NumStates());
  EXPECT_EQ(compact.NumStates(), fst::CountStates(source));
}

// The matcher of every label from -1 to 256 against the iterated arcs.
void ExpectLexLmMatcherAgrees(const LexLmFst& compact, int s) {
  // Builds the expected matches from plain iteration, then demands the same arcs in the same order
  // from the matcher. Labels -1 and 256 lie just outside the byte range on both sides.
  const std::map<int, StdArc> arcs = CompactFstArcsByLabel(compact, s);
  CompactComposedLexiconLmFstMatcher matcher(compact, fst::MATCH_INPUT);
  matcher.SetState(s);
  for (int label = -1; label <= 256; ++label) {
    SCOPED_TRACE("state " + std::to_string(s) + " label " +
                 std::to_string(label));
    std::vector<StdArc> found;
    if (matcher.Find(label)) {
      for (; !matcher.Done(); matcher.Next()) found.push_back(matcher.Value());
    }
    std::vector<StdArc> expected;
    // By the OpenFst convention, label 0 also matches an implicit self-loop, whose input label is
    // kNoLabel, and it comes before a real epsilon arc.
    if (label == 0)
      expected.emplace_back(fst::kNoLabel, 0, LexLmWeight::One(), s);
    // kNoLabel asks for the real epsilon arcs without the loop, so it is looked up under 0.
    auto it = arcs.find(label == fst::kNoLabel ? 0 : label);
    if (it != arcs.end()) expected.push_back(it->second);
    // Must stop here on a mismatch, as the loop below indexes both vectors by the same i.
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].ilabel, expected[i].ilabel);
      EXPECT_EQ(found[i].olabel, expected[i].olabel);
      EXPECT_EQ(found[i].weight, expected[i].weight);
      EXPECT_EQ(found[i].nextstate, expected[i].nextstate);
    }
  }
}

TEST(CompactComposedLexiconLmFstTest, GeneratedSources) {
  // Up to 64 words the generator draws from six letters, so the tries share many prefixes; 150
  // words switch it to all thirty. The last row also demands 2000 states, so that it stays a large
  // case if the generator changes.
  const struct {
    int words;
    double context_share, lexicon_share;
    uint32_t seed;
    int min_states;
  } kSources[] = {
      {3, 0.5, 0.7, 1, 0},
      {12, 0.4, 0.5, 2, 0},
      {40, 0.5, 0.4, 3, 0},
      {150, 0.35, 0.3, 4, 2000},
  };
  for (const auto& c : kSources) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const LexLmSourceGenerator source(c.words, c.context_share, c.lexicon_share,
                                      c.seed);
    const LexLmFst compact(source.fst());
    // Reads the stored error bit without computing properties. A failed build stops here, before
    // the walks use the FST.
    ASSERT_FALSE(compact.Properties(fst::kError, false));
    EXPECT_EQ(compact.Type(), "compact_composed_lexicon_lm");
    EXPECT_GE(compact.NumStates(), c.min_states);
    ExpectSameLexLm(source.fst(), compact);
    // Limits the matcher check, which tries 258 labels per state, to roughly 300 states. With 2000
    // states the stride is 6 and 334 states are checked; below 600 it is 1 and all are.
    const int step = std::max(1, compact.NumStates() / 300);
    for (int s = 0; s < compact.NumStates(); s += step) {
      ExpectLexLmMatcherAgrees(compact, s);
    }
  }
}

// u0 --a--> n1 --b--> ab (final; 1 -> its context root r_ab, a tree arc)
// u0 --c--> c (final; 1 -> u0, a context arc to state 0)
// start (final; eps -> u0) --a--> --b--> sab (final; eps -> ab; 1 -> r_ab)
// r_ab (final; eps -> u0) --a--> --b--> abab (final; eps -> ab; 1 -> r_ab)
struct LexLmHandSource {
  // Ids kept beside the FST are those of the source. Tests on the compact form must find its
  // states by walking labels instead.
  StdVectorFst fst;
  int u0, start, n1, ab, c, r_ab;
};

// Puts the same weight w on each arc and final state, so that One gives a source whose costs are
// all equal. Arcs are added in ascending label order because the builder refuses an unsorted
// source.
LexLmHandSource LexLmHandBuilt(LexLmWeight w) {
  LexLmHandSource h;
  StdVectorFst& f = h.fst;
  for (int i = 0; i < 12; ++i) f.AddState();
  h.u0 = 0, h.start = 1, h.n1 = 2, h.ab = 3, h.c = 4, h.r_ab = 5;
  // BuilderRefusals refers to some of these states, and to 10 and 11 below, by bare number, so
  // renumbering here must be carried over there.
  const int s_a = 6, sab = 7, r_a = 8, abab = 9;
  f.SetStart(h.start);
  f.AddArc(h.u0, StdArc('a', 'a', w, h.n1));
  f.AddArc(h.u0, StdArc('c', 'c', w, h.c));
  f.AddArc(h.n1, StdArc('b', 'b', w, h.ab));
  f.SetFinal(h.ab, w);
  f.AddArc(h.ab, StdArc(1, 1, w, h.r_ab));
  f.SetFinal(h.c, w);
  f.AddArc(h.c, StdArc(1, 1, w, h.u0));
  f.SetFinal(h.start, w);
  f.AddArc(h.start, StdArc(0, 0, w, h.u0));
  f.AddArc(h.start, StdArc('a', 'a', w, s_a));
  f.AddArc(s_a, StdArc('b', 'b', w, sab));
  f.SetFinal(sab, w);
  f.AddArc(sab, StdArc(0, 0, w, h.ab));
  f.AddArc(sab, StdArc(1, 1, w, h.r_ab));
  f.SetFinal(h.r_ab, w);
  f.AddArc(h.r_ab, StdArc(0, 0, w, h.u0));
  f.AddArc(h.r_ab, StdArc('a', 'a', w, r_a));
  f.AddArc(r_a, StdArc('b', 'b', w, abab));
  f.SetFinal(abab, w);
  f.AddArc(abab, StdArc(0, 0, w, h.ab));
  f.AddArc(abab, StdArc(1, 1, w, h.r_ab));
  // Two unused states would break accessibility: give them a path, to a
  // final state (every state must reach one).
  f.AddArc(h.c, StdArc('d', 'd', w, 10));
  f.AddArc(10, StdArc('e', 'e', w, 11));
  // One of the refusal cases takes this final weight away, which leaves 10 and 11 with no way to a
  // final state.
  f.SetFinal(11, w);
  return h;
}

// The state the compact FST gives a source state reached by `labels` from
// the start state.
int LexLmWalk(const fst::Fst<StdArc>& fst, const std::vector<int>& labels) {
  // Label 0 follows the backoff arc, so {0, 'a'} goes from the start state to the unigram state
  // and then to n1. A missing label gives -1, which callers must rule out before using the result
  // as a state.
  int s = fst.Start();
  for (int label : labels) {
    auto arcs = CompactFstArcsByLabel(fst, s);
    if (!arcs.count(label)) return -1;
    s = arcs[label].nextstate;
  }
  return s;
}

TEST(CompactComposedLexiconLmFstTest, EdgeCases) {
  const LexLmHandSource hand = LexLmHandBuilt(LexLmWeight(1.5f));
  const LexLmFst compact(hand.fst);
  ExpectSameLexLm(hand.fst, compact);
  for (int s = 0; s < compact.NumStates(); ++s) {
    ExpectLexLmMatcherAgrees(compact, s);
  }
  CompactComposedLexiconLmFstMatcher matcher(compact, fst::MATCH_INPUT);
  // These four are compact ids. The fixture's own ids would not do, as the builder may number
  // states differently.
  const int n1 = LexLmWalk(compact, {0, 'a'});
  const int ab = LexLmWalk(compact, {0, 'a', 'b'});
  const int c = LexLmWalk(compact, {0, 'c'});
  const int r_ab = LexLmWalk(compact, {0, 'a', 'b', 1});
  ASSERT_GT(n1, 0);
  // Label 1 has two representations: at ab it is an ordinary tree child, at c a separately stored
  // context arc. Label 257 is asked at c on purpose: cut to a byte it would become 257 - 256 = 1
  // and wrongly find the context arc.
  const struct {
    const char* what;
    int state;
    int label;
    std::vector<std::pair<int, int>> arcs;  // ilabel, nextstate
  } kCases[] = {
      {"label 0 from a non-final state: the loop alone",
       n1,
       0,
       {{fst::kNoLabel, n1}}},
      {"label 1 without a context arc: the child labelled 1",
       ab,
       1,
       {{1, r_ab}}},
      {"a context arc to state 0", c, 1, {{1, 0}}},
      {"label 0 from a final state: loop, then backoff",
       r_ab,
       0,
       {{fst::kNoLabel, r_ab}, {0, 0}}},
      {"label 256 matches nothing", 0, 256, {}},
      {"label 257 is no byte 1", c, 257, {}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    matcher.SetState(k.state);
    // Compared as a sequence, so the self-loop must come before the backoff arc at r_ab.
    std::vector<std::pair<int, int>> found;
    if (matcher.Find(k.label)) {
      for (; !matcher.Done(); matcher.Next()) {
        found.emplace_back(matcher.Value().ilabel, matcher.Value().nextstate);
      }
    }
    EXPECT_EQ(found, k.arcs);
  }
  // All costs equal (to One): a step of 0 stores them as 0, read back as
  // they were.
  const LexLmHandSource flat = LexLmHandBuilt(LexLmWeight::One());
  const LexLmFst flat_compact(flat.fst);
  EXPECT_EQ(flat_compact.GetCompactImpl()->step(), 0.0f);
  // Dividing a cost of 0 by a step of 0 would give NaN, so the level for equal costs is checked on
  // its own.
  EXPECT_EQ(flat_compact.GetCompactImpl()->Quantize(LexLmWeight(0.0f)), 0);
  ExpectSameLexLm(flat.fst, flat_compact);
}

// Each case breaks one rule and otherwise leaves a source the builder could take. The DeathTest
// ending makes googletest run this suite before the others, ahead of the test that starts threads.
TEST(CompactComposedLexiconLmFstDeathTest, BuilderRefusals) {
  const struct {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing and change only the
    // fixture passed in.
    void (*damage)(LexLmHandSource*);
    const char* message;
  } kCases[] = {
      {"not sorted",
       [](LexLmHandSource* h) {
         // Same arcs as in the fixture, but 'c' now comes before 'a'.
         h->fst.DeleteArcs(h->u0);
         h->fst.AddArc(h->u0, StdArc('c', 'c', 1.0f, h->c));
         h->fst.AddArc(h->u0, StdArc('a', 'a', 1.0f, h->n1));
       },
       "Input FST not compatible with CompactComposedLexiconLmFst"},
      {"no start state",
       [](LexLmHandSource* h) { h->fst.SetStart(fst::kNoStateId); },
       "Input FST not compatible with CompactComposedLexiconLmFst"},
      {"a state that reaches no final state",
       [](LexLmHandSource* h) { h->fst.SetFinal(11, LexLmWeight::Zero()); },
       "Input FST not compatible with CompactComposedLexiconLmFst"},
      {"label 256",
       [](LexLmHandSource* h) {
         // Appended after 1 and 'd', so the arcs remain sorted and only the size of the label is
         // at fault.
         h->fst.AddArc(h->c, StdArc(256, 256, 1.0f, h->u0));
       },
       "Input FST has labels larger than max allowed value of 255"},
      {"no unigram state",
       [](LexLmHandSource* h) {
         // The start state's backoff now loops onto itself and leads to no unigram state. The
         // added 'c' arc keeps u0 reachable, so the compatibility check does not refuse the source
         // first.
         h->fst.DeleteArcs(h->start);
         h->fst.AddArc(h->start, StdArc(0, 0, 1.0f, h->start));
         h->fst.AddArc(h->start, StdArc('a', 'a', 1.0f, 6));
         h->fst.AddArc(h->start, StdArc('c', 'c', 1.0f, h->u0));
       },
       "Could not identify unigram state"},
      {"two context arcs",
       [](LexLmHandSource* h) {
         // n1 is already the target of the 'a' arc of u0, so the arc labelled 2 gives it a second
         // way in, beside the arc labelled 1 to u0. The 'd' arc is put back to keep 10 and 11
         // reachable.
         h->fst.DeleteArcs(h->c);
         h->fst.AddArc(h->c, StdArc(1, 1, 1.0f, h->u0));
         h->fst.AddArc(h->c, StdArc(2, 2, 1.0f, h->n1));
         h->fst.AddArc(h->c, StdArc('d', 'd', 1.0f, 10));
       },
       "has more than one context transition arc."},
      {"backoff from a state that is not final",
       [](LexLmHandSource* h) {
         // n1 has no final weight. Its 'b' arc comes back so that ab can still be reached.
         h->fst.DeleteArcs(h->n1);
         h->fst.AddArc(h->n1, StdArc(0, 0, 1.0f, h->u0));
         h->fst.AddArc(h->n1, StdArc('b', 'b', 1.0f, h->ab));
       },
       "has a backoff arc but is not final."},
      {"backoff to a later state",
       [](LexLmHandSource* h) {
         // State 9 lies below r_ab, by way of 8, so this backoff leads down to a longer match
         // instead of up to a shorter one.
         h->fst.DeleteArcs(h->r_ab);
         h->fst.AddArc(h->r_ab, StdArc(0, 0, 1.0f, 9));
         h->fst.AddArc(h->r_ab, StdArc('a', 'a', 1.0f, 8));
       },
       "has a backoff arc to a state that does not precede it."},
      {"context target off the backoff walk",
       [](LexLmHandSource* h) {
         // The fixture sends c to the unigram state, since no longer context ends in that word; n1
         // is the middle of a word.
         h->fst.DeleteArcs(h->c);
         h->fst.AddArc(h->c, StdArc(1, 1, 1.0f, h->n1));
         h->fst.AddArc(h->c, StdArc('d', 'd', 1.0f, 10));
       },
       "whose target differs from its backoff walk."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so damage does not add up.
    LexLmHandSource h = LexLmHandBuilt(LexLmWeight(1.0f));
    c.damage(&h);
    // The build runs and dies in a child process, so the loop goes on to the next case. The
    // message is matched as a regular expression, in which a dot stands for any character.
    EXPECT_DEATH(LexLmFst{h.fst}, c.message);
  }
}

// Writes one FST in both alignments, reads each back from a stream, by reading a file and by
// mapping it, and requires the same bytes when written again. Then it turns the unaligned bytes
// into the older version by hand.
TEST(CompactComposedLexiconLmFstTest, RoundTripsAndVersionOne) {
  const LexLmSourceGenerator source(40, 0.5, 0.4, 3);
  const LexLmFst built(source.fst());
  platform::TempDir dir;
  for (bool align : {false, true}) {
    SCOPED_TRACE(align ? "aligned" : "not aligned");
    const std::string bytes = CompactFstBytes(built, align);
    const std::string path = dir.path() + "/lexlm.fst";
    {
      // The inner scope closes the stream, which flushes the file before it is opened for reading
      // below.
      std::ofstream out(path, std::ios::binary);
      out << bytes;
    }
    std::istringstream in(bytes);
    std::vector<std::unique_ptr<fst::Fst<StdArc>>> read;
    read.emplace_back(LexLmFst::Read(in, fst::FstReadOptions("mem")));
    read.push_back(ReadModelFst(path, fst::FstReadOptions::READ));
    read.push_back(ReadModelFst(path, fst::FstReadOptions::MAP));
    for (const auto& fst : read) {
      ASSERT_NE(fst, nullptr);
      // The static_cast that follows has no check of its own and relies on this one.
      ASSERT_EQ(fst->Type(), "compact_composed_lexicon_lm");
      const auto& compact = static_cast<const LexLmFst&>(*fst);
      EXPECT_EQ(CompactFstBytes(compact, align), bytes);
      ExpectSameLexLm(source.fst(), compact);
    }
  }
  // Version 1: no offset field; a byte b costs b times the step.
  std::string v1 = CompactFstBytes(built, false);
  // The fields are the magic number, a length and the 27 characters of the type name, and a length
  // and the 8 characters of the arc type "standard", which puts the version at byte 47. The offset
  // then lies at 47 + 4 + 4 + 4 * 8 + 6 * 8 + 4 = 139, right after the step.
  const size_t version_at = 4 + 4 + 27 + 4 + 8;
  const size_t offset_at = version_at + 4 + 4 + 8 + 8 + 8 + 8 + 6 * 8 + 4;
  const int32_t one = 1;
  std::memcpy(&v1[version_at], &one, 4);
  // Version is patched first, while positions still hold; the erase moves everything after byte
  // 139 forward by four.
  v1.erase(offset_at, 4);
  std::istringstream in(v1);
  std::unique_ptr<LexLmFst> old(LexLmFst::Read(in, fst::FstReadOptions("v1")));
  ASSERT_NE(old, nullptr);
  const float offset = built.GetCompactImpl()->offset();
  // With an offset of 0 both versions would read the same costs, and the comparison below would
  // show nothing.
  ASSERT_NE(offset, 0.0f);
  for (int s = 0; s < built.NumStates(); ++s) {
    fst::ArcIterator<LexLmFst> a(built, s), b(*old, s);
    for (; !a.Done(); a.Next(), b.Next()) {
      ASSERT_FALSE(b.Done());
      const LexLmWeight w = a.Value().weight;
      // Flagged One weights and the Zero of a shown backoff do not pass through the quantizer, so
      // they are equal in both. Other costs differ by the offset: with offset -1, step 0.04 and
      // byte 50, the current version gives 1 and version 1 gives 2, which is 1 - (-1).
      if (w == LexLmWeight::One() || w == LexLmWeight::Zero()) {
        EXPECT_EQ(b.Value().weight, w);
      } else {
        EXPECT_NEAR(b.Value().weight.Value(), w.Value() - offset, 1e-4);
      }
    }
  }
}

// The conversion goes through the OpenFst registry, so it also depends on the type being
// registered in this binary.
TEST(CompactComposedLexiconLmFstTest, ConvertsByTypeName) {
  const LexLmSourceGenerator source(12, 0.4, 0.5, 2);
  std::unique_ptr<fst::Fst<StdArc>> converted(
      fst::Convert(source.fst(), "compact_composed_lexicon_lm"));
  ASSERT_NE(converted, nullptr);
  ExpectSameLexLm(source.fst(), static_cast<const LexLmFst&>(*converted));
  EXPECT_TRUE(IsModelFstType("compact_composed_lexicon_lm"));
}

// Four threads iterate the arcs and count them, sharing the layout cache.
TEST(CompactComposedLexiconLmFstTest, ThreadsShareTheLayoutCache) {
  const LexLmSourceGenerator source(150, 0.35, 0.3, 4);
  const LexLmFst compact(source.fst());
  auto pass = [&compact](std::vector<std::vector<StdArc>>* arcs,
                         std::vector<size_t>* counts) {
    for (int s = 0; s < compact.NumStates(); ++s) {
      counts->push_back(compact.NumArcs(s));
      std::vector<StdArc> state_arcs;
      for (fst::ArcIterator<LexLmFst> it(compact, s); !it.Done(); it.Next()) {
        state_arcs.push_back(it.Value());
        // Asks for a distant state in the middle of an iteration, for example state 702 from state
        // 100 at position 2. The iterator must go on correctly even when the shared cache has
        // turned to another state. The result itself is not needed.
        compact.NumArcs((s * 7 + it.Position()) % compact.NumStates());
      }
      arcs->push_back(std::move(state_arcs));
    }
  };
  std::vector<std::vector<StdArc>> expected_arcs;
  std::vector<size_t> expected_counts;
  // A run on one thread gives the reference for the four.
  pass(&expected_arcs, &expected_counts);
  // Sized before the threads start, so the pointers stay valid and each thread writes only to its
  // own element without a lock.
  std::vector<std::vector<std::vector<StdArc>>> arcs(4);
  std::vector<std::vector<size_t>> counts(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(pass, &arcs[t], &counts[t]);
  // All threads must end before their results are read, and before compact, which they hold by
  // reference, goes away.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(counts[t], expected_counts);
    ASSERT_EQ(arcs[t].size(), expected_arcs.size());
    for (size_t s = 0; s < arcs[t].size(); ++s) {
      ASSERT_EQ(arcs[t][s].size(), expected_arcs[s].size());
      for (size_t i = 0; i < arcs[t][s].size(); ++i) {
        EXPECT_EQ(arcs[t][s][i].ilabel, expected_arcs[s][i].ilabel);
        EXPECT_EQ(arcs[t][s][i].weight, expected_arcs[s][i].weight);
        EXPECT_EQ(arcs[t][s][i].nextstate, expected_arcs[s][i].nextstate);
      }
    }
  }
}

// Byte positions of a file written without alignment or symbols.
struct LexLmFileMap {
  // Header fields end at byte 87, where six 8-byte counts begin; the step is at 135, the offset at
  // 139 and the arrays start at 143. Later positions depend on the counts, so they are read from
  // the bytes given.
  explicit LexLmFileMap(const std::string& bytes) {
    start_at = 4 + 4 + 27 + 4 + 8 + 4 + 4 + 8;
    states_at = start_at + 8;
    counts_at = states_at + 16;
    for (int i = 0; i < 6; ++i) {
      // Copied, because byte 87 is not aligned for a 64-bit read through a pointer.
      std::memcpy(&count[i], bytes.data() + counts_at + 8 * i, 8);
    }
    step_at = counts_at + 48;
    region_at = step_at + 8;
    const uint64_t s = count[0], f = count[1], t = count[2], c = count[4];
    tree_at = region_at;
    // Each bit array is rounded up to whole 64-bit words. With S = T = 12, the tree takes 25 bits,
    // hence one word, and the final bits begin at 143 + 8 = 151.
    final_at = tree_at + 8 * ((t + s + 1 + 63) / 64);
    weighted_arc_at = final_at + 8 * ((s + 63) / 64);
    context_at = weighted_arc_at + 8 * ((t + 63) / 64);
    weighted_context_at = context_at + 8 * ((s + 63) / 64);
    // The final + f skips one byte per final state, which lies between these bits and the backoff
    // targets.
    backoff_targets_at = weighted_context_at + 8 * ((c + 63) / 64) + f;
    // Each final state takes a 4-byte backoff target and one more byte, hence 5 * f.
    labels_at = backoff_targets_at + 5 * f;
  }
  size_t start_at, states_at, counts_at, step_at, region_at, tree_at, final_at,
      weighted_arc_at, context_at, weighted_context_at, backoff_targets_at,
      labels_at;
  int64_t count[6];  // S, F, T, W, C, V
};

TEST(CompactComposedLexiconLmFstTest, CorruptFilesAreRefused) {
  const LexLmHandSource hand = LexLmHandBuilt(LexLmWeight(1.5f));
  const LexLmFst built(hand.fst);
  // Written without alignment, as LexLmFileMap requires.
  const std::string good = CompactFstBytes(built, false);
  const LexLmFileMap at(good);
  const std::string kFailed =
      "CompactComposedLexiconLmFst::Read: Read failed: ";
  // The start state is the first final state; the word end "c" has a
  // context arc and a child "d".
  ASSERT_NE(built.Final(1), LexLmWeight::Zero());
  // The table indexes labels by compact state id, so the label to damage under c is found by
  // walking there. The assertions rule out a walk that returned -1.
  const int c_end = LexLmWalk(built, {0, 'c'});
  const int cd = LexLmWalk(built, {0, 'c', 'd'});
  ASSERT_GT(c_end, 0);
  ASSERT_GT(cd, c_end);
  // Each case changes as little as it can, so the refusal comes from the rule it names. "One
  // state" sets both S and T, because otherwise their inequality alone would refuse the file. The
  // first backoff target belongs to state 1, so writing 1 there makes that state back off onto
  // itself.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"header version 0", CompactFstPut<int32_t>(good, 4 + 4 + 27 + 4 + 8, 0)},
      {"T other than S",
       CompactFstPut<int64_t>(good, at.counts_at + 16, at.count[0] + 1)},
      {"one state",
       CompactFstPut<int64_t>(CompactFstPut<int64_t>(good, at.counts_at, 1),
                              at.counts_at + 16, 1)},
      {"F above S",
       CompactFstPut<int64_t>(good, at.counts_at + 8, at.count[0] + 1)},
      {"C above S",
       CompactFstPut<int64_t>(good, at.counts_at + 32, at.count[0] + 1)},
      {"W above T",
       CompactFstPut<int64_t>(good, at.counts_at + 24, at.count[2] + 1)},
      {"V above C",
       CompactFstPut<int64_t>(good, at.counts_at + 40, at.count[4] + 1)},
      {"step NaN", CompactFstPut<float>(good, at.step_at,
                                   std::numeric_limits<float>::quiet_NaN())},
      {"step infinite",
       CompactFstPut<float>(good, at.step_at,
                       std::numeric_limits<float>::infinity())},
      {"step negative", CompactFstPut<float>(good, at.step_at, -0.5f)},
      {"offset NaN", CompactFstPut<float>(good, at.step_at + 4,
                                     std::numeric_limits<float>::quiet_NaN())},
      {"state count in header",
       CompactFstPut<int64_t>(good, at.states_at, at.count[0] + 1)},
      {"tree bit flipped", CompactFstFlip(good, at.tree_at, 4)},
      {"super-root bits swapped",
       CompactFstFlip(CompactFstFlip(good, at.tree_at, 0), at.tree_at, 1)},
      {"final bit flipped", CompactFstFlip(good, at.final_at, 2)},
      {"weighted arc bit flipped", CompactFstFlip(good, at.weighted_arc_at, 3)},
      {"context bit flipped", CompactFstFlip(good, at.context_at, 2)},
      {"weighted context bit flipped",
       CompactFstFlip(good, at.weighted_context_at, 0)},
      {"backoff target out of range",
       CompactFstPut<int32_t>(good, at.backoff_targets_at, at.count[0])},
      {"backoff target negative",
       CompactFstPut<int32_t>(good, at.backoff_targets_at, -1)},
      // With a negative offset such backoff arcs could close an epsilon
      // cycle of negative cost.
      {"backoff onto its own state",
       CompactFstPut<int32_t>(good, at.backoff_targets_at, 1)},
      {"backoff to a later state",
       CompactFstPut<int32_t>(good, at.backoff_targets_at, at.count[0] - 1)},
      {"tree arc labelled epsilon",
       CompactFstPut<uint8_t>(good, at.labels_at + 2, 0)},
      {"children out of order",
       CompactFstPut<uint8_t>(good, at.labels_at + 3, 'a')},
      {"child labelled 1 beside a context arc",
       CompactFstPut<uint8_t>(good, at.labels_at + cd, 1)},
  };
  for (int i = 0; i < 6; ++i) {
    // Tries both ends for each of the six counts. As a number of bits, 2^50 would mean an array of
    // 2^47 bytes, far more than the stream holds.
    cases.emplace_back("count " + std::to_string(i) + " negative",
                       CompactFstPut<int64_t>(good, at.counts_at + 8 * i, -1));
    cases.emplace_back(
        "count " + std::to_string(i) + " huge",
        CompactFstPut<int64_t>(good, at.counts_at + 8 * i, int64_t{1} << 50));
  }
  {
    // The last state's tree bit moved past every zero bit.
    const uint64_t bits = 2 * at.count[0] + 1;
    // Finds the highest set bit of the tree, then clears it and sets the very last bit instead.
    // The number of set bits stays the same, so the counts still agree and only the order gives
    // the damage away.
    uint64_t last = 0;
    for (uint64_t p = 0; p < bits; ++p) {
      // Bits are numbered from the low end of each byte. A negative char is sign-extended by the
      // shift, which does not disturb the one bit kept.
      if ((good[at.tree_at + p / 8] >> (p % 8)) & 1) last = p;
    }
    cases.emplace_back(
        "late parent",
        CompactFstFlip(CompactFstFlip(good, at.tree_at + last / 8, last % 8),
                  at.tree_at + (bits - 1) / 8, (bits - 1) % 8));
  }
  for (const auto& [why, bytes] : cases) {
    // The header version is refused with a message of its own, so that case expects a different
    // text.
    ExpectCompactFstRefused<LexLmFst>(bytes, why,
                       why == "header version 0" ? "Obsolete" : kFailed);
  }
  // The small file is cut at every length, from empty to one byte short.
  for (size_t length = 0; length < good.size(); ++length) {
    std::istringstream in(good.substr(0, length));
    EXPECT_EQ(LexLmFst::Read(in, fst::FstReadOptions("cut")), nullptr)
        << length;
  }
  const LexLmSourceGenerator large_source(150, 0.35, 0.3, 4);
  const std::string large = CompactFstBytes(LexLmFst(large_source.fst()), true);
  // The large file is only sampled, at about 41 lengths. The first, 100, lies past the 87 header
  // bytes, so the refusal must come from this type's own reader.
  for (size_t length = 100; length < large.size();
       length += large.size() / 41 + 1) {
    ExpectCompactFstRefused<LexLmFst>(large.substr(0, length),
                       "cut at " + std::to_string(length),
                       "CompactComposedLexiconLmFst::Read");
  }
}

// The fuzz seed is the small fixture as written on the machine that made
// it: it reads back here (also on another architecture) as the same bytes
// that building the fixture here writes. NL_WRITE_FUZZ_SEEDS names a
// folder to write the seed to instead.
TEST(CompactComposedLexiconLmFstTest, FileWrittenElsewhere) {
  const LexLmHandSource hand = LexLmHandBuilt(LexLmWeight(1.5f));
  // Written aligned, since the file is mapped below.
  const std::string bytes = CompactFstBytes(LexLmFst(hand.fst), true);
  const char* write_to = std::getenv("NL_WRITE_FUZZ_SEEDS");
  const std::string path = std::string(write_to != nullptr ? write_to
                                                           : COMPACT_LM_SEEDS) +
                           "/compact_composed_lexicon_lm.fst";
  if (write_to != nullptr) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::unique_ptr<fst::Fst<StdArc>> read =
      ReadModelFst(path, fst::FstReadOptions::MAP);
  ASSERT_NE(read, nullptr);
  // A change to the fixture or to the layout fails here until the seed has been written anew.
  EXPECT_EQ(CompactFstBytes(static_cast<const LexLmFst&>(*read), true), bytes);
  ExpectSameLexLm(hand.fst, static_cast<const LexLmFst&>(*read));
}

}  // namespace
}  // namespace speech
