/*
 * Turns edits of the input context into signed n-gram counts and writes them into the user-history
 * models. LearnContextChange bounds the changed region with LearnStart, gathers words from its
 * spans and adds -1 or +1 per n-gram to pending_. A commit walks pending_, settles the case of a
 * sentence's first word, picks the models to change, and updates the greylist and, on request, the
 * blacklist. A model must be registered before anything is learned, and removing a learning model
 * commits first. The public operations take mutex_, and the private helpers run with it held.
 */
#include "inputmethod/keyboard/decoder/runtime5/user-history-learner.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

namespace {

constexpr const char* kLearnerSentenceStart = kSentenceStart;

std::string JoinLearnedWords(const std::vector<std::string>& words, size_t begin, size_t end) {
  std::string joined;
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// An emoji span may be a separator too, yet it counts as a word here, so swapping one emoji for
// another is a change to learn.
bool IsWordOrEmoji(const TextSpan& span) { return !span.is_separator() || span.is_emoji(); }

}  // namespace

UserHistoryLearner::UserHistoryLearner(int32_t max_ngram_order, int32_t unlearning_rate,
                                       const LanguageUtilsInterface* language_utils,
                                       const DecodingContext* decoding_context,
                                       BlacklistInterface* blacklist)
    : language_utils_(CHECK_NOTNULL(language_utils)),
      decoding_context_(CHECK_NOTNULL(decoding_context)),
      blacklist_(CHECK_NOTNULL(blacklist)),
      // An order below 1 learns single words, without context.
      max_words_in_ngram_context_(max_ngram_order > 1 ? max_ngram_order - 1 : 0),
      unlearning_rate_(unlearning_rate) {
  // Zero is accepted and switches unlearning off: ApplyPendingEntry then drops every negative
  // count.
  CHECK(unlearning_rate_ >= 0);
  if (unlearning_rate_ == 0) LOG(WARNING) << "Warning: unlearning_rate_ is zero";
}

UserHistoryLearner::~UserHistoryLearner() = default;

int32_t UserHistoryLearner::Now() { return static_cast<int32_t>(time(nullptr)); }

std::map<UserHistoryLearner::NgramKey, int32_t> UserHistoryLearner::pending_ngrams() {
  base::ReaderMutexLock lock(&mutex_);
  return pending_;
}

void UserHistoryLearner::AddUserHistoryLm(const LanguageModelDescriptor& user_history_descriptor,
                                          int32_t decoder_id) {
  CHECK(!user_history_descriptor.file_path().empty());
  base::MutexLock lock(&mutex_);
  const std::string& path = user_history_descriptor.file_path();
  std::vector<LanguageModelDescriptor>& replaced = replaced_lms_[decoder_id];
  // Keeps a file from being listed twice. After adding A and then B, adding A again takes A out of
  // this list, puts B there and lets A learn.
  replaced.erase(std::remove_if(replaced.begin(), replaced.end(),
                                [&path](const LanguageModelDescriptor& model) {
                                  return model.file_path() == path;
                                }),
                 replaced.end());
  auto current = user_history_lms_.find(decoder_id);
  if (current != user_history_lms_.end() && current->second.file_path() != path) {
    replaced.push_back(current->second);
  }
  // The lookup by [] may have made an empty list. Dropping it keeps each stored list non-empty,
  // which RemoveUserHistoryLm relies on when it calls back().
  if (replaced.empty()) replaced_lms_.erase(decoder_id);
  user_history_lms_[decoder_id] = user_history_descriptor;
}

std::vector<std::string> UserHistoryLearner::RegisteredPathsLocked() const {
  std::vector<std::string> paths;
  for (const auto& [id, model] : user_history_lms_) paths.push_back(model.file_path());
  for (const auto& [id, models] : replaced_lms_) {
    for (const LanguageModelDescriptor& model : models) paths.push_back(model.file_path());
  }
  return paths;
}

void UserHistoryLearner::RemoveUserHistoryLm(AndroidDecoderInterface* decoder,
                                             const LanguageModelDescriptor& descriptor,
                                             int32_t decoder_id) {
  base::MutexLock lock(&mutex_);
  // The file names the model, as the decoder's own unload does.
  const std::string& path = descriptor.file_path();
  auto replaced = replaced_lms_.find(decoder_id);
  auto found = user_history_lms_.find(decoder_id);
  // This file is not the learning model, so at most the replaced list changes and the pending
  // counts stay as they are.
  if (found == user_history_lms_.end() || found->second.file_path() != path) {
    if (replaced == replaced_lms_.end()) return;
    std::vector<LanguageModelDescriptor>& models = replaced->second;
    models.erase(std::remove_if(models.begin(), models.end(),
                                [&path](const LanguageModelDescriptor& model) {
                                  return model.file_path() == path;
                                }),
                 models.end());
    if (models.empty()) replaced_lms_.erase(replaced);
    return;
  }
  std::vector<std::string> unblacklisted;
  // Must come before the erase, while the model can still receive its counts. The commit changes
  // neither registration map, so both iterators found above stay valid.
  CommitLocked(decoder, /*collect=*/true, &unblacklisted);
  for (const std::string& model : RegisteredPathsLocked()) decoder->FlushDynamicLm(model);
  if (replaced == replaced_lms_.end()) {
    user_history_lms_.erase(found);
    return;
  }
  // The model it replaced is still loaded: it learns again.
  found->second = replaced->second.back();
  replaced->second.pop_back();
  if (replaced->second.empty()) replaced_lms_.erase(replaced);
}

void UserHistoryLearner::ClearPendingNgrams() {
  base::MutexLock lock(&mutex_);
  pending_.clear();
}

void UserHistoryLearner::ForgetTerm(AndroidDecoderInterface* decoder, const std::string& word) {
  base::MutexLock lock(&mutex_);
  for (const std::string& model : RegisteredPathsLocked()) decoder->RemoveTerm(model, word);
  // The entry is kept at zero: a commit skips it, and later typing of the word counts up from
  // there.
  for (auto& [key, count] : pending_) {
    if (key.word == word) count = 0;
  }
}

int32_t UserHistoryLearner::GetMaxTermCount(AndroidDecoderInterface* decoder,
                                            const std::string& word) {
  base::ReaderMutexLock lock(&mutex_);
  int32_t count = 0;
  // Replaced models are not asked. The empty context selects the word's own count, and without a
  // model the result is 0.
  for (const auto& [id, model] : user_history_lms_) {
    count = std::max(count, decoder->GetNgramCount(model.file_path(), word, ""));
  }
  return count;
}

bool UserHistoryLearner::FlushUserHistoryLms(AndroidDecoderInterface* decoder) {
  base::MutexLock lock(&mutex_);
  bool flushed = true;
  for (const std::string& model : RegisteredPathsLocked()) {
    // A failure is remembered but does not stop the loop, so the models after it are still
    // flushed.
    if (!decoder->FlushDynamicLm(model)) flushed = false;
  }
  return flushed;
}

void UserHistoryLearner::LearnContextChange(const InputContext& old_context,
                                            const InputContext& new_context) {
  base::MutexLock lock(&mutex_);
  if (user_history_lms_.empty()) return;
  const int front = LearnStart(old_context, new_context, Direction::kFront);
  const int back = LearnStart(old_context, new_context, Direction::kBack);
  // The ranges include unchanged text as context, so both passes can count the same n-gram; its -1
  // and +1 meet under one key and cancel to 0.
  GatherSpanNgrams(old_context, -1, front, old_context.spans_size() - back);
  GatherSpanNgrams(new_context, 1, front, new_context.spans_size() - back);
}

// Returns how many spans to skip at the chosen end: finds the first difference, then walks back
// over enough unchanged words to fill the context. With two context words, "a b c d" changed to "a
// b c e" and a span for each word and space, the front pass has same = 6, counts c at span 3 and b
// at span 1, and returns 2, the span of b.
int UserHistoryLearner::LearnStart(const InputContext& old_context,
                                   const InputContext& new_context, Direction direction) const {
  const int old_size = old_context.spans_size();
  const int new_size = new_context.spans_size();
  // Position k counted from the chosen end.
  auto span_at = [direction](const InputContext& context, int k) -> const TextSpan& {
    return direction == Direction::kFront ? context.spans(k)
                                          : context.spans(context.spans_size() - 1 - k);
  };
  int same = 0;
  while (same < old_size && same < new_size &&
         span_at(old_context, same).text() == span_at(new_context, same).text()) {
    ++same;
  }
  bool changed_word = false;
  for (int k = same; k < old_size && !changed_word; ++k) {
    changed_word = IsWordOrEmoji(span_at(old_context, k));
  }
  for (int k = same; k < new_size && !changed_word; ++k) {
    changed_word = IsWordOrEmoji(span_at(new_context, k));
  }
  // Only separators differ, so there is nothing to learn. Skipping the larger size leaves an empty
  // range in both contexts.
  if (!changed_word) return std::max(old_size, new_size);

  // When one text is a prefix of the other, only the longer one still has a span at position
  // `same`.
  const InputContext& longer = old_size > new_size ? old_context : new_context;
  const int longer_size = longer.spans_size();
  int n = std::min(longer_size - 1, same);
  if (n < 0) return 0;
  // An emoji is a whole word, so the walk starts just past it. Another span may be one piece of a
  // word, so go to the separator that bounds that word first.
  if (span_at(longer, n).is_emoji()) {
    --n;
  } else {
    while (n > 0 && !span_at(longer, n).is_separator()) --n;
  }
  int context_words = 0;
  bool passed_word = false;
  for (; n >= 0; --n) {
    const TextSpan& span = span_at(longer, n);
    if (!span.is_separator()) {
      passed_word = true;
      continue;
    }
    if (span.is_emoji()) ++context_words;
    if (passed_word) ++context_words;
    passed_word = false;
    // An emoji is itself a context word, so its own index is returned to include it; a plain
    // separator is left out by n + 1.
    if (context_words >= max_words_in_ngram_context_) return span.is_emoji() ? n : n + 1;
  }
  return 0;
}

// Adds count for the n-grams of spans [start, end). Spans are joined into words and words into
// runs; each run goes to LearnNgrams alone, so no context reaches across a sentence end or an
// unlearnable span.
void UserHistoryLearner::GatherSpanNgrams(const InputContext& context, int32_t count, int start,
                                          int end) {
  std::vector<std::string> words;
  std::string buffer;
  bool sentence_start = false;
  auto flush_buffer = [&words, &buffer] {
    for (std::string& piece : span_utils::SplitIntoWords(buffer)) words.push_back(std::move(piece));
    buffer.clear();
  };
  for (int i = std::max(start, 0); i < end && i < context.spans_size(); ++i) {
    const TextSpan& span = context.spans(i);
    const bool learnable =
        (!span.skip_decoding() || language_utils_->IsShortNumberOrEmoji(span.text())) &&
        !span.follows_pruned_text() && !language_utils_->MixesSymbolAndWord(span.text());
    // Words completed before this span are still learned. Text left in buffer touches the span
    // without a separator, so it is dropped as an incomplete word.
    if (!learnable) {
      LearnNgrams(words, count, sentence_start);
      words.clear();
      buffer.clear();
      sentence_start = false;
      continue;
    }
    // Read only while the run is empty, so the flag describes where the run begins and not a later
    // span.
    if (words.empty() && buffer.empty() && !sentence_start) {
      sentence_start = span.is_sentence_start();
    }
    if (!span.is_separator()) {
      buffer += span.text();
      continue;
    }
    flush_buffer();
    if (span.is_emoji()) words.push_back(span.text());
    if (language_utils_->EndsSentence(span)) {
      LearnNgrams(words, count, sentence_start);
      words.clear();
      sentence_start = false;
    }
  }
  flush_buffer();
  LearnNgrams(words, count, sentence_start);
}

// Adds one entry per word, with as much context as fits. For a b c d and two context words: a
// alone, b after "a", c after "a b", d after "b c". At a sentence start, a gets "<S>" and b gets
// "<S> a"; c has no room for the marker but keeps the sentence_start flag, because its context
// still begins at word 0.
void UserHistoryLearner::LearnNgrams(const std::vector<std::string>& words, int32_t count,
                                     bool sentence_start) {
  const int max_context = max_words_in_ngram_context_;
  size_t first = 0;
  for (size_t e = 0; e < words.size(); ++e) {
    if (static_cast<int>(e - first) > max_context) first = e - static_cast<size_t>(max_context);
    const int num_words_in_context = static_cast<int>(e - first);
    CHECK(num_words_in_context <= max_words_in_ngram_context_);
    std::string context = JoinLearnedWords(words, first, e);
    if (sentence_start && num_words_in_context < max_context) {
      context = context.empty() ? std::string(kLearnerSentenceStart) : kLearnerSentenceStart + (" " + context);
    }
    pending_[NgramKey{words[e], std::move(context), sentence_start && first == 0}] += count;
  }
}

std::vector<std::string> UserHistoryLearner::CommitPendingNgrams(AndroidDecoderInterface* decoder,
                                                                 bool collect) {
  base::MutexLock lock(&mutex_);
  std::vector<std::string> removed;
  CommitLocked(decoder, collect, &removed);
  return removed;
}

void UserHistoryLearner::CommitLocked(AndroidDecoderInterface* decoder, bool collect,
                                      std::vector<std::string>* removed) {
  if (!user_history_lms_.empty()) {
    const int32_t now = Now();
    // All n-grams of one commit carry the same time. Without a learning model the counts are
    // cleared below unwritten.
    for (const auto& [key, count] : pending_) {
      ApplyPendingEntry(decoder, key, count, now);
      // Only a count that ends above zero lifts a blacklisting; an n-gram added and removed before
      // the commit is at 0.
      if (collect && count > 0) Unblacklist(decoder, key, removed);
    }
  }
  pending_.clear();
}

void UserHistoryLearner::ApplyPendingEntry(AndroidDecoderInterface* decoder, const NgramKey& key,
                                           int32_t count, int32_t now) {
  if (count == 0 || (count < 0 && unlearning_rate_ == 0)) return;
  if (!key.sentence_start) {
    ApplyNgram(decoder, key.word, key.context, count, now);
    return;
  }
  std::vector<std::string> terms = span_utils::SplitIntoWords(key.context);
  terms.push_back(key.word);
  // A context already full of words carries no marker, so the first word is then at index 0.
  const size_t first_term_index = terms[0] == kLearnerSentenceStart ? 1 : 0;
  CHECK(first_term_index < terms.size());
  const std::string& first = terms[first_term_index];
  if (!language_utils_->IsCapitalized(first)) {
    ApplyNgram(decoder, key.word, key.context, count, now);
    return;
  }
  // A capital that only the sentence start asked for is learned in lower
  // case, unless the capitalised form is a word of its own.
  auto known = [decoder](const std::string& term) {
    return !decoder->DecodersMatching(term, false).empty();
  };
  // For cat after "<S> The", an unknown "The" is lowered and cat is learned after "<S> the". If
  // only the capitalised form is known, the n-gram is learned as typed.
  if (!known(first)) {
    terms[first_term_index] = language_utils_->ToLower(first);
  } else if (!known(language_utils_->ToLower(first))) {
    ApplyNgram(decoder, key.word, key.context, count, now);
    return;
  } else {
    // Both forms are words, so the capital settles nothing. The first word goes, with any marker
    // before it: cat is learned without context, and an entry for the first word alone is skipped.
    terms.erase(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(first_term_index) + 1);
    if (terms.empty()) return;
  }
  ApplyNgram(decoder, terms.back(), JoinLearnedWords(terms, 0, terms.size() - 1), count, now);
}

void UserHistoryLearner::ApplyNgram(AndroidDecoderInterface* decoder, const std::string& word,
                                    const std::string& context, int32_t count, int32_t now) {
  const std::vector<int32_t> ids = decoder->DecodersMatching(word, true);
  int32_t change = count;
  if (count < 0 && ids.empty()) {
    // The rate comes with the application's parameters: any size.
    const int64_t scaled = static_cast<int64_t>(count) * unlearning_rate_;
    // A count of -2 at rate 3 gives -6. The product is never positive, so only the lower bound
    // needs a clamp, and 64 bits hold it until then.
    change = static_cast<int32_t>(std::max<int64_t>(scaled, std::numeric_limits<int32_t>::min()));
  }
  // With one model there is no choice to make, and a word without a matching decoder points to no
  // language, so every learning model gets the change.
  if (user_history_lms_.size() < 2 || ids.empty()) {
    for (const auto& [id, model] : user_history_lms_) {
      decoder->AddOrIncrementTerm(model.file_path(), word, context, change, now, id);
    }
  } else {
    int32_t learner = 0;
    if (ids.size() == 1) {
      learner = ids[0];
    } else {
      // The word belongs to several languages: the one that also holds the
      // word before it decides.
      const std::vector<std::string> context_words = span_utils::SplitIntoWords(context);
      if (!context_words.empty() && context_words.back() != kLearnerSentenceStart) {
        int32_t common = 0;
        int matches = 0;
        // A word in decoders 1 and 2 after a word in 2 and 3 goes to 2. If both words are in 1 and
        // 2, there are two matches and learner stays 0, undecided.
        for (int32_t id : decoder->DecodersMatching(context_words.back(), true)) {
          if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            common = id;
            ++matches;
          }
        }
        if (matches == 1) learner = common;
      }
      // Leaves the whole method, so the greylist update below is skipped too.
      if (learner == 0) return;
    }
    auto model = user_history_lms_.find(learner);
    if (model != user_history_lms_.end()) {
      decoder->AddOrIncrementTerm(model->second.file_path(), word, context, change, now, learner);
    }
  }
  if (!decoding_context_->use_greylist()) return;
  if (!ids.empty()) {
    if (change >= 1) blacklist_->RemoveFromGreylist(word);
    return;
  }
  // The lookup with true found nothing, so it is repeated with false. The counts are read after
  // the model write above.
  for (int32_t id : decoder->DecodersMatching(word, false)) {
    auto model = user_history_lms_.find(id);
    if (model == user_history_lms_.end()) continue;
    const int32_t model_count = decoder->GetNgramCount(model->second.file_path(), word, "");
    // A count of 1 changes nothing either way: learning must bring it to at least 2, unlearning
    // down to 0.
    if (change > 0 && model_count >= 2) {
      blacklist_->AddToGreylist(word, model->second.locale(), -1.0f);
    } else if (change < 0 && model_count == 0) {
      blacklist_->AddToGreylist(word, model->second.locale(), 1.0f);
    }
  }
}

// Tries each phrase that ends in the learned word, shortest first: for c after "a b" these are
// "c", "b c" and "a b c". Those really taken off the blacklist are appended to `removed`. A
// sentence's first word gets the same case test as in ApplyPendingEntry.
void UserHistoryLearner::Unblacklist(AndroidDecoderInterface* decoder, const NgramKey& key,
                                     std::vector<std::string>* removed) {
  std::vector<std::string> words = span_utils::SplitIntoWords(key.context);
  bool sentence_start = key.sentence_start;
  if (!words.empty() && words[0] == kLearnerSentenceStart) {
    words.erase(words.begin());
    sentence_start = true;
  }
  words.push_back(key.word);
  bool kept_apart = false;
  std::string lower_first;
  if (sentence_start && language_utils_->IsCapitalized(words[0])) {
    lower_first = language_utils_->ToLower(words[0]);
    if (decoder->DecodersMatching(words[0], false).empty()) {
      words[0] = lower_first;
    } else if (!decoder->DecodersMatching(lower_first, false).empty()) {
      kept_apart = true;
    }
  }
  // With kept_apart, the phrase that includes the first word is left to the check below; for a
  // single word the loop does not run at all.
  const size_t last_phrase = words.size() - (kept_apart ? 1 : 0);
  for (size_t length = 1; length <= last_phrase; ++length) {
    const std::string phrase = JoinLearnedWords(words, words.size() - length, words.size());
    if (blacklist_->RemoveTerm(phrase)) removed->push_back(phrase);
  }
  if (!kept_apart) return;
  const std::string full = JoinLearnedWords(words, 0, words.size());
  std::vector<std::string> lowered = words;
  lowered[0] = lower_first;
  const std::string lower_full = JoinLearnedWords(lowered, 0, lowered.size());
  // The capital could stand for either form, so the phrase is freed only when both are
  // blacklisted. With "Will" and "will" both known and only "will" blacklisted, nothing is
  // removed.
  if (blacklist_->ContainsTerm(full) && blacklist_->ContainsTerm(lower_full)) {
    if (blacklist_->RemoveTerm(full)) removed->push_back(full);
    if (blacklist_->RemoveTerm(lower_full)) removed->push_back(lower_full);
  }
}

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
