// DecodeCall: one Decode request of the decoder wrapper, from the accepted
// context to the candidates of its last composing span. It works only with
// what it is handed, the wrapper's components and a snapshot of its
// replaceable maps; the wrapper keeps the context cycle, its lock and the
// learners, and calls the steps in the order of their declarations.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODE_CALL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODE_CALL_H_

#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/decoder-result.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/commit-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/decoder-results-response-updater.h"
#include "inputmethod/keyboard/decoder/runtime5/decoder_operation.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-interface.h"
#include "inputmethod/keyboard/decoder/runtime5/prefix-search-table-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"
#include "inputmethod/keyboard/decoder/runtime5/suggestion-transformer.h"
#include "proto/decoder-params.pb.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/keyboard.pb.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

// The wrapper's components a decode works with; they outlive the call. The
// transformers may be null (an absent one changes nothing), the others not.
struct DecodeComponents {
  AndroidDecoderInterface* android_decoder = nullptr;
  const LanguageUtilsInterface* language_utils = nullptr;
  const DecodingContext* decoding_context = nullptr;
  CommitTransformerInterface* commit = nullptr;
  SegmentationTransformersInterface* segmentation = nullptr;
  SuggestionTransformerInterface* suggestion = nullptr;
  PrefixSearchTableWrapperInterface* prefix_search_tables = nullptr;
};

// The wrapper's maps as one decode sees them: immutable, taken under the
// wrapper's reader lock and kept until the call ends, whatever replaces them
// meanwhile. None is null.
struct DecodeSnapshot {
  std::shared_ptr<const ShortcutMapData> shortcuts;
  std::shared_ptr<const EmojiShortcutMapData> emoji_shortcuts;
  std::shared_ptr<const DecoderExperimentParams> experiment_params;
};

class DecodeCall {
 public:
  // `request` must outlive the call; the call fills `response`, which
  // must too.
  DecodeCall(const DecodeComponents& components, const KeyboardDecoderRequest& request,
             KeyboardDecoderResponse* response);

  DecodeCall(const DecodeCall&) = delete;
  DecodeCall& operator=(const DecodeCall&) = delete;

  // The operation under which the store records the request.
  DecoderOperation operation() const { return operation_; }

  // Starts from the accepted context: false when the candidates it shows are
  // shown again, in which case nothing is decoded and the working context
  // is the accepted one. Otherwise attaches a gesture and builds the left
  // context.
  bool Begin(const InputContext& accepted);
  // The decode proper, while the wrapper holds its reader lock: `layout` is
  // read only here; the snapshot is kept.
  void DecodeLocked(const KeyboardLayout& layout, DecodeSnapshot snapshot);
  // Turns the results into the last composing span's candidates through the
  // response updater (asking `decoder_utils`), then commits a finished
  // gesture or predicts the next characters.
  void Update(DecoderResultsResponseUpdater::DecoderUtils* decoder_utils);
  // Whether the decode changed the context beyond the candidates; the
  // learners are to see such a change.
  bool context_changed() const { return context_changed_; }
  // After the learners: takes out the candidates the span does not show.
  void Finish();
  // After the store: the prefix-search suggestions of the stored context.
  void AddPrefixSearchSuggestions();

  // The context being edited, which the wrapper stores.
  InputContext* working() { return &working_; }

 private:
  std::string BuildLeftContext(const InputContext& context, int count, bool lower_case) const;
  bool AddDottedWordCandidates(TextSpan* span);
  void DecodeTouch();
  void DecodeComposingText();
  void PredictNextWords(const KeyboardLayout& layout);
  void ApplyTransliteration();
  void PrepareGesture();
  void CommitAfterGesture();
  void RemoveVerbatimCandidate();

  // The text-editing transformers' part in a decode; an absent transformer
  // changes nothing (as the space-delimited languages' segmentation does).
  void CommitComposingSpans(InputContext* context);
  bool SegmentResults(std::vector<DecoderResult>* results, std::string* composing_text,
                      bool* decode_again);
  bool SegmentResultsForText(std::vector<DecoderResult>* results, std::string* composing_text,
                             bool* decode_again);
  void ApplySegmentation(std::vector<DecoderResult>* results);
  void GetPunctuationSuggestions(std::vector<DecoderResult>* results);

  TextSpan* last_span();

  // A vector a decode fills, of a kind the thread keeps one of: lent to
  // one call at a time and cleared when the call ends, so its room stays
  // from one decode to the next rather than being allocated and freed per
  // request; a call while it is lent uses a vector of its own. Room beyond
  // 256 elements is given back.
  template <typename T>
  class KeptVector {
   public:
    KeptVector() : vector_(&own_) {
      Kept& kept = ThreadKept();
      if (kept.lent) return;
      kept.lent = true;
      lent_ = true;
      vector_ = &kept.vector;
    }
    ~KeptVector() {
      if (!lent_) return;
      if (vector_->capacity() > 256) {
        std::vector<T>().swap(*vector_);
      } else {
        vector_->clear();
      }
      ThreadKept().lent = false;
    }
    KeptVector(const KeptVector&) = delete;
    KeptVector& operator=(const KeptVector&) = delete;
    std::vector<T>& get() { return *vector_; }

   private:
    struct Kept {
      std::vector<T> vector;
      bool lent = false;
    };
    // Defined in the .cc for the kinds a decode keeps: the thread's object
    // has internal linkage there, so a shared library exports no symbol of
    // it (some targets' linkers keep one for a template's own thread-local).
    static Kept& ThreadKept();
    bool lent_ = false;
    std::vector<T> own_;
    std::vector<T>* vector_;
  };

  const DecodeComponents components_;
  const KeyboardDecoderRequest& request_;
  const LanguageUtilsInterface& language_utils_;
  const DecodingContext& decoding_context_;
  const bool gesture_;
  const DecoderOperation operation_;

  KeyboardDecoderResponse& response_;
  InputContext working_;
  DecodeSnapshot snapshot_;
  std::string left_context_;
  KeptVector<DecoderResult> kept_results_;
  std::vector<DecoderResult>& results_ = kept_results_.get();
  KeptVector<KeyPredictionEntry> kept_key_predictions_;
  std::vector<KeyPredictionEntry>& key_predictions_ = kept_key_predictions_.get();
  std::string composing_text_;
  bool context_changed_ = false;
  bool decoded_ = false;
  bool punctuation_ = false;
};

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_DECODE_CALL_H_
