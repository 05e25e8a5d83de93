#include "speech/portable/fst/compact/compact_lm_fst.h"

#include <fst/fst.h>
#include <fst/register.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/host_log.h"
#include "platform/testing/child_process.h"
#include "speech/portable/fst/compact/compact_fst_test_kit.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/models/model_paths.h"

namespace speech {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using ::testing::HasSubstr;
using Weight = StdArc::Weight;

// Finals on two states only, negative backoff costs ("b", "a b"), and
// "<s>" and "</s>", which have no unigram arc at all. (Words known only at
// the unigram state come from the hand-built LMs below: the converter
// gives every word a history state.)
const char kCompactLmArpa[] = R"(
\data\
ngram 1=7
ngram 2=5
ngram 3=2

\1-grams:
-1.0	<s>	-0.5
-0.7	</s>
-1.2	a	-0.2
-1.1	b	0.3
-0.9	c	-0.1
-2.0	d
-0.8	<unk>

\2-grams:
-0.3	<s> a	-0.25
-0.2	a b	0.1
-0.6	a </s>
-0.5	b c
-0.35	c a

\3-grams:
-0.15	<s> a b
-0.12	a b a
\end\
)";

std::unique_ptr<StdVectorFst> CompactLmFromArpa(const std::string& text) {
  nl_models::ArpaModel model;
  std::string error;
  EXPECT_TRUE(nl_models::ReadArpaText(text, &model, &error)) << error;
  auto symbols = nl_models::SymbolsFromArpa(model);
  auto lm = nl_models::ArpaToFst(model, *symbols, &error);
  EXPECT_TRUE(lm != nullptr) << error;
  return lm;
}

// What a source cost reads back as: quantization clamps below 0.
void ExpectCostNear(Weight source, Weight compact, float scale,
                    const std::string& what) {
  if (source == Weight::Zero()) {
    EXPECT_EQ(compact, Weight::Zero()) << what;
    return;
  }
  const float expected = std::max(source.Value(), 0.0f);
  EXPECT_NEAR(compact.Value(), expected, scale / 2 + 1e-5f * expected) << what;
}

// Walks both FSTs by label from their start states (the compact FST has
// its own state numbers) and compares every arc and final weight.
void ExpectSameLm(const fst::Fst<StdArc>& source, const CompactLmFst& compact) {
  const CompactLmFstImpl& impl = *compact.GetCompactImpl();
  const float scale = impl.scale();
  std::map<int, int> pair = {{source.Start(), compact.Start()}};
  std::vector<std::pair<int, int>> queue = {{source.Start(), compact.Start()}};
  while (!queue.empty()) {
    const auto [s, c] = queue.back();
    queue.pop_back();
    const std::string where = "source state " + std::to_string(s);
    if (impl.final_weights_stored()) {
      ExpectCostNear(source.Final(s), compact.Final(c), scale, where);
    } else {
      EXPECT_EQ(compact.Final(c), Weight::One()) << where;
    }
    // Above the unigram state only n-gram words keep their arcs.
    std::map<int, StdArc> source_arcs = CompactFstArcsByLabel(source, s);
    for (auto it = source_arcs.begin(); it != source_arcs.end();) {
      const bool kept = c == 0 || impl.HasShortLabel(it->first);
      it = kept ? std::next(it) : source_arcs.erase(it);
    }
    const std::map<int, StdArc> compact_arcs =
        CompactFstArcsByLabel(compact, c);
    if (c == 0) {
      // One arc per word, in label order; no backoff.
      ASSERT_EQ(compact.NumArcs(0), static_cast<size_t>(impl.num_words() - 1));
      int label = 1;
      for (fst::ArcIterator<CompactLmFst> it(compact, 0); !it.Done();
           it.Next(), ++label) {
        EXPECT_EQ(it.Value().ilabel, label);
        EXPECT_EQ(it.Value().olabel, label);
      }
      EXPECT_EQ(label, impl.num_words());
      EXPECT_EQ(compact.NumInputEpsilons(0), 0u);
    } else {
      EXPECT_EQ(compact_arcs.size(), source_arcs.size()) << where;
      EXPECT_EQ(compact.NumArcs(c), source_arcs.size()) << where;
      EXPECT_EQ(compact.NumInputEpsilons(c), 1u);
      EXPECT_EQ(compact.NumOutputEpsilons(c), 1u);
    }
    for (const auto& [label, arc] : compact_arcs) {
      auto it = source_arcs.find(label);
      if (it == source_arcs.end()) {
        EXPECT_EQ(c, 0) << where << " label " << label;
        EXPECT_EQ(arc.weight, Weight::Zero()) << where << " label " << label;
        continue;
      }
      ExpectCostNear(it->second.weight, arc.weight, scale,
                     where + " label " + std::to_string(label));
      const auto [known, fresh] =
          pair.emplace(it->second.nextstate, arc.nextstate);
      EXPECT_EQ(known->second, arc.nextstate) << where << " label " << label;
      if (fresh) queue.emplace_back(it->second.nextstate, arc.nextstate);
    }
  }
  EXPECT_EQ(static_cast<int>(pair.size()), compact.NumStates());
}

// The matcher's answers from state `s` against the arcs of the iterator.
void ExpectMatcherAgrees(const CompactLmFst& compact, int s) {
  const int n = compact.GetCompactImpl()->num_words();
  const std::map<int, StdArc> arcs = CompactFstArcsByLabel(compact, s);
  CompactLmFstMatcher matcher(compact, fst::MATCH_INPUT);
  matcher.SetState(s);
  for (int label = -2; label <= n; ++label) {
    SCOPED_TRACE("state " + std::to_string(s) + " label " +
                 std::to_string(label));
    std::vector<StdArc> found;
    if (matcher.Find(label)) {
      for (; !matcher.Done(); matcher.Next()) found.push_back(matcher.Value());
    }
    std::vector<StdArc> expected;
    if (label == 0) expected.emplace_back(fst::kNoLabel, 0, Weight::One(), s);
    if (label == 0 || label == fst::kNoLabel) {
      auto it = arcs.find(0);
      if (it != arcs.end()) expected.push_back(it->second);
    } else if (label > 0 && label < n) {
      auto it = arcs.find(label);
      if (it != arcs.end() && it->second.weight != Weight::Zero()) {
        expected.push_back(it->second);
      }
    }
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].ilabel, expected[i].ilabel);
      EXPECT_EQ(found[i].olabel, expected[i].olabel);
      EXPECT_EQ(found[i].weight, expected[i].weight);
      EXPECT_EQ(found[i].nextstate, expected[i].nextstate);
    }
  }
}

TEST(CompactLmFstTest, AnswersAsItsSource) {
  const auto source = CompactLmFromArpa(kCompactLmArpa);
  ASSERT_NE(source, nullptr);
  const CompactLmFst compact(*source);
  EXPECT_EQ(compact.Type(), "compact_lm");
  const CompactLmFstImpl& impl = *compact.GetCompactImpl();
  // Every word has a history state, so every word with a unigram arc is an
  // n-gram word; "<S>" and "</S>" (1, 2) have no arc at all.
  EXPECT_EQ(impl.num_words(), 8);
  EXPECT_EQ(impl.num_unigram_weights(), 3);
  EXPECT_TRUE(impl.final_weights_stored());
  for (int w = 0; w < 8; ++w) {
    EXPECT_EQ(impl.HasShortLabel(w), w == 0 || w >= 3) << w;
  }
  EXPECT_EQ(compact.NumStates(), source->NumStates());
  ExpectSameLm(*source, compact);
  for (int s = 0; s < compact.NumStates(); ++s) ExpectMatcherAgrees(compact, s);
  std::unique_ptr<fst::MatcherBase<StdArc>> matcher(
      compact.InitMatcher(fst::MATCH_OUTPUT));
  matcher->SetState(0);
  ASSERT_TRUE(matcher->Find(0));
  EXPECT_EQ(matcher->Value().ilabel, 0);
  EXPECT_EQ(matcher->Value().olabel, fst::kNoLabel);
}

TEST(CompactLmFstTest, PresetLm) {
  std::unique_ptr<fst::Fst<StdArc>> source =
      ReadModelFst(nl_models::ModelDir("en-small") + "/lm.fst");
  ASSERT_NE(source, nullptr);
  const CompactLmFst compact(*source);
  ExpectSameLm(*source, compact);
  for (int s = 0; s < compact.NumStates(); s += 997) {
    ExpectMatcherAgrees(compact, s);
  }
}

// Every word after "<s>" is an n-gram word: only the 65,534 cheapest keep
// a short label, the others their unigram byte.
TEST(CompactLmFstTest, MoreNgramWordsThanShortLabels) {
  constexpr int kWords = 65600;
  StdVectorFst lm;
  lm.AddState();
  lm.AddState();
  lm.SetStart(1);
  lm.SetFinal(0, 1.0f);
  auto cost = [](int w) { return 0.1f + 0.001f * ((w * 7919) % kWords); };
  lm.AddArc(1, StdArc(0, 0, 0.5f, 0));
  for (int w = 1; w <= kWords; ++w) {
    lm.AddArc(0, StdArc(w, w, cost(w), 0));
    lm.AddArc(1, StdArc(w, w, 1.0f, 0));
  }
  const CompactLmFst compact(lm);
  const CompactLmFstImpl& impl = *compact.GetCompactImpl();
  std::vector<std::pair<float, int>> by_cost;
  for (int w = 1; w <= kWords; ++w) by_cost.emplace_back(cost(w), w);
  std::sort(by_cost.begin(), by_cost.end());
  for (int i = 0; i < kWords; ++i) {
    ASSERT_EQ(impl.HasShortLabel(by_cost[i].second), i < 65534) << i;
  }
  EXPECT_EQ(compact.NumArcs(1), 1u + 65534u);
  EXPECT_EQ(impl.num_unigram_weights(), kWords - 65534 + 1);
  ExpectSameLm(lm, compact);
  // Dropped words are still found at the unigram state, not after "<s>".
  CompactLmFstMatcher matcher(compact, fst::MATCH_INPUT);
  const int dropped = by_cost.back().second;
  matcher.SetState(0);
  ASSERT_TRUE(matcher.Find(dropped));
  ExpectCostNear(cost(dropped), matcher.Value().weight, impl.scale(),
                 "dropped");
  EXPECT_EQ(matcher.Value().nextstate, 0);
  matcher.SetState(1);
  EXPECT_FALSE(matcher.Find(dropped));
}

// An LM whose finals are all One keeps none; a file of it says so.
StdVectorFst CompactLmTinyBigram(bool all_finals_one) {
  StdVectorFst lm;
  for (int i = 0; i < 3; ++i) lm.AddState();
  lm.SetStart(1);
  lm.AddArc(0, StdArc(4, 4, 2.0f, 2));
  lm.AddArc(0, StdArc(5, 5, 3.0f, 0));
  lm.AddArc(1, StdArc(0, 0, 1.0f, 0));
  lm.AddArc(1, StdArc(4, 4, 0.5f, 2));
  lm.AddArc(2, StdArc(0, 0, 0.25f, 0));
  lm.AddArc(2, StdArc(5, 5, 0.75f, 0));
  for (int s = 0; s < 3; ++s) {
    if (all_finals_one || s == 0) lm.SetFinal(s, all_finals_one ? 0.0f : 1.5f);
  }
  return lm;
}

TEST(CompactLmFstTest, RoundTripsInBothModes) {
  platform::TempDir dir;
  for (bool all_finals_one : {false, true}) {
    const StdVectorFst source = CompactLmTinyBigram(all_finals_one);
    const CompactLmFst built(source);
    EXPECT_EQ(built.GetCompactImpl()->final_weights_stored(), !all_finals_one);
    for (bool align : {false, true}) {
      SCOPED_TRACE(std::string(all_finals_one ? "finals one" : "finals") +
                   (align ? ", aligned" : ""));
      const std::string bytes = CompactFstBytes(built, align);
      const std::string path = dir.path() + "/lm.fst";
      {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
      }
      std::istringstream in(bytes);
      std::vector<std::unique_ptr<fst::Fst<StdArc>>> read;
      read.emplace_back(CompactLmFst::Read(in, fst::FstReadOptions("mem")));
      read.push_back(ReadModelFst(path, fst::FstReadOptions::READ));
      read.push_back(ReadModelFst(path, fst::FstReadOptions::MAP));
      for (const auto& fst : read) {
        ASSERT_NE(fst, nullptr);
        ASSERT_EQ(fst->Type(), "compact_lm");
        const auto& compact = static_cast<const CompactLmFst&>(*fst);
        EXPECT_EQ(CompactFstBytes(compact, align), bytes);
        ExpectSameLm(source, compact);
        for (int s = 0; s < compact.NumStates(); ++s) {
          ExpectMatcherAgrees(compact, s);
        }
      }
    }
  }
}

// Iterators, matchers and arc counts of one FST on four threads: each has
// its own view of the n-gram part.
TEST(CompactLmFstTest, ThreadsShareOneFst) {
  const auto source = CompactLmFromArpa(kCompactLmArpa);
  const CompactLmFst compact(*source);
  auto pass = [&compact](std::vector<std::vector<StdArc>>* arcs) {
    CompactLmFstMatcher matcher(compact, fst::MATCH_INPUT);
    for (int round = 0; round < 200; ++round) {
      for (int s = 0; s < compact.NumStates(); ++s) {
        std::vector<StdArc> state_arcs;
        for (fst::ArcIterator<CompactLmFst> it(compact, s); !it.Done();
             it.Next()) {
          state_arcs.push_back(it.Value());
        }
        matcher.SetState(s);
        const size_t iterated = state_arcs.size();
        for (size_t i = 0; i < iterated; ++i) {
          if (matcher.Find(state_arcs[i].ilabel)) {
            for (; !matcher.Done(); matcher.Next()) {
              state_arcs.push_back(matcher.Value());
            }
          }
        }
        state_arcs.emplace_back(compact.NumArcs(s), 0, Weight::One(), 0);
        if (round == 0) arcs->push_back(std::move(state_arcs));
      }
    }
  };
  std::vector<std::vector<StdArc>> expected;
  pass(&expected);
  std::vector<std::vector<std::vector<StdArc>>> arcs(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(pass, &arcs[t]);
  for (std::thread& t : threads) t.join();
  for (const auto& got : arcs) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t s = 0; s < got.size(); ++s) {
      ASSERT_EQ(got[s].size(), expected[s].size());
      for (size_t i = 0; i < got[s].size(); ++i) {
        EXPECT_EQ(got[s][i].ilabel, expected[s][i].ilabel);
        EXPECT_EQ(got[s][i].weight, expected[s][i].weight);
        EXPECT_EQ(got[s][i].nextstate, expected[s][i].nextstate);
      }
    }
  }
}

TEST(CompactLmFstTest, ConvertsByTypeName) {
  const StdVectorFst source = CompactLmTinyBigram(false);
  std::unique_ptr<fst::Fst<StdArc>> converted(
      fst::Convert(source, "compact_lm"));
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->Type(), "compact_lm");
  ExpectSameLm(source, static_cast<const CompactLmFst&>(*converted));
  EXPECT_TRUE(IsModelFstType("compact_lm"));
}

TEST(CompactLmFstDeathTest, NgramWordWithoutUnigramArc) {
  StdVectorFst lm = CompactLmTinyBigram(false);
  lm.AddArc(1, StdArc(6, 6, 0.5f, 0));
  EXPECT_DEATH(CompactLmFst{lm},
               "n-gram word 6 has no arc at the unigram state");
}

// Byte positions in a file written without alignment or symbols.
struct CompactLmFileMap {
  explicit CompactLmFileMap(const std::string& bytes) {
    // The header: magic, "compact_lm", "standard", version, flags,
    // properties, then start, states and arcs.
    start_at = 4 + 4 + 10 + 4 + 8 + 4 + 4 + 8;
    states_at = start_at + 8;
    fields_at = states_at + 16;
    std::memcpy(&num_words, bytes.data() + fields_at, 4);
    std::memcpy(&inner_size, bytes.data() + fields_at + 13, 8);
    region_at = fields_at + 21;
    std::memcpy(&num_states, bytes.data() + region_at, 8);
    std::memcpy(&num_futures, bytes.data() + region_at + 8, 8);
    context_at = region_at + 24;
    future_at = context_at + 8 * ((2 * num_states + 1 + 63) / 64);
    final_at = future_at + 8 * ((num_futures + num_states + 1 + 63) / 64);
    future_words_at =
        final_at + 8 * ((num_states + 63) / 64) + 2 * (num_states + 1);
    words_at = region_at + ((inner_size + 7) & ~int64_t{7});
  }
  size_t start_at, states_at, fields_at, region_at, context_at, future_at,
      final_at, future_words_at, words_at;
  int32_t num_words;
  int64_t inner_size;
  uint64_t num_states, num_futures;
};

// The rank of the first of two futures of one state above the unigram
// state, found by walking the future bits.
uint64_t CompactLmTwoFuturesRank(const std::string& bytes,
                                 const CompactLmFileMap& at) {
  const uint64_t bits = at.num_futures + at.num_states + 1;
  uint64_t zeros = 0, rank = 0, run = 0;
  for (uint64_t p = 0; p < bits; ++p) {
    if ((bytes[at.future_at + p / 8] >> (p % 8)) & 1) {
      ++rank;
      if (++run == 2 && zeros >= 2) return rank - 2;
    } else {
      ++zeros;
      run = 0;
    }
  }
  ADD_FAILURE() << "no state above the unigram state has two futures";
  return 0;
}

TEST(CompactLmFstTest, CorruptFilesAreRefused) {
  const auto source = CompactLmFromArpa(kCompactLmArpa);
  const std::string good = CompactFstBytes(CompactLmFst(*source), false);
  const CompactLmFileMap at(good);
  // A bigram LM whose start state has two futures, for the cases on the
  // futures above the unigram state.
  StdVectorFst bigram;
  bigram.AddState();
  bigram.AddState();
  bigram.SetStart(1);
  bigram.SetFinal(0, 1.0f);
  bigram.AddArc(1, StdArc(0, 0, 0.5f, 0));
  for (int w = 1; w <= 2; ++w) {
    bigram.AddArc(0, StdArc(w, w, 2.0f, 0));
    bigram.AddArc(1, StdArc(w, w, 1.0f, 0));
  }
  const std::string futures = CompactFstBytes(CompactLmFst(bigram), false);
  const CompactLmFileMap futures_at(futures);
  const size_t two_futures_at =
      futures_at.future_words_at +
      2 * CompactLmTwoFuturesRank(futures, futures_at);
  uint16_t first_of_two;
  std::memcpy(&first_of_two, futures.data() + two_futures_at, 2);
  ASSERT_EQ(good.size(), at.words_at + 8 * ((at.num_words + 63) / 64) + 3);
  const std::string kFailed = "CompactLmFst::Read: Read failed: ";
  // The last state's tree bit moved past every zero bit: same counts, but
  // its parent would come after it.
  std::string late_parent = good;
  {
    const uint64_t bits = 2 * at.num_states + 1;
    uint64_t last = 0;
    for (uint64_t p = 0; p < bits; ++p) {
      if ((late_parent[at.context_at + p / 8] >> (p % 8)) & 1) last = p;
    }
    late_parent =
        CompactFstFlip(late_parent, at.context_at + last / 8, last % 8);
    late_parent = CompactFstFlip(late_parent, at.context_at + (bits - 1) / 8,
                                (bits - 1) % 8);
  }
  const struct {
    const char* why;
    std::string bytes;
    std::string message;
  } kCases[] = {
      {"header version 0", CompactFstPut<int32_t>(good, 4 + 14 + 12, 0),
       "Obsolete compact_lm FST version 0"},
      {"word count negative", CompactFstPut<int32_t>(good, at.fields_at, -1),
       kFailed},
      {"word count huge", CompactFstPut<int32_t>(good, at.fields_at, INT32_MAX),
       kFailed},
      {"unigram bytes negative",
       CompactFstPut<int32_t>(good, at.fields_at + 4, -1), kFailed},
      {"unigram bytes huge",
       CompactFstPut<int32_t>(good, at.fields_at + 4, INT32_MAX), kFailed},
      {"unigram bytes too few",
       CompactFstPut<int32_t>(good, at.fields_at + 4, 1), kFailed},
      {"flag byte 2", CompactFstPut<char>(good, at.fields_at + 8, 2), kFailed},
      {"scale NaN",
       CompactFstPut<float>(good, at.fields_at + 9,
                           std::numeric_limits<float>::quiet_NaN()),
       kFailed},
      {"scale infinite",
       CompactFstPut<float>(good, at.fields_at + 9,
                           std::numeric_limits<float>::infinity()),
       kFailed},
      {"scale negative", CompactFstPut<float>(good, at.fields_at + 9, -1.0f),
       kFailed},
      {"inner size negative",
       CompactFstPut<int64_t>(good, at.fields_at + 13, -1), kFailed},
      {"inner size huge",
       CompactFstPut<int64_t>(good, at.fields_at + 13, int64_t{1} << 40),
       kFailed},
      {"inner size short by 8",
       CompactFstPut<int64_t>(good, at.fields_at + 13, at.inner_size - 8),
       kFailed},
      {"state count huge",
       CompactFstPut<uint64_t>(good, at.region_at, uint64_t{1} << 40), kFailed},
      {"state count all ones",
       CompactFstPut<uint64_t>(good, at.region_at, ~uint64_t{0}), kFailed},
      {"future count one more",
       CompactFstPut<uint64_t>(good, at.region_at + 8, at.num_futures + 1),
       kFailed},
      {"final count huge",
       CompactFstPut<uint64_t>(good, at.region_at + 16, uint64_t{1} << 62),
       kFailed},
      {"tree bit flipped", CompactFstFlip(good, at.context_at, 3), kFailed},
      {"root child bit cleared", CompactFstFlip(good, at.context_at, 2),
       kFailed},
      {"late parent", late_parent, kFailed},
      {"future bit flipped", CompactFstFlip(good, at.future_at, 2), kFailed},
      {"final bit flipped", CompactFstFlip(good, at.final_at, 1), kFailed},
      {"word bit 0 cleared", CompactFstFlip(good, at.words_at, 0), kFailed},
      {"extra word bit", CompactFstFlip(good, at.words_at, 1), kFailed},
      {"kept word bit cleared", CompactFstFlip(good, at.words_at, 7), kFailed},
      {"unigram future out of order",
       CompactFstPut<uint16_t>(good, at.future_words_at, 2), kFailed},
      {"future past the kept words",
       CompactFstPut<uint16_t>(futures, two_futures_at + 2, 0xFFFE), kFailed},
      {"future labelled epsilon",
       CompactFstPut<uint16_t>(futures, two_futures_at, 0), kFailed},
      {"futures out of order",
       CompactFstPut<uint16_t>(futures, two_futures_at + 2, first_of_two),
       kFailed},
      {"start state 0", CompactFstPut<int64_t>(good, at.start_at, 0), kFailed},
      {"state count in header",
       CompactFstPut<int64_t>(good, at.states_at, at.num_states + 1), kFailed},
  };
  for (const auto& c : kCases)
    ExpectCompactFstRefused<CompactLmFst>(c.bytes, c.why, c.message);
  for (size_t length = 0; length < good.size(); ++length) {
    std::istringstream in(good.substr(0, length));
    EXPECT_EQ(CompactLmFst::Read(in, fst::FstReadOptions("cut")), nullptr)
        << length;
  }
  // A large file, cut at sampled offsets past its header and mapped (a
  // cut header is refused by OpenFst's header reader).
  std::unique_ptr<fst::Fst<StdArc>> preset =
      ReadModelFst(nl_models::ModelDir("en-small") + "/lm.fst");
  ASSERT_NE(preset, nullptr);
  const std::string large = CompactFstBytes(CompactLmFst(*preset), true);
  for (size_t length = 100; length < large.size();
       length += large.size() / 37 + 1) {
    ExpectCompactFstRefused<CompactLmFst>(large.substr(0, length),
                           "cut at " + std::to_string(length),
                           "CompactLmFst::Read");
  }
}

// Short label 0xFFFF is the n-gram matcher's no-label search, which would
// answer the backoff arc for that word: a file that keeps 65,535 n-gram
// words is refused, one with the 65,534 the builder keeps at most reads.
// The n-gram part is built here directly, as the builder never writes it.
TEST(CompactLmFstTest, ShortLabelsStopBelowTheNoLabelMarker) {
  using ShortArc = CompactLmFstImpl::ShortArc;
  const std::string tiny = CompactFstBytes(
      CompactLmFst(CompactLmTinyBigram(/*all_finals_one=*/true)), false);
  const CompactLmFileMap at(tiny);
  for (int ngram_words : {65534, 65535}) {
    SCOPED_TRACE(ngram_words);
    fst::VectorFst<ShortArc> short_lm;
    short_lm.AddState();
    short_lm.AddState();
    short_lm.SetStart(1);
    short_lm.AddArc(1, ShortArc(0, 0, TropicalShortWeight(3), 0));
    for (int w = 1; w <= ngram_words; ++w) {
      short_lm.AddArc(0, ShortArc(w, w, TropicalShortWeight(5), 0));
      short_lm.AddArc(1, ShortArc(w, w, TropicalShortWeight(1), 0));
    }
    const CompactLmFstImpl::InnerFst inner(short_lm);
    size_t inner_size = 0;
    const char* inner_data = inner.GetData(&inner_size);
    // Every word is an n-gram word: its short label is its label.
    const int32_t num_words = ngram_words + 1, unigram_bytes = 1;
    std::string bytes =
        CompactFstPut<int64_t>(tiny.substr(0, at.fields_at), at.states_at, 2);
    auto append = [&bytes](const void* p, size_t n) {
      bytes.append(static_cast<const char*>(p), n);
    };
    const char no_finals = 0;
    const float scale = 0.5f;
    const int64_t inner_size64 = inner_size;
    append(&num_words, 4);
    append(&unigram_bytes, 4);
    append(&no_finals, 1);
    append(&scale, 4);
    append(&inner_size64, 8);
    append(inner_data, inner_size);
    bytes.resize(bytes.size() + (8 - inner_size % 8) % 8, '\0');
    std::string word_bits(8 * ((num_words + 63) / 64), '\0');
    for (int32_t w = 0; w < num_words; ++w) word_bits[w / 8] |= 1 << (w % 8);
    bytes += word_bits;
    bytes += static_cast<char>(254);
    std::istringstream in(bytes);
    platform::LogCapture log;
    std::unique_ptr<CompactLmFst> read(
        CompactLmFst::Read(in, fst::FstReadOptions("assembled")));
    if (ngram_words == 65535) {
      EXPECT_EQ(read, nullptr);
      EXPECT_TRUE(CompactFstLogged(log, "CompactLmFst::Read: Read failed: "));
      continue;
    }
    ASSERT_NE(read, nullptr);
    CompactLmFstMatcher matcher(*read, fst::MATCH_INPUT);
    matcher.SetState(1);
    ASSERT_TRUE(matcher.Find(ngram_words));
    EXPECT_EQ(matcher.Value().ilabel, ngram_words);
    EXPECT_EQ(matcher.Value().weight, Weight(0.5f));
  }
}

// The fuzz seed is this fixture as written on the machine that made it: it
// reads back here (also on another architecture) as the same bytes that
// building the fixture here writes. NL_WRITE_FUZZ_SEEDS names a folder to
// write the seed to instead.
TEST(CompactLmFstTest, FileWrittenElsewhere) {
  const auto source = CompactLmFromArpa(kCompactLmArpa);
  const std::string bytes = CompactFstBytes(CompactLmFst(*source), true);
  const char* write_to = std::getenv("NL_WRITE_FUZZ_SEEDS");
  const std::string path =
      std::string(write_to != nullptr ? write_to : COMPACT_LM_SEEDS) +
      "/compact_lm.fst";
  if (write_to != nullptr) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::unique_ptr<fst::Fst<StdArc>> read =
      ReadModelFst(path, fst::FstReadOptions::MAP);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(CompactFstBytes(static_cast<const CompactLmFst&>(*read), true),
            bytes);
}

}  // namespace
}  // namespace speech
