// The order in which a decode's candidates after the first are offered.
//
// A completion of the word being typed is charged its model's literal cost
// (tap_literal_cost) so that a word the user may not be typing never becomes
// what a space commits. That charge says nothing about the strip's other
// places: there the question is which words the user may still be typing,
// and a completion of exactly the typed letters is as likely as its own cost
// says. So the first candidate keeps its place and the others are ranked
// with such completions counted without the charge, the typed text itself
// still ahead of them.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_STRIP_ORDER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_STRIP_ORDER_H_

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/decoder-result.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"

namespace keyboard {
namespace decoder {

// Whether the folded spelling `candidate` begins with every code point of
// the folded spelling `typed`, one for one, an apostrophe or hyphen that the
// typed text lacks aside. Nothing begins with an empty `typed`.
bool BeginsWithTypedText(const std::vector<char32>& candidate,
                         const std::vector<char32>& typed);

// Whether `text` is a completion (it ends with U+200B, the mark a completion
// of the word being typed carries) whose last word begins with the folded
// spelling `typed_folded`.
bool CompletesTypedText(std::string_view text, const std::vector<char32>& typed_folded);

// Ranks `items[0..keys.size())`, each with its key in `keys` (the same
// index), by the keys' first members, higher first, ties keeping their order,
// when no key is not a number: the stable sort's answer. Each entry out of
// place is moved back past the lower keys, in place and without the sort's
// buffers: cheap when only a few are out of place.
template <typename Item>
void MoveBackByKeys(std::vector<std::pair<float, size_t>>* keys, Item* items) {
  std::vector<std::pair<float, size_t>>& order = *keys;
  for (size_t i = 1; i < order.size(); ++i) {
    if (!(order[i].first > order[i - 1].first)) continue;
    const std::pair<float, size_t> key = order[i];
    Item moving = std::move(items[i]);
    size_t j = i;
    for (; j > 0 && key.first > order[j - 1].first; --j) {
      order[j] = order[j - 1];
      items[j] = std::move(items[j - 1]);
    }
    order[j] = key;
    items[j] = std::move(moving);
  }
}

// Whether `text` is not a completion and its last word spells the folded
// spelling `typed_folded`, one for one, an apostrophe or hyphen that the
// typed text lacks aside: the typed text itself.
bool IsTypedText(std::string_view text, const std::vector<char32>& typed_folded);

// Reorders (*results)[first + 1 ..], best first by total score as they
// come, by total score with every completion of `typed` (CompletesTypedText)
// counted without `completion_cost(result)`, the charge it paid as a
// completion (ignored unless positive and below 1e20, the cost that turns
// completions off). The typed text itself (IsTypedText), when it is among
// them, rises with the completions that came after it and stays ahead of
// them: a completion overtakes what was typed only by its charge, as in the
// first place. Ties keep their order. (*results)[first] and the entries
// before it stay where they are, and so does the relative order of the
// other entries, also where it is not that of their totals.
template <typename Result, typename CompletionCost>
void OrderStripAlternatives(const std::string& typed, CompletionCost completion_cost,
                            size_t first, std::vector<Result>* results);

// As above, with `typed` already folded (ToFoldedLowercaseCodepoints) by a
// caller that keeps the folding's room across decodes, and the ranking keys
// kept in `keys` (scratch: its contents on return are unspecified).
template <typename Result, typename CompletionCost>
void OrderStripAlternatives(const std::vector<char32>& typed_folded,
                            CompletionCost completion_cost, size_t first,
                            std::vector<Result>* results,
                            std::vector<std::pair<float, size_t>>* keys);

// Implementation.

// Inline: asked for every strip alternative of every decode, and mostly
// settled by the charge or the mark without a call.

// A literal cost from this on turns completions off: none is offered.
inline constexpr double kStripCompletionsOff = 1e20;

// The ranking key of `result`: its total, plus `completion_cost` when it is
// ranked as a completion (IsRankedAsCompletion, asked once by the caller).
inline float StripRankingScore(const DecoderResult& result, bool ranked_as_completion,
                               double completion_cost) {
  const float total = result.total_score();
  if (!ranked_as_completion) return total;
  return total + static_cast<float>(completion_cost);
}
inline bool IsRankedAsCompletion(const DecoderResult& result,
                                 const std::vector<char32>& typed_folded,
                                 double completion_cost) {
  return completion_cost > 0 && completion_cost < kStripCompletionsOff &&
         CompletesTypedText(result.text, typed_folded);
}

template <typename Result, typename CompletionCost>
void OrderStripAlternatives(const std::string& typed, CompletionCost completion_cost,
                            size_t first, std::vector<Result>* results) {
  if (results->size() < first + 3 || typed.empty()) return;
  std::vector<std::pair<float, size_t>> keys;
  OrderStripAlternatives(ToFoldedLowercaseCodepoints(typed), completion_cost, first, results,
                         &keys);
}

template <typename Result, typename CompletionCost>
void OrderStripAlternatives(const std::vector<char32>& typed_folded,
                            CompletionCost completion_cost, size_t first,
                            std::vector<Result>* results,
                            std::vector<std::pair<float, size_t>>* keys_scratch) {
  // Nothing begins with an empty folding: no completion rises and the order
  // stays as it is.
  if (results->size() < first + 3 || typed_folded.empty()) return;
  std::vector<std::pair<float, size_t>>& keys = *keys_scratch;
  keys.clear();
  keys.reserve(results->size() - first - 1);
  const size_t no_typed_key = results->size();
  size_t typed_key = no_typed_key;
  // The lowest total of the entries so far that are not completions: they
  // keep their order even where it is not that of their totals (entries a
  // decode appends after the others).
  float lowest = std::numeric_limits<float>::infinity();
  for (size_t i = first + 1; i < results->size(); ++i) {
    const Result& result = (*results)[i];
    if (typed_key == no_typed_key && IsTypedText(result.text, typed_folded)) {
      typed_key = keys.size();
    }
    const double charge = completion_cost(result);
    // The completion test (a folding of the text) is made once.
    const bool completion = IsRankedAsCompletion(result, typed_folded, charge);
    float key = StripRankingScore(result, completion, charge);
    if (!completion) key = lowest = std::min(lowest, key);
    keys.emplace_back(key, i);
  }
  // The typed text keeps its place ahead of the completions that came after
  // it: they are lifted past the words of other letters, it with them.
  for (size_t k = typed_key + 1; k < keys.size(); ++k) {
    keys[typed_key].first = std::max(keys[typed_key].first, keys[k].first);
  }
  // Often the keys are in order already (no completion rose): then the
  // sort would leave every entry where it is. A key that is not a number
  // leaves the order to the sort, as it always did.
  bool in_order = true;
  for (size_t k = 0; k < keys.size() && in_order; ++k) {
    in_order = !std::isnan(keys[k].first) && (k == 0 || !(keys[k].first > keys[k - 1].first));
  }
  if (in_order) return;
  const auto higher = [](const std::pair<float, size_t>& a, const std::pair<float, size_t>& b) {
    return a.first > b.first;
  };
  if (std::any_of(keys.begin(), keys.end(),
                  [](const std::pair<float, size_t>& key) { return std::isnan(key.first); })) {
    // A key that is not a number keeps the stable sort's own placing.
    std::stable_sort(keys.begin(), keys.end(), higher);
    std::vector<Result> ordered;
    ordered.reserve(keys.size());
    for (const auto& key : keys) ordered.push_back(std::move((*results)[key.second]));
    std::move(ordered.begin(), ordered.end(), results->begin() + first + 1);
    return;
  }
  // Only a few entries are out of place (the completions that rose).
  MoveBackByKeys(&keys, results->data() + first + 1);
}

}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_STRIP_ORDER_H_
