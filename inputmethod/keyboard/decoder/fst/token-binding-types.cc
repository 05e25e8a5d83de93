/*
 * Reads and writes the marker characters at the edges of compound parts, and joins parts whose
 * markers fit into one word. AddPart checks a part against the pending right type, updates the
 * state and then hands the stripped text to the virtual AppendPart. The case-modifying override
 * also remembers where each part starts in the caller's word, so that it can change first letters
 * later, when a group of parts closes. Reset must therefore come before a new word is begun.
 */
#include "inputmethod/keyboard/decoder/fst/token-binding-types.h"

#include <algorithm>
#include <set>

#include "absl/strings/match.h"
#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/caser.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace {

// Bytes of the first character of `text`, cut at its end.
size_t FirstCharLength(const std::string& text) {
  if (text.empty()) return 0;
  return std::min<size_t>(UTF8LeadByteLength(text[0]), text.size());
}

}  // namespace

std::string WordBindingTypeDecoder::AddBindingMarkers(
    const std::string& word, std::pair<int, int> types) const {
  // With a single binding type, (0, 0) is the only pair in range; any other gives the empty
  // string.
  return types == std::make_pair(0, 0) ? word : std::string();
}

// Tests without terminating the condition that the constructor enforces with a CHECK, so callers
// holding unchecked markers should ask here first. "++" has two code points but one distinct value
// and fails; an empty string passes.
bool CompoundBindingTypeDecoder::MarkersAreUnique(
    const std::string& marker_characters) {
  std::vector<char32> codepoints;
  UTF8StringToCodepoints(marker_characters, &codepoints);
  return codepoints.size() ==
         std::set<char32>(codepoints.begin(), codepoints.end()).size();
}

CompoundBindingTypeDecoder::CompoundBindingTypeDecoder(
    const std::string& marker_characters) {
  std::vector<char32> unicode_marker_characters;
  UTF8StringToCodepoints(marker_characters, &unicode_marker_characters);
  CHECK(unicode_marker_characters.size() ==
        std::set<char32>(unicode_marker_characters.begin(),
                         unicode_marker_characters.end())
            .size())
      << "marker_characters must be unique";
  // The empty marker at index 0 lets a binding type index markers_ directly: type 0 adds and
  // strips zero bytes.
  markers_.push_back("");
  for (char32 c : unicode_marker_characters) {
    markers_.push_back(CodepointsToUTF8(&c, 1));
  }
}

std::pair<int, int> CompoundBindingTypeDecoder::GetBindingTypes(
    const std::string& word) const {
  if (word.empty()) return {0, 0};
  int left = 0;
  int right = 0;
  // The search starts at 1 because the empty marker of type 0 would match any word. With the
  // marker "+", "Haus+" gives (0, 1) and a lone "+" gives (1, 1).
  for (int i = 1; i < NumBindingTypes(); ++i) {
    if (absl::StartsWith(word, markers_[i])) left = i;
    if (absl::EndsWith(word, markers_[i])) right = i;
  }
  return {left, right};
}

std::string CompoundBindingTypeDecoder::StripBindingMarkers(
    const std::string& word) const {
  const auto [left, right] = GetBindingTypes(word);
  const size_t begin = markers_[left].size();
  const size_t end_bytes = markers_[right].size();
  // A lone marker is both edges: nothing is left.
  if (begin + end_bytes >= word.size()) return std::string();
  // The check above keeps this unsigned subtraction from wrapping: a lone "+" would give 1 - 1 -
  // 1. "Haus+" has 5 bytes, of which the first 4 stay.
  return word.substr(begin, word.size() - begin - end_bytes);
}

std::string CompoundBindingTypeDecoder::AddBindingMarkers(
    const std::string& word, std::pair<int, int> types) const {
  const auto [left, right] = types;
  // The types come from the caller and index markers_, so both are checked before use. "Haus" with
  // (0, 1) becomes "Haus+".
  if (left < 0 || right < 0 || left >= NumBindingTypes() ||
      right >= NumBindingTypes()) {
    return std::string();
  }
  return markers_[left] + word + markers_[right];
}

SubwordRewriter::SubwordRewriter(
    std::unique_ptr<TokenBindingTypeDecoderInterface> decoder)
    : decoder_(decoder != nullptr ? std::move(decoder)
                                  : std::make_unique<WordBindingTypeDecoder>()) {}

// The caller owns the word being built; it is not cleared here.
void SubwordRewriter::Reset() {
  pending_right_ = 0;
  num_parts_ = 0;
}

bool SubwordRewriter::AddPart(const std::string& part, std::string* word) {
  // Without this check a finished compound, whose pending type is 0, would accept the next
  // unmarked word as another part.
  if (IsComplete()) return false;
  const auto [left, right] = decoder_->GetBindingTypes(part);
  // A first part must have left type 0. With the marker "+", "Haus+" leaves 1 pending, "+tür"
  // matches it and leaves 0, and the word "Haustür" is complete.
  if (left != pending_right_) return false;
  // The state is updated before AppendPart runs, because the override asks IsComplete() whether
  // this part is the last one.
  pending_right_ = right;
  ++num_parts_;
  AppendPart(decoder_->StripBindingMarkers(part), word);
  return true;
}

void SubwordRewriter::AppendPart(const std::string& part, std::string* word) {
  word->append(part);
}

CompoundSubwordRewriter::CompoundSubwordRewriter(
    const std::string& marker_characters)
    : SubwordRewriter(
          std::make_unique<CompoundBindingTypeDecoder>(marker_characters)) {}

CaseModifyingCompoundSubwordRewriter::CaseModifyingCompoundSubwordRewriter(
    const std::string& marker_characters, const Rules& rules,
    std::unique_ptr<CaserInterface> caser)
    : CompoundSubwordRewriter(marker_characters),
      rules_(rules),
      caser_(caser != nullptr ? std::move(caser)
                              : std::make_unique<BaseCaser>()),
      group_starts_(rules_.group_rule_size(), 0) {}

void CaseModifyingCompoundSubwordRewriter::Reset() {
  CompoundSubwordRewriter::Reset();
  parts_.clear();
  std::fill(group_starts_.begin(), group_starts_.end(), 0);
}

// Compares the first character with its upper-case form, so a character that the caser leaves
// unchanged counts as capitalized even if it has no case.
bool CaseModifyingCompoundSubwordRewriter::Capitalized(
    const std::string& text) const {
  if (text.empty()) return false;
  const std::string first = text.substr(0, FirstCharLength(text));
  return caser_->ToUpper(first) == first;
}

void CaseModifyingCompoundSubwordRewriter::Recase(size_t index, bool upper,
                                                  std::string* word) {
  const size_t offset = parts_[index].offset;
  // An empty part at the end of the word has no first character to change.
  if (offset >= word->size()) return;
  const size_t length = std::min<size_t>(UTF8LeadByteLength((*word)[offset]),
                                         word->size() - offset);
  const std::string first = word->substr(offset, length);
  const std::string recased =
      upper ? caser_->ToUpper(first) : caser_->ToLower(first);
  word->replace(offset, length, recased);
  // Changing case can change the number of bytes. If two bytes become one, the shift is -1 and a
  // later part at offset 6 moves to 5; stale offsets would make later calls edit the wrong bytes.
  const ptrdiff_t shift = static_cast<ptrdiff_t>(recased.size()) -
                          static_cast<ptrdiff_t>(length);
  for (size_t k = index + 1; k < parts_.size(); ++k) {
    parts_[k].offset += shift;
  }
}

void CaseModifyingCompoundSubwordRewriter::AppendPart(const std::string& part,
                                                      std::string* word) {
  const int num_rules = rules_.group_rule_size();
  // The number of leading rules whose groups end with this part. The end of the compound closes
  // them all; a separator of rule i closes rules 0 to i, so later rules span groups at least as
  // wide as earlier ones.
  int closing = 0;
  if (IsComplete()) {
    closing = num_rules;
  } else {
    for (int i = 0; i < num_rules && closing == 0; ++i) {
      for (const std::string& separator : rules_.group_rule(i).separator()) {
        if (!separator.empty() && absl::EndsWith(part, separator)) {
          closing = i + 1;
          break;
        }
      }
    }
  }
  const bool capitalized = Capitalized(part);
  // The offset is the word's size before the append, which is where this part will start.
  parts_.push_back({word->size(), capitalized, capitalized});
  word->append(part);

  using Literal = Rules::Literal;
  for (int i = 0; i < closing; ++i) {
    const auto& rule = rules_.group_rule(i);
    const size_t first = std::min(group_starts_[i], parts_.size() - 1);
    const size_t last = parts_.size() - 1;
    // The literals read the capitalization as it stood before this pass, so
    // that the last part's own new value does not decide the first part's.
    std::vector<bool> before(parts_.size());
    for (size_t p = 0; p < parts_.size(); ++p) before[p] = parts_[p].current;
    // Counts down from last to first inclusive; testing before the decrement keeps the unsigned
    // index from wrapping when first is 0.
    for (size_t p = last + 1; p-- > first;) {
      auto value = [&](int kind) {
        switch (kind) {
          case Literal::PART_CAPITALIZED:
            return static_cast<bool>(before[p]);
          case Literal::FIRST_PART:
            return p == first;
          case Literal::LAST_PART:
            return p == last;
          case Literal::FIRST_PART_CAPITALIZED:
            return static_cast<bool>(before[first]);
          case Literal::LAST_PART_CAPITALIZED:
            return static_cast<bool>(before[last]);
          default:
            return false;
        }
      };
      bool capitalize = false;
      // Terms are alternatives, and all literals of a term must hold. A term without literals
      // therefore capitalizes, while a rule without terms gives lower case.
      for (const auto& term : rule.term()) {
        bool all = true;
        for (const auto& literal : term.literal()) {
          if (value(literal.type()) == literal.negated()) {
            all = false;
            break;
          }
        }
        if (all) {
          capitalize = true;
          break;
        }
      }
      // The result is stored even when the text is left alone, because the next rule's pass reads
      // it. The first part of a group is rewritten in the text only by the last rule, since a
      // wider rule may still decide it differently.
      parts_[p].current = capitalize;
      if ((p != first || i == num_rules - 1) &&
          capitalize != parts_[p].initial) {
        Recase(p, capitalize, word);
      }
    }
  }
  // Starts move only after all passes have used the old ones. The next group of each closed rule
  // begins with the next part added; rules not closed keep collecting.
  for (int i = 0; i < closing; ++i) group_starts_[i] = parts_.size();
}

std::unique_ptr<SubwordRewriter> CreateCompoundRewriter(
    const fst::FstModelParams& params) {
  if (params.lm_type() != fst::WORD || params.compound_marker().empty()) {
    return nullptr;
  }
  // Checked here because the decoder's constructor would end the process on duplicates.
  if (!CompoundBindingTypeDecoder::MarkersAreUnique(params.compound_marker())) {
    LOG(ERROR) << "Compound marker characters must be unique; compounds are "
                  "not merged";
    return nullptr;
  }
  CaseModifyingCompoundSubwordRewriter::Rules rules =
      params.compound_capitalization_rules();
  const int mode = params.compound_capitalization_mode();
  // Rules given in the parameters win over the mode, which only supplies defaults when there are
  // none. A mode other than 0, 1 or 2 then leaves an empty rule set, and no part is re-cased.
  if (rules.group_rule_size() == 0) {
    if (mode == 0) {
      return std::make_unique<CompoundSubwordRewriter>(params.compound_marker());
    }
    using Literal = CaseModifyingCompoundSubwordRewriter::Rules::Literal;
    // Within a hyphen-delimited group the first part takes the last part's capitalization and the
    // others become lower case: "haus" and "Tür" give "Haustür".
    if (mode == 1 || mode == 2) {
      auto* hyphen = rules.add_group_rule();
      hyphen->add_separator("-");
      auto* term = hyphen->add_term();
      term->add_literal()->set_type(Literal::FIRST_PART);
      term->add_literal()->set_type(Literal::LAST_PART_CAPITALIZED);
    }
    // This second rule has no separator, so it closes only with the compound and gives every part
    // the value that the hyphen rule left on the last one. "haus-" and "Bahn" become "Haus-Bahn",
    // where mode 1 keeps "haus-Bahn".
    if (mode == 2) {
      rules.add_group_rule()->add_term()->add_literal()->set_type(
          Literal::LAST_PART_CAPITALIZED);
    }
  }
  return std::make_unique<CaseModifyingCompoundSubwordRewriter>(
      params.compound_marker(), rules, nullptr);
}

}  // namespace decoder
}  // namespace keyboard
