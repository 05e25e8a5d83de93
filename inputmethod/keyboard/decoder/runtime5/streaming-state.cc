// The streaming state of StreamingDecoder and the rules that turn merged
// hypotheses into the candidates of the composing region.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/fst/strip-order.h"
#include "inputmethod/keyboard/decoder/fst/touch-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {


// A span's touch points; an autocorrected span without its own points has
// those of the span it replaced.
const TouchData& EffectiveTouchData(const TextSpan& span) {
  const TextSpan* source = &span;
  while (source->type() == AUTOCORRECTED_WORD && source->touch_data().touch_points_size() == 0 &&
         source->has_original_span()) {
    source = &source->original_span();
  }
  return source->touch_data();
}

// What the user typed for a span: an autocorrection stands for the text it
// replaced.
const std::string& TypedText(const TextSpan& span) {
  const TextSpan* source = &span;
  while (source->type() == AUTOCORRECTED_WORD && source->has_original_span()) {
    source = &source->original_span();
  }
  return source->text();
}

// What one pass over a candidate's bytes tells the charges for its shape.
enum CandidateByte : uint8_t {
  kSmallAsciiLetter = 1,
  kCapitalAsciiLetter = 2,
  kHyphenByte = 4,
  // Beyond ASCII, other than a zero-width space (the joint of an
  // intermediate candidate, which has no case).
  kOtherBeyondAscii = 8,
};

constexpr std::array<uint8_t, 128> MakeAsciiByteTable() {
  std::array<uint8_t, 128> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kSmallAsciiLetter;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kCapitalAsciiLetter;
  table['-'] = kHyphenByte;
  return table;
}

constexpr std::array<uint8_t, 128> kAsciiBytes = MakeAsciiByteTable();

// The bytes [p, end) of a candidate, from a byte that begins a character on.
uint8_t CandidateBytes(const char* p, const char* const end) {
  uint8_t seen = 0;
  while (p != end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      seen |= kAsciiBytes[c];
      ++p;
    } else if (static_cast<size_t>(end - p) >= kZeroWidthSpaceBytes &&
               std::memcmp(p, kZeroWidthSpace, kZeroWidthSpaceBytes) == 0) {
      p += kZeroWidthSpaceBytes;
    } else {
      seen |= kOtherBeyondAscii;
      ++p;
    }
  }
  return seen;
}

// Only a text in upper case is charged as one, and a text of ASCII (and
// zero-width spaces) with a small letter or without a capital is not,
// whatever the language's caser: the caser is asked about the rest.
bool MayBeUpperCase(uint8_t bytes) {
  return (bytes & kOtherBeyondAscii) != 0 ||
         ((bytes & kCapitalAsciiLetter) != 0 && (bytes & kSmallAsciiLetter) == 0);
}

bool SamePoint(const TouchPoint& a, const TouchPoint& b) {
  return a.x() == b.x() && a.y() == b.y() && a.action() == b.action();
}

// A candidate's folded spelling held against the typed one as it is folded
// (every candidate of every decode is compared, and most differ early).
class TypedSpelling {
 public:
  // The typed code points are held by pointer and count, not through the
  // vector: the walk calls out to decode, after which a reference would be
  // read again on every code point.
  explicit TypedSpelling(const std::vector<char32>& typed)
      : typed_(typed.data()), typed_size_(typed.size()) {}

  void Add(char32 c) {
    if (length_++ == 0) first_ = c;
    if (!spells_) return;
    if (next_ < typed_size_ && c == typed_[next_]) {
      ++next_;
    } else if (c != '\'' && c != '-') {
      spells_ = false;
    }
  }
  // The candidate folds to the one typed code point itself; asked only when
  // one was typed.
  bool IsTheOneTyped() const { return length_ == 1 && first_ == typed_[0]; }
  // The candidate spells the typed code points one for one, an apostrophe
  // or hyphen of the candidate that the typed text lacks aside.
  bool Spells() const { return spells_ && next_ == typed_size_; }
  bool Empty() const { return length_ == 0; }
  // No further code point can change the answers above: the spelling broke
  // off, and the candidate is already longer than one code point (or one
  // was not typed). Candidates completing the typed text break off just past
  // it; the rest of them need not be folded.
  bool Settled() const { return !spells_ && (length_ >= 2 || typed_size_ != 1); }

 private:
  const char32* typed_;
  size_t typed_size_;
  size_t length_ = 0;
  char32 first_ = 0;
  size_t next_ = 0;
  bool spells_ = true;
};

bool HasDigitOrSpace(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == ' '; });
}

}  // namespace

bool StreamingDecoder::ShouldResetStreaming(const InputContext& context) {
  const int32_t end = context.end_of_composing_span_index();
  if (context.start_of_composing_span_index() == streaming_start_index_ &&
      end - 1 == streaming_start_index_) {
    return false;
  }
  if (streaming_touch_data_.touch_points_size() == 0) return false;
  if (!span_to_frame_indices_.empty()) {
    for (auto& decoder : decoders_) {
      if (decoder->NumFrames() < span_to_frame_indices_.back().second) return true;
    }
  }
  return committed_span_index_ >= 0 && end - 1 >= committed_span_index_;
}

void StreamingDecoder::ResetStreamingState(InputContext* context) {
  const int32_t last = context->end_of_composing_span_index() - 1;
  streaming_start_index_ = std::max(last, 0);
  context->set_start_of_composing_span_index(streaming_start_index_);
  span_to_frame_indices_.clear();
  frame_counts_.clear();
  streaming_touch_data_.Clear();
  if (last >= 0 && last < context->spans_size()) {
    streaming_touch_data_ = EffectiveTouchData(context->spans(last));
  }
  committed_span_index_ = -1;
  cached_results_.clear();
  for (auto& decoder : decoders_) decoder->ProcessPendingOovWords();
}

void StreamingDecoder::UpdateStreamingState(InputContext* context) {
  const int32_t start = streaming_start_index_;
  const int32_t end = std::min(context->end_of_composing_span_index(), context->spans_size());
  if (context->start_of_composing_span_index() < start ||
      streaming_touch_data_.touch_points_size() == 0 || end <= start) {
    ResetStreamingState(context);
    return;
  }
  span_to_frame_indices_.resize(end - start, {0, 0});
  int32_t cursor = 0;
  bool failed = false;
  for (int32_t i = start; i < end && !failed; ++i) {
    const TextSpan& span = context->spans(i);
    const size_t k = i - start;
    const bool is_space = span.text() == " ";
    if (!span.text().empty() &&
        ((span.is_separator() && !is_space) ||
         (language_utils_ != nullptr && !language_utils_->IsWordLike(span.text())))) {
      failed = true;
      break;
    }
    const auto& points = EffectiveTouchData(span).touch_points();
    int count = points.size();
    // A gesture's trailing move is not part of the word yet.
    if (i == end - 1 && count > 1 && points[count - 1].action() == MOVE) --count;
    for (int p = 0; p < count; ++p, ++cursor) {
      if (cursor < streaming_touch_data_.touch_points_size()) {
        if (!SamePoint(points[p], streaming_touch_data_.touch_points(cursor))) {
          failed = true;
          break;
        }
      } else {
        *streaming_touch_data_.add_touch_points() = points[p];
      }
    }
    if (failed) break;
    if (count == 0) {
      span_to_frame_indices_[k] = kNoFrames;
      continue;
    }
    const std::optional<int32_t> frames =
        static_cast<size_t>(cursor) < frame_counts_.size() ? frame_counts_[cursor] : std::nullopt;
    if (!frames.has_value()) {
      if (i != end - 1 && !is_space) {
        failed = true;
      } else {
        span_to_frame_indices_[k] = kNoFrames;
      }
    } else if (!is_space) {
      span_to_frame_indices_[k].second = *frames;
    } else {
      // A space ends the word before it.
      if (k > 0 && !context->spans(i - 1).is_separator()) {
        span_to_frame_indices_[k - 1].second = *frames;
      }
      span_to_frame_indices_[k] = kNoFrames;
    }
  }
  if (failed || cursor != streaming_touch_data_.touch_points_size()) {
    ResetStreamingState(context);
  }
}

void StreamingDecoder::SetSpanFrameRange(int32_t index, int32_t last_frame) {
  if (index < 0) return;
  if (static_cast<int32_t>(span_to_frame_indices_.size()) < index + 1) {
    span_to_frame_indices_.resize(index + 1, kNoFrames);
  }
  if (last_frame == -1) {
    span_to_frame_indices_[index] = kNoFrames;
    return;
  }
  int32_t first = 0;
  for (int32_t k = index - 1; k >= 0; --k) {
    if (span_to_frame_indices_[k].second != -1) {
      first = span_to_frame_indices_[k].second + 1;
      break;
    }
  }
  span_to_frame_indices_[index] = {first, last_frame};
}

bool StreamingDecoder::MergeSpanFrames(InputContext* context, int32_t first, int32_t end) {
  const int32_t d = first - streaming_start_index_;
  const int32_t size = static_cast<int32_t>(span_to_frame_indices_.size());
  if (d < 0 || d + 1 >= size) {
    LOG(ERROR) << "Invalid index: start=" << first
               << " streaming_start_index=" << streaming_start_index_
               << " span_to_frame_indices_size=" << size;
    return false;
  }
  span_utils::MergeSpans(context, first, end - first - 1, /*merge_candidates=*/true);
  // One entry goes whatever the number of spans merged: the next decode
  // realigns the entries with the spans.
  span_to_frame_indices_[d].second = span_to_frame_indices_[d + 1].second;
  span_to_frame_indices_.erase(span_to_frame_indices_.begin() + d + 1);
  return true;
}

void StreamingDecoder::MapAndChargeOneSpan(const InputContext& context, int32_t start,
                                            const std::vector<FstDecoderHypothesis*>& hypotheses,
                                            SpanTyping* typing,
                                            std::vector<StreamingCandidate>* candidates) {
  // As MapHypothesisToSpans finds it for one span: the first word goes
  // there if it overlaps the span's frames at all, each later one only
  // inside them (the first took the span).
  const std::pair<int32_t, int32_t> range = span_to_frame_indices_[0];
  const bool framed = range.first != -1 && range.second != -1;
  const TextSpan& span = context.spans(start);
  const bool separator = span.is_separator();
  if (!typing->shape_known) {
    const std::string& typed = span.text();
    typing->capitalized = !typed.empty() && language_utils_->ToLower(typed) != typed &&
                          language_utils_->IsCapitalized(typed);
    typing->shape_known = true;
  }
  const bool capitalized = typing->capitalized;
  const bool spaced =
      span.type() == GESTURE_WORD && start > 0 && context.spans(start - 1).text() != " ";
  // What was typed there, folded when the first candidate is charged.
  const std::string* typed = nullptr;
  // The candidates of a decode nearly all come from one decoder.
  int32_t charged_id = -1;
  FstAndroidDecoderInterface* decoder = nullptr;
  const fst::FstModelParams* params = nullptr;
  for (FstDecoderHypothesis* const hypothesis : hypotheses) {
    const std::vector<ResultWord>& words = hypothesis->words;
    bool mapped = true;
    for (size_t w = 0; w < words.size() && mapped; ++w) {
      const int32_t from = words[w].start_frame;
      const int32_t to = words[w].end_frame;
      const bool overlaps = framed && range.second >= from && range.first <= to;
      mapped = overlaps && (w == 0 || (range.first <= from && to <= range.second));
    }
    if (!mapped) continue;
    // A word as it is, the most common text, is not copied; the span stays
    // open only without words, and it is at both edges.
    std::string_view text;
    if (words.size() == 1 && !capitalized && !spaced) {
      text = words[0].word;
    } else if (words.empty()) {
      if (separator) text = span.text();
    } else {
      text = JoinOneSpanText(words, capitalized, spaced, &one_span_text_);
    }
    StreamingCandidate& candidate = candidates->emplace_back();
    candidate.result = hypothesis;
    candidate.first_changed_span = start;
    const int32_t id = hypothesis->decoder_id;
    if (id != charged_id) {
      decoder = CandidateDecoder(id);
      params = decoder_params_[id - 1];
      charged_id = id;
    }
    float adjustment = 0;
    if (!text.empty() && !separator) {
      if (typed == nullptr) typed = &TypedForm(span, typing);
      ChargeAgainstTypedText(text, *typed, *typing, decoder, *params, &adjustment, hypothesis);
    }
    hypothesis->score += adjustment;
    hypothesis->aux_score += adjustment;
  }
}

std::string_view StreamingDecoder::JoinOneSpanText(const std::vector<ResultWord>& words,
                                                   bool capitalized, bool spaced,
                                                   std::string* scratch) {
  // Each word opens the text until one is not empty; later ones follow it
  // after a space.
  scratch->clear();
  for (const ResultWord& segment : words) {
    const std::string& word = segment.word;
    if (!scratch->empty()) {
      scratch->append(" ").append(word);
      continue;
    }
    if (capitalized) {
      *scratch = language_utils_->CapitalizeWords(word);
    } else {
      *scratch = word;
    }
    if (spaced) scratch->insert(0, " ");
  }
  return *scratch;
}

void StreamingDecoder::UpdateStreamingCandidates(
    InputContext* context, const std::vector<FstDecoderHypothesis*>& hypotheses,
    const std::string& kept_back, std::vector<DecoderResult>* results) {
  const int32_t start = streaming_start_index_;
  const int32_t end = context->end_of_composing_span_index();
  const int32_t window = MinStreamingWindow();
  if (hypotheses.empty() || end <= start || end > context->spans_size()) return;
  SetSpanFrameRange(end - start - 1, decoders_.front()->NumFrames());

  std::vector<StreamingCandidate>& candidates = streaming_candidates_;
  std::vector<std::vector<std::string>>& spare = spare_span_texts_;
  // All of them, not only as many as this decode has hypotheses: the first
  // taps of a word have few, the next ones more. A vector is made only when
  // none is spare, so there are never more than the most hypotheses of a
  // decode.
  for (StreamingCandidate& previous : candidates) {
    if (previous.span_texts.capacity() > 0) spare.push_back(std::move(previous.span_texts));
  }
  candidates.clear();
  candidates.reserve(hypotheses.size());
  std::vector<SpanTyping>& typing = span_typing_;
  typing.resize(end - start);
  for (SpanTyping& span : typing) {
    span.shape_known = false;
    span.typed_known = false;
  }
  CHECK(language_utils_ != nullptr);
  // A word typed alone (most decodes): every candidate is mapped the short
  // way, without the general search over the spans.
  const bool one_span = end - start == 1 && span_to_frame_indices_.size() == 1;
  // Such a candidate's span text is only charged, never read again: it is
  // not kept.
  if (one_span) {
    MapAndChargeOneSpan(*context, start, hypotheses, &typing[0], &candidates);
  } else {
    for (FstDecoderHypothesis* const hypothesis_in_list : hypotheses) {
      FstDecoderHypothesis& hypothesis = *hypothesis_in_list;
      // Made in its place (the room is reserved).
      StreamingCandidate& candidate = candidates.emplace_back();
      if (!spare.empty()) {
        candidate.span_texts = std::move(spare.back());
        spare.pop_back();
      }
      const bool mapped =
          MapHypothesisToSpans(hypothesis, *context, start, end, &typing, &candidate.span_texts);
      if (!mapped) {
        spare.push_back(std::move(candidate.span_texts));
        candidates.pop_back();
        continue;
      }
      candidate.result = &hypothesis;
      ScoreAgainstTypedText(candidate.span_texts, start, *context, &typing, candidate.result);
      candidate.first_changed_span = end - 1;
      for (int32_t i = std::max(start, end - 1 - window); i <= end - 2; ++i) {
        if (candidate.span_texts[i - start] != context->spans(i).text()) {
          candidate.first_changed_span = i;
          break;
        }
      }
    }
  }
  // Ranked by total, ties in their order: the totals are sorted and each
  // candidate moved once into place.
  // The hypotheses come ranked and the scoring above seldom reorders them:
  // in order already (no total that is not a number, which the sort would
  // place its own way), they stay.
  bool in_order = true;
  for (size_t i = 0; i < candidates.size() && in_order; ++i) {
    const float total = candidates[i].result->total_score();
    in_order = !std::isnan(total) && (i == 0 || !(total > candidates[i - 1].result->total_score()));
  }
  if (!in_order) {
    std::vector<std::pair<float, size_t>>& order = candidate_order_;
    order.clear();
    for (size_t i = 0; i < candidates.size(); ++i) {
      order.emplace_back(candidates[i].result->total_score(), i);
    }
    const auto higher = [](const std::pair<float, size_t>& a, const std::pair<float, size_t>& b) {
      return a.first > b.first;
    };
    // Only a few candidates are out of place; a total that is not a number
    // keeps the stable sort's own placing.
    if (std::none_of(order.begin(), order.end(),
                     [](const std::pair<float, size_t>& o) { return std::isnan(o.first); })) {
      MoveBackByKeys(&order, candidates.data());
    } else {
      std::stable_sort(order.begin(), order.end(), higher);
      std::vector<StreamingCandidate>& ranked = ranked_candidates_;
      ranked.clear();
      ranked.reserve(candidates.size());
      for (const auto& [total, i] : order) ranked.push_back(std::move(candidates[i]));
      candidates.swap(ranked);
    }
  }
  // The ranking by total would put a filtered leader back in first place,
  // which the filter exists to prevent.
  if (!kept_back.empty() && candidates.size() >= 2 && candidates[0].result->text == kept_back) {
    std::swap(candidates[0], candidates[1]);
  }
  int32_t composing_start = context->start_of_composing_span_index();
  if (candidates.size() >= 2) {
    const bool sentence_start = composing_start >= 0 &&
                                composing_start < context->spans_size() &&
                                context->spans(composing_start).is_sentence_start();
    PruneCandidates(sentence_start, &candidates);
  }
  if (end - start <= 1) {
    results->reserve(results->size() + candidates.size());
    for (StreamingCandidate& candidate : candidates) results->push_back(std::move(*candidate.result));
    return;
  }

  const bool rewrite = CanRewriteEarlierSpans(*context, candidates);
  if (!rewrite) {
    context->set_start_of_composing_span_index(end - 1);
    composing_start = end - 1;
  }
  std::set<std::string> seen;
  int emitted = 0;
  bool start_moved = false;
  // The candidate's texts of spans composing_start .. end - 1, joined.
  const auto emit = [&](const StreamingCandidate& candidate) {
    std::string text;
    for (int32_t i = composing_start; i < end; ++i) {
      const std::string& piece = candidate.span_texts[i - start];
      if (piece.empty()) continue;
      if (!text.empty()) text += kZeroWidthSpace;
      text += piece;
    }
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    text.erase(0, first == std::string::npos ? text.size() : first);
    if (text.empty() || !seen.insert(text).second) return;
    DecoderResult result = *candidate.result;
    result.text = std::move(text);
    results->push_back(std::move(result));
    ++emitted;
  };
  for (const StreamingCandidate& candidate : candidates) {
    if (!rewrite && candidate.first_changed_span < end - 1) continue;
    if (emitted == 0) {
      composing_start = candidate.first_changed_span;
      if (context->start_of_composing_span_index() != composing_start) {
        context->set_start_of_composing_span_index(composing_start);
        start_moved = true;
      }
    }
    if (emitted > 0 && rewrite && span_utils::EndsWithZeroWidthSpace(candidate.result->text)) {
      continue;
    }
    emit(candidate);
  }
  if (emitted < 5 && !rewrite) {
    for (const StreamingCandidate& candidate : candidates) {
      if (emitted > 4) break;
      if (candidate.first_changed_span < end - 1) emit(candidate);
    }
  }
  if (start_moved) {
    // The spans the new composing range took back are no longer committed.
    for (int32_t i = composing_start; i <= end - 2; ++i) {
      TextSpan* span = context->mutable_spans(i);
      if (!span->is_separator()) span->set_commit_id(0);
    }
  }
}

void StreamingDecoder::OrderStrip(const InputContext& context, size_t first,
                                  std::vector<DecoderResult>* results) {
  const int32_t end = context.end_of_composing_span_index();
  if (end < 1 || end > context.spans_size()) return;
  const TextSpan& typing = context.spans(end - 1);
  const bool gesture = typing.type() == GESTURE_WORD;
  ToFoldedLowercaseCodepoints(TypedText(typing), &strip_typed_folded_);
  // Each alternative's literal cost by its decoder id, looked up once per
  // decoder rather than once per alternative: as ParamsOf, an id that names
  // no decoder (0 among them) stands for the first.
  std::vector<double>& costs = strip_literal_costs_;
  costs.clear();
  for (const fst::FstModelParams* params : decoder_params_) {
    costs.push_back(gesture ? params->gesture_literal_cost() : params->tap_literal_cost());
  }
  if (!costs.empty()) costs.insert(costs.begin(), costs.front());
  OrderStripAlternatives(
      strip_typed_folded_,
      [&costs](const DecoderResult& result) {
        CHECK(!costs.empty());
        const size_t id = result.decoder_id;
        return costs[id < costs.size() ? id : 1];
      },
      first, results, &strip_keys_);
}

bool StreamingDecoder::MapHypothesisToSpans(const FstDecoderHypothesis& hypothesis,
                                            const InputContext& context, int32_t start,
                                            int32_t end, std::vector<SpanTyping>* typing,
                                            std::vector<std::string>* span_texts) {
  CHECK(language_utils_ != nullptr);
  const int32_t count = end - start;
  // Emptied in place: each string keeps its room for the texts to come.
  span_texts->resize(count);
  for (std::string& text : *span_texts) text.clear();
  std::vector<uint8_t>& available = mapping_available_;
  available.resize(count);
  for (uint8_t& open : available) open = 1;
  // The first span each segment's word goes to.
  std::vector<int32_t>& word_spans = mapping_word_spans_;
  word_spans.clear();
  const int32_t ranges = static_cast<int32_t>(span_to_frame_indices_.size());
  bool stopped = false;
  for (const ResultWord& segment : hypothesis.words) {
    const int32_t from = segment.start_frame;
    const int32_t to = segment.end_frame;
    const auto overlaps = [&](int32_t j) {
      const auto& range = span_to_frame_indices_[j];
      return range.first != -1 && range.second != -1 && range.second >= from && range.first <= to;
    };
    int32_t taken = -1;
    for (int32_t j = 0; j < ranges; ++j) {
      if (j >= count) {
        LOG(ERROR) << "Invalid indices. span_index:" << j
                   << " size(candidate_spans):" << span_texts->size()
                   << " size(available_text_spans_to_match):" << available.size();
        stopped = true;
        break;
      }
      const auto& range = span_to_frame_indices_[j];
      if (overlaps(j) && range.first <= from && to <= range.second) {
        taken = j;
        available[j] = 0;
        break;
      }
    }
    if (stopped) break;
    if (taken == -1) {
      for (int32_t j = 0; j < std::min(ranges, count); ++j) {
        if (!available[j] || !overlaps(j)) continue;
        if (taken == -1) taken = j;
        available[j] = 0;
      }
    }
    if (taken == -1) return false;
    word_spans.push_back(taken);
  }

  for (size_t w = 0; w < word_spans.size(); ++w) {
    const int32_t k = word_spans[w];
    const std::string& word = hypothesis.words[w].word;
    std::string& text = (*span_texts)[k];
    if (!text.empty()) {
      text += " " + word;
      continue;
    }
    const TextSpan& span = context.spans(start + k);
    SpanTyping& shape = (*typing)[k];
    if (!shape.shape_known) {
      const std::string& typed = span.text();
      shape.capitalized = !typed.empty() && language_utils_->ToLower(typed) != typed &&
                          language_utils_->IsCapitalized(typed);
      shape.shape_known = true;
    }
    if (shape.capitalized) {
      text = language_utils_->CapitalizeWords(word);
    } else {
      text = word;
    }
    if (k == count - 1 && span.type() == GESTURE_WORD && start + k > 0 &&
        context.spans(start + k - 1).text() != " ") {
      text.insert(0, " ");
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    if (!(*span_texts)[k].empty() || !available[k]) continue;
    const TextSpan& span = context.spans(start + k);
    if (!span.is_separator()) continue;
    const bool edge = k == 0 || k == count - 1;
    const bool lone = (k == 0 || !available[k - 1]) && (k == count - 1 || !available[k + 1]);
    if (edge || lone) (*span_texts)[k] = span.text();
  }
  return true;
}

FstAndroidDecoderInterface* StreamingDecoder::CandidateDecoder(int32_t id) {
  FstAndroidDecoderInterface* decoder =
      id >= 1 && id <= static_cast<int32_t>(decoders_.size()) ? decoders_[id - 1].get()
                                                              : nullptr;
  return CHECK_NOTNULL(decoder);
}

void StreamingDecoder::ScoreAgainstTypedText(const std::vector<std::string>& span_texts,
                                             int32_t start, const InputContext& context,
                                             std::vector<SpanTyping>* typing,
                                             DecoderResult* result) {
  const int32_t id = result->decoder_id;
  FstAndroidDecoderInterface* decoder = CandidateDecoder(id);
  const fst::FstModelParams& params = *decoder_params_[id - 1];
  float adjustment = 0;
  for (size_t k = 0; k < span_texts.size(); ++k) {
    const std::string& candidate = span_texts[k];
    const TextSpan& span = context.spans(start + static_cast<int32_t>(k));
    if (candidate.empty() || span.is_separator()) continue;
    SpanTyping& typed_form = (*typing)[k];
    const std::string& typed = TypedForm(span, &typed_form);
    ChargeAgainstTypedText(candidate, typed, typed_form, decoder, params, &adjustment, result);
  }
  result->score += adjustment;
  result->aux_score += adjustment;
}

const std::string& StreamingDecoder::TypedForm(const TextSpan& span, SpanTyping* typed_form) {
  const std::string& typed = TypedText(span);
  if (!typed_form->typed_known) {
    ToFoldedLowercaseCodepoints(typed, &typed_form->typed_folded);
    typed_form->typed_lower = language_utils_ == nullptr || language_utils_->IsLowerCase(typed);
    typed_form->typed_known = true;
  }
  return typed;
}

void StreamingDecoder::ChargeAgainstTypedText(std::string_view candidate,
                                              const std::string& typed,
                                              const SpanTyping& typed_form,
                                              FstAndroidDecoderInterface* decoder,
                                              const fst::FstModelParams& params,
                                              float* adjustment_in_out, DecoderResult* result) {
  float& adjustment = *adjustment_in_out;
  const StringPiece candidate_piece(candidate.data(), static_cast<int>(candidate.size()));
  const std::vector<char32>& typed_folded = typed_form.typed_folded;
  TypedSpelling spelling(typed_folded);
  // The spelling and the byte pass (CandidateBytes) share the candidate's
  // leading ASCII, nearly always all the spelling needs: each such byte is
  // one code point, its own base letter, and a step of both walks. From
  // the first byte beyond ASCII, or where the spelling settled, each walk
  // goes on by itself.
  const char* p = candidate.data();
  const char* const end = p + candidate.size();
  uint8_t bytes = 0;
  bool settled = false;
  while (p != end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) break;
    bytes |= kAsciiBytes[c];
    ++p;
    spelling.Add(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    if (spelling.Settled()) {
      settled = true;
      break;
    }
  }
  if (!settled && p != end) {
    ForEachFoldedLowercaseCodepointWhile(std::string_view(p, static_cast<size_t>(end - p)),
                                         [&spelling](char32 c) {
                                           spelling.Add(c);
                                           return !spelling.Settled();
                                         });
  }
  bytes |= CandidateBytes(p, end);
  if (typed_folded.size() == 1) {
    if (!spelling.IsTheOneTyped()) {
      adjustment -= static_cast<float>(params.single_codepoint_mismatch_cost());
    }
  } else if (typed_folded.empty() || spelling.Empty() || !spelling.Spells()) {
    adjustment -= static_cast<float>(params.typed_mismatch_cost());
  }
  const bool typed_lower = typed_form.typed_lower;
  if (params.capitalized_candidate_penalty() != 0 && !typed.empty() && typed_lower &&
      language_utils_ != nullptr && !language_utils_->IsLowerCase(candidate_piece) &&
      decoder->IsKnownWord(language_utils_->ToLower(candidate_piece))) {
    adjustment -= params.capitalized_candidate_penalty();
  }
  if (params.uppercase_candidate_penalty() != 0 && language_utils_ != nullptr &&
      MayBeUpperCase(bytes) && language_utils_->IsUpperCase(candidate_piece)) {
    adjustment -= params.uppercase_candidate_penalty();
  }
  if (params.hyphen_penalty() != 0 && (bytes & kHyphenByte) != 0) {
    adjustment -= params.hyphen_penalty();
  }
  if (!typed_lower && language_utils_ != nullptr &&
      language_utils_->IsShiftedNeighbourForm(typed, candidate_piece, neighbour_key_codes_)) {
    result->neighbour_key_match = true;
    adjustment += params.bikey_model_params().float_param_6();
  }
}

void StreamingDecoder::PruneCandidates(bool sentence_start,
                                       std::vector<StreamingCandidate>* candidates) {
  if (candidates->empty()) return;
  const fst::FstModelParams& params = ParamsOf(primary_decoder_id_);
  const float top = candidates->front().result->total_score();
  const float primary_threshold = top - params.pruning_margin();
  float other_threshold = primary_threshold;
  if (decoders_.size() >= 2 && primary_decoder_id_ > 0 && !sentence_start) {
    other_threshold = std::max(top - params.other_language_margin(), primary_threshold);
  }
  candidates->erase(
      std::remove_if(candidates->begin(), candidates->end(),
                     [&](const StreamingCandidate& candidate) {
                       const float threshold = candidate.result->decoder_id == primary_decoder_id_
                                                   ? primary_threshold
                                                   : other_threshold;
                       return candidate.result->total_score() < threshold;
                     }),
      candidates->end());
}

bool StreamingDecoder::CanRewriteEarlierSpans(const InputContext& context,
                                              const std::vector<StreamingCandidate>& candidates) {
  const int32_t end = context.end_of_composing_span_index();
  const int32_t window = MinStreamingWindow();
  if (end < 1 || end > context.spans_size()) return false;
  for (int32_t i = std::max(0, end - window - 1); i <= end - 1; ++i) {
    const TextSpan& span = context.spans(i);
    if (span.has_history() || span.type() == EDITED_COMMITTED || span.type() == REVERTED) {
      return false;
    }
  }
  if (language_utils_ == nullptr || !language_utils_->IsLowerCase(context.spans(end - 1).text())) {
    return false;
  }
  const StreamingCandidate* rewriting = nullptr;
  const StreamingCandidate* keeping = nullptr;
  for (const StreamingCandidate& candidate : candidates) {
    if (candidate.first_changed_span < end - 1) {
      if (rewriting == nullptr) rewriting = &candidate;
    } else if (keeping == nullptr) {
      keeping = &candidate;
    }
  }
  if (rewriting == nullptr || span_utils::EndsWithZeroWidthSpace(rewriting->result->text)) {
    return false;
  }
  if (keeping != nullptr) {
    const float margin = ParamsOf(rewriting->result->decoder_id).rewrite_margin();
    if (rewriting->result->total_score() < keeping->result->total_score() + margin) return false;
    if (keeping->result->decoder_id == rewriting->result->decoder_id &&
        rewriting->result->lm_score < keeping->result->lm_score) {
      return false;
    }
  }
  const int32_t start = streaming_start_index_;
  for (int32_t j = rewriting->first_changed_span; j <= end - 2; ++j) {
    const TextSpan& span = context.spans(j);
    const std::string& word = rewriting->span_texts[j - start];
    if (span.is_separator() || word == span.text()) continue;
    if (span.original_span().has_original_span()) return false;
    const std::string& typed = TypedText(span);
    if (HasDigitOrSpace(typed)) return false;
    if (!language_utils_->IsLowerCase(typed) &&
        !(span.is_sentence_start() && language_utils_->IsCapitalized(typed))) {
      return false;
    }
    const auto known = [this](const std::string& text) {
      return std::any_of(decoders_.begin(), decoders_.end(),
                         [&text](const auto& decoder) { return decoder->IsKnownWord(text); });
    };
    if (known(word)) continue;
    const std::string lower = Lower(word);
    if (!(span.is_sentence_start() && lower != word && known(lower))) return false;
  }
  return true;
}

bool StreamingDecoder::PrimaryLeadIsSafe(const std::vector<DecoderResult>& results) {
  if (results.empty()) return true;
  const DecoderResult& first = results.front();
  if (span_utils::ContainsZeroWidthSpace(first.text)) return false;
  const float limit = first.total_score() - ParamsOf(primary_decoder_id_).primary_lead_margin();
  for (size_t r = 1; r < results.size(); ++r) {
    const DecoderResult& other = results[r];
    if (other.text == first.text) continue;
    float total = other.total_score();
    // Merging took the switching penalty off the other language; the lead
    // is judged without it.
    if (first.decoder_id == primary_decoder_id_ && other.decoder_id != primary_decoder_id_) {
      total += static_cast<float>(ParamsOf(other.decoder_id).non_primary_language_penalty());
    }
    if (experiment_params_.flag_3() && span_utils::EndsWithZeroWidthSpace(other.text)) {
      return total + ParamsOf(other.decoder_id).zero_width_space_margin() < limit;
    }
    if (!span_utils::ContainsZeroWidthSpace(other.text)) return total < limit;
  }
  return true;
}

void StreamingDecoder::ClearWeakForeignAutocorrect(std::vector<DecoderResult>* results) {
  if (primary_decoder_id_ == 0) return;
  // Only a foreign candidate can lose autocorrection: without one (one
  // language, nearly always) the primary language's best is not needed.
  if (std::none_of(results->begin(), results->end(), [this](const DecoderResult& result) {
        return result.decoder_id != primary_decoder_id_;
      })) {
    return;
  }
  float best = -std::numeric_limits<float>::infinity();
  for (const DecoderResult& result : *results) {
    if (result.decoder_id == primary_decoder_id_) best = std::max(best, result.total_score());
  }
  for (DecoderResult& result : *results) {
    if (result.decoder_id == primary_decoder_id_) continue;
    const float margin = ParamsOf(result.decoder_id).foreign_autocorrect_margin();
    if (result.total_score() < best + margin || margin > FLT_MAX) {
      result.may_autocorrect = false;
    }
  }
}

bool StreamingDecoder::FinishStreamingDecode(InputContext* context, bool filtered,
                                             std::vector<DecoderResult>* results) {
  const int32_t end = context->end_of_composing_span_index();
  const bool empty = results->empty();
  bool in_progress = false;
  if (end >= 1 && end <= context->spans_size()) {
    const TextSpan& last = context->spans(end - 1);
    in_progress = span_utils::IsGestureInProgress(last);
    if (last.type() == GESTURE_WORD || (last.has_touch_data() && last.touch_data().is_gesture())) {
      if (empty && !cached_results_.empty()) {
        *results = cached_results_;
      } else if (!empty && in_progress) {
        cached_results_ = *results;
      }
    }
  }
  if (!in_progress) cached_results_.clear();
  if (filtered) return false;
  if (!empty) return true;
  if (streaming_start_index_ >= end - 1 || in_progress) return true;
  ResetStreamingState(context);
  return !results->empty();
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
