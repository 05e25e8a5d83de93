// Learns what the user types into the per-language user-history models.
//
// When the stored context changes, the n-grams of the changed region of
// the old text are counted down and those of the new text up (as far to
// each side as the n-gram order needs context); the counts wait in memory
// until CommitPendingNgrams writes them into the registered models, keeps
// the greylist in step and takes learned phrases off the blacklist.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_USER_HISTORY_LEARNER_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_USER_HISTORY_LEARNER_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/mutex.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class UserHistoryLearnerInterface {
 public:
  virtual ~UserHistoryLearnerInterface() = default;

  // Counts the n-grams that the change from `old_context` to `new_context`
  // removes (down) and adds (up); nothing without a registered model.
  virtual void LearnContextChange(const InputContext& old_context,
                                  const InputContext& new_context) = 0;
  // Writes the pending counts into the models and empties them; with
  // `collect`, answers the phrases that learning took off the blacklist.
  virtual std::vector<std::string> CommitPendingNgrams(AndroidDecoderInterface* decoder,
                                                       bool collect) = 0;
  // `descriptor` names the user-history model of decoder `decoder_id`
  // (its language); its file path must not be empty (fatal). It takes over
  // that decoder's learning; the model it replaces stays registered behind
  // it, still loaded, and learns again once every model registered after it
  // is removed.
  virtual void AddUserHistoryLm(const LanguageModelDescriptor& descriptor,
                                int32_t decoder_id) = 0;
  // Forgets the registration of `descriptor`'s file for decoder
  // `decoder_id`. When it is the model learning for that decoder: first
  // commits what is pending (the phrases that learning takes off the
  // blacklist are not reported) and flushes every model; the model it
  // replaced, if one is still registered, learns from then on. Removing a
  // replaced model leaves the decoder's learning model as it is.
  virtual void RemoveUserHistoryLm(AndroidDecoderInterface* decoder,
                                   const LanguageModelDescriptor& descriptor,
                                   int32_t decoder_id) = 0;
  virtual void ClearPendingNgrams() = 0;
  // Removes the word from every registered model, replaced ones included
  // (they may learn again), and from what is pending.
  virtual void ForgetTerm(AndroidDecoderInterface* decoder, const std::string& word) = 0;
  // The word's largest unigram count over the models.
  virtual int32_t GetMaxTermCount(AndroidDecoderInterface* decoder, const std::string& word) = 0;
  // True when every model's flush succeeded (also with none).
  virtual bool FlushUserHistoryLms(AndroidDecoderInterface* decoder) = 0;
};

class UserHistoryLearner : public UserHistoryLearnerInterface {
 public:
  // n-grams up to `max_ngram_order` words are learned; negative counts of
  // words no decoder knows are multiplied by `unlearning_rate` (0: nothing
  // is unlearned). None of the pointers is owned; all must outlive it.
  UserHistoryLearner(int32_t max_ngram_order, int32_t unlearning_rate,
                     const LanguageUtilsInterface* language_utils,
                     const DecodingContext* decoding_context, BlacklistInterface* blacklist);
  ~UserHistoryLearner() override;
  UserHistoryLearner(const UserHistoryLearner&) = delete;
  UserHistoryLearner& operator=(const UserHistoryLearner&) = delete;

  void LearnContextChange(const InputContext& old_context,
                          const InputContext& new_context) override;
  std::vector<std::string> CommitPendingNgrams(AndroidDecoderInterface* decoder,
                                               bool collect) override;
  void AddUserHistoryLm(const LanguageModelDescriptor& descriptor, int32_t decoder_id) override;
  void RemoveUserHistoryLm(AndroidDecoderInterface* decoder,
                           const LanguageModelDescriptor& descriptor,
                           int32_t decoder_id) override;
  void ClearPendingNgrams() override;
  void ForgetTerm(AndroidDecoderInterface* decoder, const std::string& word) override;
  int32_t GetMaxTermCount(AndroidDecoderInterface* decoder, const std::string& word) override;
  bool FlushUserHistoryLms(AndroidDecoderInterface* decoder) override;

  // One pending n-gram: the word, its context (words joined by spaces,
  // "<S>" first at a sentence start) and whether it starts a sentence.
  struct NgramKey {
    std::string word;
    std::string context;
    bool sentence_start = false;
    bool operator<(const NgramKey& other) const {
      return std::tie(word, context, sentence_start) <
             std::tie(other.word, other.context, other.sentence_start);
    }
  };
  // A copy of the pending counts, for tests.
  std::map<NgramKey, int32_t> pending_ngrams();

 protected:
  // Seconds since the epoch, the time learned n-grams carry.
  virtual int32_t Now();

 private:
  enum class Direction { kFront, kBack };

  int LearnStart(const InputContext& old_context, const InputContext& new_context,
                 Direction direction) const;
  void GatherSpanNgrams(const InputContext& context, int32_t count, int start, int end);
  void LearnNgrams(const std::vector<std::string>& words, int32_t count, bool sentence_start);
  void ApplyPendingEntry(AndroidDecoderInterface* decoder, const NgramKey& key, int32_t count,
                         int32_t now);
  void ApplyNgram(AndroidDecoderInterface* decoder, const std::string& word,
                  const std::string& context, int32_t count, int32_t now);
  void Unblacklist(AndroidDecoderInterface* decoder, const NgramKey& key,
                   std::vector<std::string>* removed);
  // The files of every registered model, learning ones first.
  std::vector<std::string> RegisteredPathsLocked() const;
  void CommitLocked(AndroidDecoderInterface* decoder, bool collect,
                    std::vector<std::string>* removed);

  // Lock order: mutex_ before the streaming decoder's (and so before the
  // per-language decoders' and the dynamic-LM manager's) and before the
  // blacklist's. The streaming decoder never calls the learner.
  base::Mutex mutex_;
  std::map<NgramKey, int32_t> pending_;  // guarded by mutex_
  // The model learning for each decoder id; ordered, so that models learn
  // in the same order each run.
  std::map<int32_t, LanguageModelDescriptor> user_history_lms_;  // guarded by mutex_
  // Per decoder id, the models a later registration replaced, still loaded,
  // oldest first: the last one learns again when the learning one goes.
  std::map<int32_t, std::vector<LanguageModelDescriptor>> replaced_lms_;  // guarded by mutex_
  const LanguageUtilsInterface* const language_utils_;
  const DecodingContext* const decoding_context_;
  BlacklistInterface* const blacklist_;
  const int max_words_in_ngram_context_;
  const int32_t unlearning_rate_;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_USER_HISTORY_LEARNER_H_
