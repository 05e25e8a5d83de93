#include "speech/decoder2/contrib/keyboard/composite_lm.h"

#include <fst/compose.h>
#include <fst/const-fst.h>
#include <fst/matcher.h>
#include <fst/shortest-distance.h>
#include <fst/vector-fst.h>
#include <fst/verify.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "speech/portable/fst/std_compose.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;

// A bigram model over words 1..3 (state 0 start, 1 unigram, 2..4 the
// histories), padded with unreachable states to `num_states`.
StdVectorFst MainLm(int num_states) {
  StdVectorFst lm;
  for (int i = 0; i < num_states; ++i) lm.AddState();
  lm.SetStart(0);
  lm.AddArc(0, StdArc(0, 0, 0.5f, 1));
  lm.AddArc(0, StdArc(1, 1, 1.0f, 2));
  lm.AddArc(1, StdArc(1, 1, 3.0f, 2));
  lm.AddArc(1, StdArc(2, 2, 4.0f, 3));
  lm.AddArc(1, StdArc(3, 3, 5.0f, 4));
  lm.AddArc(2, StdArc(0, 0, 0.75f, 1));
  lm.AddArc(2, StdArc(2, 2, 0.25f, 3));
  lm.AddArc(3, StdArc(0, 0, 1.0f, 1));
  lm.AddArc(4, StdArc(0, 0, 1.5f, 1));
  lm.SetFinal(3, 0.0f);
  return lm;
}

// A user model: local state 0 leads to its unigram state 1, which knows
// `word`; local state 5 has an arc with `word` to state 6.
StdVectorFst UserLm(int num_states, int word) {
  StdVectorFst lm;
  for (int i = 0; i < num_states; ++i) lm.AddState();
  lm.SetStart(0);
  lm.AddArc(0, StdArc(0, 0, 0.25f, 1));
  lm.AddArc(1, StdArc(word, word, 2.0f, 5));
  lm.AddArc(5, StdArc(word, word, 1.0f, 6));
  lm.AddArc(6, StdArc(0, 0, 0.5f, 1));
  lm.SetFinal(6, 0.0f);
  return lm;
}

std::string Arcs(const ::fst::Fst<StdArc>& fst, int s) {
  std::ostringstream out;
  for (::fst::ArcIterator<::fst::Fst<StdArc>> a(fst, s); !a.Done(); a.Next()) {
    out << a.Value().ilabel << ":" << a.Value().olabel << "/"
        << a.Value().weight << "->" << a.Value().nextstate << " ";
  }
  return out.str();
}

std::string Matches(::fst::MatcherBase<StdArc>* matcher, int s, int label) {
  matcher->SetState(s);
  std::ostringstream out;
  if (!matcher->Find(label)) return "none";
  for (; !matcher->Done(); matcher->Next()) {
    out << matcher->Value().ilabel << ":" << matcher->Value().olabel << "->"
        << matcher->Value().nextstate << " ";
  }
  return out.str();
}

TEST(CompositeLmFstTest, OneComponentIsTheMainModel) {
  const StdVectorFst main = MainLm(5);
  CompositeLmFst composite(main, {});
  EXPECT_EQ("composite_lm", composite.Type());
  EXPECT_EQ(1, composite.impl().unigram_state());
  EXPECT_EQ(5, composite.NumStates());
  EXPECT_EQ(0, composite.Start());
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(Arcs(main, s), Arcs(composite, s));
    EXPECT_EQ(main.NumArcs(s), composite.NumArcs(s));
    EXPECT_EQ(main.NumInputEpsilons(s), composite.NumInputEpsilons(s));
    EXPECT_EQ(main.Final(s), composite.Final(s));
  }
  EXPECT_TRUE(::fst::Verify(composite));
}

TEST(CompositeLmFstTest, FurtherComponentsAreShiftedAndLinked) {
  const StdVectorFst main = MainLm(100);
  const StdVectorFst first = UserLm(10, 7);
  StdVectorFst second = UserLm(20, 8);
  CompositeLmFst composite(main, {&first, &second});
  const CompositeLmFstImpl& impl = composite.impl();

  EXPECT_EQ((std::vector<int>{100, 110, 130}), impl.offsets());
  EXPECT_EQ(130, composite.NumStates());
  int local = 105;
  EXPECT_EQ(&first, impl.FindComponent(&local));
  EXPECT_EQ(5, local);
  local = 115;
  EXPECT_EQ(&second, impl.FindComponent(&local));
  EXPECT_EQ(5, local);
  local = 99;
  EXPECT_EQ(impl.components()[0], impl.FindComponent(&local));
  EXPECT_EQ(99, local);

  EXPECT_EQ("7:7/1->106 ", Arcs(composite, 105));
  EXPECT_EQ("8:8/1->116 ", Arcs(composite, 115));
  EXPECT_EQ(StdArc::Weight(0), composite.Final(106));
  EXPECT_EQ(StdArc::Weight::Zero(), composite.Final(105));

  // The unigram state enters every further model before its own arcs;
  // local state 1 of a further model returns to it.
  EXPECT_EQ("0:0/0->100 0:0/0->110 1:1/3->2 2:2/4->3 3:3/5->4 ",
            Arcs(composite, 1));
  EXPECT_EQ(5u, composite.NumArcs(1));
  EXPECT_EQ(2u, composite.NumInputEpsilons(1));
  EXPECT_EQ(2u, composite.NumOutputEpsilons(1));
  EXPECT_EQ("0:0/0->1 7:7/2->105 ", Arcs(composite, 101));
  EXPECT_EQ(2u, composite.NumArcs(101));
  EXPECT_EQ(1u, composite.NumInputEpsilons(101));
  EXPECT_EQ("0:0/0.25->111 ", Arcs(composite, 110));
  EXPECT_EQ(1u, composite.NumInputEpsilons(110));

  // Seeking counts the linking arcs first.
  ::fst::ArcIterator<::fst::Fst<StdArc>> aiter(composite, 1);
  aiter.Seek(1);
  EXPECT_EQ(110, aiter.Value().nextstate);
  aiter.Seek(3);
  EXPECT_EQ(3, aiter.Value().nextstate);
  aiter.Next();
  EXPECT_EQ(4, aiter.Value().nextstate);
  aiter.Reset();
  EXPECT_EQ(100, aiter.Value().nextstate);

  EXPECT_TRUE(::fst::Verify(composite));
  const uint64_t props = composite.Properties(::fst::kFstProperties, false);
  EXPECT_EQ(::fst::kCyclic | ::fst::kEpsilons | ::fst::kAcceptor |
                ::fst::kILabelSorted | ::fst::kWeighted,
            props & (::fst::kCyclic | ::fst::kEpsilons | ::fst::kAcceptor |
                     ::fst::kILabelSorted | ::fst::kWeighted |
                     ::fst::kAccessible));

  // The last model may grow; the composite sees it at once.
  second.AddState();
  EXPECT_EQ(131, composite.NumStates());

  // Copies, safe or not, read the same.
  std::unique_ptr<CompositeLmFst> copy(composite.Copy(true));
  EXPECT_EQ(Arcs(composite, 1), Arcs(*copy, 1));
  EXPECT_EQ(Arcs(composite, 115), Arcs(*copy, 115));
}

TEST(CompositeLmFstTest, MatcherListsLinkingArcsOnlyForEpsilonQueries) {
  const StdVectorFst main = MainLm(100);
  const StdVectorFst first = UserLm(10, 7);
  const StdVectorFst second = UserLm(20, 8);
  CompositeLmFst composite(main, {&first, &second});
  std::unique_ptr<::fst::MatcherBase<StdArc>> matcher(
      composite.InitMatcher(::fst::MATCH_INPUT));
  EXPECT_EQ(::fst::MATCH_INPUT, matcher->Type(false));

  EXPECT_EQ("0:0->100 0:0->110 ", Matches(matcher.get(), 1, ::fst::kNoLabel));
  EXPECT_EQ("2:2->3 ", Matches(matcher.get(), 1, 2));
  EXPECT_EQ("none", Matches(matcher.get(), 1, 7));
  EXPECT_EQ("0:0->1 ", Matches(matcher.get(), 101, ::fst::kNoLabel));
  EXPECT_EQ("7:7->105 ", Matches(matcher.get(), 101, 7));
  EXPECT_EQ("7:7->106 ", Matches(matcher.get(), 105, 7));
  EXPECT_EQ("8:8->116 ", Matches(matcher.get(), 115, 8));
  EXPECT_EQ("0:0->111 ", Matches(matcher.get(), 110, ::fst::kNoLabel));
  EXPECT_EQ("0:0->1 ", Matches(matcher.get(), 2, ::fst::kNoLabel));

  std::unique_ptr<::fst::MatcherBase<StdArc>> copy(matcher->Copy(true));
  EXPECT_EQ("0:0->100 0:0->110 ", Matches(copy.get(), 1, ::fst::kNoLabel));
  EXPECT_EQ("8:8->116 ", Matches(copy.get(), 115, 8));

  auto* composite_matcher = static_cast<CompositeLmFstMatcher*>(matcher.get());
  composite_matcher->SetState(115);
  composite_matcher->ResetComponentMatchers();
  EXPECT_EQ("8:8->116 ", Matches(matcher.get(), 115, 8));
  EXPECT_EQ("2:2->3 ", Matches(matcher.get(), 1, 2));
}

// Every state, in an order that crosses from component to component (the
// last state of one and the first of the next in turn), answers through the
// matcher what its arcs hold: words by their label, epsilons and linking
// arcs for kNoLabel.
TEST(CompositeLmFstTest, MatcherAgreesWithTheArcsAtEveryState) {
  const StdVectorFst main = MainLm(5);
  const StdVectorFst first = UserLm(10, 7);
  const StdVectorFst second = UserLm(20, 8);
  CompositeLmFst composite(main, {&first, &second});
  std::unique_ptr<::fst::MatcherBase<StdArc>> matcher(
      composite.InitMatcher(::fst::MATCH_INPUT));
  const int n = composite.NumStates();
  std::vector<int> order;
  for (int s = 0; s < n; ++s) {
    order.push_back(s);
    order.push_back(n - 1 - s);
  }
  for (const int s : order) {
    for (const int label : {::fst::kNoLabel, 1, 2, 3, 7, 8, 9}) {
      std::ostringstream want;
      for (::fst::ArcIterator<::fst::Fst<StdArc>> a(composite, s); !a.Done();
           a.Next()) {
        const StdArc& arc = a.Value();
        if (arc.ilabel != (label == ::fst::kNoLabel ? 0 : label)) continue;
        want << arc.ilabel << ":" << arc.olabel << "->" << arc.nextstate << " ";
      }
      EXPECT_EQ(want.str().empty() ? "none" : want.str(),
                Matches(matcher.get(), s, label))
          << "state " << s << ", label " << label;
    }
  }
}

// Words asked of a state in every order a lexicon walk can ask them
// (ascending with repeats, descending, shuffled, absent words between and
// beyond the state's), with epsilon and linking queries in between: the
// arcs found are the main model's own matcher's, in its order.
TEST(CompositeLmFstTest, MatcherFindsWordsInAnyOrderAsTheMainModelsMatcher) {
  // State 1 knows the even words 2..80, words 10 and 40 on three arcs each
  // (as an LM with several arcs of one word would); state 2 one word.
  StdVectorFst wide;
  for (int i = 0; i < 4; ++i) wide.AddState();
  wide.SetStart(0);
  wide.AddArc(0, StdArc(0, 0, 0.5f, 1));
  for (int word = 2; word <= 80; word += 2) {
    const int copies = word == 10 || word == 40 ? 3 : 1;
    for (int c = 0; c < copies; ++c) {
      wide.AddArc(1, StdArc(word, word, 0.25f * c, 2 + c % 2));
    }
  }
  wide.AddArc(2, StdArc(0, 0, 1.0f, 1));
  wide.AddArc(2, StdArc(6, 6, 2.0f, 3));
  wide.SetFinal(3, 0.0f);
  const ::fst::StdConstFst wide_const(wide);
  const StdVectorFst user = UserLm(10, 7);

  std::vector<int> ascending;
  for (int word = 0; word <= 84; ++word) {
    ascending.push_back(word);
    if (word % 5 == 0) ascending.push_back(word);
  }
  std::vector<int> descending(ascending.rbegin(), ascending.rend());
  std::vector<int> shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  std::vector<int> interleaved;
  for (int word : {40, ::fst::kNoLabel, 40, 0, 12, 12, 11, ::fst::kNoLabel,
                   81, 80, 2, 1, 10, 10, 0, 79, 4}) {
    interleaved.push_back(word);
  }

  for (const ::fst::Fst<StdArc>* main :
       {static_cast<const ::fst::Fst<StdArc>*>(&wide),
        static_cast<const ::fst::Fst<StdArc>*>(&wide_const)}) {
    CompositeLmFst composite(*main, {&user});
    std::unique_ptr<::fst::MatcherBase<StdArc>> matcher(
        composite.InitMatcher(::fst::MATCH_INPUT));
    ::fst::SortedMatcher<::fst::Fst<StdArc>> plain(*main, ::fst::MATCH_INPUT);
    for (const std::vector<int>* order :
         {&ascending, &descending, &shuffled, &interleaved}) {
      for (int s : {1, 2, 3}) {
        for (int word : *order) {
          if (word <= 0) {
            Matches(matcher.get(), s, word);  // moves the component matcher
            continue;
          }
          SCOPED_TRACE(main->Type() + " state " + std::to_string(s) +
                       " word " + std::to_string(word));
          EXPECT_EQ(Matches(&plain, s, word), Matches(matcher.get(), s, word));
        }
      }
    }
  }
}

TEST(CompositeLmFstTest, ComposesWithAWordSequence) {
  // "1 7 7": the main model's word 1, then the first user model's word 7
  // twice, reached through the unigram state's entry arc.
  const StdVectorFst main = MainLm(5);
  const StdVectorFst first = UserLm(10, 7);
  CompositeLmFst composite(main, {&first});
  StdVectorFst words;
  for (int i = 0; i < 4; ++i) words.AddState();
  words.SetStart(0);
  words.AddArc(0, StdArc(1, 1, 0.0f, 1));
  words.AddArc(1, StdArc(7, 7, 0.0f, 2));
  words.AddArc(2, StdArc(7, 7, 0.0f, 3));
  words.SetFinal(3, 0.0f);

  StdVectorFst composed;
  ::fst::Compose(words, composite, &composed);
  ASSERT_FALSE(composed.Properties(::fst::kError, true));
  std::vector<StdArc::Weight> distance;
  ::fst::ShortestDistance(composed, &distance, /*reverse=*/true);
  ASSERT_FALSE(distance.empty());
  // 1 (1), backoff (0.75), entry (0), the user model's own backoff to its
  // unigram state (0.25), 7 (2), 7 (1).
  EXPECT_FLOAT_EQ(5.0f, distance[composed.Start()].Value());
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
