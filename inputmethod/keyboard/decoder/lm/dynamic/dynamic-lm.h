// The user's dynamic word n-gram model: a lexicon of words with term ids and
// a counts LM over term-id n-grams, on one of the two storage back ends
// (lm/triemap/back-end-factory.h), kept in one file (its descriptor's
// file_path; layout and save path in dynamic-lm-file.h).
//
// A context is cut at its last word the lexicon lacks, and every left-out
// context word costs one back-off penalty. Damage found in a back end is
// reported as status event 186; the model then reloads its file once and
// afterwards starts over empty ("recover"). LogProbability and
// AddNextWordPredictions may recover too, so callers hold their lock
// exclusively while scoring.
//
// No locks here: the holders (DynamicLmManager, DynamicLmWrapper) serialise
// every call. A scorer must not outlive its model.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_H_
#define INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/lm/language-model-interface.h"
#include "inputmethod/keyboard/decoder/lm/lexicon-interface.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lexicon-interface.h"
#include "inputmethod/keyboard/lm/triemap/mutable-lm-interface.h"
#include "lexorim/utils/mmapped_buffer.h"
#include "proto/keyboard-decoder.pb.h"

namespace keyboard {
namespace decoder {
namespace lm {

// The model's word list as a character trie, with one prefix weight for
// every node. Walking needs the TrieMap back end (the mutable back end ends
// the process).
class DynamicLexicon : public LexiconInterface {
 public:
  DynamicLexicon(std::unique_ptr<keyboard::lm::triemap::MutableLexiconInterface> backend,
                 float prefix_logp)
      : backend_(std::move(backend)), prefix_logp_(prefix_logp) {}

  LexiconNode GetRootNode() override;
  std::string GetNodeTerm(const LexiconNode& node) override;
  void GetChildren(const LexiconNode& node, std::vector<LexiconNode>* children) override;
  bool GetFinalWeight(const LexiconNode& node, float* weight) override;
  bool GetPrefixWeight(const LexiconNode& node, float* weight) override;
  bool IsTermNode(const LexiconNode& node) override;
  bool HasPrefixWeights() const override { return true; }
  bool HasFinalWeights() const override { return true; }

  keyboard::lm::triemap::MutableLexiconInterface* backend() { return backend_.get(); }

 private:
  std::unique_ptr<keyboard::lm::triemap::MutableLexiconInterface> backend_;
  const float prefix_logp_;
};

class DynamicLm : public LanguageModelInterface {
 public:
  // Empty, on the back end of the descriptor's file_format_version; modified.
  DynamicLm(const LanguageModelDescriptor& descriptor, int max_order, float prefix_logp,
            int max_words);
  ~DynamicLm() override;
  DynamicLm(const DynamicLm&) = delete;
  DynamicLm& operator=(const DynamicLm&) = delete;

  std::unique_ptr<LanguageModelScorerInterface> CreateScorer(StringPiece context) override;
  bool IsDynamic() const override { return true; }
  bool ContainsWord(StringPiece word) override;
  int IncrementNgram(StringPiece word, StringPiece context, int increment, int cap,
                     int time) override;
  void SetNgram(StringPiece word, StringPiece context, int count, int time) override;
  bool DeleteWord(StringPiece word) override;
  int NumWords() override;
  int TotalCount() override;
  int NumStoredNgrams() override;
  std::string NextWord(StringPiece word, int time) override;
  void GetNgramsOfWord(StringPiece word, int time, std::vector<WordNgram>* ngrams) override;
  int GetNgramCount(StringPiece word, StringPiece context) override;
  void PruneOlderThan(int time) override;
  void PruneBelowCount(int min_count) override;
  int PruneToMaxWords(int max_words) override;
  bool SaveIfDirty(const std::string& path) override;
  bool Save(const std::string& path) override;

  // What the decoder and the holders read.
  bool IsValid();
  bool IsCorrupt() const;
  // Log probability of the last word after the others (reading order);
  // *matched_order receives the length of the n-gram that matched, 0 with
  // negative infinity for an unknown last word. May recover.
  float LogProbability(const std::vector<std::string>& words, int* matched_order);
  // Adds the words predicted after the context with their scores, raising
  // a word already in the map to the larger score. May recover.
  void AddNextWordPredictions(const std::vector<std::string>& context,
                              std::map<std::string, float>* candidates);

  // The file (dynamic-lm-file.cc). ReadFromFile replaces the back ends with
  // those of the file; false (an error logged) when it cannot be read.
  bool ReadFromFile(const std::string& path);
  bool WriteToPath(const std::string& path, bool compact);
  bool WriteFile(const std::string& path, bool compact);
  // Syncs the folder holding `path` (of "/x": "/"); true without a "/".
  static bool FsyncParentDirectory(const std::string& path);

  const LanguageModelDescriptor& descriptor() const { return descriptor_; }
  int type() const { return descriptor_.type(); }
  int max_order() const { return max_order_; }
  int max_words() const { return max_words_; }
  int32_t format() const { return format_; }
  bool modified() const { return modified_; }
  DynamicLexicon* lexicon() { return lexicon_.get(); }
  // The storage: the denominators of the probability formula are set here.
  keyboard::lm::triemap::MutableLmInterface* lm_backend() { return lm_.get(); }
  keyboard::lm::triemap::MutableLexiconInterface* lexicon_backend() {
    return lexicon_ == nullptr ? nullptr : lexicon_->backend();
  }

 private:
  friend class DynamicLmScorer;

  int TermId(StringPiece word);
  std::vector<int> TermIdsOf(const std::vector<StringPiece>& words);
  std::vector<int> TrailingTermIds(const std::vector<int>& bound_ids,
                                   const std::vector<StringPiece>& words, int limit);
  std::vector<int> ContextTermIds(const std::vector<StringPiece>& words, int limit,
                                  float* weight);
  // Recovers when a back end reports damage.
  void RecoverIfCorrupt();
  void RecoverFromCorruption();
  void ResetToEmpty();
  void SetBackEnds(std::unique_ptr<keyboard::lm::triemap::MutableLexiconInterface> lexicon,
                   std::unique_ptr<keyboard::lm::triemap::MutableLmInterface> lm);
  // Frees the words of ids the LM no longer holds, with every n-gram that
  // still names them.
  void ForgetWords(const std::vector<int>& term_ids);
  bool ReadTrieMapFormat(const std::string& path, uint8_t* buffer, size_t size);
  bool ReadMutableFormat(const std::string& path, uint8_t* buffer, size_t size);

  const LanguageModelDescriptor descriptor_;
  // The file the back ends read in place: declared before them, so that it
  // outlives them.
  std::unique_ptr<lexorim::MmappedBuffer> mapped_file_;
  std::unique_ptr<DynamicLexicon> lexicon_;
  std::unique_ptr<keyboard::lm::triemap::MutableLmInterface> lm_;
  const int max_order_;
  const int max_words_;
  const float prefix_logp_;
  bool reload_attempted_ = false;
  int32_t format_;
  bool modified_ = true;
};

class DynamicLmFactory {
 public:
  virtual ~DynamicLmFactory();
  // The model of the descriptor's file; null when it cannot be read. A
  // prefix log-probability above 0 is a fatal check failure.
  virtual std::unique_ptr<DynamicLm> LoadFromFile(const LanguageModelDescriptor& descriptor,
                                                  int max_order, float prefix_logp,
                                                  int max_words);
  // A new, empty, modified model.
  virtual std::unique_ptr<DynamicLm> Create(const LanguageModelDescriptor& descriptor,
                                            int max_order, float prefix_logp, int max_words);
};

}  // namespace lm
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_LM_DYNAMIC_DYNAMIC_LM_H_
