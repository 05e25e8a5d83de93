/*
 * Turns touch points or typed text into ranked word candidates by asking one decoder per loaded
 * language and merging their answers. A touch decode first resets or extends the streaming state,
 * then picks the primary language, runs the decoders, merges and filters their hypotheses, and
 * lets the streaming steps map, order and commit them. Text decoding shares the language choice,
 * the merge and the filter but leaves the streaming touch points alone. Decoder ids are positions
 * in decoders_ plus one, with 0 for none, and decoder_params_ must stay parallel to that list.
 * Public entry points take mutex_ and the helpers expect it held, so a helper must not call a
 * locking entry point.
 */
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"
#include "util/str_split.h"
#include "util/unicode_property.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {


// std::thread's constructor throws std::system_error when the system has no thread to give.
// Turning that into false lets RunPerLanguage do the work itself; *thread then stays unjoinable,
// because the assignment never happened.
bool LaunchThread(const std::function<void()>& task, std::thread* thread) {
  try {
    *thread = std::thread(task);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

// An empty decoder_factory is accepted here and shows up later, when LoadLanguageModel has nothing
// to create a decoder with and returns false.
StreamingDecoder::StreamingDecoder(const android::AndroidDecoderParams& params,
                                   LanguageUtilsDelegator* language_utils,
                                   bool use_second_search_params,
                                   const DecodingContext* decoding_context,
                                   adaptation::AdaptationLearnerInterface* adaptation_learner,
                                   FstAndroidDecoderFactory decoder_factory)
    : decoding_context_(CHECK_NOTNULL(decoding_context)),
      language_utils_(language_utils),
      params_(params),
      adaptation_learner_(adaptation_learner),
      decoder_factory_(std::move(decoder_factory)),
      use_second_search_params_(use_second_search_params),
      thread_launcher_(LaunchThread),
      drop_filtered_results_(params.drop_filtered_results()) {}

// The standard does not fix the order in which a vector destroys its elements, so the decoders are
// released one by one here.
StreamingDecoder::~StreamingDecoder() {
  // In load order, as they were created.
  for (auto& decoder : decoders_) decoder.reset();
}

// The flag has its own small lock so that GetActiveFlag can read it without waiting for a decode
// that holds mutex_.
void StreamingDecoder::SetFreshResults(bool fresh) {
  base::MutexLock lock(&fresh_mutex_);
  has_fresh_results_ = fresh;
}

void StreamingDecoder::ApplyExperimentParamsLocked() {
  // Changed on a copy: experiment_params_ keeps what was asked for, so the neural setting comes
  // back if a failed load leaves one language again.
  DecoderExperimentParams params = experiment_params_;
  // Several languages share one keyboard: only the key-pair spatial model
  // can serve them all.
  if (decoders_.size() >= 2) params.set_use_neural_spatial_model(false);
  for (auto& decoder : decoders_) decoder->SetExperimentParams(params);
}

// Creates a decoder, gives it the layout and loads its model, and only then tells the language
// utilities and the learner about it. Each failure returns with decoders_ and decoder_params_ at
// equal length.
bool StreamingDecoder::LoadLanguageModel(const std::string& path, const std::string& locale,
                                         int32_t /*value*/) {
  base::MutexLock lock(&mutex_);
  // The id is the position the decoder is about to take, plus one: with one language loaded the
  // next gets id 2 and sits at decoders_[1].
  const int32_t id = static_cast<int32_t>(decoders_.size()) + 1;
  std::unique_ptr<FstAndroidDecoderInterface> created;
  if (decoder_factory_) {
    created = decoder_factory_(params_, id, locale, use_second_search_params_,
                               experiment_params_);
  }
  if (created == nullptr) {
    LOG(ERROR) << "Cannot load model: " << path;
    return false;
  }
  // Added before its model loads so that the count below already includes it; the failure branch
  // takes it out again.
  decoders_.push_back(std::move(created));
  FstAndroidDecoderInterface* decoder = decoders_.back().get();
  // A single decoder already got the experiment parameters from the factory. From the second on,
  // the earlier decoders need the changed parameters as well.
  if (decoders_.size() >= 2) ApplyExperimentParamsLocked();
  // The layout may have been set before this language existed, so the stored one is handed on
  // here.
  decoder->SetKeyboardLayout(layout_);
  if (!decoder->LoadLanguageModel(path)) {
    LOG(ERROR) << "Cannot load model: " << path;
    // This destroys the decoder, so the raw pointer taken above must not be used from here on.
    decoders_.pop_back();
    // The rule follows the languages actually loaded: a failed second
    // language leaves the first one as it was.
    ApplyExperimentParamsLocked();
    return false;
  }
  // A decoder loads its model once, here, and keeps it: its parameters stay
  // where they are for the decoder's life.
  decoder_params_.push_back(&decoder->GetFstModelParams());
  // Only a loaded decoder takes a decoder id, so the language list stays in
  // step with the decoders and a failed load leaves no entry behind.
  if (language_utils_ != nullptr) language_utils_->AddDelegate(decoder->GetLocale());
  // The learner is handed a raw pointer; ownership stays with decoders_.
  if (adaptation_learner_ != nullptr) {
    adaptation_learner_->LoadLocale(decoder->GetLocale(), id,
                                    decoder->GetDecoderAdaptationParams(), decoder);
  }
  SetFreshResults(false);
  return true;
}

// Decodes the given touch points with decoder 1, told that it is primary whatever language was
// chosen before. The streaming touch points are neither read nor changed, and the hypotheses are
// appended to *results unfiltered.
bool StreamingDecoder::DecodeWithFirstDecoder(const TouchData& touch_data,
                                              const std::string& context,
                                              std::vector<DecoderResult>* results) {
  base::MutexLock lock(&mutex_);
  if (decoders_.empty()) return false;
  // One slot is enough even with several languages loaded: GetHypotheses stops at the shorter of
  // the slots and the decoders.
  ResultSlots slots(1);
  const bool decoded = decoders_.front()->Decode(touch_data, context, true, &slots[0]);
  const CandidateList merged = GetHypotheses(slots);
  for (const FstDecoderHypothesis& hypothesis : merged.candidates()) {
    results->push_back(hypothesis);
  }
  SetFreshResults(true);
  return decoded;
}

// Completes typed text, or predicts from the context when the text is empty. The return value only
// tells whether text was given: predictions arrive in *results together with false, and true does
// not promise a result.
bool StreamingDecoder::DecodeText(const std::string& text, const std::string& context,
                                  std::vector<DecoderResult>* results) {
  base::MutexLock lock(&mutex_);
  if (decoders_.empty()) return false;
  UpdatePrimaryDecoder(context);
  ResultSlots slots(decoders_.size());
  if (decoders_.size() >= 2 && !text.empty()) {
    RunPerLanguage(
        [&text, &context](FstAndroidDecoderInterface* decoder, bool is_primary,
                          std::unique_ptr<FstDecoderResultInterface>* slot) {
          decoder->DecodeText(text, context, is_primary, slot);
        },
        &slots);
  } else {
    // An empty text asks for predictions, which only the primary language
    // gives.
    const int32_t id = primary_decoder_id_ == 0 ? 1 : primary_decoder_id_;
    // The answer goes into the slot of the decoder that gave it, because GetHypotheses derives the
    // id, offset and parameters from the slot's position. With no primary chosen yet, decoder 1
    // answers but is not told that it is primary.
    decoders_[id - 1]->DecodeText(text, context, primary_decoder_id_ != 0, &slots[id - 1]);
  }
  const CandidateList merged = GetHypotheses(slots);
  if (!merged.candidates().empty()) {
    // Higher totals are better. With a lead of -5 and a margin of 3 the threshold is -8: a
    // hypothesis of another language at -9 is dropped, one at exactly -8 stays. Hypotheses of the
    // primary language are not held to the margin, and without a primary nothing is.
    const float threshold = merged.candidates().front().total_score() -
                            ParamsOf(primary_decoder_id_).other_language_margin();
    for (const FstDecoderHypothesis& hypothesis : merged.candidates()) {
      if (ShouldFilterResultLocked(hypothesis.text, !text.empty())) continue;
      if (primary_decoder_id_ == 0 || hypothesis.decoder_id == primary_decoder_id_ ||
          !(hypothesis.total_score() < threshold)) {
        results->push_back(hypothesis);
      }
    }
  }
  SetFreshResults(true);
  return !text.empty();
}

const fst::FstModelParams& StreamingDecoder::ParamsOf(int32_t id) {
  CHECK(!decoders_.empty());
  if (id < 1 || id > static_cast<int32_t>(decoders_.size())) id = 1;
  return *decoder_params_[id - 1];
}

// The smallest window decides for all languages, since they share one streaming state: windows of
// 8 and 0 give 0, which makes DecodeTouchInput start over on each call. With no decoder loaded the
// result is the largest int32_t.
int32_t StreamingDecoder::MinStreamingWindow() {
  int32_t window = std::numeric_limits<int32_t>::max();
  for (const fst::FstModelParams* params : decoder_params_) {
    window = std::min(window, params->streaming_window());
  }
  return window;
}

// Without language utilities the text comes back unchanged, which also makes ChoosePrimaryDecoder
// skip its second, lower-case lookup.
std::string StreamingDecoder::Lower(const std::string& text) {
  return language_utils_ == nullptr ? text : language_utils_->ToLower(text);
}

// Walks back from the word nearest the cursor and settles on the first word that some language
// knows, taking the language with the lowest total cost there. Returns 0 when no word is known,
// which UpdatePrimaryDecoder reads as no change.
int32_t StreamingDecoder::ChoosePrimaryDecoder(const std::string& context) {
  if (decoders_.size() <= 1) return static_cast<int32_t>(decoders_.size());
  const std::vector<StringPiece> words = StrSplitSkipEmpty(context, ' ');
  // The best total carries over from word to word: a later word only wins
  // with a lower cost than every earlier answer.
  float best = 1e20f;
  int32_t best_id = 0;
  for (auto word = words.rbegin(); word != words.rend(); ++word) {
    // The sentence start marker is not a typed word and says nothing about the language.
    if (*word == kSentenceStart) continue;
    const std::string text = word->ToString();
    const std::string lower = Lower(text);
    bool answered = false;
    for (size_t d = 0; d < decoders_.size(); ++d) {
      const int32_t id = static_cast<int32_t>(d) + 1;
      FstAndroidDecoderInterface* decoder = decoders_[d].get();
      float cost = 1e20f;
      // The word is looked up as written first, then in lower case, so a capital at the start of a
      // sentence does not hide a known word.
      if (!decoder->GetUnigramCost(text, &cost) &&
          (lower == text || !decoder->GetUnigramCost(lower, &cost))) {
        continue;
      }
      answered = true;
      const fst::FstModelParams& params = *decoder_params_[d];
      double total = static_cast<double>(cost) +
                     static_cast<double>(static_cast<float>(params.language_lm_offset()));
      // Favours staying with the current language. With decoder 1 primary, a penalty of 2 and no
      // offsets, costs of 5 for decoder 1 and 4 for decoder 2 become 5 and 6, so decoder 1 keeps
      // the lead.
      if (primary_decoder_id_ != 0 && primary_decoder_id_ != id) {
        total += params.non_primary_language_penalty();
      }
      const float rounded = static_cast<float>(total);
      // Strictly less, so on equal totals the language loaded first wins.
      if (rounded < best) {
        best = rounded;
        best_id = id;
      }
    }
    if (answered) return best_id;
  }
  return 0;
}

// When the context gives no answer the previous choice stands, so the primary language carries
// over between decodes until another is chosen or ResetPrimaryDecoder clears it.
void StreamingDecoder::UpdatePrimaryDecoder(const std::string& context) {
  if (decoders_.size() == 1) {
    primary_decoder_id_ = 1;
    return;
  }
  const int32_t chosen = ChoosePrimaryDecoder(context);
  if (chosen != 0) primary_decoder_id_ = chosen;
}

// *slots needs at least one entry per decoder. The calling thread keeps mutex_ throughout, which
// stops decoders_ from changing while the threads use it.
void StreamingDecoder::RunPerLanguage(const DecodeCall& call, ResultSlots* slots) {
  std::vector<std::thread> threads(decoders_.size());
  for (size_t i = 0; i < decoders_.size(); ++i) {
    FstAndroidDecoderInterface* decoder = decoders_[i].get();
    const bool is_primary = static_cast<int32_t>(i) + 1 == primary_decoder_id_;
    std::unique_ptr<FstDecoderResultInterface>* slot = &(*slots)[i];
    // The loop's own variables are captured by value because they end with the iteration. `call`
    // may be held by reference because the threads are joined before this method returns.
    const std::function<void()> task = [&call, decoder, is_primary, slot] {
      call(decoder, is_primary, slot);
    };
    // A thread that cannot start costs time, not results: the decoder runs
    // here instead, and no exception leaves the native.
    if (!thread_launcher_(task, &threads[i])) task();
  }
  for (std::thread& thread : threads) {
    // Entries whose launch failed hold no thread, and join() on those would throw. A thread left
    // unjoined would end the process when the vector is destroyed.
    if (thread.joinable()) thread.join();
  }
}

// Merges the filled slots into one list, giving each language its own limits and cost offset. A
// slot left null adds nothing.
CandidateList StreamingDecoder::GetHypotheses(const ResultSlots& slots) {
  CandidateList merged;
  const int32_t window = MinStreamingWindow();
  for (size_t i = 0; i < slots.size() && i < decoders_.size(); ++i) {
    if (slots[i] == nullptr) continue;
    const int32_t id = static_cast<int32_t>(i) + 1;
    FstAndroidDecoderInterface* decoder = decoders_[i].get();
    const fst::FstModelParams& params = *decoder_params_[i];
    // The offset sets the languages against each other: a language offset of 0.5 and a penalty of
    // 2 give 2.5 for a language that is not primary, and 0.5 for the primary one.
    float offset = static_cast<float>(params.language_lm_offset());
    if (primary_decoder_id_ != 0 && primary_decoder_id_ != id) {
      offset += static_cast<float>(single_span_context_
                                       ? params.single_span_non_primary_penalty()
                                       : params.non_primary_language_penalty());
    }
    slots[i]->SetDecoderId(id);
    slots[i]->AddCandidates(params.max_new_candidates(), params.max_candidate_paths(), offset,
                            &merged);
    // Partial phrases are added only when at least one loaded language has no streaming window,
    // and then only for languages whose parameters ask for them.
    if (window < 1 && params.add_partial_phrase_candidates()) {
      AddPartialPhraseCandidates(
          [decoder](int32_t end_frame) { return decoder->TouchPointCountAtFrame(end_frame); },
          &merged);
    }
  }
  // Must come before the list is read: DecodeText takes its front as the lead, and
  // FilterHypotheses hands out pointers into it that later additions could invalidate.
  merged.Finalize();
  return merged;
}

// Expects *candidates empty on entry, since an empty list is how it knows that nothing has passed
// yet. For the order bad1, bad2, good1, bad3, good2 it yields good1, bad1, good2 and returns true;
// with the drop flag set, bad1 goes too.
bool StreamingDecoder::FilterHypotheses(CandidateList* merged,
                                        std::vector<FstDecoderHypothesis*>* candidates,
                                        std::string* kept_back_text) {
  bool top_filtered = false;
  FstDecoderHypothesis* kept_back = nullptr;
  candidates->reserve(candidates->size() + merged->candidates().size());
  // A one-word hypothesis is filtered for a blocked word or a one-word bad
  // phrase only: where neither can be, it passes without its word being
  // lower-cased and looked up.
  const bool one_word_passes = language_utils_ != nullptr && !language_utils_->BlocksWords() &&
                               decoders_.size() == 1 &&
                               !decoders_.front()->MayFindOneWordBadPhrase();
  StringPiece word;
  for (FstDecoderHypothesis& hypothesis : *merged->mutable_candidates()) {
    if ((one_word_passes && span_utils::SingleMarkedWord(hypothesis.text, &word)) ||
        !ShouldFilterResultLocked(hypothesis.text, true)) {
      candidates->push_back(&hypothesis);
      continue;
    }
    // Once a hypothesis has passed, later filtered ones are simply left out and do not count as a
    // filtered lead.
    if (!candidates->empty()) continue;
    top_filtered = true;
    if (kept_back == nullptr && !drop_filtered_results()) kept_back = &hypothesis;
  }
  // Offered, but never as the first candidate.
  if (kept_back != nullptr) {
    *kept_back_text = kept_back->text;
    // The minimum covers the case where nothing passed: the list is empty, and the kept-back entry
    // becomes its only one. Its text is reported so that the caller can still treat it apart.
    candidates->insert(candidates->begin() + std::min<size_t>(1, candidates->size()),
                       kept_back);
  }
  return top_filtered;
}

// Goes to the first decoder whose locale equals the descriptor's exactly, and returns that
// decoder's answer without trying others.
bool StreamingDecoder::LoadDynamicLm(const LanguageModelDescriptor& descriptor, bool create) {
  base::MutexLock lock(&mutex_);
  for (auto& decoder : decoders_) {
    if (decoder->GetLocale() == descriptor.locale()) {
      // Cleared before the attempt, so results stop counting as fresh even when the load fails.
      SetFreshResults(false);
      return decoder->LoadDynamicLm(descriptor, create);
    }
  }
  LOG(ERROR) << "Cannot load DynamicLm";
  return false;
}

void StreamingDecoder::UnloadDynamicLm(const LanguageModelDescriptor& descriptor) {
  base::MutexLock lock(&mutex_);
  bool unloaded = false;
  // Unlike loading, this does not match the locale: each decoder is asked, and one success is
  // enough.
  for (auto& decoder : decoders_) {
    if (decoder->UnloadDynamicLm(descriptor)) unloaded = true;
  }
  if (unloaded) {
    SetFreshResults(false);
  } else {
    LOG(ERROR) << "Failed to unload dynamic LM.";
  }
}

// The layout is kept as well as passed on, because LoadLanguageModel gives it to languages loaded
// later.
void StreamingDecoder::SetKeyboardLayout(const KeyboardLayout& layout) {
  base::MutexLock lock(&mutex_);
  layout_ = layout;
  for (auto& decoder : decoders_) decoder->SetKeyboardLayout(layout_);
  SetFreshResults(false);
  RebuildNeighbourKeysLocked();
}

void StreamingDecoder::RebuildNeighbourKeysLocked() {
  // Cleared before the search for the anchor, so a layout without that key leaves no codes behind
  // from the previous one.
  neighbour_key_codes_.clear();
  const Key* anchor = nullptr;
  for (const Key& key : layout_.key()) {
    if (key.code() == kNeighbourAnchorKeyCode) {
      anchor = &key;
      break;
    }
  }
  if (anchor == nullptr) return;
  // With a unit of 100 the radius is 150: a key diagonally next to the anchor, 100 across and 100
  // down, lies about 141 away and counts, while one exactly 150 away does not. A unit of 0 gives
  // an empty set.
  const double radius = 1.5 * static_cast<double>(layout_.neighbour_distance_unit());
  for (const Key& key : layout_.key()) {
    // The anchor's own code is negative, so this test also keeps the anchor out of its own
    // neighbour set.
    if (key.excluded() || key.code() <= 0 || !IsWordCharacter(key.code())) continue;
    const double distance = std::hypot(static_cast<double>(key.x()) - anchor->x(),
                                       static_cast<double>(key.y()) - anchor->y());
    if (distance < radius) neighbour_key_codes_.insert(key.code());
  }
}

// `visit` runs with mutex_ held, so it should be short and must not call back into the locking
// methods.
void StreamingDecoder::ForEachLanguageModelContaining(
    const std::string& term, absl::FunctionRef<void(const std::string& name)> visit) {
  base::MutexLock lock(&mutex_);
  for (auto& decoder : decoders_) decoder->ForEachLanguageModelContaining(term, visit);
}

// The scores form one flat vector across all items: items holding 2 and 3 candidates give 5
// entries, each minus infinity. The second member of each item is dereferenced and must not be
// null.
std::vector<float> StreamingDecoder::InitCandidateScores(
    const std::string& /*left_context*/, const std::vector<CandidateModels>& items) {
  base::MutexLock lock(&mutex_);
  size_t count = 0;
  for (const CandidateModels& item : items) count += item.second->size();
  return std::vector<float>(count, -std::numeric_limits<float>::infinity());
}

void StreamingDecoder::AddOrIncrementTerm(const std::string& lm_name, const std::string& term,
                                          const std::string& context, int32_t count_change,
                                          int32_t time, int32_t decoder_id) {
  base::MutexLock lock(&mutex_);
  // Ids start at 1: with two languages, 1 and 2 reach decoders_[0] and decoders_[1], while 0 or 3
  // is logged and the change is dropped.
  if (decoder_id < 1 || decoder_id > static_cast<int32_t>(decoders_.size())) {
    LOG(ERROR) << "Cannot AddOrIncrementTerm, Invalid decoder Id";
    return;
  }
  decoders_[decoder_id - 1]->AddOrIncrementTerm(lm_name, term, context, count_change, time);
}

bool StreamingDecoder::FlushDynamicLm(const std::string& lm_name) {
  base::MutexLock lock(&mutex_);
  bool flushed = false;
  for (auto& decoder : decoders_) {
    // The call stands in the condition on its own, so a first success does not keep the remaining
    // decoders from flushing. The error is logged only when none of them did.
    if (decoder->FlushDynamicLm(lm_name)) flushed = true;
  }
  if (!flushed) LOG(ERROR) << "Cannot flush: unknown lm_filename: " << lm_name;
  return flushed;
}

// Asks each decoder even after one has removed the term, so that it does not survive in another
// language's model of the same name.
bool StreamingDecoder::RemoveTerm(const std::string& lm_name, const std::string& term) {
  base::MutexLock lock(&mutex_);
  bool removed = false;
  for (auto& decoder : decoders_) {
    if (decoder->RemoveTerm(lm_name, term)) removed = true;
  }
  return removed;
}

int32_t StreamingDecoder::GetNgramCount(const std::string& lm_name, const std::string& term,
                                        const std::string& context) {
  base::MutexLock lock(&mutex_);
  int32_t count = 0;
  for (auto& decoder : decoders_) {
    // The largest count, not the sum: counts of 2 and 3 give 3. Starting from 0 means the result
    // is never negative.
    count = std::max(count, decoder->GetNgramCount(lm_name, term, context));
  }
  return count;
}

// The ids come back in load order. `known_only` selects the narrower question, IsKnownWord, over
// IsKnownOrAddedWord.
std::vector<int32_t> StreamingDecoder::DecodersMatching(const std::string& word,
                                                        bool known_only) {
  base::MutexLock lock(&mutex_);
  std::vector<int32_t> ids;
  for (size_t i = 0; i < decoders_.size(); ++i) {
    FstAndroidDecoderInterface* decoder = decoders_[i].get();
    if (known_only ? decoder->IsKnownWord(word) : decoder->IsKnownOrAddedWord(word)) {
      ids.push_back(static_cast<int32_t>(i) + 1);
    }
  }
  return ids;
}

void StreamingDecoder::SetDropFilteredResults(bool drop) {
  // Relaxed order is enough because no other data is published through the flag. A decode already
  // running may see the new value or the old one.
  drop_filtered_results_.store(drop, std::memory_order_relaxed);
}

bool StreamingDecoder::drop_filtered_results() const {
  return drop_filtered_results_.load(std::memory_order_relaxed);
}

bool StreamingDecoder::ReturnsTrue() { return true; }

// Needs a loaded decoder and an empty selection; otherwise it returns false and leaves the
// streaming state as it was.
bool StreamingDecoder::DecodeTouchInput(InputContext* context,
                                        std::vector<DecoderResult>* results,
                                        std::vector<KeyPredictionEntry>* key_predictions) {
  base::MutexLock lock(&mutex_);
  if (decoders_.empty() ||
      context->start_of_selection_span_index() != context->end_of_selection_span_index()) {
    return false;
  }
  if (MinStreamingWindow() == 0 || ShouldResetStreaming(*context)) {
    if (results != nullptr) {
      ResetStreamingState(context);
    } else {
      // Without results to fill, the state is not rebuilt. The empty touch data then makes
      // DecodeStreamingRange return false at once, before it could write key predictions.
      streaming_touch_data_.Clear();
    }
  } else {
    UpdateStreamingState(context);
  }
  // Taken after the state was brought up to date, so a difference further down can only come from
  // the decode itself moving the start.
  const int32_t start = streaming_start_index_;
  bool decoded = DecodeStreamingRange(context, results, key_predictions);
  // A range of several words that decodes to nothing starts afresh at its
  // last word; that word is decoded on its own at once, so that a tap never
  // leaves the user without a candidate until the next one.
  if (!decoded && results != nullptr && results->empty() && streaming_start_index_ != start) {
    decoded = DecodeStreamingRange(context, results, key_predictions);
  }
  return decoded;
}

// Runs the languages over the accumulated touch points, then filters, ranks and commits. The order
// matters: the primary language is fixed before the decoders run, and single_span_context_ is set
// before GetHypotheses reads it to choose a penalty.
bool StreamingDecoder::DecodeStreamingRange(InputContext* context,
                                            std::vector<DecoderResult>* results,
                                            std::vector<KeyPredictionEntry>* key_predictions) {
  if (streaming_touch_data_.touch_points_size() == 0) return false;

  const std::string sentence_context =
      span_utils::BuildSentenceContext(*context, streaming_start_index_);
  single_span_context_ =
      context->end_of_composing_span_index() == 1 && context->spans_size() == 1;
  UpdatePrimaryDecoder(sentence_context);

  ResultSlots slots(decoders_.size());
  // The per-language threads all read this one object, which is sound because nothing changes it
  // until they are joined.
  const TouchData& touch_data = streaming_touch_data_;
  // Without an answer to fill, the decoders only advance their searches.
  const bool answer = results != nullptr || key_predictions != nullptr;
  if (decoders_.size() >= 2) {
    RunPerLanguage(
        [&touch_data, &sentence_context, answer](FstAndroidDecoderInterface* decoder,
                                                 bool is_primary,
                                                 std::unique_ptr<FstDecoderResultInterface>* slot) {
          decoder->Decode(touch_data, sentence_context, is_primary, answer ? slot : nullptr);
        },
        &slots);
  } else {
    decoders_.front()->Decode(touch_data, sentence_context, true, answer ? &slots[0] : nullptr);
  }
  // Owns the hypotheses that filtered_hypotheses_ points to below, so it has to live until the
  // candidates have been turned into results.
  CandidateList merged = answer ? GetHypotheses(slots) : CandidateList();

  if (key_predictions != nullptr) {
    // Key predictions come from the primary language alone, for example slot 1 for decoder 2, and
    // from the first slot when no primary is chosen. If that slot is null, *key_predictions keeps
    // what it held.
    const size_t index =
        decoders_.size() >= 2 && primary_decoder_id_ > 0 ? primary_decoder_id_ - 1 : 0;
    if (slots[index] != nullptr) {
      key_predictions->clear();
      key_predictions->reserve(slots[index]->key_strings().size());
      for (const KeyString& key : slots[index]->key_strings()) {
        key_predictions->emplace_back(key.text, key.cost);
      }
    }
  }
  const size_t points = streaming_touch_data_.touch_points_size();
  // Indexed by the number of points itself, so 7 points need 8 entries. Counts at which no decode
  // ended stay without a value.
  if (frame_counts_.size() <= points) frame_counts_.resize(points + 1);
  frame_counts_[points] = decoders_.front()->NumFrames();
  // Comes after the frame count is stored, so a decode that only advances the searches still
  // leaves its entry. The answer is false here even when key predictions were written.
  if (results == nullptr) return false;

  std::vector<FstDecoderHypothesis*>& candidates = filtered_hypotheses_;
  candidates.clear();
  std::string kept_back;
  const bool top_filtered = FilterHypotheses(&merged, &candidates, &kept_back);
  // *results may already hold entries, and ordering the strip must leave those in place.
  const size_t first_result = results->size();
  UpdateStreamingCandidates(context, candidates, kept_back, results);
  committed_span_index_ =
      PrimaryLeadIsSafe(*results) ? context->end_of_composing_span_index() : -1;
  ClearWeakForeignAutocorrect(results);
  // Last: the lead is judged against the candidates in the order of their
  // totals, not in the order the strip shows them.
  OrderStrip(*context, first_result, results);
  SetFreshResults(true);
  return FinishStreamingDecode(context, top_filtered, results);
}

// Returns 0, which is no decoder's id, when the locale is not loaded.
int32_t StreamingDecoder::DecoderIdForLocale(const std::string& locale) {
  base::MutexLock lock(&mutex_);
  for (size_t i = 0; i < decoders_.size(); ++i) {
    if (decoders_[i]->GetLocale() == locale) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

// With several languages the next choice from the context is then made without a penalty for
// changing language. With one language, the next UpdatePrimaryDecoder sets the id back to 1.
void StreamingDecoder::ResetPrimaryDecoder() {
  base::MutexLock lock(&mutex_);
  primary_decoder_id_ = 0;
}

int32_t StreamingDecoder::primary_decoder_id() {
  base::MutexLock lock(&mutex_);
  return primary_decoder_id_;
}

DecoderDebugState StreamingDecoder::GetDebugState() {
  base::MutexLock lock(&mutex_);
  DecoderDebugState state;
  state.set_use_second_search_params(use_second_search_params_);
  for (auto& decoder : decoders_) {
    DecoderDebugStatePerLocale* entry = state.add_per_locale();
    *entry = decoder->GetDebugStatePerLocale();
    // Set after the assignment, which replaces the whole entry and would overwrite a locale
    // written earlier.
    entry->set_locale(decoder->GetLocale());
  }
  return state;
}

bool StreamingDecoder::GetActiveFlag() {
  base::MutexLock lock(&fresh_mutex_);
  return has_fresh_results_;
}

// For callers outside the lock; code that already holds mutex_ uses the Locked form.
bool StreamingDecoder::ShouldFilterResult(const std::string& text, bool text_given) {
  base::MutexLock lock(&mutex_);
  return ShouldFilterResultLocked(text, text_given);
}

// Splits the text into lower-cased words and filters it if one is blocked or if the words form a
// bad phrase. Spaces separate words and zero-width spaces separate parts within them, so two
// words, one of them holding a zero-width space, give three pieces.
bool StreamingDecoder::ShouldFilterResultLocked(const std::string& text, bool text_given) {
  std::vector<std::string>& pieces = filter_pieces_;
  pieces.clear();
  // Takes one word of the text; true when the language blocks it.
  const auto blocked = [this, &pieces](StringPiece piece) {
    if (language_utils_ == nullptr) {
      pieces.push_back(piece.ToString());
      return false;
    }
    std::string lower = language_utils_->ToLower(piece);
    if (language_utils_->IsBlockedWord(lower)) return true;
    pieces.push_back(std::move(lower));
    return false;
  };
  StringPiece word;
  if (span_utils::SingleMarkedWord(text, &word)) {
    if (blocked(word)) return true;
  } else {
    StringSplitter words = MakeCharSplitter(StringPiece(text), ' ');
    while (words.Next(&word, 1) == 1) {
      if (word.empty()) continue;
      StringSplitter parts = MakeStringSplitter(word, StringPiece(kZeroWidthSpace));
      StringPiece piece;
      while (parts.Next(&piece, 1) == 1) {
        if (!piece.empty() && blocked(piece)) return true;
      }
    }
  }
  if (pieces.empty() || decoders_.empty()) return false;
  // With one language no other can vouch for a word, so its verdict stands and no marks are
  // collected.
  if (decoders_.size() == 1) return decoders_.front()->IsBadPhrase(pieces, text_given, nullptr);
  std::vector<bool> marks(pieces.size(), false);
  bool bad = false;
  // No early exit: a later language may still mark a word that overturns an earlier verdict. If
  // decoder 1 finds three pieces bad and decoder 2 marks the second, the hypothesis is kept.
  for (auto& decoder : decoders_) {
    if (decoder->IsBadPhrase(pieces, text_given, &marks)) bad = true;
  }
  // A word that some language knows outside any bad phrase keeps the
  // hypothesis: the phrase is bad only in the other language.
  return bad && std::none_of(marks.begin(), marks.end(), [](bool mark) { return mark; });
}

std::string StreamingDecoder::GetSpatialModelVersion() {
  base::MutexLock lock(&mutex_);
  if (decoders_.empty()) return "";
  return decoders_.front()->GetSpatialModelVersion();
}

// The parameters are stored as well as applied, because the factory passes them to languages
// loaded later.
void StreamingDecoder::SetDecoderExperimentParams(const DecoderExperimentParams& params) {
  base::MutexLock lock(&mutex_);
  experiment_params_ = params;
  ApplyExperimentParamsLocked();
}

int32_t StreamingDecoder::ClassifyCharacter(const std::string& text) {
  // Only a single code point is classified: the text alone settles the
  // rest (every result of every decode is asked), without the lock. UTF-8
  // spells a code point in at most four bytes.
  char32 code_point = 0;
  int length = 0;
  // The decoded length must cover the whole text: a two-byte letter such as é passes with 2 of 2
  // bytes, while "ab" decodes 1 of 2 and gives 0. The size test comes first, which also keeps the
  // cast to int in range.
  if (text.empty() || text.size() > 4 ||
      !DecodeValidUTF8Codepoint(text.data(), static_cast<int>(text.size()), &code_point,
                                &length) ||
      static_cast<size_t>(length) != text.size()) {
    return 0;
  }
  base::MutexLock lock(&mutex_);
  // The first language in load order with a non-zero answer decides.
  for (auto& decoder : decoders_) {
    const int32_t answer = decoder->ClassifyCharacter(code_point);
    if (answer != 0) return answer;
  }
  return 0;
}

// Returned by value, as are the streaming state getters below: the caller's copy stays valid after
// the lock is released and the next layout or decode changes the member.
std::set<int32_t> StreamingDecoder::neighbour_key_codes() {
  base::MutexLock lock(&mutex_);
  return neighbour_key_codes_;
}

int32_t StreamingDecoder::streaming_start_index() {
  base::MutexLock lock(&mutex_);
  return streaming_start_index_;
}

std::vector<std::pair<int32_t, int32_t>> StreamingDecoder::span_to_frame_indices() {
  base::MutexLock lock(&mutex_);
  return span_to_frame_indices_;
}

TouchData StreamingDecoder::streaming_touch_data() {
  base::MutexLock lock(&mutex_);
  return streaming_touch_data_;
}

int32_t StreamingDecoder::committed_span_index() {
  base::MutexLock lock(&mutex_);
  return committed_span_index_;
}

// The launcher may return true only if *thread runs the task. On false RunPerLanguage runs it
// itself, so a launcher that started it and still returned false would have it run twice on one
// slot.
void StreamingDecoder::SetThreadLauncherForTesting(ThreadLauncher launcher) {
  base::MutexLock lock(&mutex_);
  thread_launcher_ = std::move(launcher);
}

// Only brings the state up to date, under the lock that UpdateStreamingState expects; nothing is
// decoded.
void StreamingDecoder::UpdateStreamingStateForTesting(InputContext* context) {
  base::MutexLock lock(&mutex_);
  UpdateStreamingState(context);
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
