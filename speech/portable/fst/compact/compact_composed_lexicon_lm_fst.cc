/*
 * Packs a letter tree with backoff arcs into one block of bitmaps followed by byte arrays, and
 * answers state, arc and match queries straight from that block. Building counts the source,
 * allocates, fills and then indexes; reading loads the counts and the block, checks them and
 * indexes the same way. Queries turn a state number into a StateLayout by rank and select on the
 * tree bits, and the arc iterator and the matcher each keep their own layout. The section order is
 * spelled out separately in RegionSize, BuildIndex, RegionValid and FillRegion, which must agree.
 * The layout cache is the state that const queries change, so a mutex guards it.
 */
#include "speech/portable/fst/compact/compact_composed_lexicon_lm_fst.h"

#include <fst/expanded-fst.h>
#include <fst/util.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <queue>
#include <utility>

#include "base/logging.h"
#include "speech/portable/fst/compact/compact_fst_io.h"
#include "speech/portable/fst/compact/region_reader.h"

namespace speech {
namespace {

// Version 2 stores offset_ after step_; a version 1 file has no offset and Read takes it as 0.
// Write emits version 2 even for data that came from a version 1 file.
constexpr int kLexiconLmFileVersion = 2;
constexpr int kLexiconLmMinFileVersion = 1;
constexpr char kLexiconLmType[] = "compact_composed_lexicon_lm";
// Building scales finite costs onto bytes 0 to 253, which leaves 254 free to mean Weight::Zero().
constexpr uint8_t kZeroByte = 254;

// These properties are claimed for every instance, built or read, and are not computed from the
// data. The building constructor tests the source for several of them, and RegionValid checks the
// label order that the sorted and deterministic bits promise.
constexpr uint64_t kLexiconLmProperties =
    fst::kExpanded | fst::kAcceptor | fst::kIDeterministic |
    fst::kODeterministic | fst::kEpsilons | fst::kIEpsilons | fst::kOEpsilons |
    fst::kILabelSorted | fst::kOLabelSorted | fst::kWeighted | fst::kCyclic |
    fst::kInitialAcyclic | fst::kNotTopSorted | fst::kAccessible |
    fst::kCoAccessible | fst::kNotString;

using compact_fst_io::BitmapBit;
using compact_fst_io::BitmapOnes;
using compact_fst_io::BitmapWords;
using compact_fst_io::ReadValue;
using compact_fst_io::WriteValue;

// The offset counts bytes, not words, and must be a multiple of 8 so that the cast yields an
// aligned word pointer.
void SetBit(char* region, uint64_t word_offset, uint64_t i) {
  uint64_t* bits = reinterpret_cast<uint64_t*>(region + word_offset);
  fst::BitmapIndex::Set(bits, i);
}

}  // namespace

// Leaves the counts at 0 and region_ null, so queries work only once BuildIndex has run.
CompactComposedLexiconLmFstImpl::CompactComposedLexiconLmFstImpl() {
  SetType(kLexiconLmType);
  SetProperties(kLexiconLmProperties);
}

// Maps a cost to the nearest step above offset_. With costs from -1 to 252 the step is 253 / 253 =
// 1, so a cost of 4.4 gives x = 5.4, byte 5, and Dequantize returns -1 + 5 = 4. NaN is stored like
// Zero().
uint8_t CompactComposedLexiconLmFstImpl::Quantize(Weight w) const {
  if (w == Weight::Zero() || std::isnan(w.Value())) return kZeroByte;
  // All finite costs equal: one step of 0 holds them all, and
  // (w - offset) times an infinite inverse step would be NaN.
  if (step_ == 0 || !std::isfinite(inverse_step_)) return 0;
  const double x = (static_cast<double>(w.Value()) - offset_) *
                   static_cast<double>(inverse_step_);
  // The clamps come before the cast because converting a double outside the range of uint8_t is
  // undefined. A cost too far above the scale becomes 254 and so reads back as Zero().
  if (x > 254) return 254;
  if (x < 0) return 0;
  return static_cast<uint8_t>(std::floor(x + 0.5));
}

CompactComposedLexiconLmFstImpl::Weight
CompactComposedLexiconLmFstImpl::Dequantize(uint8_t byte) const {
  if (byte == kZeroByte) return Weight::Zero();
  return Weight(offset_ + byte * step_);
}

uint64_t CompactComposedLexiconLmFstImpl::RegionSize() const {
  const uint64_t s = num_states_, f = num_final_, t = num_positions_,
                 w = num_weighted_arcs_, c = num_context_,
                 v = num_weighted_context_;
  // The bitmaps come first, in whole 8-byte words, so they stay aligned whatever the counts are. A
  // final state takes 6 bytes: 1 for the backoff weight, 4 for the backoff target and 1 for the
  // final weight.
  return 8 * (BitmapWords(t + s + 1) + 2 * BitmapWords(s) + BitmapWords(t) +
              BitmapWords(c)) +
         6 * f + t + w + v;
}

// Each state owns one tree 1-bit, so T = S; the other counts are parts.
bool CompactComposedLexiconLmFstImpl::CountsValid() const {
  // The bound keeps the sums and products in RegionSize far from overflowing 64 bits, so this
  // check must pass before RegionSize is used on counts from a file.
  constexpr int64_t kMax = int64_t{1} << 40;
  for (int64_t n : {num_states_, num_final_, num_positions_, num_weighted_arcs_,
                    num_context_, num_weighted_context_}) {
    if (n < 0 || n > kMax) return false;
  }
  // Two states are the minimum because state 0 (the unigram state) and state 1 (the start state)
  // always have their numbers.
  return num_positions_ == num_states_ && num_states_ >= 2 &&
         num_final_ <= num_states_ && num_context_ <= num_states_ &&
         num_weighted_arcs_ <= num_positions_ &&
         num_weighted_context_ <= num_context_ &&
         num_states_ <= std::numeric_limits<StateId>::max();
}

// Points the indexes and array pointers into region_ without copying, so region_ must live as long
// as they do. The counts must be set and the region filled or checked beforehand.
void CompactComposedLexiconLmFstImpl::BuildIndex() {
  const char* data = static_cast<const char*>(region_->data());
  const uint64_t s = num_states_, f = num_final_, t = num_positions_,
                 w = num_weighted_arcs_, c = num_context_;
  const uint64_t* words = reinterpret_cast<const uint64_t*>(data);
  const uint64_t* tree = words;
  words += BitmapWords(t + s + 1);
  const uint64_t* finals = words;
  words += BitmapWords(s);
  const uint64_t* weighted_arcs = words;
  words += BitmapWords(t);
  const uint64_t* contexts = words;
  words += BitmapWords(s);
  const uint64_t* weighted_contexts = words;
  words += BitmapWords(c);
  const char* bytes = reinterpret_cast<const char*>(words);
  // The tree needs both select indexes: ComputeLayout finds a state's children through Select0s,
  // and Parent finds a state's own bit through Select1. The other bitmaps are only tested and
  // ranked.
  tree_.BuildIndex(tree, t + s + 1, /*enable_select_0_index=*/true,
                   /*enable_select_1_index=*/true);
  final_.BuildIndex(finals, s);
  weighted_arc_.BuildIndex(weighted_arcs, t);
  context_.BuildIndex(contexts, s);
  weighted_context_.BuildIndex(weighted_contexts, c);
  backoff_weights_ = reinterpret_cast<const uint8_t*>(bytes);
  backoff_targets_ = bytes + f;
  // The final weights start after f backoff weight bytes and 4 * f target bytes.
  final_weights_ = reinterpret_cast<const uint8_t*>(bytes + 5 * f);
  labels_ = final_weights_ + f;
  arc_weights_ = labels_ + t;
  context_weights_ = arc_weights_ + w;
  // The start state is number 1 by construction: CountStates numbers it right after the unigram
  // state, and RegionValid requires state 0 to have a first child.
  start_ = 1;
  base::MutexLock lock(&cache_mu_);
  // ComputeLayout reads tree_, so the cache can be primed only after the tree index is built.
  cache_ = ComputeLayout(0);
}

// Walks the sections in the order BuildIndex uses and refuses contents that would send a later
// lookup out of bounds or into an endless walk. It reads raw bits because no index exists yet.
bool CompactComposedLexiconLmFstImpl::RegionValid() const {
  const char* data = static_cast<const char*>(region_->data());
  const uint64_t s = num_states_, f = num_final_, t = num_positions_,
                 c = num_context_;
  const uint64_t* words = reinterpret_cast<const uint64_t*>(data);
  uint64_t ones = 0;
  const uint64_t tree_bits = t + s + 1;
  // With t one-bits among t + s + 1, exactly s + 1 zero-bits remain, so even the last state has a
  // zero on both sides of its children for Select0s to find.
  if (!BitmapOnes(words, tree_bits, &ones) || ones != t) return false;
  // The super-root's 1-bit and 0-bit, and state 0's first child, the start
  // state; then every parent before its children.
  if (!BitmapBit(words, 0) || BitmapBit(words, 1) || !BitmapBit(words, 2)) {
    return false;
  }
  if (!compact_fst_io::LoudsParentsPrecede(words, tree_bits)) return false;
  words += BitmapWords(tree_bits);
  // Matching populations keep ranks in range: a set bit has fewer than f set bits before it, so
  // its rank is a valid index into the per-final-state arrays.
  if (!BitmapOnes(words, s, &ones) || ones != f) return false;
  words += BitmapWords(s);
  if (!BitmapOnes(words, t, &ones) ||
      ones != static_cast<uint64_t>(num_weighted_arcs_)) {
    return false;
  }
  words += BitmapWords(t);
  if (!BitmapOnes(words, s, &ones) || ones != c) return false;
  words += BitmapWords(s);
  if (!BitmapOnes(words, c, &ones) ||
      ones != static_cast<uint64_t>(num_weighted_context_)) {
    return false;
  }
  // At this point words stands at the weighted context bitmap, so stepping back by the context
  // bitmap's size recovers that bitmap. The next line moves on and would spoil the subtraction if
  // it came first.
  const uint64_t* contexts = words - BitmapWords(s);
  words += BitmapWords(c);
  const uint64_t* tree = reinterpret_cast<const uint64_t*>(data);
  const uint64_t* finals = tree + BitmapWords(tree_bits);
  const char* targets = reinterpret_cast<const char*>(words) + f;
  const uint8_t* labels = reinterpret_cast<const uint8_t*>(words) + 6 * f;
  // Every backoff arc leads to an earlier state and every tree arc to a
  // later one, never labelled epsilon: so the epsilon arcs form no cycle
  // (costs may be negative, and such a cycle would have no shortest path)
  // and every backoff walk ends at state 0. State 0 shows no backoff arc.
  for (uint64_t state = 0, rank = 0; state < s; ++state) {
    if (!BitmapBit(finals, state)) continue;
    int32_t target;
    // The targets follow f single bytes and may be unaligned, hence the copy. The rank advances
    // only for final states, as only they have an entry.
    std::memcpy(&target, targets + 4 * rank++, 4);
    // State 5 may back off to states 0 to 4. State 0 has no earlier state, so the max lets it hold
    // target 0 and nothing else.
    if (target < 0 ||
        static_cast<uint64_t>(target) >= std::max<uint64_t>(state, 1)) {
      return false;
    }
  }
  // Children in ascending label order, as lookups binary-search them and
  // the properties claim, and none labelled 1 beside a context transition,
  // which the matcher would answer for it.
  int64_t parent = -1, previous_parent = -1;
  // Counts the 1-bits passed so far. The n-th 1-bit, counting from 0, belongs to state n, whose
  // label is labels[n].
  uint64_t state = 0;
  uint8_t previous_label = 0;
  for (uint64_t p = 0; p < tree_bits; ++p) {
    if (!BitmapBit(tree, p)) {
      ++parent;
      continue;
    }
    // The super-root's child (state 0) and state 0's first child (the
    // start state) have no label.
    if (state++ < 2) continue;
    const uint8_t label = labels[state - 1];
    // Labels must rise strictly among siblings, so 97 followed by 97 is refused under one parent
    // but accepted under two different ones.
    if (label == 0 || (parent == previous_parent && label <= previous_label) ||
        (label == 1 && BitmapBit(contexts, parent))) {
      return false;
    }
    previous_parent = parent;
    previous_label = label;
  }
  return true;
}

// Reads a state's children from the gap between two zero-bits of the tree. For bits 1011000, state
// 0 lies between the zeros at 1 and 4: its children start at position 2, there are 4 - 1 - 1 = 2
// of them, and the first is state 2 - 0 - 1 = 1.
CompactComposedLexiconLmFstImpl::StateLayout
CompactComposedLexiconLmFstImpl::ComputeLayout(StateId s) const {
  StateLayout layout;
  layout.state = s;
  const std::pair<size_t, size_t> zeros = tree_.Select0s(s);
  layout.first_position = zeros.first + 1;
  layout.num_children = zeros.second - zeros.first - 1;
  // The first child's 1-bit has s + 1 zero bits before it.
  layout.first_child = static_cast<StateId>(layout.first_position - s - 1);
  if (s == 0) {
    // The start state is a child of state 0 in the tree but not an arc of it, so it is subtracted.
    // The final and context flags stay false here, which hides both special arcs of state 0 from
    // iterators and matchers.
    layout.num_arcs = layout.num_children - 1;
  } else {
    layout.final = final_.Get(s);
    layout.context = context_.Get(s);
    layout.num_arcs = layout.num_children + layout.final + layout.context;
  }
  return layout;
}

// Returns a copy, so the caller can fill in the context letters and keep the layout after another
// thread has replaced the cache. A miss is computed outside the lock and leaves the cache as it
// was.
CompactComposedLexiconLmFstImpl::StateLayout
CompactComposedLexiconLmFstImpl::Layout(StateId s) const {
  {
    base::ReaderMutexLock lock(&cache_mu_);
    if (cache_.state == s) return cache_;
  }
  return ComputeLayout(s);
}

// Takes the exclusive lock because a miss overwrites the cache. A Layout call for the same state
// can then reuse the result, for instance when a matcher's Priority is followed by SetState.
size_t CompactComposedLexiconLmFstImpl::NumArcs(StateId s) const {
  base::MutexLock lock(&cache_mu_);
  if (cache_.state != s) cache_ = ComputeLayout(s);
  return cache_.num_arcs;
}

// Final weights are stored for final states only, so the index is the number of final states
// before s, not s itself.
CompactComposedLexiconLmFstImpl::Weight CompactComposedLexiconLmFstImpl::Final(
    StateId s) const {
  if (!final_.Get(s)) return Weight::Zero();
  return Dequantize(final_weights_[final_.Rank1(s)]);
}

// Counts the zero-bits before the state's own 1-bit and drops the super-root's. In 1011000, state
// 2 owns position 3 with one zero before it, giving parent 0; state 0 itself gives -1.
CompactComposedLexiconLmFstImpl::StateId
CompactComposedLexiconLmFstImpl::Parent(StateId s) const {
  return static_cast<StateId>(tree_.Rank0(tree_.Select1(s))) - 1;
}

// A state that is not final has no stored target and falls back to state 0, which keeps the walk
// in ContextTarget moving towards its end.
CompactComposedLexiconLmFstImpl::StateId
CompactComposedLexiconLmFstImpl::BackoffTarget(StateId s) const {
  if (!final_.Get(s)) return 0;
  int32_t target;
  std::memcpy(&target, backoff_targets_ + 4 * final_.Rank1(s), 4);
  return target;
}

// Climbs the tree from the layout's state and stops at the first final state strictly above it.
// The result stays in the layout, so a second call for the same state returns at once.
void CompactComposedLexiconLmFstImpl::CollectContextLetters(
    StateLayout* layout) const {
  if (layout->letters_state == layout->state) return;
  layout->letters.clear();
  StateId s = layout->state;
  // Parents precede their children (checked on reading), so this ends.
  while (s > 0) {
    // The state's own label goes in before any final test, so a final state still climbs to an
    // ancestor. Labels arrive deepest first, which is why they are reversed below.
    layout->letters.push_back(labels_[s]);
    const StateId parent = Parent(s);
    if (parent <= 0 || final_.Get(parent)) {
      s = parent < 0 ? 0 : parent;
      break;
    }
    s = parent;
  }
  std::reverse(layout->letters.begin(), layout->letters.end());
  layout->ancestor = s;
  layout->letters_state = layout->state;
}

// Finds the arc's target without a stored number. From the ancestor it follows backoff arcs, and
// at each state reached it tries to spell the same letters and then take a child labelled 1. If
// ancestor 7 backs off to 3 and the letters are 5, 9, it tries 5, 9, 1 from state 3, then from the
// next backoff state.
CompactComposedLexiconLmFstImpl::StateId
CompactComposedLexiconLmFstImpl::ContextTarget(StateLayout* layout) const {
  CollectContextLetters(layout);
  StateId r = layout->ancestor;
  // Backoff targets precede their states (checked when reading and
  // building), so the walk reaches state 0.
  while (r != 0) {
    // The step comes before the search, so the ancestor itself is skipped while state 0 is still
    // searched once before the loop ends.
    r = BackoffTarget(r);
    StateId at = r;
    for (uint8_t letter : layout->letters) {
      at = FindChild(ComputeLayout(at), letter);
      if (at == fst::kNoStateId) break;
    }
    if (at != fst::kNoStateId) at = FindChild(ComputeLayout(at), 1);
    if (at != fst::kNoStateId) return at;
  }
  // Reached when no backoff state spells the letters, or when the ancestor is already state 0: the
  // context falls back to the unigram state.
  return 0;
}

// Binary-searches the children's labels, which lie side by side in ascending order. Building gets
// that order from the label-sorted source, and reading checks it in RegionValid.
CompactComposedLexiconLmFstImpl::StateId
CompactComposedLexiconLmFstImpl::FindChild(const StateLayout& layout,
                                           Label label) const {
  if (label < 0 || label > 255) return fst::kNoStateId;
  // State 0's first child is the start state, reached by no label.
  const size_t skip = layout.state == 0 ? 1 : 0;
  if (layout.num_children <= skip) return fst::kNoStateId;
  const uint8_t* begin = labels_ + layout.first_child + skip;
  const uint8_t* end = labels_ + layout.first_child + layout.num_children;
  const uint8_t* it = std::lower_bound(begin, end, static_cast<uint8_t>(label));
  if (it == end || *it != label) return fst::kNoStateId;
  // Labels are indexed by state number, so the position of the match is the child state.
  return static_cast<StateId>(it - labels_);
}

// One rank serves the backoff weight, the target and the final weight. The layout's state must be
// final, otherwise the rank points at another state's entry.
CompactComposedLexiconLmFstImpl::Arc
CompactComposedLexiconLmFstImpl::BackoffArc(const StateLayout& layout) const {
  const size_t rank = final_.Rank1(layout.state);
  return Arc(0, 0, Dequantize(backoff_weights_[rank]),
             BackoffTarget(layout.state));
}

// Ranks twice: first among states with a context transition, then among the weighted ones. If
// states 3, 5 and 8 have one and only those of 5 and 8 carry weights, state 8 has rank 2 and its
// weight is context_weights_[1].
CompactComposedLexiconLmFstImpl::Arc
CompactComposedLexiconLmFstImpl::ContextArc(StateLayout* layout) const {
  const size_t rank = context_.Rank1(layout->state);
  const Weight w =
      weighted_context_.Get(rank)
          ? Dequantize(context_weights_[weighted_context_.Rank1(rank)])
          : Weight::One();
  return Arc(1, 1, w, ContextTarget(layout));
}

// A child has a single incoming tree arc, so the child's number identifies the arc, its label and
// its weight flag. An arc without the flag has weight One() and takes no weight byte.
CompactComposedLexiconLmFstImpl::Arc CompactComposedLexiconLmFstImpl::ChildArc(
    StateId child) const {
  const Weight w = weighted_arc_.Get(child)
                       ? Dequantize(arc_weights_[weighted_arc_.Rank1(child)])
                       : Weight::One();
  return Arc(labels_[child], labels_[child], w, child);
}

// Building.

CompactComposedLexiconLmFstImpl::CompactComposedLexiconLmFstImpl(
    const fst::Fst<Arc>& fst)
    : CompactComposedLexiconLmFstImpl() {
  SetInputSymbols(fst.InputSymbols());
  SetOutputSymbols(fst.OutputSymbols());
  auto fail = [this] { SetProperties(fst::kError, fst::kError); };
  // Sorted and coaccessible too: the stored properties claim both.
  constexpr uint64_t kNeeded = fst::kAcceptor | fst::kIDeterministic |
                               fst::kIEpsilons | fst::kAccessible |
                               fst::kCoAccessible | fst::kILabelSorted;
  if (fst.Start() == fst::kNoStateId ||
      fst.Properties(kNeeded, true) != kNeeded) {
    FSTERROR() << "Input FST not compatible with CompactComposedLexiconLmFst";
    fail();
    return;
  }
  // Both bounds start at 0, so the scale always includes a cost of 0. Costs from 2 to 10 give
  // offset 0 and step 10 / 253.
  double largest = 0, smallest = 0;
  StateId num_source_states = 0;
  for (fst::StateIterator<fst::Fst<Arc>> siter(fst); !siter.Done();
       siter.Next(), ++num_source_states) {
    const StateId s = siter.Value();
    const float final_cost = fst.Final(s).Value();
    if (std::isfinite(final_cost)) {
      largest = std::max<double>(largest, final_cost);
      smallest = std::min<double>(smallest, final_cost);
    }
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, s); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      // Labels are stored in one byte, so larger ones cannot be kept. Refusing negative labels
      // also ensures that an epsilon arc sorts first, which the search for the unigram state
      // relies on.
      if (arc.ilabel > 255 || arc.ilabel < 0) {
        FSTERROR() << "Input FST has labels larger than max allowed value of "
                   << 255;
        fail();
        return;
      }
      const float cost = arc.weight.Value();
      if (std::isfinite(cost)) {
        largest = std::max<double>(largest, cost);
        smallest = std::min<double>(smallest, cost);
      }
    }
  }
  offset_ = static_cast<float>(smallest);
  // 253 steps span the range, so the largest finite cost lands on byte 253 and stays clear of
  // kZeroByte.
  step_ = static_cast<float>((largest - smallest) / 253);
  inverse_step_ = static_cast<float>(253 / (largest - smallest));

  // The unigram state: the end of the start state's chain of first epsilon
  // arcs, at most as long as the source has states.
  StateId unigram = fst.Start();
  for (StateId steps = 0;; ++steps) {
    fst::ArcIterator<fst::Fst<Arc>> aiter(fst, unigram);
    if (aiter.Done() || aiter.Value().olabel != 0) break;
    unigram = aiter.Value().nextstate;
    // Returning to the start state, or taking more steps than there are states, means the epsilon
    // chain loops and has no end.
    if (unigram == fst.Start() || steps >= num_source_states) {
      unigram = fst::kNoStateId;
      break;
    }
  }
  if (unigram == fst::kNoStateId || unigram == fst.Start()) {
    FSTERROR() << "Could not identify unigram state";
    fail();
    return;
  }
  std::vector<StateId> state_map;
  CountStates(fst, unigram, &state_map);
  if (Properties(fst::kError)) return;
  // The region's size comes from the counts just made, so this cannot run before CountStates.
  AllocateRegion();
  FillRegion(fst, unigram, state_map);
  if (Properties(fst::kError)) return;
  BuildIndex();
  // The stored flag stands for the source's arc only when the backoff walk
  // finds that arc's target again.
  for (fst::StateIterator<fst::Fst<Arc>> siter(fst); !siter.Done();
       siter.Next()) {
    const StateId source = siter.Value();
    const StateId s = state_map[source];
    if (s == fst::kNoStateId || !context_.Get(s)) continue;
    StateLayout layout = ComputeLayout(s);
    // ContextTarget needs the finished index, so this check can only follow BuildIndex.
    const StateId target = ContextTarget(&layout);
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, source); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      if (arc.ilabel == 0) continue;
      const StateId mapped = state_map[arc.nextstate];
      // The context arc is the one whose target is no tree child of s.
      if (Parent(mapped) == s && labels_[mapped] == arc.ilabel) continue;
      if (arc.ilabel != 1) {
        FSTERROR() << "Improper FST structure: state " << source
                   << " has a context transition arc labelled " << arc.ilabel
                   << ".";
        fail();
        return;
      }
      if (mapped != target) {
        FSTERROR() << "Improper FST structure: state " << source
                   << " has a context transition arc whose target differs "
                      "from its backoff walk.";
        fail();
        return;
      }
    }
  }
}

// Numbers the states breadth first, with the unigram state as 0 and the start state as 1, and sets
// the counts that size the region. Epsilon arcs are not followed, so a state reached only through
// them keeps kNoStateId.
void CompactComposedLexiconLmFstImpl::CountStates(
    const fst::Fst<Arc>& fst, StateId unigram,
    std::vector<StateId>* state_map) {
  const StateId start = fst.Start();
  state_map->assign(fst::CountStates(fst), fst::kNoStateId);
  std::queue<StateId> queue;
  num_states_ = num_positions_ = 0;
  num_final_ = num_weighted_arcs_ = num_context_ = num_weighted_context_ = 0;
  for (StateId s : {unigram, start}) {
    (*state_map)[s] = num_states_++;
    ++num_positions_;
    queue.push(s);
  }
  while (!queue.empty()) {
    const StateId s = queue.front();
    queue.pop();
    if (fst.Final(s) != Weight::Zero()) ++num_final_;
    bool has_context = false;
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, s); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      if (arc.ilabel == 0) continue;
      // An arc to a state that already has a number cannot be a tree arc, so it is counted as the
      // context transition. One flag per state is all the format holds, hence the limit of one.
      if ((*state_map)[arc.nextstate] != fst::kNoStateId) {
        if (has_context) {
          FSTERROR() << "Improper FST structure: state " << s
                     << " has more than one context transition arc.";
          SetProperties(fst::kError, fst::kError);
          return;
        }
        has_context = true;
        ++num_context_;
        if (arc.weight != Weight::One()) ++num_weighted_context_;
      } else {
        (*state_map)[arc.nextstate] = num_states_++;
        ++num_positions_;
        if (arc.weight != Weight::One()) ++num_weighted_arcs_;
        queue.push(arc.nextstate);
      }
    }
  }
}

void CompactComposedLexiconLmFstImpl::AllocateRegion() {
  region_ = nlp_fst::AllocateRegion(RegionSize());
}

// Repeats the breadth-first walk of CountStates in the same arc order, so that number and
// next_child match the numbers in state_map. A change to one walk has to be made in the other.
void CompactComposedLexiconLmFstImpl::FillRegion(
    const fst::Fst<Arc>& fst, StateId unigram,
    const std::vector<StateId>& state_map) {
  CHECK(unigram != fst::kNoStateId);
  char* data = static_cast<char*>(region_->mutable_data());
  const uint64_t s_count = num_states_, f_count = num_final_,
                 t_count = num_positions_, c_count = num_context_;
  const uint64_t tree_at = 0;
  const uint64_t final_at = tree_at + 8 * BitmapWords(t_count + s_count + 1);
  const uint64_t weighted_arc_at = final_at + 8 * BitmapWords(s_count);
  const uint64_t context_at = weighted_arc_at + 8 * BitmapWords(t_count);
  const uint64_t weighted_context_at = context_at + 8 * BitmapWords(s_count);
  uint8_t* backoff_weights = reinterpret_cast<uint8_t*>(
      data + weighted_context_at + 8 * BitmapWords(c_count));
  char* backoff_targets = reinterpret_cast<char*>(backoff_weights + f_count);
  uint8_t* final_weights = backoff_weights + 5 * f_count;
  uint8_t* labels = final_weights + f_count;
  uint8_t* arc_weights = labels + t_count;
  uint8_t* context_weights = arc_weights + num_weighted_arcs_;

  std::vector<char> visited(state_map.size(), 0);
  std::queue<StateId> queue;
  visited[unigram] = visited[fst.Start()] = 1;
  queue.push(unigram);
  queue.push(fst.Start());
  // Only 1-bits are written; the 0-bits are skipped over and rely on the region starting out as
  // zeros. Position 1, the super-root's closing 0, is skipped by starting at 2.
  SetBit(data, tree_at, 0);
  uint64_t position = 2;
  SetBit(data, tree_at, position++);
  labels[1] = 0;
  StateId next_child = 2;
  int64_t final_seen = 0, weighted_arcs = 0, contexts = 0,
          weighted_contexts = 0;
  for (StateId number = 0; !queue.empty(); ++number) {
    const StateId s = queue.front();
    queue.pop();
    const Weight final_weight = fst.Final(s);
    const bool is_final = final_weight != Weight::Zero();
    if (is_final) {
      SetBit(data, final_at, number);
      final_weights[final_seen] = Quantize(final_weight);
      // Marks the backoff weight as not yet set. A final state without an epsilon arc keeps this
      // byte, and the CHECK below uses it to notice a second epsilon arc.
      backoff_weights[final_seen] = kZeroByte;
    }
    for (fst::ArcIterator<fst::Fst<Arc>> aiter(fst, s); !aiter.Done();
         aiter.Next()) {
      const Arc& arc = aiter.Value();
      if (arc.ilabel == 0) {
        if (!is_final) {
          FSTERROR() << "State " << s << " has a backoff arc but is not final.";
          SetProperties(fst::kError, fst::kError);
          return;
        }
        CHECK(backoff_weights[final_seen] == kZeroByte);
        backoff_weights[final_seen] = Quantize(arc.weight);
        CHECK(state_map[arc.nextstate] != fst::kNoStateId);
        const int32_t target = state_map[arc.nextstate];
        // The reader refuses any other file (see RegionValid).
        if (target >= number) {
          FSTERROR() << "Improper FST structure: state " << s
                     << " has a backoff arc to a state that does not "
                        "precede it.";
          SetProperties(fst::kError, fst::kError);
          return;
        }
        std::memcpy(backoff_targets + 4 * final_seen, &target, 4);
      } else if (visited[arc.nextstate]) {
        // Context weights are appended in state order, the order in which ContextArc ranks them.
        SetBit(data, context_at, number);
        if (arc.weight != Weight::One()) {
          SetBit(data, weighted_context_at, contexts);
          context_weights[weighted_contexts++] = Quantize(arc.weight);
        }
        ++contexts;
      } else {
        visited[arc.nextstate] = 1;
        queue.push(arc.nextstate);
        // With unigram children start and one letter, the bits 0, 2 and 3 are set; the states
        // close at positions 4, 5 and 6, which makes 7 = 3 + 3 + 1 positions in total.
        SetBit(data, tree_at, position++);
        labels[next_child] = static_cast<uint8_t>(arc.ilabel);
        if (arc.weight != Weight::One()) {
          SetBit(data, weighted_arc_at, next_child);
          arc_weights[weighted_arcs++] = Quantize(arc.weight);
        }
        ++next_child;
      }
    }
    // Advances only after the arcs, because the backoff arc writes to the same slot as the final
    // weight.
    if (is_final) ++final_seen;
    ++position;  // the state's closing 0-bit
  }
}

// Reading and writing.

CompactComposedLexiconLmFstImpl* CompactComposedLexiconLmFstImpl::Read(
    std::istream& strm, const fst::FstReadOptions& opts) {
  // The unique_ptr frees the half-read object on every early return; ownership passes to the
  // caller only at the final release.
  std::unique_ptr<CompactComposedLexiconLmFstImpl> impl(
      new CompactComposedLexiconLmFstImpl());
  fst::FstHeader hdr;
  if (opts.header != nullptr) {
    hdr = *opts.header;
  } else if (!hdr.Read(strm, opts.source)) {
    return nullptr;
  }
  // ReadHeader gets a header without symbol flags, and ReadHeaderSymbols then reads the tables
  // from the original header, so a failure there is reported by this function.
  fst::FstHeader bare = compact_fst_io::WithoutSymbols(hdr);
  fst::FstReadOptions bare_opts(opts);
  bare_opts.header = &bare;
  fst::FstHeader checked;
  if (!impl->ReadHeader(strm, bare_opts, kLexiconLmMinFileVersion, &checked)) {
    return nullptr;
  }
  // Replaces the properties ReadHeader took from the file with the fixed set.
  impl->SetProperties(kLexiconLmProperties);
  auto failed = [&opts] {
    LOG(ERROR) << "CompactComposedLexiconLmFst::Read: Read failed: "
               << opts.source;
    return nullptr;
  };
  std::unique_ptr<fst::SymbolTable> isymbols, osymbols;
  if (!compact_fst_io::ReadHeaderSymbols(strm, hdr, opts.source, &isymbols,
                                         &osymbols)) {
    return failed();
  }
  // The file's table is used only if the caller asked for it and supplied none of its own.
  if (opts.read_isymbols && opts.isymbols == nullptr) {
    impl->SetInputSymbols(isymbols.get());
  }
  if (opts.read_osymbols && opts.osymbols == nullptr) {
    impl->SetOutputSymbols(osymbols.get());
  }
  // The order of these fields is the file format and must match Write.
  if (!ReadValue(strm, &impl->num_states_) ||
      !ReadValue(strm, &impl->num_final_) ||
      !ReadValue(strm, &impl->num_positions_) ||
      !ReadValue(strm, &impl->num_weighted_arcs_) ||
      !ReadValue(strm, &impl->num_context_) ||
      !ReadValue(strm, &impl->num_weighted_context_) ||
      !ReadValue(strm, &impl->step_)) {
    return failed();
  }
  impl->offset_ = 0;
  if (hdr.Version() > 1 && !ReadValue(strm, &impl->offset_)) {
    return failed();
  }
  // The counts are checked before RegionSize uses them, and the header's state count must agree
  // with the stored one.
  if (!impl->CountsValid() || !std::isfinite(impl->step_) || impl->step_ < 0 ||
      !std::isfinite(impl->offset_) || hdr.NumStates() != impl->num_states_) {
    return failed();
  }
  // A step of 0 gives infinity here, a case Quantize tests for.
  impl->inverse_step_ = 1 / impl->step_;
  if ((hdr.GetFlags() & fst::FstHeader::IS_ALIGNED) && !fst::AlignInput(strm)) {
    LOG(ERROR) << "CompactComposedLexiconLmFst::Read: Alignment failed: "
               << opts.source;
    return nullptr;
  }
  impl->region_ =
      nlp_fst::ReadRegion(strm, opts.mode == fst::FstReadOptions::MAP,
                          opts.source, impl->RegionSize());
  // The contents are checked before BuildIndex, which trusts the bitmaps and primes the cache from
  // them.
  if (impl->region_ == nullptr || !impl->RegionValid()) return failed();
  impl->BuildIndex();
  return impl.release();
}

// Writes the header, the six counts, the step and the offset, then the region byte for byte, so no
// re-encoding takes place.
bool CompactComposedLexiconLmFstImpl::Write(
    std::ostream& strm, const fst::FstWriteOptions& opts) const {
  fst::FstHeader hdr;
  hdr.SetStart(Start());
  hdr.SetNumStates(num_states_);
  WriteHeader(strm, opts, kLexiconLmFileVersion, &hdr);
  for (int64_t n : {num_states_, num_final_, num_positions_, num_weighted_arcs_,
                    num_context_, num_weighted_context_}) {
    WriteValue(strm, n);
  }
  WriteValue(strm, step_);
  WriteValue(strm, offset_);
  // Padding goes between the fixed fields and the region, the same place where Read skips it when
  // the header carries the aligned flag.
  if (opts.align && !fst::AlignOutput(strm)) {
    LOG(ERROR) << "Could not align file during write after header";
    return false;
  }
  strm.write(static_cast<const char*>(region_->data()), RegionSize());
  return !strm.fail();
}

// The FST, its arc iterator and its matcher.

CompactComposedLexiconLmFst* CompactComposedLexiconLmFst::Read(
    std::istream& strm, const fst::FstReadOptions& opts) {
  Impl* impl = Impl::Read(strm, opts);
  return impl != nullptr
             ? new CompactComposedLexiconLmFst(std::shared_ptr<Impl>(impl))
             : nullptr;
}

CompactComposedLexiconLmFst* CompactComposedLexiconLmFst::Read(
    const std::string& source) {
  std::ifstream strm(source, std::ios_base::in | std::ios_base::binary);
  if (!strm) {
    LOG(ERROR) << "CompactComposedLexiconLmFst::Read: Can't open file: "
               << source;
    return nullptr;
  }
  return Read(strm, fst::FstReadOptions(source));
}

void CompactComposedLexiconLmFst::InitArcIterator(
    StateId s, fst::ArcIteratorData<Arc>* data) const {
  data->base = new CompactComposedLexiconLmFstArcIterator(*this, s);
}

fst::MatcherBase<fst::StdArc>* CompactComposedLexiconLmFst::InitMatcher(
    fst::MatchType type) const {
  return new CompactComposedLexiconLmFstMatcher(*this, type);
}

// Holds a plain pointer to the implementation, so the FST must outlive the iterator. The layout is
// a private copy, which lets ContextArc keep its letters there.
CompactComposedLexiconLmFstArcIterator::CompactComposedLexiconLmFstArcIterator(
    const CompactComposedLexiconLmFst& fst, StateId s)
    : impl_(fst.GetCompactImpl()), layout_(impl_->Layout(s)) {}

// Orders arcs as backoff, context, then children, which keeps labels ascending: 0, 1, then the
// letters. With both special arcs and three children, position 2 is the first child and position 4
// the last. The returned reference is overwritten by the next call.
const fst::StdArc& CompactComposedLexiconLmFstArcIterator::Value() const {
  size_t i = pos_;
  if (layout_.final) {
    if (i == 0) return arc_ = impl_->BackoffArc(layout_);
    --i;
  }
  if (layout_.context) {
    if (i == 0) return arc_ = impl_->ContextArc(&layout_);
    --i;
  }
  // State 0's first child, the start state, is no arc.
  if (layout_.state == 0) ++i;
  return arc_ = impl_->ChildArc(layout_.first_child + static_cast<StateId>(i));
}

// Keeps its own copy of the FST, which shares the implementation and so keeps impl_ valid. The
// loop arc has kNoLabel on the matched side and epsilon on the other, hence the swap for output
// matching.
CompactComposedLexiconLmFstMatcher::CompactComposedLexiconLmFstMatcher(
    const CompactComposedLexiconLmFst& fst, fst::MatchType match_type)
    : fst_(fst.Copy()),
      impl_(fst_->GetCompactImpl()),
      match_type_(match_type),
      loop_(fst::kNoLabel, 0, Arc::Weight::One(), fst::kNoStateId) {
  if (match_type_ == fst::MATCH_OUTPUT) std::swap(loop_.ilabel, loop_.olabel);
}

// Builds a fresh matcher of the same type; the current state and match are not carried over, so
// SetState must be called on the copy.
CompactComposedLexiconLmFstMatcher::CompactComposedLexiconLmFstMatcher(
    const CompactComposedLexiconLmFstMatcher& matcher, bool)
    : CompactComposedLexiconLmFstMatcher(*matcher.fst_, matcher.match_type_) {}

void CompactComposedLexiconLmFstMatcher::SetState(StateId s) {
  // Keeping the layout when the state is unchanged also keeps any context letters already
  // collected. The match flags are cleared either way.
  if (layout_.state != s) layout_ = impl_->Layout(s);
  current_loop_ = found_ = false;
  loop_.nextstate = s;
}

// Label 0 matches the implicit self-loop first and then, after Next, the backoff arc; kNoLabel
// matches the backoff arc alone. Label 1 takes the context transition if the state has one and is
// otherwise looked up as an ordinary tree child.
bool CompactComposedLexiconLmFstMatcher::Find(Label label) {
  current_loop_ = label == 0;
  found_ = false;
  if (label == 0 || label == fst::kNoLabel) {
    if (layout_.final) {
      arc_ = impl_->BackoffArc(layout_);
      found_ = true;
    }
  } else if (label == 1 && layout_.context) {
    arc_ = impl_->ContextArc(&layout_);
    found_ = true;
  } else {
    // Labels outside a byte match nothing.
    const StateId child = impl_->FindChild(layout_, label);
    if (child != fst::kNoStateId) {
      arc_ = impl_->ChildArc(child);
      found_ = true;
    }
  }
  // Label 0 succeeds in any state because of the self-loop, even where there is no backoff arc.
  return found_ || current_loop_;
}

}  // namespace speech
