// The measures of typing_eval over one sample file, every decoder on exactly
// the same samples:
//
// - word accuracy, top-1 and top-3, per decoder, input (taps at each noise
//   level, gestures, exact text) and context (none; the preceding words),
//   split by the sample's error kind; targets outside the vocabulary are
//   counted apart (error kind "oov");
// - next-word top-1 and top-3 with no letter typed (decoders that predict);
// - keystroke savings (incremental decoders, with context): before a word
//   the 3 predicted words, after each tap the top 3 candidates; a target
//   shown is taken with one keystroke (its space included), otherwise the
//   word costs its letters and a space and counts as an error; savings =
//   1 - keystrokes / (letters + spaces);
// - latency p50, p95, p99 per update and per word (its updates summed),
//   after a warm-up: the calling thread's processor time (a decoder in
//   another process: the wall clock), beside the reference workload's time
//   measured through the same run and the figures scaled by it
//   (util/timing/reference_workload.h); reported, never asserted.

#ifndef TOOLS_TYPING_EVAL_EVALUATION_H_
#define TOOLS_TYPING_EVAL_EVALUATION_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/typing/eval/word_decoder.h"
#include "tools/typing/key_table.h"
#include "tools/typing/sample_file.h"
#include "util/timing/reference_workload.h"

namespace typing {

// One input kind over the targets: "taps s=0.35", "taps typists" (the taps
// of a typist population), "gesture" or "exact".
constexpr char kTypistsInput[] = "taps typists";
struct EvalInput {
  std::string name;
  bool gesture = false;
  std::vector<Sample> samples;
};

// The inputs of a sample file: one per tap level, one for the population's
// taps, the gestures, and exact text (taps at the centres of the intended
// keys of each target, no errors).
std::vector<EvalInput> SplitInputs(const SampleFile& file, const KeyTable& keys);

// "none", one edit kind's name, or "several".
std::string ErrorKind(const Sample& sample);

struct Tally {
  long n = 0;
  long top1 = 0;
  long top3 = 0;
};

struct SavingsTally {
  long words = 0;
  long keystrokes = 0;
  long letters_and_spaces = 0;
  long errors = 0;
  double savings() const {
    return letters_and_spaces ? 1.0 - static_cast<double>(keystrokes) / letters_and_spaces : 0;
  }
};

struct Latency {
  std::vector<double> update_ms;
  std::vector<double> word_ms;
  bool wall_clock = false;  // the decoder works in another process
};

// The p-th percentile (0..100, nearest rank) of the values; 0 when empty.
double Percentile(std::vector<double> values, double p);

class Evaluation {
 public:
  explicit Evaluation(int warmup = 10) : warmup_(warmup) {}

  // Called with each sample's last candidates as the decoder returned them.
  using AnswerObserver =
      std::function<void(const std::string& decoder, const std::string& input,
                         bool with_context, const Sample& sample,
                         const std::vector<std::string>& answer)>;
  void set_answer_observer(AnswerObserver observer) { observer_ = std::move(observer); }
  // Called after every update with the candidates the decoder returned then
  // (`update` counts from 0 within the sample): a change meant to keep the
  // decoder's results compares these lines before and after it.
  using UpdateObserver =
      std::function<void(const std::string& decoder, const std::string& input,
                         bool with_context, const Sample& sample, size_t update,
                         const std::vector<std::string>& answer)>;
  void set_update_observer(UpdateObserver observer) { update_observer_ = std::move(observer); }

  // Runs the decoder on every input it takes, with and without context.
  void Run(WordDecoderInterface* decoder, const std::vector<EvalInput>& inputs);

  // Keyed by decoder, input, context, error kind.
  const std::map<std::vector<std::string>, Tally>& accuracy() const { return accuracy_; }
  // Keyed by decoder, input.
  const std::map<std::vector<std::string>, SavingsTally>& savings() const { return savings_; }
  const std::map<std::string, Tally>& next_word() const { return next_word_; }
  const std::map<std::vector<std::string>, Latency>& latency() const { return latency_; }
  const timing::ReferenceWorkload& reference() const { return reference_; }

  // One line per sample a decoder did not put first: decoder, input,
  // context, error kind, target, literal and the first three candidates,
  // separated by tabs.
  const std::vector<std::string>& misses() const { return misses_; }

  // Aligned tables and the same rows as CSV.
  std::string Table() const;
  std::string Csv() const;

 private:
  void RunOne(WordDecoderInterface* decoder, const EvalInput& input, bool with_context,
              bool record_latency);

  int warmup_;
  AnswerObserver observer_;
  UpdateObserver update_observer_;
  std::map<std::vector<std::string>, Tally> accuracy_;
  std::map<std::vector<std::string>, SavingsTally> savings_;
  std::map<std::string, Tally> next_word_;
  std::map<std::vector<std::string>, Latency> latency_;
  std::vector<std::string> misses_;
  timing::ReferenceWorkload reference_;
};

}  // namespace typing

#endif  // TOOLS_TYPING_EVAL_EVALUATION_H_
