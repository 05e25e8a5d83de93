// Fixtures of the lookahead lexicon tests: a seeded lexicon whose
// reachable word sets need several intervals, and comparisons of lexicons
// through a state map.

#ifndef SPEECH_PORTABLE_FST_LOOKAHEAD_FST_TEST_KIT_H_
#define SPEECH_PORTABLE_FST_LOOKAHEAD_FST_TEST_KIT_H_

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fst/arc-map.h>
#include <fst/arcsort.h>
#include <fst/matcher-fst.h>
#include <fst/vector-fst.h>

#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "tools/lexicon/label_reachable_writer.h"

namespace speech {

// Words as letter paths (a trie, word labels on the last letter) plus arcs
// into later subtrees, so that some states reach words in several
// intervals. Acyclic; at most 200 words, so every type can hold it.
inline fst::StdVectorFst KitLexiconFst(uint32_t seed) {
  // The standard fixes the output of mt19937, and plain modulo is used instead of a distribution,
  // whose results may differ between libraries, so a seed gives the same lexicon everywhere.
  std::mt19937 rng(seed);
  fst::StdVectorFst fst;
  fst.SetStart(fst.AddState());
  int word = 0;
  for (int w = 0; w < 150; ++w) {
    int state = 0;
    const int length = 1 + rng() % 5;
    for (int i = 0; i < length; ++i) {
      const int letter = 1 + rng() % 6;
      int next = -1;
      // Only arcs with output 0 are shared as prefixes. Arcs that carry a word are skipped, so no
      // later word path runs on through the end of another.
      for (fst::ArcIterator<fst::StdVectorFst> a(fst, state); !a.Done();
           a.Next()) {
        if (a.Value().ilabel == letter && a.Value().olabel == 0) {
          next = a.Value().nextstate;
        }
      }
      const bool last = i + 1 == length;
      // The last letter gets a new arc even when the prefix exists. Two words spelled alike
      // therefore keep separate labels, and the labels run from 1 to 150.
      if (next < 0 || last) {
        next = fst.AddState();
        fst.AddArc(state, fst::StdArc(letter, last ? ++word : 0,
                                      fst::StdArc::Weight::One(), next));
      }
      state = next;
    }
    fst.SetFinal(state, fst::StdArc::Weight::One());
  }
  // Each arc leads to a higher state number, here and in the trie, which keeps the graph acyclic.
  // With 10 states and from = 8 the second modulus is 10 - 8 - 1 = 1, so to = 9; it cannot reach
  // zero because from stops at the last state but one.
  for (int k = 0; k < 40; ++k) {
    const int from = rng() % (fst.NumStates() - 1);
    const int to = from + 1 + rng() % (fst.NumStates() - from - 1);
    fst.AddArc(from, fst::StdArc(7, 0, fst::StdArc::Weight::One(), to));
  }
  // Matching on output labels needs the arcs of a state in output label order.
  fst::ArcSort(&fst, fst::OLabelCompare<fst::StdArc>());
  return fst;
}

inline std::unique_ptr<fst::StdOLabelLookAheadFst> KitLexicon(uint32_t seed) {
  return std::make_unique<fst::StdOLabelLookAheadFst>(KitLexiconFst(seed));
}

// The bound is read off the FST because building the lookahead FST can renumber the words. The
// result is 0 if no arc has an output.
inline int MaxOutputLabel(const fst::Fst<fst::StdArc>& fst) {
  int max = 0;
  for (fst::StateIterator<fst::Fst<fst::StdArc>> s(fst); !s.Done(); s.Next()) {
    for (fst::ArcIterator<fst::Fst<fst::StdArc>> a(fst, s.Value()); !a.Done();
         a.Next()) {
      max = std::max(max, a.Value().olabel);
    }
  }
  return max;
}

// Writes `source` as `type` to `path`: "olabel_lookahead" and
// "compact_olabel_lookahead" by OpenFst, the others by the writer.
inline bool WriteKitLexicon(const fst::StdOLabelLookAheadFst& source,
                            const std::string& type, const std::string& path,
                            std::vector<int>* map) {
  // The map starts as the identity, and the OpenFst branch leaves it so, which means its states
  // must keep their numbers. The writer is handed the same vector.
  map->resize(source.NumStates());
  for (size_t s = 0; s < map->size(); ++s) (*map)[s] = s;
  fst::FstWriteOptions opts(path);
  opts.align = true;
  if (type == "olabel_lookahead" || type == "compact_olabel_lookahead") {
    // Convert looks the type up in the register and gives null for an unknown name, hence the null
    // test before writing. It gets the wrapped FST, without the source's lookahead data.
    std::unique_ptr<fst::Fst<fst::StdArc>> fst(
        type == "olabel_lookahead" ? source.Copy()
                                   : fst::Convert(source.GetFst(), type));
    std::ofstream out(path, std::ios::binary);
    return fst != nullptr && fst->Write(out, opts) && out;
  }
  std::string error;
  const bool ok =
      nl_lexicon::WriteLookAheadLexiconFile(source, type, path, map, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Arcs are compared in order, not as sets. A failed ASSERT only returns from this function, so the
// caller goes on running.
inline void ExpectSameArcs(const fst::Fst<fst::StdArc>& source,
                           const fst::Fst<fst::StdArc>& read,
                           const std::vector<int>& map) {
  ASSERT_EQ(map[source.Start()], read.Start());
  for (int s = 0; s < static_cast<int>(map.size()); ++s) {
    ASSERT_EQ(source.Final(s), read.Final(map[s])) << s;
    fst::ArcIterator<fst::Fst<fst::StdArc>> a(source, s);
    fst::ArcIterator<fst::Fst<fst::StdArc>> b(read, map[s]);
    // The source drives the loop: a shorter list in `b` fails inside it, a longer one at the check
    // after it.
    for (; !a.Done(); a.Next(), b.Next()) {
      ASSERT_FALSE(b.Done()) << s;
      const fst::StdArc& x = a.Value();
      const fst::StdArc& y = b.Value();
      ASSERT_EQ(x.ilabel, y.ilabel) << s;
      ASSERT_EQ(x.olabel, y.olabel) << s;
      ASSERT_EQ(x.weight, y.weight) << s;
      ASSERT_EQ(map[x.nextstate], y.nextstate) << s;
    }
    ASSERT_TRUE(b.Done()) << s;
  }
}

// The lookahead matcher on output labels answers, at every state and label,
// as the source's does.
inline void ExpectSameLookAhead(const fst::StdOLabelLookAheadFst& source,
                                const fst::Fst<fst::StdArc>& read,
                                const std::vector<int>& map, int max_label) {
  std::unique_ptr<fst::MatcherBase<fst::StdArc>> a(
      source.InitMatcher(fst::MATCH_OUTPUT));
  std::unique_ptr<fst::MatcherBase<fst::StdArc>> b(
      read.InitMatcher(fst::MATCH_OUTPUT));
  ASSERT_NE(b, nullptr);
  // The source's static type settles that its matcher looks ahead. The FST read back is known only
  // by its base class, so the dynamic_cast has to prove it.
  auto* la = static_cast<fst::LookAheadMatcherBase<fst::StdArc>*>(a.get());
  auto* lb = dynamic_cast<fst::LookAheadMatcherBase<fst::StdArc>*>(b.get());
  ASSERT_NE(lb, nullptr);
  for (int s = 0; s < static_cast<int>(map.size()); ++s) {
    la->SetState(s);
    lb->SetState(map[s]);
    // Label 0 is epsilon and is left out. A max_label above the largest word also tests labels
    // that no state reaches.
    for (int label = 1; label <= max_label; ++label) {
      ASSERT_EQ(la->LookAheadLabel(label), lb->LookAheadLabel(label))
          << "state " << s << " label " << label;
    }
  }
}

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_LOOKAHEAD_FST_TEST_KIT_H_
