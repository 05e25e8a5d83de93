// LabelInspector: how often each input and output label appears on the arcs
// a frame shows, as per-frame fractions and totals.

#ifndef SPEECH_DECODER2_INTERNAL_LABEL_INSPECTOR_H_
#define SPEECH_DECODER2_INTERNAL_LABEL_INSPECTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "speech/decoder2/inspector.h"

namespace speech_decoder {

class LabelTable {
 public:
  // Labels below 1 are not counted.
  void Add(int32_t label);
  void FinalizeFrame();
  // One line per label with a total: name, label, mean fraction, total,
  // share of all totals.
  void Report(const std::string& name) const;
  void Clear();

  const std::vector<int32_t>& counts() const { return counts_; }
  const std::vector<float>& fractions() const { return fractions_; }
  const std::vector<int64_t>& totals() const { return totals_; }
  int32_t frames() const { return frames_; }

 private:
  std::vector<int32_t> counts_;
  std::vector<float> fractions_;
  std::vector<int64_t> totals_;
  int32_t frames_ = 0;
};

class LabelInspector : public Inspector {
 public:
  LabelInspector();

  void Reset() override;
  void VisitArc(int32_t position, int32_t ilabel, int32_t olabel, float weight,
                int32_t nextstate) override;
  void FinalizeFrame() override;
  // "ilabels" lines, then "olabels" lines.
  void Report() override;

  const LabelTable& input_labels() const { return *input_; }
  const LabelTable& output_labels() const { return *output_; }

 private:
  std::unique_ptr<LabelTable> input_;
  std::unique_ptr<LabelTable> output_;
};

}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_INTERNAL_LABEL_INSPECTOR_H_
