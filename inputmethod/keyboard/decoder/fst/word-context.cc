/*
 * Turns the text before the cursor into the labels a language model takes as its history. Each
 * context's SetText returns early on unchanged text, splits the rest with TokenizeContext and maps
 * the words: the word and character contexts fill their labels at once, while the BISE context
 * builds a lattice and leaves the search to the first GetLmLabels call. The character and BISE
 * contexts also need the LM's unigram state, found in the constructor through an epsilon arc out
 * of the start state. Costs are negative logs, so lower is better and infinity means no such arc.
 */
#include "inputmethod/keyboard/decoder/fst/word-context.h"

#include <fst/arc-map.h>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/shortest-path.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/caser.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "speech/portable/fst/mutable_start_fst.h"
#include "speech/portable/fst/std_compose.h"
#include "util/unilib.h"

// The matcher checks name the label as the rest of the decoder does.
namespace nlp_fst {
using ::fst::kNoLabel;
}  // namespace nlp_fst

namespace keyboard {
namespace decoder {
namespace {

using ::fst::StdArc;
using Matcher = ::fst::SortedMatcher<::fst::Fst<StdArc>>;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Lets the constructors accept a null caser while the methods use caser_ without a check.
std::unique_ptr<CaserInterface> OrBaseCaser(
    std::unique_ptr<CaserInterface> caser) {
  if (caser == nullptr) return std::make_unique<BaseCaser>();
  return caser;
}

// Bytes of the character whose lead byte is `lead`, by its high nibble.
size_t LeadByteLength(unsigned char lead) {
  // 0xE2 has the high nibble 0xE and so gives 3. ASCII and stray continuation bytes (0x80 to 0xBF)
  // both count as 1, so a scan over malformed text still moves forward; validity is tested
  // separately by the caller.
  switch (lead >> 4) {
    case 0xC:
    case 0xD:
      return 2;
    case 0xE:
      return 3;
    case 0xF:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

std::vector<std::string> TokenizeContext(const std::string& text,
                                         bool* sentence_start) {
  bool found = false;
  const std::string tail = SplitAtSentenceStart(text, &found);
  *sentence_start = found;
  std::vector<std::string> words;
  size_t begin = 0;
  // With "a  b" the pieces start at 0, 2 and 3; the one at 2 is empty and dropped, and begin = 5
  // then ends the loop. An empty tail takes one pass and yields no words.
  while (begin <= tail.size()) {
    size_t end = tail.find(' ', begin);
    if (end == std::string::npos) end = tail.size();
    if (end > begin) words.push_back(tail.substr(begin, end - begin));
    begin = end + 1;
  }
  return words;
}

int32_t FindBackoffState(const ::fst::Fst<StdArc>& lm, int32_t state,
                         bool* found_epsilon) {
  // The search is on output labels, so the LM's arcs must be sorted by output label.
  Matcher matcher(lm, ::fst::MATCH_OUTPUT);
  matcher.SetState(state);
  *found_epsilon = matcher.Find(::fst::kNoLabel);
  // Find(kNoLabel) matches real epsilon arcs only; Find(0) would also match the matcher's implicit
  // self-loop and so succeed at any state.
  if (!*found_epsilon) return -1;
  for (; !matcher.Done(); matcher.Next()) {
    const StdArc& arc = matcher.Value();
    // The matched output label is 0, so equality means an input label of 0 too. An arc with a real
    // input and an epsilon output is passed over.
    if (arc.ilabel == arc.olabel) return arc.nextstate;
  }
  return -1;
}

// ----------------------------------------------------------------------------
// LmWordContext

LmWordContext::LmWordContext(const ::fst::SymbolTable* word_symbols,
                             const ::fst::Fst<StdArc>& lm,
                             std::unique_ptr<CaserInterface> caser)
    : word_symbols_(CHECK_NOTNULL(word_symbols)),
      lm_(lm.Copy()),
      matcher_(*lm_, ::fst::MATCH_OUTPUT),
      start_state_(lm_->Start()),
      caser_(OrBaseCaser(std::move(caser))) {
  // The matcher stays on the start state for the life of the object: UnigramCost calls Find
  // without setting a state, and tests start_state_ itself for an LM that has none.
  if (start_state_ != ::fst::kNoStateId) matcher_.SetState(start_state_);
}

const ::fst::StdVectorFst& LmWordContext::GetContextLattice() const {
  CHECK(false) << "Lattice generation not supported.";
  static const ::fst::StdVectorFst* const empty = new ::fst::StdVectorFst;
  return *empty;
}

float LmWordContext::UnigramCost(int64_t label) {
  // Label 0 would match the implicit self-loop and -1 an epsilon arc, and either would pass off an
  // unrelated weight as the word's cost.
  if (start_state_ == ::fst::kNoStateId || label <= 0) return kInfinity;
  if (!matcher_.Find(label)) return kInfinity;
  return matcher_.Value().weight.Value();
}

void LmWordContext::SetText(const std::string& text) {
  // text_ starts out empty, so a first call with empty text also returns here, with the initial
  // empty labels and no sentence start.
  if (text == text_) return;
  text_ = text;
  labels_.clear();
  const std::vector<std::string> words = TokenizeContext(text_, &sentence_start_);
  for (size_t i = 0; i < words.size(); ++i) {
    int64_t label = word_symbols_->Find(words[i]);
    // A known word after the first is taken as typed. The lower-cased form is looked up for an
    // unknown word, as a fallback, and for the first word, as a rival.
    if (label == ::fst::kNoSymbol || i == 0) {
      const int64_t lower = word_symbols_->Find(caser_->ToLower(words[i]));
      if (label == ::fst::kNoSymbol) {
        // May still be kNoSymbol, which the test after this block treats as an unknown word.
        label = lower;
      } else if (lower != ::fst::kNoSymbol && lower != label &&
                 UnigramCost(label) > UnigramCost(lower)) {
        // If "The" costs 9 and "the" costs 3, "the" is taken; at equal cost the typed form stays.
        // A typed form without an arc from the start state costs infinity and loses to any finite
        // rival.
        label = lower;
      }
    }
    if (label == ::fst::kNoSymbol) {
      // For "<S> a ? b" with "?" unknown the result is just the label of "b", and the history no
      // longer counts as a sentence start. "b" is not treated as a first word, since i goes on
      // counting.
      labels_.clear();
      sentence_start_ = false;
    } else {
      labels_.push_back(static_cast<int32_t>(label));
    }
  }
}

// ----------------------------------------------------------------------------
// CharLmWordContext

CharLmWordContext::CharLmWordContext(const ::fst::SymbolTable* word_symbols,
                                     const ::fst::Fst<StdArc>& lm,
                                     int32_t word_boundary_label,
                                     std::unique_ptr<CaserInterface> caser)
    : word_boundary_label_(word_boundary_label),
      word_symbols_(CHECK_NOTNULL(word_symbols)),
      lm_(lm.Copy()),
      matcher_(*lm_, ::fst::MATCH_OUTPUT),
      caser_(OrBaseCaser(std::move(caser))),
      start_state_(lm_->Start()),
      unigram_state_(-1) {
  matcher_.SetState(start_state_);
  // Find positions the matcher on the epsilon arcs, and the loop stops at the first with equal
  // labels. Reaching Done means none had them, so it is tested again before Value() is read.
  CHECK(matcher_.Find(nlp_fst::kNoLabel)) << "Missing unigram state";
  for (; !matcher_.Done(); matcher_.Next()) {
    if (matcher_.Value().ilabel == matcher_.Value().olabel) break;
  }
  CHECK(!matcher_.Done()) << "Missing unigram state";
  unigram_state_ = matcher_.Value().nextstate;
}

const ::fst::StdVectorFst& CharLmWordContext::GetContextLattice() const {
  CHECK(false) << "Lattice generation not supported.";
  static const ::fst::StdVectorFst* const empty = new ::fst::StdVectorFst;
  return *empty;
}

float CharLmWordContext::WeightOfLabels(int32_t state,
                                        const std::vector<int32_t>& labels) {
  float cost = 0;
  // Follows one arc from `state`, adding its weight and moving `state` to its target. The matcher
  // is shared with other calls, so it is set to the state on each step.
  auto step = [&](int32_t label) {
    // 0 and -1 are special to the matcher and would match epsilons or the implicit self-loop
    // instead of a character.
    if (label <= 0) return false;
    matcher_.SetState(state);
    if (!matcher_.Find(label)) return false;
    cost += matcher_.Value().weight.Value();
    state = matcher_.Value().nextstate;
    return true;
  };
  for (int32_t label : labels) {
    if (!step(label)) return kInfinity;
  }
  // Without the boundary arc, a spelling that is merely the beginning of longer words would pass
  // as a word. Two characters costing 2.0 and 1.0 and a boundary costing 0.5 give 3.5.
  if (!step(word_boundary_label_)) return kInfinity;
  return cost;
}

void CharLmWordContext::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  labels_.clear();
  const std::vector<std::string> words = TokenizeContext(text_, &sentence_start_);
  for (size_t i = 0; i < words.size(); ++i) {
    std::vector<int32_t> spelling = CharacterLabels(words[i], *word_symbols_);
    // Known means that the LM spells the whole word from the unigram state; having labels for all
    // its characters is not enough.
    const bool unknown = spelling.empty() ||
                         WeightOfLabels(unigram_state_, spelling) == kInfinity;
    if (unknown || i == 0) {
      std::vector<int32_t> lower =
          CharacterLabels(caser_->ToLower(words[i]), *word_symbols_);
      if (lower.empty() || WeightOfLabels(unigram_state_, lower) == kInfinity) {
        // From here on an empty `lower` means that there is no usable lower-cased form, whether a
        // label or an arc was lacking.
        lower.clear();
      }
      if (unknown) {
        spelling = std::move(lower);
      } else if (!lower.empty() && lower != spelling &&
                 WeightOfLabels(start_state_, lower) <
                     WeightOfLabels(start_state_, spelling)) {
        spelling = std::move(lower);
      }
    }
    if (spelling.empty()) {
      // An unknown word cuts the history: what came before it is dropped and later words start a
      // new one.
      labels_.clear();
      sentence_start_ = false;
    } else {
      labels_.insert(labels_.end(), spelling.begin(), spelling.end());
      // The boundary follows the last word too, so "hi yo" becomes h, i, boundary, y, o, boundary
      // and the next character starts a new word.
      labels_.push_back(word_boundary_label_);
    }
  }
}

// ----------------------------------------------------------------------------
// BiseSubwordContext

BiseSubwordContext::BiseSubwordContext(const ::fst::SymbolTable* word_symbols,
                                       const ::fst::Fst<StdArc>* lm,
                                       const fst::FstModelParams& params,
                                       std::unique_ptr<CaserInterface> caser,
                                       int32_t mode)
    : mode_(mode),
      begin_marker_(params.bise_begin_marker()),
      inside_marker_(params.bise_inside_marker()),
      end_marker_(params.bise_end_marker()),
      single_marker_(params.bise_single_marker()),
      max_unit_length_(params.bise_max_unit_length()),
      word_symbols_(CHECK_NOTNULL(word_symbols)),
      lm_(CHECK_NOTNULL(lm)),
      caser_(OrBaseCaser(std::move(caser))) {
  // An LM without a start state is accepted and leaves unigram_state_ at -1; with one, the epsilon
  // arc must exist, because BestPathLabels enters there when the text has no sentence start.
  if (lm_->Start() != ::fst::kNoStateId) {
    Matcher matcher(*lm_, ::fst::MATCH_OUTPUT);
    matcher.SetState(lm_->Start());
    CHECK(matcher.Find(nlp_fst::kNoLabel)) << "Missing unigram state";
    for (; !matcher.Done(); matcher.Next()) {
      if (matcher.Value().ilabel == matcher.Value().olabel) break;
    }
    CHECK(!matcher.Done()) << "Missing unigram state";
    unigram_state_ = matcher.Value().nextstate;
  }
  // The array has no initializer, and the maxima below need to start from 0.
  for (auto& bounds : unit_bytes_bound_) bounds.fill(0);
  for (const auto& item : *word_symbols_) {
    const std::string symbol = item.Symbol();
    // The size includes the marker, so this is an upper bound on a unit's bytes and not its exact
    // length.
    max_unit_bytes_ = std::max(max_unit_bytes_, symbol.size());
    for (int kind = 0; kind < kMarkerKinds; ++kind) {
      const std::string& marker = *MarkerOfKind(kind);
      // A symbol equal to its marker spells no unit; skipping it also guarantees that the byte
      // after the marker exists.
      if (symbol.size() <= marker.size() ||
          symbol.compare(0, marker.size(), marker) != 0) {
        continue;
      }
      // With the marker "B:" the symbol "B:ing" raises the bound for kBegin and 'i' to at least 3.
      // The cast keeps bytes from 0x80 up from becoming negative indexes.
      size_t& bound = unit_bytes_bound_[kind][static_cast<unsigned char>(
          symbol[marker.size()])];
      bound = std::max(bound, symbol.size() - marker.size());
    }
  }
}

const std::vector<int32_t>& BiseSubwordContext::GetLmLabels() {
  // A separate flag, because an empty result is valid too and would otherwise be searched for
  // again on every call.
  if (!labels_valid_) {
    BestPathLabels(lattice_, &labels_);
    labels_valid_ = true;
  }
  return labels_;
}

void BiseSubwordContext::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  labels_.clear();
  // The old labels belong to the old lattice. sentence_start_ is set next, before any search,
  // since BestPathLabels picks its entry state by it.
  labels_valid_ = false;
  std::vector<std::string> words = TokenizeContext(text_, &sentence_start_);
  for (std::string& word : words) {
    // A word that becomes empty here adds no states to the lattice but still counts as a word, so
    // the one after it is not word 0.
    if (EndsWithZeroWidthSpace(word)) word.resize(word.size() - kZeroWidthSpaceBytes);
  }
  BuildSegmentationLattice(words, &lattice_);
}

bool BiseSubwordContext::AddUnitArcs(size_t word_index, int marker_kind,
                                     StringPiece unit, bool lower_is_same,
                                     int32_t from, int32_t last_reached,
                                     int32_t to, bool from_reached,
                                     std::string* key,
                                     ::fst::StdVectorFst* lattice) const {
  // In mode 0 the arc starts at the last reached state instead, which jumps over the characters no
  // unit covered. The caller passes an unreached `from` only when it lies beyond last_reached, so
  // the jump goes forward.
  if (!from_reached) {
    if (mode_ == 1) return false;
    from = last_reached;
  }
  const std::string& marker = *MarkerOfKind(marker_kind);
  // A unit longer than every symbol of its marker and first byte is no
  // symbol: most windows of a long run end here, without a lookup.
  auto may_be_symbol = [&](StringPiece text) {
    return !text.empty() &&
           static_cast<size_t>(text.size()) <=
               unit_bytes_bound_[marker_kind]
                                [static_cast<unsigned char>(text[0])];
  };
  // The typed form and the lower-cased form. When both are symbols they become parallel arcs and
  // the LM's costs decide between them.
  int64_t labels[2] = {::fst::kNoSymbol, ::fst::kNoSymbol};
  if (may_be_symbol(unit)) {
    key->assign(marker);
    key->append(unit.data(), unit.size());
    labels[0] = word_symbols_->Find(*key);
  }
  if (word_index == 0 && !lower_is_same) {
    const std::string lower = caser_->ToLower(unit);
    // A form equal to the typed one would add the same arc twice.
    if (unit != lower && may_be_symbol(lower)) {
      key->assign(marker);
      key->append(lower);
      labels[1] = word_symbols_->Find(*key);
    }
  }
  bool added = false;
  for (int64_t label : labels) {
    if (label == ::fst::kNoSymbol) continue;
    // Weight One is a cost of 0, so the cost of a path comes from the LM alone.
    lattice->AddArc(from, StdArc(label, label, StdArc::Weight::One(), to));
    added = true;
  }
  return added;
}

void BiseSubwordContext::BuildSegmentationLattice(
    const std::vector<std::string>& words, ::fst::StdVectorFst* lattice) const {
  // SetText passes the same lattice each time, so the states of the previous text have to go
  // first.
  lattice->DeleteStates();
  if (words.empty()) return;
  const int32_t start = lattice->AddState();
  lattice->SetStart(start);
  // Indexed by state and grown with each AddState. State 0 precedes the first character and each
  // character adds one state after it; spaces have none, so the end of one word is the start of
  // the next.
  std::vector<bool> reached = {true};
  int32_t last_reached = start;
  int32_t word_start = start;

  // A unit of more characters than the longest symbol has bytes cannot have
  // a label (lower-casing never joins characters), so the window never needs
  // to be wider: without this a long run of characters without a space makes
  // quadratically many lookups.
  size_t window_limit = std::max<size_t>(1, max_unit_bytes_);
  if (max_unit_length_ > 0) {
    window_limit = std::min<size_t>(window_limit, max_unit_length_);
  }

  std::string key;  // marker and unit of the current lookup
  std::vector<size_t> offsets;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Byte offsets of the word's characters so far; the window is their
    // last n. A unit is valid UTF-8 exactly when each of its characters is,
    // and is its own lower-case form when all of them are ASCII other than
    // capitals (true of every caser), so both tests look at the last
    // character that fails them instead of at the unit's bytes.
    offsets.clear();
    size_t window_first = 0;
    ptrdiff_t last_invalid = -1;
    ptrdiff_t last_casable = -1;
    size_t pos = 0;
    while (pos < word.size()) {
      // A character cut off by the end of the word takes the bytes that are left, which keeps the
      // piece inside the string.
      const size_t length =
          std::min(LeadByteLength(static_cast<unsigned char>(word[pos])),
                   word.size() - pos);
      const ptrdiff_t index = static_cast<ptrdiff_t>(offsets.size());
      offsets.push_back(pos);
      // One character came in, so dropping at most one keeps the window within its limit.
      if (offsets.size() - window_first > window_limit) ++window_first;
      const unsigned char lead = static_cast<unsigned char>(word[pos]);
      if (lead >= 0x80 || (lead >= 'A' && lead <= 'Z')) last_casable = index;
      if (!IsStructurallyValidUTF8Piece(word.data() + pos,
                                        static_cast<int>(length))) {
        last_invalid = index;
      }
      pos += length;
      const bool last_char = pos >= word.size();
      const int32_t t = lattice->AddState();
      reached.push_back(false);
      const size_t n = offsets.size() - window_first;
      for (size_t k = 0; k < n; ++k) {
        // The state before the window's k-th character. At the third character of "abc", t = 3 and
        // n = 3 give f = 0, 1, 2 for the units "abc", "bc" and "c"; a limit of 2 leaves f = 1, 2.
        const int32_t f = t - static_cast<int32_t>(n) + static_cast<int32_t>(k);
        // An unreached state behind last_reached cannot be bridged without going back over covered
        // characters. Once this round has added an arc, last_reached is t, so the test also
        // prevents an arc from t to itself.
        if (!reached[f] && f < last_reached) continue;
        const ptrdiff_t first_char = static_cast<ptrdiff_t>(window_first + k);
        // All units of this round end at the current character, so one that starts at or before
        // the last invalid character contains it.
        if (first_char <= last_invalid) continue;
        const size_t unit_begin = offsets[window_first + k];
        int marker_kind;
        // In "abc", "ab" gets the begin marker, "b" the inside marker, "bc" the end marker and
        // "abc" the single marker.
        if (f == word_start) {
          marker_kind = last_char ? kSingle : kBegin;
        } else {
          marker_kind = last_char ? kEnd : kInside;
        }
        if (AddUnitArcs(i, marker_kind,
                        StringPiece(word.data() + unit_begin,
                                    static_cast<int>(pos - unit_begin)),
                        first_char > last_casable, f, last_reached, t,
                        reached[f], &key, lattice)) {
          reached[t] = true;
          last_reached = t;
        }
      }
    }
    word_start = lattice->NumStates() - 1;
  }
  // Mode 0 ends at the last reached state and drops an uncovered tail. In mode 1 a gap leaves all
  // later states unreached, so testing the end of the last word covers every word; without a final
  // state Connect empties the lattice.
  if (last_reached != -1 && (mode_ == 0 || last_reached == word_start)) {
    lattice->SetFinal(last_reached, StdArc::Weight::One());
  }
  ::fst::Connect(lattice);
}

void BiseSubwordContext::BestPathLabels(const ::fst::StdVectorFst& lattice,
                                        std::vector<int32_t>* labels,
                                        float* cost) const {
  labels->clear();
  // No states means no words or no complete segmentation; a single state means that no unit was
  // found. `cost` is left untouched.
  if (lattice.NumStates() <= 1) return;
  std::unique_ptr<::fst::Fst<StdArc>> lm;
  if (sentence_start_) {
    lm.reset(lm_->Copy());
  } else {
    lm = std::make_unique<speech::MutableStartFst>(*lm_, unigram_state_);
  }
  // Composed once into a vector FST: the search walks the composition three
  // times (components, order, distances), which over a lazy composition
  // costs its cache bookkeeping, or recomputed states, on every walk.
  ::fst::StdVectorFst composed;
  ::fst::Compose(lattice, *lm, &composed,
                 ::fst::ComposeOptions(/*connect=*/false));
  const int32_t start = composed.Start();
  if (start == ::fst::kNoStateId || composed.NumArcs(start) == 0) return;
  ::fst::StdVectorFst path;
  ::fst::ShortestPath(composed, &path, 1);
  // The composition was not trimmed, so its start may have arcs that lead to no final state, and
  // then there is no path.
  if (path.Start() == ::fst::kNoStateId) return;
  // The output side holds the LM's labels; the epsilons dropped here include its back-off arcs.
  SinglePathLabels(path, /*use_input=*/false, /*keep_epsilons=*/false, labels);
  if (cost != nullptr) {
    // The path's own cost: its arcs and its final weight.
    StdArc::Weight total = StdArc::Weight::One();
    int32_t state = path.Start();
    while (path.NumArcs(state) > 0) {
      ::fst::ArcIterator<::fst::StdVectorFst> arcs(path, state);
      // Times adds costs: arcs of 1.5 and 2.0 and a final weight of 0.5 give 4.0. The best path is
      // linear, so the first arc of each state is the only one.
      total = ::fst::Times(total, arcs.Value().weight);
      state = arcs.Value().nextstate;
    }
    *cost = ::fst::Times(total, path.Final(state)).Value();
  }
}

void BiseSubwordContext::FewestUnitsLabels(const ::fst::StdVectorFst& lattice,
                                           std::vector<int32_t>* labels) const {
  labels->clear();
  if (lattice.NumStates() < 2) return;
  // Lattice arcs cost 0, so adding 1 to each makes the cheapest path the one with the fewest arcs:
  // two units beat three. The LM plays no part.
  const ::fst::ArcMapFst<StdArc, StdArc, ::fst::TimesMapper<StdArc>> counted(
      lattice, ::fst::TimesMapper<StdArc>(StdArc::Weight(1.0f)));
  ::fst::StdVectorFst path;
  ::fst::ShortestPath(counted, &path, 1);
  SinglePathLabels(path, /*use_input=*/false, /*keep_epsilons=*/false, labels);
}

std::unique_ptr<WordContextInterface> CreateWordContext(
    const fst::FstModelParams& params, const ::fst::SymbolTable* word_symbols,
    const ::fst::Fst<::fst::StdArc>& lm) {
  switch (params.lm_type()) {
    case fst::WORD:
      return std::make_unique<LmWordContext>(word_symbols, lm, nullptr);
    case fst::SUBWORD: {
      const int64_t boundary = word_symbols->Find(params.word_terminator_symbol());
      // Find returns -1 for a symbol that is not in the table.
      if (boundary < 0) {
        LOG(ERROR) << "The character-unit model has no word terminator symbol.";
        return nullptr;
      }
      return std::make_unique<CharLmWordContext>(word_symbols, lm,
                                                 static_cast<int32_t>(boundary), nullptr);
    }
    case fst::BISE_SUBWORD:
      // Unlike the other two contexts, which copy the LM, this one keeps the pointer. The mode is
      // left at 0, so uncovered characters are skipped.
      return std::make_unique<BiseSubwordContext>(word_symbols, &lm, params, nullptr);
  }
  LOG(ERROR) << "Unknown lm_type " << static_cast<int>(params.lm_type());
  return nullptr;
}

// Appends to `labels` without clearing it; both callers above clear it first. An FST without a
// start state adds nothing.
void SinglePathLabels(const ::fst::StdFst& fst, bool use_input,
                      bool keep_epsilons, std::vector<int32_t>* labels) {
  int32_t state = fst.Start();
  while (state != ::fst::kNoStateId && fst.NumArcs(state) > 0) {
    ::fst::ArcIterator<::fst::StdFst> arcs(fst, state);
    const StdArc& arc = arcs.Value();
    const int32_t label = use_input ? arc.ilabel : arc.olabel;
    if (label != 0 || keep_epsilons) labels->push_back(label);
    // Tested after the label is stored, so the first arc of a branching state still counts;
    // following a self-loop would not end.
    if (fst.NumArcs(state) > 1 || arc.nextstate == state) break;
    state = arc.nextstate;
  }
}

}  // namespace decoder
}  // namespace keyboard
