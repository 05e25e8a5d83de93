// The search kit: small decoder-ready models for tests of the keyboard
// search, made from seeded random words and n-gram language models.
//
// A kit model has a letter lexicon (key labels in, word labels out; a trie
// whose word label sits on the last key's arc, case variants sharing a
// path), a backoff n-gram LM over the words (plus "<UNK>", which no lexicon
// path spells), optional further LM components in the composite LM's
// convention, and word symbols, all made decoder-ready by
// MakeLookaheadLexicon. Keys are labels 11 to 10 + kNumKitKeys.
//
// LM layout (the one the model builder writes): one state per history; a
// history's state has its backoff arc first (epsilon, to the longest proper
// suffix that is a history), then word arcs (to the longest suffix of
// history + word that is a history); the unigram state has no backoff arc;
// the start state is the history "<S>"; final weights stand for the
// sentence end.

#ifndef SPEECH_DECODER2_TESTING_SEARCH_KIT_H_
#define SPEECH_DECODER2_TESTING_SEARCH_KIT_H_

#include <fst/const-fst.h>
#include <fst/matcher-fst.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/contrib/keyboard/composite_lm.h"
#include "speech/decoder2/contrib/keyboard/keyboard_decoder.h"

namespace speech_decoder {
namespace testing {

constexpr int kFirstKitKey = 11;
// The first key as the tests spell keys: kA, kA + 1, ... (one definition,
// so that tests compiled together in one unit do not redefine it).
constexpr int kA = kFirstKitKey;
constexpr int kNumKitKeys = 10;
// Labels of the LM's symbols below the vocabulary.
constexpr int kKitUnknownWord = 3;
constexpr int kKitFirstWord = 4;

struct KitModelOptions {
  int num_words = 40;
  int order = 2;                // 2 or 3
  int num_further_lms = 0;      // further LM components
  uint32_t seed = 1;
};

struct KitModel {
  // Key labels of each word, by original word label (empty below
  // kKitFirstWord and for words only a further LM knows).
  std::vector<std::vector<int>> spellings;
  // The original word label -> the decoder-ready one.
  std::vector<int> word_label;
  std::unique_ptr<::fst::StdOLabelLookAheadFst> lexicon;
  std::unique_ptr<::fst::StdConstFst> main_lm;
  std::vector<std::unique_ptr<::fst::StdVectorFst>> further_lms;
  std::unique_ptr<speech_decoder::keyboard::CompositeLmFst> lm;
  std::unique_ptr<::fst::SymbolTable> words;  // decoder-ready labels
};

// A letter lexicon: one path per spelling, the label on its last arc.
std::unique_ptr<::fst::StdVectorFst> MakeLetterLexicon(
    const std::vector<std::vector<int>>& spellings,
    const std::vector<int>& labels);

// A random backoff LM of the given order over words kKitFirstWord ..
// kKitFirstWord + num_words - 1 and kKitUnknownWord.
std::unique_ptr<::fst::StdVectorFst> MakeBackoffLm(int num_words, int order,
                                                   uint32_t seed);

// A small further LM component: local state 0 (entered from the main
// model's unigram state), local state 1 its unigram state, bigram states
// after it; words from `words`.
std::unique_ptr<::fst::StdVectorFst> MakeFurtherLm(const std::vector<int>& words,
                                                   uint32_t seed);

KitModel MakeKitModel(const KitModelOptions& options);

// The options of a kit model by its shape, the rest as they default; case
// tables list these and trace them with DescribeShape ("order 3, further 1,
// seed 7").
KitModelOptions KitShape(int order, int num_further_lms, uint32_t seed);
std::string DescribeShape(const KitModelOptions& options);

// A model of the given words (key labels each) under a unigram LM: the
// start state is the unigram state; word i (label kKitFirstWord + i) costs
// costs[i] and leads to a state of its own, final with weight 0, that backs
// off to the unigram state at cost 0. For hand-checked searches.
// `final_cost` is the final weight of every LM state (a sentence end).
KitModel MakeTinyModel(const std::vector<std::vector<int>>& spellings,
                       const std::vector<float>& costs, float final_cost = 0);

// A model of a given lexicon (keys in, output labels of `symbols` out),
// main LM (an acceptor over those labels) and further LM components (over
// the same labels, in the composite LM's convention), all made
// decoder-ready: `word_label` maps each label of `symbols` to the
// decoder-ready one (-1 for keys the table lacks); `spellings` stays empty.
// For subword models, whose lexicons spell units rather than words.
KitModel MakeKitModelFromFsts(
    const ::fst::StdVectorFst& lexicon, const ::fst::StdVectorFst& lm,
    const ::fst::SymbolTable& symbols,
    const std::vector<const ::fst::StdVectorFst*>& further_lms = {});

// `lexicon` written as the lookahead type `type` and read back as a model
// is: from the file `path` through the model FST reader, or from memory for
// the const type, which that reader does not register. `*map` takes the
// writer's state map (old state to new). Null, with `*error` set, when
// either step fails.
std::unique_ptr<::fst::Fst<::fst::StdArc>> RewriteLexiconAs(
    const ::fst::StdOLabelLookAheadFst& lexicon, const std::string& type,
    const std::string& path, std::vector<int>* map, std::string* error);

// Search parameters whose beams and limits prune nothing and whose
// penalties are 0: with a score cache under the oracle rules the search
// then finds the shortest path of (key-cost acceptor ∘ lexicon ∘ LM).
FstSearchParams OracleSearchParams();

// A completion predictor for tests: valid or not as told; Predict records
// how many hypotheses it was given and answers one path per hypothesis
// (its output labels as words).
class RecordingCompletionPredictor
    : public keyboard::WordCompletionPredictorInterface {
 public:
  RecordingCompletionPredictor(bool valid, std::vector<int>* asked)
      : valid_(valid), asked_(asked) {}
  bool IsValid() const override { return valid_; }
  keyboard::CompletionResult Predict(
      const std::vector<ActiveHypothesis>& hypotheses,
      int32_t last_frame) override;

 private:
  bool valid_;
  std::vector<int>* asked_;
};

// Puts the system's RESCORED_WORD_LATTICE factories (plain and
// prospective) back when it goes out of scope, for tests that register
// their own under that type: the registries are process-wide.
class ScopedRescoredLatticeFactories {
 public:
  ScopedRescoredLatticeFactories() = default;
  ~ScopedRescoredLatticeFactories();
  ScopedRescoredLatticeFactories(const ScopedRescoredLatticeFactories&) = delete;
  ScopedRescoredLatticeFactories& operator=(
      const ScopedRescoredLatticeFactories&) = delete;
};

// A factory of RecordingCompletionPredictor; `asked` may be null.
keyboard::CompletionPredictorFactory RecordingCompletionFactory(
    bool valid, std::vector<int>* asked);

}  // namespace testing
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TESTING_SEARCH_KIT_H_
