// Segmentation for languages whose words are not separated by spaces. The
// decoder's candidates separate words by spaces; a transformer chosen once
// per decoder wrapper by the language's word separator rewrites those
// results and splits a composing span holding several words into one span
// per word, dividing the touch points between the words by aligning the
// typed keys with the text.

#ifndef INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SEGMENTATION_H_
#define INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SEGMENTATION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inputmethod/keyboard/decoder/fst/decoder-result.h"
#include "proto/keyboard-decoder.pb.h"
#include "proto/touch-points.pb.h"
#include "util/utf8.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {

class LanguageUtilsInterface;

// Where a word after the first starts, and where the last one ends: offsets
// into the text and into the typed text, and the touch point there.
struct WordBoundary {
  int32_t text_byte = 0;
  int32_t text_codepoint = 0;
  int32_t typed_byte = 0;
  // Position in the list of usable touch points.
  int32_t usable_point = 0;
  // Index of that touch point in the touch data.
  int32_t touch_point = 0;
  bool operator==(const WordBoundary& o) const {
    return text_byte == o.text_byte && text_codepoint == o.text_codepoint &&
           typed_byte == o.typed_byte && usable_point == o.usable_point &&
           touch_point == o.touch_point;
  }
};

class TouchDataWordAlignerInterface {
 public:
  virtual ~TouchDataWordAlignerInterface() = default;
  // One record at the start of each word after the first and one at the
  // end (w records for w words); empty when the keys and the text cannot
  // be aligned within the budget. *typed_text receives the typed keys.
  virtual std::vector<WordBoundary> Align(const TouchData& touch_data, const std::string& text,
                                          char32 separator, std::string* typed_text) const = 0;
};

// Aligns the usable taps (action 0, a key code other than -1) with the
// text's code points by an edit distance limited to a band around the
// diagonal and to a cost budget that grows with the lengths.
class TouchDataWordAligner : public TouchDataWordAlignerInterface {
 public:
  TouchDataWordAligner() = default;
  std::vector<WordBoundary> Align(const TouchData& touch_data, const std::string& text,
                                  char32 separator, std::string* typed_text) const override;

  bool Matches(char32 a, char32 b) const { return a == b; }
  int32_t InsertionCost(char32) const { return insertion_cost_; }
  int32_t DeletionCost(char32) const { return deletion_cost_; }
  int32_t SubstitutionCost(char32 a, char32 b) const {
    return Matches(a, b) ? 0 : substitution_cost_;
  }
  int32_t SeparatorBonus() const { return separator_bonus_; }
  int32_t InsertionUnit() const { return insertion_cost_; }
  int32_t DeletionUnit() const { return deletion_cost_; }

 private:
  int32_t substitution_cost_ = 1000;
  // A text code point without a touch point.
  int32_t insertion_cost_ = 500;
  // A touch point without a text code point.
  int32_t deletion_cost_ = 500;
  int32_t separator_bonus_ = 0;
  int32_t base_budget_ = 100;
  int32_t budget_per_element_ = 100;
  int32_t separator_code_ = 32;
};

// Takes every code point of the text as typed: the boundaries fall after
// each separator and at the end.
class PerfectTouchDataWordAligner : public TouchDataWordAlignerInterface {
 public:
  std::vector<WordBoundary> Align(const TouchData& touch_data, const std::string& text,
                                  char32 separator, std::string* typed_text) const override;
};

class SegmentationTransformersInterface {
 public:
  virtual ~SegmentationTransformersInterface() = default;
  // Rewrites the results' word separators; true when anything changed.
  virtual bool ApplySegmentation(std::vector<DecoderResult>* results) = 0;
  // Splits each span of [start, end) that holds several words into word
  // spans; answers the number of spans added.
  virtual int AlignTouchData(InputContext* context, int start, int end) = 0;
  // Splits a single composing span at the word boundaries of the leading
  // results; *remaining_text gets the typed text after the first word and
  // *flag says that most results were dropped. True when a result was used.
  virtual bool SegmentResults(InputContext* context, std::vector<DecoderResult>* results,
                              std::string* remaining_text, bool* flag) = 0;
  // As SegmentResults, the composing span's taps replaced by one synthetic
  // tap per code point of `text`.
  virtual bool SegmentResultsForText(const std::string& text, InputContext* context,
                                     std::vector<DecoderResult>* results,
                                     std::string* remaining_text, bool* flag) = 0;
};

// Languages separated by spaces: nothing to do.
class WhitespaceSegmentation : public SegmentationTransformersInterface {
 public:
  bool ApplySegmentation(std::vector<DecoderResult>*) override { return false; }
  int AlignTouchData(InputContext*, int, int) override { return 0; }
  bool SegmentResults(InputContext*, std::vector<DecoderResult>*, std::string*, bool*) override {
    return false;
  }
  bool SegmentResultsForText(const std::string&, InputContext*, std::vector<DecoderResult>*,
                             std::string*, bool*) override {
    return false;
  }
};

// Languages separated by spaces whose candidates are shown without them.
class SegmentationRemover : public WhitespaceSegmentation {
 public:
  bool ApplySegmentation(std::vector<DecoderResult>* results) override;
};

class SegmentationAligner : public SegmentationTransformersInterface {
 public:
  SegmentationAligner(char32 separator, bool remove_segmentation);
  bool ApplySegmentation(std::vector<DecoderResult>* results) override;
  int AlignTouchData(InputContext* context, int start, int end) override;
  bool SegmentResults(InputContext* context, std::vector<DecoderResult>* results,
                      std::string* remaining_text, bool* flag) override;
  bool SegmentResultsForText(const std::string& text, InputContext* context,
                             std::vector<DecoderResult>* results, std::string* remaining_text,
                             bool* flag) override;

 private:
  // Replaces span `index` by word, separator, word, ...; the words' texts
  // come from `text`. Answers the number of spans added.
  int SplitIntoWordSpans(InputContext* context, int index, int word_count,
                         const std::vector<WordBoundary>& boundaries, const std::string& text,
                         bool with_touch_points, bool assign_commit_ids);

  TouchDataWordAligner results_aligner_;
  TouchDataWordAligner span_aligner_;
  PerfectTouchDataWordAligner perfect_aligner_;
  TextSpan separator_span_;
  char32 separator_;
  std::string separator_text_;
  bool remove_segmentation_;
  int32_t word_count_threshold_ = 3;
  int32_t last_result_considered_ = 3;
  int32_t all_results_weight_ = 1;
  int32_t kept_results_weight_ = 2;
};

// The transformer for the language's word separator.
std::unique_ptr<SegmentationTransformersInterface> CreateSegmentationTransformer(
    const LanguageUtilsInterface& language_utils);

// Rewrites the spaces of `text` by `separator` (removes them when it is
// empty), dropping empty pieces; true when the text changed.
bool ReplaceWordSeparators(const std::string& separator, std::string* text);

}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_RUNTIME5_SEGMENTATION_H_
