#include "speech/decoder2/contrib/keyboard/reachable_words.h"

#include <fst/label-reachable.h>
#include <fst/matcher-fst.h>
#include <fst/vector-fst.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/child_process.h"
#include "platform/host_log.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/lookahead_relabel.h"
#include "speech/decoder2/testing/search_kit.h"
#include "tools/lexicon/label_reachable_writer.h"

namespace speech_decoder {
namespace keyboard {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::KitModel;
using testing::KitModelOptions;
using testing::MakeKitModel;
using Weight = StdArc::Weight;
using OpenFstData = ::fst::LabelReachableData<int>;

// What a list holds, by word: (cost, second cost, index, state).
struct Offered {
  float cost, second_cost;
  int index, state;
  bool operator==(const Offered& o) const {
    return cost == o.cost && second_cost == o.second_cost &&
           index == o.index && state == o.state;
  }
};
std::ostream& operator<<(std::ostream& os, const Offered& o) {
  return os << "(" << o.cost << ", " << o.second_cost << ", " << o.index
            << ", " << o.state << ")";
}
using OfferedMap = std::map<int, Offered>;

OfferedMap Drain(ReachableNBest* list) {
  OfferedMap offered;
  while (!list->Empty()) {
    const auto& top = list->Top();
    offered[top.key] = {top.value.cost, top.value.second_cost,
                        top.value.index, top.value.state};
    list->PopWorst();
  }
  return offered;
}

// The reference: every word arc of `lm_state` whose word OpenFst's own
// label reachability says `lexicon_state` reaches, the cheapest per word.
OfferedMap Reference(const ::fst::Fst<StdArc>& lm,
                     ::fst::LabelReachable<StdArc>* reachable,
                     int lexicon_state, int lm_state,
                     const ReachableEntry& base, bool next_state) {
  OfferedMap offered;
  reachable->SetState(lexicon_state);
  for (::fst::ArcIterator<::fst::Fst<StdArc>> arcs(lm, lm_state); !arcs.Done();
       arcs.Next()) {
    const StdArc& arc = arcs.Value();
    if (arc.ilabel == 0 || arc.olabel == 0 || !reachable->Reach(arc.ilabel)) {
      continue;
    }
    const float w = arc.weight.Value();
    const Offered o{base.cost + w, base.second_cost + w, base.index,
                    next_state ? arc.nextstate : base.state};
    auto it = offered.find(arc.olabel);
    if (it == offered.end() || o.cost < it->second.cost) {
      offered[arc.olabel] = o;
    }
  }
  return offered;
}

// The LM with state m keeping only its first (m % 8) + 1 word arcs (and
// its backoff): states of few arcs put the lexicon's start, which reaches
// every word, on the scan side of the switch.
std::unique_ptr<StdVectorFst> Thinned(const ::fst::Fst<StdArc>& lm) {
  auto thinned = std::make_unique<StdVectorFst>(lm);
  for (int m = 0; m < thinned->NumStates(); ++m) {
    std::vector<StdArc> kept;
    int words = 0;
    for (::fst::ArcIterator<StdVectorFst> arcs(*thinned, m); !arcs.Done();
         arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (arc.ilabel == 0 || words++ <= m % 8) kept.push_back(arc);
    }
    thinned->DeleteArcs(m);
    for (const StdArc& arc : kept) thinned->AddArc(m, arc);
  }
  return thinned;
}

// The same LM with its order by input label no longer recorded, so that a
// lookup asks the matcher label by label.
std::unique_ptr<StdVectorFst> OrderUnknown(const ::fst::Fst<StdArc>& lm) {
  auto copy = std::make_unique<StdVectorFst>(lm);
  copy->SetProperties(0, ::fst::kILabelSorted | ::fst::kNotILabelSorted);
  return copy;
}

// Every (lexicon state, LM state) pair of a kit model, over its LM, a
// thinned copy and a copy whose order is not recorded: lookup, scan and the
// choice between them give the reference's entries.
TEST(ReachableWordsTest, OffersWhatOpenFstReachabilityAndTheLmArcsGive) {
  for (int further : {0, 1}) {
    KitModelOptions options;
    options.num_words = 300;
    options.num_further_lms = further;
    options.seed = 17 + further;
    KitModel kit = MakeKitModel(options);
    const OpenFstData* data = kit.lexicon->GetData(::fst::MATCH_OUTPUT);
    ReachableData<OpenFstData> holder(data);
    ::fst::LabelReachable<StdArc> reachable(
        kit.lexicon->GetSharedData(::fst::MATCH_OUTPUT));
    std::unique_ptr<StdVectorFst> thinned = Thinned(*kit.lm);
    std::unique_ptr<StdVectorFst> order_unknown = OrderUnknown(*kit.lm);
    ASSERT_EQ(order_unknown->Properties(::fst::kILabelSorted, false), 0u);
    ASSERT_EQ(kit.lm->Properties(::fst::kILabelSorted, false),
              ::fst::kILabelSorted);
    for (int variant : {0, 1, 2}) {
      const bool thin = variant == 1;
      SCOPED_TRACE(::testing::Message() << further << " variant " << variant);
      const ::fst::Fst<StdArc>& lm =
          variant == 0 ? *kit.lm
                       : static_cast<const ::fst::Fst<StdArc>&>(
                             thin ? *thinned : *order_unknown);
      ReachableWords words(*kit.lexicon, lm);
      ASSERT_TRUE(words.IsValid());
      ASSERT_TRUE(words.has_matcher());
      EXPECT_EQ(words.lm_num_states(), kit.lm->NumStates());
      ::fst::SortedMatcher<::fst::Fst<StdArc>> matcher(lm, ::fst::MATCH_INPUT);

      const ReachableEntry base{1.5f, 0.25f, 7, 99};
      int lookups = 0, scans = 0;
      ReachableNBest list(1 << 20);
      for (int s = 0; s < kit.lexicon->NumStates(); ++s) {
        EXPECT_EQ(holder.Count(s), data->GetIntervalSet(s).Count());
        for (int m = 0; m < kit.lm->NumStates(); ++m) {
          const OfferedMap by_arc =
              Reference(lm, &reachable, s, m, base, /*next_state=*/true);
          // Lookup always reports the next state; scan only when asked.
          holder.Lookup(lm, s, m, base, &matcher, &list);
          ASSERT_EQ(Drain(&list), by_arc) << s << " " << m;
          EXPECT_EQ(holder.Scan(lm, s, m, base, &list, true),
                    !by_arc.empty());
          ASSERT_EQ(Drain(&list), by_arc) << s << " " << m;
          holder.Scan(lm, s, m, base, &list, false);
          ASSERT_EQ(Drain(&list), Reference(lm, &reachable, s, m, base, false));
          const bool lookup =
              UsesLabelLookup(holder.Count(s), lm.NumArcs(m), true);
          (lookup ? lookups : scans) += 1;
          EXPECT_EQ(words.FindReachable(s, m, base, &list, lookup),
                    !by_arc.empty());
          // Without the next state asked, a scan carries the base's.
          ASSERT_EQ(Drain(&list), lookup ? by_arc
                                         : Reference(lm, &reachable, s, m,
                                                     base, false))
              << s << " " << m;
        }
      }
      // Both sides of the switch were taken (the full LM's states have too
      // many arcs for a scan of 300 words).
      EXPECT_GT(lookups, 1000);
      if (thin) {
        EXPECT_GT(scans, 100);
      }
    }
  }
}

// Over every lexicon type (read through the model reader, or from memory for
// the unregistered const type) the reachable words are those over the
// "olabel_lookahead" lexicon they were written from, state for state
// through the writer's state map.
TEST(ReachableWordsTest, EveryLexiconTypeOffersWhatOLabelLookAheadOffers) {
  KitModelOptions options;
  options.num_words = 200;  // the low-order type holds at most 254 words
  KitModel kit = MakeKitModel(options);
  ReachableWords reference(*kit.lexicon, *kit.lm);
  ASSERT_TRUE(reference.IsValid());
  const ReachableEntry base{1.5f, 0.25f, 7, 99};
  ReachableNBest a(1 << 20), b(1 << 20);
  const platform::TempDir scratch;
  for (const std::string& type : nl_lexicon::WritableLookAheadTypes()) {
    SCOPED_TRACE(type);
    std::vector<int> map;
    std::string error;
    const std::unique_ptr<::fst::Fst<StdArc>> lexicon = testing::RewriteLexiconAs(
        *kit.lexicon, type, scratch.path() + "/reachable_lexicon.fst", &map, &error);
    ASSERT_NE(lexicon, nullptr) << error;
    ReachableWords words(*lexicon, *kit.lm);
    ASSERT_TRUE(words.IsValid());
    EXPECT_EQ(words.start_reachable_count(), reference.start_reachable_count());
    for (int s = 0; s < kit.lexicon->NumStates(); ++s) {
      EXPECT_EQ(words.HasManyReachable(map[s]), reference.HasManyReachable(s));
      for (int m = 0; m < kit.lm->NumStates(); ++m) {
        for (bool next : {false, true}) {
          EXPECT_EQ(reference.FindReachable(s, m, base, &a, next),
                    words.FindReachable(map[s], m, base, &b, next));
          ASSERT_EQ(Drain(&a), Drain(&b)) << s << " " << m;
        }
      }
    }
  }
}

TEST(ReachableWordsTest, LooksUpBelowFourNOverLogN) {
  struct Case {
    int64_t count, arcs;
    bool matcher, lookup;
  } cases[] = {
      {0, 0, true, false},    {0, 1, true, false},
      {7, 2, true, true},     {8, 2, true, false},
      {7, 2, false, false},   {11, 3, true, true},
      {12, 3, true, false},   {443, 1000, true, true},
      {444, 1000, true, false}, {1, 1 << 20, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UsesLabelLookup(c.count, c.arcs, c.matcher), c.lookup)
        << c.count << " " << c.arcs << " " << c.matcher;
  }
}

// A model of three words ab (keys 11 12), ac (11 13) and d (14) and an LM
// whose start state has the three words and whose state after "ab" has one
// arc.
struct SmallModel {
  std::unique_ptr<::fst::StdOLabelLookAheadFst> lexicon;
  std::unique_ptr<StdVectorFst> lm;
  std::unique_ptr<CompositeLmFst> composite;
  int ab = 0, ac = 0, d = 0;  // relabelled words
  int after_key_a = 0;        // the lexicon state after key 11
};

SmallModel MakeSmallModel() {
  SmallModel model;
  std::unique_ptr<StdVectorFst> lexicon =
      testing::MakeLetterLexicon({{11, 12}, {11, 13}, {14}}, {4, 5, 6});
  model.lm = std::make_unique<StdVectorFst>();
  StdVectorFst& lm = *model.lm;
  for (int i = 0; i < 4; ++i) lm.SetFinal(lm.AddState(), Weight(1));
  lm.SetStart(0);
  lm.AddArc(0, StdArc(4, 4, Weight(1), 1));
  lm.AddArc(0, StdArc(5, 5, Weight(2), 2));
  lm.AddArc(0, StdArc(6, 6, Weight(3), 3));
  lm.AddArc(1, StdArc(5, 5, Weight(0.5f), 2));
  lm.AddArc(2, StdArc(0, 0, Weight(0.25f), 0));
  lm.AddArc(3, StdArc(6, 6, Weight(0.75f), 0));
  auto symbols = std::make_unique<::fst::SymbolTable>("words");
  symbols->AddSymbol("<eps>", 0);
  symbols->AddSymbol("ab", 4);
  symbols->AddSymbol("ac", 5);
  symbols->AddSymbol("d", 6);
  model.lexicon = MakeLookaheadLexicon(*lexicon, {model.lm.get()}, &symbols);
  model.ab = symbols->Find("ab");
  model.ac = symbols->Find("ac");
  model.d = symbols->Find("d");
  model.composite = std::make_unique<CompositeLmFst>(
      *model.lm, std::vector<const ::fst::Fst<StdArc>*>{});
  ::fst::ArcIterator<::fst::Fst<StdArc>> start_arcs(*model.lexicon,
                                                    model.lexicon->Start());
  for (; !start_arcs.Done(); start_arcs.Next()) {
    if (start_arcs.Value().ilabel == 11) {
      model.after_key_a = start_arcs.Value().nextstate;
    }
  }
  return model;
}

// Counts the calls that reach the data.
class CountingData : public ReachableDataInterface {
 public:
  bool FindReachable(const ::fst::Fst<StdArc>&, int, int,
                     const ReachableEntry&, ::fst::MatcherBase<StdArc>*,
                     ReachableNBest*, bool) const override {
    ++finds;
    return true;
  }
  int Count(int) const override { return 5; }
  mutable int finds = 0;
};

std::string LastLog(const platform::LogCapture& log) {
  const auto entries = log.entries();
  return entries.empty() ? "" : entries.back().text;
}

TEST(ReachableWordsTest, EdgeCases) {
  SmallModel model = MakeSmallModel();
  ASSERT_GT(model.after_key_a, 0);
  const ReachableEntry base{1, 0.5f, 3, 77};
  ReachableNBest list(10);

  {
    SCOPED_TRACE("a lexicon of a type without reachable data");
    platform::LogCapture log;
    StdVectorFst plain(*model.lexicon);
    ReachableWords words(plain, *model.composite);
    EXPECT_THAT(LastLog(log), HasSubstr("Invalid lexicon FST: vector"));
    EXPECT_FALSE(words.IsValid());
    EXPECT_THAT(LastLog(log), HasSubstr("No interval sets"));
    EXPECT_FALSE(words.FindReachable(model.after_key_a, 0, base, &list, true));
  }
  {
    SCOPED_TRACE("an LM without a start state");
    platform::LogCapture log;
    StdVectorFst empty;
    ReachableWords words(*model.lexicon, empty);
    EXPECT_FALSE(words.IsValid());
    EXPECT_THAT(LastLog(log), HasSubstr("Empty LM"));
  }
  {
    SCOPED_TRACE("an LM state at the state count reads no data");
    auto counting = std::make_unique<CountingData>();
    const CountingData* data = counting.get();
    ReachableWords words(std::move(counting), 0, *model.composite);
    ASSERT_EQ(words.lm_num_states(), 4);
    EXPECT_FALSE(words.FindReachable(0, 4, base, &list, true));
    EXPECT_FALSE(words.FindReachable(0, -1, base, &list, true));
    EXPECT_EQ(data->finds, 0);
    EXPECT_TRUE(words.FindReachable(0, 3, base, &list, true));
    EXPECT_EQ(data->finds, 1);
  }

  ReachableWords words(*model.lexicon, *model.composite);
  ASSERT_TRUE(words.IsValid());
  ASSERT_TRUE(words.has_matcher());
  // The start reaches ab, ac and d; key 11 leads to ab and ac.
  EXPECT_EQ(words.start_reachable_count(), 3);
  EXPECT_FALSE(words.HasManyReachable(model.after_key_a));
  EXPECT_TRUE(words.HasManyReachable(model.lexicon->Start()));
  EXPECT_FALSE(words.HasManyReachable(-1));
  EXPECT_EQ(words.data()->Count(-1), 0);

  // The fourth value: the arc's next state under lookup whatever is asked;
  // under scan only when asked, else the base's.
  ReachableData<OpenFstData> holder(
      model.lexicon->GetData(::fst::MATCH_OUTPUT));
  std::unique_ptr<::fst::MatcherBase<StdArc>> matcher(
      model.composite->InitMatcher(::fst::MATCH_INPUT));
  struct Case {
    const char* name;
    int lm_state;
    bool want_next_state;
    bool scan;  // else lookup
    std::map<int, int> next;  // word -> fourth value
  } cases[] = {
      {"lookup (3 arcs, 2 reachable)", 0, false, false,
       {{model.ab, 1}, {model.ac, 2}}},
      {"lookup, next state asked", 0, true, false,
       {{model.ab, 1}, {model.ac, 2}}},
      {"scan", 0, false, true, {{model.ab, 77}, {model.ac, 77}}},
      {"scan, next state asked", 0, true, true, {{model.ab, 1}, {model.ac, 2}}},
      {"one arc: scanned despite the matcher", 1, false, true,
       {{model.ac, 77}}},
      {"one arc, next state asked", 1, true, true, {{model.ac, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lm_state == 0) {
      if (c.scan) {
        holder.Scan(*model.composite, model.after_key_a, 0, base, &list,
                    c.want_next_state);
      } else {
        ASSERT_TRUE(UsesLabelLookup(2, 3, true));
        words.FindReachable(model.after_key_a, 0, base, &list,
                            c.want_next_state);
      }
    } else {
      EXPECT_TRUE(words.FindReachable(model.after_key_a, c.lm_state, base,
                                      &list, c.want_next_state));
    }
    std::map<int, int> next;
    for (const auto& [word, offered] : Drain(&list)) {
      next[word] = offered.state;
      EXPECT_EQ(offered.index, 3);
    }
    EXPECT_EQ(next, c.next);
  }
  // An LM state whose only arc is an epsilon offers nothing.
  EXPECT_FALSE(words.FindReachable(model.after_key_a, 2, base, &list, true));
  // d is not reachable after key 11.
  EXPECT_FALSE(words.FindReachable(model.after_key_a, 3, base, &list, true));
}

// An "olabel_lookahead" lexicon over a given add-on, as a model file can
// hold it (the public constructor would relabel through the data).
class LexiconWithAddOn : public ::fst::StdOLabelLookAheadFst {
 public:
  LexiconWithAddOn(const ::fst::StdOLabelLookAheadFst& lexicon,
                   std::shared_ptr<D> add_on)
      : ::fst::StdOLabelLookAheadFst(std::make_shared<Impl>(
            lexicon.GetFst(), std::string("olabel_lookahead"),
            std::move(add_on))) {}
};

TEST(ReachableWordsTest, AnAddOnWithoutItsOutputSideHasNoData) {
  SmallModel model = MakeSmallModel();
  using AddOn = ::fst::AddOnPair<OpenFstData, OpenFstData>;
  LexiconWithAddOn lacking(
      *model.lexicon,
      std::make_shared<AddOn>(
          model.lexicon->GetSharedData(::fst::MATCH_INPUT), nullptr));
  ASSERT_EQ(lacking.Type(), "olabel_lookahead");
  platform::LogCapture log;
  ReachableWords words(lacking, *model.composite);
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_THAT(entries[0].text, HasSubstr("No MatcherData"));
  EXPECT_THAT(entries[1].text,
              HasSubstr("Invalid lexicon FST: olabel_lookahead"));
  EXPECT_FALSE(words.IsValid());
}

TEST(ReachableWordsTest, CollectsOutputLabelsDepthFirstThroughNonFinalStates) {
  // 0 -1:1-> 1;  1 -2:2-> 2 (final);  1 -3:0-> 3;  1 -4:5-> 4 (final);
  // 3 -5:2-> 2;  3 -6:7-> 1 (visited);  4 -7:9-> 0 (never walked: 4 is
  // final).
  StdVectorFst fst;
  for (int i = 0; i < 5; ++i) fst.AddState();
  fst.SetStart(0);
  fst.SetFinal(2, Weight::One());
  fst.SetFinal(4, Weight(2));
  fst.AddArc(0, StdArc(1, 1, Weight::One(), 1));
  fst.AddArc(1, StdArc(2, 2, Weight::One(), 2));
  fst.AddArc(1, StdArc(3, 0, Weight::One(), 3));
  fst.AddArc(1, StdArc(4, 5, Weight::One(), 4));
  fst.AddArc(3, StdArc(5, 2, Weight::One(), 2));
  fst.AddArc(3, StdArc(6, 7, Weight::One(), 1));
  fst.AddArc(4, StdArc(7, 9, Weight::One(), 0));
  EXPECT_THAT(CollectReachableOutputLabels(&fst, 1), ElementsAre(2, 5, 2, 7));
  EXPECT_THAT(CollectReachableOutputLabels(&fst, 3), ElementsAre(2, 7, 2, 5));
  EXPECT_TRUE(CollectReachableOutputLabels(&fst, 0).empty());   // start
  EXPECT_TRUE(CollectReachableOutputLabels(&fst, 2).empty());   // final
  EXPECT_TRUE(CollectReachableOutputLabels(&fst, 4).empty());   // final
  EXPECT_TRUE(CollectReachableOutputLabels(&fst, 5).empty());   // no state
  EXPECT_TRUE(CollectReachableOutputLabels(nullptr, 1).empty());
}

}  // namespace
}  // namespace keyboard
}  // namespace speech_decoder
