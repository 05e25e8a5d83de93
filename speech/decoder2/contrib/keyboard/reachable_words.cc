#include "speech/decoder2/contrib/keyboard/reachable_words.h"

#include <fst/expanded-fst.h>

#include <string>

#include "base/logging.h"
#include "speech/decoder2/contrib/keyboard/lexicon_lookahead.h"

namespace speech_decoder {
namespace keyboard {

using ::fst::StdArc;

bool UsesLabelLookup(int64_t count, int64_t num_arcs, bool has_matcher) {
  if (num_arcs < 2 || !has_matcher) return false;
  int64_t floor_log2 = 0;
  for (int64_t n = num_arcs; n > 1; n >>= 1) ++floor_log2;
  // A lookup is a binary search of scattered arcs per label, a scan reads
  // the arcs in order: keyboard_search_bench's BM_FindReachable puts the
  // crossover near n / floor(log2 n) labels (4,096 arcs: lookup 5.8 us at
  // 128 labels, scan 8.0; at 512, 17.1 against 9.2), and on en-50k's
  // completions a factor of 4 ran the fewest instructions (1, 4 and 32:
  // 5.854, 5.851 and 5.892 G for 119 words' updates). 32, the former
  // factor, kept lookups up to some 30 times past the crossover.
  return count < (4 * num_arcs) / floor_log2;
}

namespace {

// The holder of `lexicon`'s output-side reachable data, by its type name;
// null (logged) when the type has none or the data is missing.
std::unique_ptr<ReachableDataInterface> ChooseReachableData(
    const ::fst::Fst<StdArc>& lexicon) {
  int count = 0;
  const LexiconLookaheadType* types = LexiconLookaheadTypes(&count);
  const std::string& type = lexicon.Type();
  for (int i = 0; i < count; ++i) {
    if (type != types[i].name) continue;
    if (types[i].make_reachable_data == nullptr) return nullptr;
    bool missing_data = false;
    std::unique_ptr<ReachableDataInterface> data =
        types[i].make_reachable_data(lexicon, &missing_data);
    if (missing_data) LOG(ERROR) << "No MatcherData";
    return data;
  }
  return nullptr;
}

}  // namespace

ReachableWords::ReachableWords(const ::fst::Fst<Arc>& lexicon,
                               const ::fst::Fst<Arc>& lm) {
  InitLm(lm);
  data_ = ChooseReachableData(lexicon);
  if (data_ != nullptr) start_reachable_count_ = data_->Count(lexicon.Start());
  if (data_ == nullptr) {
    LOG(ERROR) << "Invalid lexicon FST: " << lexicon.Type();
  }
}

ReachableWords::ReachableWords(std::unique_ptr<ReachableDataInterface> data,
                               int lexicon_start, const ::fst::Fst<Arc>& lm) {
  InitLm(lm);
  data_ = std::move(data);
  if (data_ != nullptr) start_reachable_count_ = data_->Count(lexicon_start);
}

void ReachableWords::InitLm(const ::fst::Fst<Arc>& lm) {
  lm_.reset(lm.Copy());
  CHECK(lm_ != nullptr);
  ::fst::MatcherBase<Arc>* matcher = lm_->InitMatcher(::fst::MATCH_INPUT);
  if (matcher == nullptr) {
    matcher = new ::fst::SortedMatcher<::fst::Fst<Arc>>(*lm_,
                                                        ::fst::MATCH_INPUT);
  }
  matcher_.reset(matcher);
  // Asked with testing, so that an LM whose sort order is not yet recorded
  // in its properties is accepted when it is sorted.
  if (matcher_->Type(true) != ::fst::MATCH_INPUT) {
    LOG(ERROR) << "cannot match on input labels of LM FST";
    matcher_.reset();
  }
  lm_num_states_ = static_cast<int32_t>(::fst::CountStates(*lm_));
}

bool ReachableWords::IsValid() const {
  if (data_ == nullptr) {
    LOG(ERROR) << "No interval sets";
    return false;
  }
  if (start_reachable_count_ == 0) {
    LOG(ERROR) << "No reachable labels";
    return false;
  }
  if (lm_->Start() == ::fst::kNoStateId || lm_num_states_ == 0) {
    LOG(ERROR) << "Empty LM";
    return false;
  }
  return true;
}

bool ReachableWords::HasManyReachable(int lexicon_state) const {
  const int count = data_ == nullptr ? 0 : data_->Count(lexicon_state);
  return count >= start_reachable_count_;
}

bool ReachableWords::FindReachable(int lexicon_state, int lm_state,
                                   const ReachableEntry& base,
                                   ReachableNBest* out, bool want_next_state) {
  if (lm_state < 0 || lm_state >= lm_num_states_ || data_ == nullptr) {
    return false;
  }
  return data_->FindReachable(*lm_, lexicon_state, lm_state, base,
                              matcher_.get(), out, want_next_state);
}

std::vector<int32_t> CollectReachableOutputLabels(
    const ::fst::Fst<StdArc>* fst, int state) {
  std::vector<int32_t> labels;
  if (fst == nullptr || state == fst->Start()) return labels;
  const int64_t num_states = ::fst::CountStates(*fst);
  if (state < 0 || state >= num_states) return labels;
  if (fst->Final(state) != StdArc::Weight::Zero()) return labels;
  std::vector<bool> visited(num_states, false);
  std::vector<int> stack = {state};
  visited[state] = true;
  while (!stack.empty()) {
    const int t = stack.back();
    stack.pop_back();
    for (::fst::ArcIterator<::fst::Fst<StdArc>> arcs(*fst, t); !arcs.Done();
         arcs.Next()) {
      const StdArc& arc = arcs.Value();
      if (arc.olabel != 0) labels.push_back(arc.olabel);
      const int next = arc.nextstate;
      if (next < 0 || next >= num_states || visited[next]) continue;
      if (fst->Final(next) != StdArc::Weight::Zero()) continue;
      visited[next] = true;
      stack.push_back(next);
    }
  }
  return labels;
}

}  // namespace keyboard
}  // namespace speech_decoder
