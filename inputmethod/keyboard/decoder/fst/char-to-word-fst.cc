/*
 * Builds and edits the FSTs that spell user words one character at a time. Both word classes turn
 * a word into labels with SpellCodepoints and hand them to a CharPathTrie, which shares prefixes
 * between paths. AddPath and RemovePath walk the trie with FindInput, a binary search, so
 * InsertArc and DeleteArc must keep each state's arcs in input-label order. A removal has to
 * produce the same labels as the addition did, or it does not find the path. States emptied by
 * RemovePath go to a free list that NewState draws on first.
 */
#include "inputmethod/keyboard/decoder/fst/char-to-word-fst.h"

#include <climits>

#include <fst/arcsort.h>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {

namespace {

using Arc = CharPathTrie::Arc;
using Label = CharPathTrie::Label;

std::string Utf8Of(char32 c) {
  char buffer[kMaxUTF8CharBytes];
  return std::string(buffer, EncodeUTF8Codepoint(c, buffer));
}

// The labels of the code points, or nothing when one has none.
template <typename LabelOf>
std::vector<Label> SpellCodepoints(const std::vector<char32>& codepoints, LabelOf label_of) {
  std::vector<Label> labels;
  labels.reserve(codepoints.size());
  for (char32 c : codepoints) {
    // Label 0 is epsilon: a character there could not be read.
    const int64_t label = label_of(Utf8Of(c));
    // One bad character voids the whole spelling, so the caller gets an empty list and not a
    // shortened word. The upper bound keeps the cast below from changing the value.
    if (label <= 0 || label > INT32_MAX) return {};
    labels.push_back(static_cast<Label>(label));
  }
  return labels;
}

template <typename LabelOf>
std::unordered_set<Label> OptionalLabels(const std::vector<std::string>& chars,
                                         LabelOf label_of) {
  std::unordered_set<Label> labels;
  labels.max_load_factor(1.0f);
  for (const std::string& c : chars) {
    const int64_t label = label_of(c);
    if (label <= 0 || label > INT32_MAX) {
      LOG(ERROR) << "Unknown char '" << c << "' in optional chars.";
      continue;
    }
    labels.insert(static_cast<Label>(label));
  }
  return labels;
}

}  // namespace

// The conditional keeps the closing weight at plain 0 for a zero path weight, where negation would
// give negative zero.
CharPathTrie::CharPathTrie(float path_weight, const std::unordered_set<Label>& optional_labels)
    : path_weight_(path_weight),
      closing_weight_(path_weight == 0.0f ? 0.0f : -path_weight),
      optional_labels_(optional_labels) {
  optional_labels_.max_load_factor(1.0f);
  fst_.SetStart(fst_.AddState());
  exit_state_ = fst_.AddState();
  CHECK(exit_state_ == 1);
  fst_.SetFinal(exit_state_, Arc::Weight::One());
  ::fst::ArcSort(&fst_, ::fst::ILabelCompare<Arc>());
}

// Reused states come without arcs, because RemovePath frees a state only after its last arc is
// gone.
CharPathTrie::StateId CharPathTrie::NewState() {
  if (free_states_.empty()) return fst_.AddState();
  const StateId s = free_states_.back();
  free_states_.pop_back();
  return s;
}

size_t CharPathTrie::InsertArc(StateId s, const Arc& arc) {
  fst_.AddArc(s, arc);
  ::fst::MutableArcIterator<::fst::StdVectorFst> it(&fst_, s);
  size_t position = fst_.NumArcs(s) - 1;
  // The new arc starts at the end and larger labels move up one place. Inserting 2 into 0, 2, 5
  // moves the 5 to position 3 and puts the new arc at 2, behind the equal label.
  while (position > 0) {
    it.Seek(position - 1);
    const Arc before = it.Value();
    if (before.ilabel <= arc.ilabel) break;
    it.Seek(position);
    it.SetValue(before);
    --position;
  }
  it.Seek(position);
  it.SetValue(arc);
  return position;
}

void CharPathTrie::DeleteArc(StateId s, size_t position) {
  const size_t arc_pos = position;
  const size_t num_arcs = fst_.NumArcs(s);
  CHECK(arc_pos < num_arcs);
  ::fst::MutableArcIterator<::fst::StdVectorFst> it(&fst_, s);
  for (size_t i = arc_pos; i + 1 < num_arcs; ++i) {
    it.Seek(i + 1);
    const Arc next = it.Value();
    it.Seek(i);
    it.SetValue(next);
  }
  // DeleteArcs drops arcs from the end, so the loop has first closed the gap by shifting later
  // arcs down, which keeps their order.
  fst_.DeleteArcs(s, 1);
}

ssize_t CharPathTrie::FindInput(StateId s, Label label) const {
  ::fst::ArcIterator<::fst::StdVectorFst> it(fst_, s);
  size_t low = 0;
  size_t high = fst_.NumArcs(s);
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    it.Seek(middle);
    if (it.Value().ilabel < label) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == fst_.NumArcs(s)) return -1;
  it.Seek(low);
  return it.Value().ilabel == label ? static_cast<ssize_t>(low) : -1;
}

// Epsilon input arcs come first but are not ordered by output label, so they are scanned one by
// one. Skip arcs write 0 and cannot be taken for a real output label.
ssize_t CharPathTrie::FindOutput(StateId s, Label label) const {
  ssize_t position = 0;
  for (::fst::ArcIterator<::fst::StdVectorFst> it(fst_, s); !it.Done(); it.Next(), ++position) {
    const Arc& arc = it.Value();
    if (arc.ilabel != 0) break;
    if (arc.olabel == label) return position;
  }
  return -1;
}

void CharPathTrie::MarkSorted() {
  // Arc edits can clear the FST's sorted property. The order is kept by hand, so the bit is set
  // without a new sort; an edit that broke the order would make this a false claim.
  fst_.SetProperties(::fst::kILabelSorted, ::fst::kILabelSorted | ::fst::kNotILabelSorted);
}

bool CharPathTrie::AddPath(const std::vector<Label>& input, const std::vector<Label>& output,
                           const Arc& final_arc) {
  bool all_optional = true;
  for (Label l : input) all_optional = all_optional && IsOptional(l);
  if (input.empty() || all_optional) return false;

  const StateId start = fst_.Start();
  StateId s = start;
  size_t k = 0;
  for (; k < input.size(); ++k) {
    const ssize_t position = FindInput(s, input[k]);
    if (position < 0) break;
    ::fst::ArcIterator<::fst::StdVectorFst> it(fst_, s);
    it.Seek(position);
    s = it.Value().nextstate;
  }
  for (; k < input.size(); ++k) {
    const StateId n = NewState();
    // Only the arc leaving the start carries the path weight. With "cat" present, adding "car"
    // reuses c and a and creates just the r arc, at weight 0.
    const Arc::Weight weight = s == start ? path_weight_ : 0.0f;
    // The skip arc joins the labelled arc at the same state. It is made only together with that
    // arc, so paths sharing a prefix do not add it twice.
    if (IsOptional(input[k]) && k > 0) InsertArc(s, Arc(0, 0, weight, n));
    InsertArc(s, Arc(input[k], 0, weight, n));
    s = n;
  }
  size_t j = 0;
  for (; j < output.size(); ++j) {
    const ssize_t position = FindOutput(s, output[j]);
    if (position < 0) break;
    ::fst::ArcIterator<::fst::StdVectorFst> it(fst_, s);
    it.Seek(position);
    s = it.Value().nextstate;
  }
  for (; j < output.size(); ++j) {
    const StateId n = NewState();
    InsertArc(s, Arc(0, output[j], Arc::Weight::One(), n));
    s = n;
  }
  // No search for an equal arc comes first: adding the same path twice leaves two final arcs, and
  // each RemovePath takes one.
  InsertArc(s, final_arc);
  MarkSorted();
  ++path_count_;
  return true;
}

bool CharPathTrie::RemovePath(const std::vector<Label>& input, const std::vector<Label>& output,
                              Label final_input, Label final_output) {
  if (input.empty()) return false;
  struct Step {
    StateId state;
    size_t arc;  // position of the arc leaving `state` along the path
  };
  std::vector<Step> path = {{fst_.Start(), 0}};
  auto follow = [this, &path](ssize_t position) {
    if (position < 0) return false;
    path.back().arc = static_cast<size_t>(position);
    ::fst::ArcIterator<::fst::StdVectorFst> it(fst_, path.back().state);
    it.Seek(position);
    path.push_back({it.Value().nextstate, 0});
    return true;
  };
  for (Label l : input) {
    if (!follow(FindInput(path.back().state, l))) return false;
  }
  for (Label o : output) {
    if (!follow(FindOutput(path.back().state, o))) return false;
  }

  const StateId last = path.back().state;
  ssize_t final_position = -1;
  ssize_t position = 0;
  for (::fst::ArcIterator<::fst::StdVectorFst> it(fst_, last); !it.Done(); it.Next(), ++position) {
    const Arc& arc = it.Value();
    if (arc.ilabel > final_input) break;
    if (arc.olabel == final_output) {
      final_position = position;
      break;
    }
  }
  // Up to here nothing was changed, so the early returns leave the trie as it was.
  if (final_position < 0) return false;
  DeleteArc(last, static_cast<size_t>(final_position));

  while (path.size() > 1) {
    const StateId s = path.back().state;
    path.pop_back();
    // A state that still has arcs serves another path, and so do the states leading to it.
    if (fst_.NumArcs(s) > 0) break;
    const StateId previous = path.back().state;
    size_t arc_position = path.back().arc;
    ::fst::ArcIterator<::fst::StdVectorFst> it(fst_, previous);
    it.Seek(arc_position);
    if (IsOptional(it.Value().ilabel)) {
      // The skip arc to s must go too, or it would lead to a freed state. It lies before the
      // labelled arc, so deleting it moves that arc down one place: from position 1 to 0 when they
      // are the only two.
      size_t epsilon = 0;
      for (it.Reset(); !it.Done() && it.Value().ilabel == 0; it.Next(), ++epsilon) {
        if (it.Value().nextstate == s) {
          DeleteArc(previous, epsilon);
          --arc_position;
          break;
        }
      }
    }
    DeleteArc(previous, arc_position);
    free_states_.push_back(s);
  }
  MarkSorted();
  --path_count_;
  return true;
}

CharToWordFst::CharToWordFst(const ::fst::SymbolTable* word_symbols,
                             const LiteralSymbols* literal_symbols, float path_weight,
                             const std::vector<std::string>& optional_chars)
    : word_symbols_(CHECK_NOTNULL(word_symbols)),
      literal_symbols_(literal_symbols),
      legacy_(literal_symbols != nullptr && !HasCharClosureSymbol(*word_symbols)) {
  trie_ = std::make_unique<CharPathTrie>(
      path_weight,
      OptionalLabels(optional_chars, [this](std::string_view c) { return CharLabel(c); }));
  ::fst::StdVectorFst* fst = trie_->mutable_fst();
  // The final arcs of all words lead to this one state. RemovePath does not free it, because it
  // records no step for a final arc's target.
  word_end_state_ = fst->AddState();
  fst->SetFinal(word_end_state_, Arc::Weight::One());
  for (const char* name : {"sil", "[[closure]]"}) {
    const int64_t label = CharLabel(name);
    if (label <= 0 || label > INT32_MAX) {
      LOG(ERROR) << "Char symbol not found: " << name;
      continue;
    }
    // Arcs are added in name order, not label order; the sort after the loop makes the claim of
    // MarkSorted true for this state.
    fst->AddArc(word_end_state_,
                Arc(static_cast<Label>(label), 0, Arc::Weight::One(), trie_->exit_state()));
  }
  ::fst::ArcSort(fst, ::fst::ILabelCompare<Arc>());
  if (legacy_) LOG(WARNING) << "CharToWordFst uses legacy literal symbols";
}

int64_t CharToWordFst::CharLabel(std::string_view text) const {
  if (legacy_) return word_symbols_->Find(MakeLiteralSymbol(*literal_symbols_, text));
  return FindCharSymbol(*word_symbols_, text);
}

std::vector<Label> CharToWordFst::Spelling(int64_t key) const {
  const std::string word = word_symbols_->Find(key);
  return SpellCodepoints(ToFoldedLowercaseCodepoints(word),
                         [this](std::string_view c) { return CharLabel(c); });
}

bool CharToWordFst::AddWord(int64_t key) {
  if (key <= 0 || key > INT32_MAX) return false;
  // With a path weight of 2 the first arc costs 2 and this one -2, so the word costs 0 in all.
  // Words with the same folded spelling share all states and differ in the output label here.
  return trie_->AddPath(Spelling(key), {},
                        Arc(0, static_cast<Label>(key), trie_->closing_weight(), word_end_state_));
}

bool CharToWordFst::RemoveWord(int64_t key) {
  if (key <= 0 || key > INT32_MAX) return false;
  return trie_->RemovePath(Spelling(key), {}, 0, static_cast<Label>(key));
}

CharToSubwordsFst::CharToSubwordsFst(const ::fst::SymbolTable* char_symbols,
                                     int32_t word_end_label, float path_weight,
                                     float unit_weight,
                                     const std::vector<std::string>& optional_chars)
    : char_symbols_(CHECK_NOTNULL(char_symbols)),
      word_end_label_(word_end_label),
      unit_weight_(unit_weight) {
  trie_ = std::make_unique<CharPathTrie>(
      path_weight,
      OptionalLabels(optional_chars, [this](std::string_view c) { return CharLabel(c); }));
}

int64_t CharToSubwordsFst::CharLabel(std::string_view text) const {
  return char_symbols_->Find(std::string(text));
}

// A character without a label leaves its list empty while the result can still be true. AddPath
// and RemovePath refuse an empty input, but an empty output is valid and gives a path that writes
// only the word-end unit.
bool CharToSubwordsFst::Spell(std::string_view word, std::vector<Label>* input,
                              std::vector<Label>* output) const {
  auto label_of = [this](std::string_view c) { return CharLabel(c); };
  *input = SpellCodepoints(ToFoldedLowercaseCodepoints(word), label_of);
  // The word-end unit inside a word would end its path early.
  for (Label l : *input) {
    if (l == word_end_label_) return false;
  }
  std::vector<char32> own;
  UTF8ToCodepoints(word.data(), static_cast<int>(word.size()), &own);
  *output = SpellCodepoints(own, label_of);
  for (Label l : *output) {
    if (l == word_end_label_) output->clear();
  }
  return true;
}

bool CharToSubwordsFst::AddWord(std::string_view word) {
  std::vector<Label> input;
  std::vector<Label> output;
  if (!Spell(word, &input, &output)) return false;
  // Times adds tropical weights: with path weight 2 and unit weight 5 this arc costs 3, and the
  // whole path 2 + 3 = 5.
  const Arc::Weight weight =
      ::fst::Times(Arc::Weight(trie_->closing_weight()), Arc::Weight(unit_weight_));
  if (!trie_->AddPath(input, output,
                      Arc(word_end_label_, word_end_label_, weight, trie_->exit_state()))) {
    return false;
  }
  ++added_[std::string(word)];
  return true;
}

bool CharToSubwordsFst::RemoveWord(std::string_view word) {
  // The path alone cannot tell this word from another that shares it.
  auto found = added_.find(std::string(word));
  if (found == added_.end()) return false;
  std::vector<Label> input;
  std::vector<Label> output;
  if (!Spell(word, &input, &output) ||
      !trie_->RemovePath(input, output, word_end_label_, word_end_label_)) {
    return false;
  }
  // A word added twice stays known until its second removal; erasing at 0 makes a third call
  // return false.
  if (--found->second == 0) added_.erase(found);
  return true;
}

}  // namespace decoder
}  // namespace keyboard
