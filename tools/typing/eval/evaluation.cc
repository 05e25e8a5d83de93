/*
 * Splits a file of typing samples into named inputs, replays them through word decoders and turns
 * the results into a text report and CSV. SplitInputs prepares the inputs; Run picks those a
 * decoder takes and hands each to RunOne, which adds to the maps of tallies, savings and latencies
 * held by Evaluation. Table and Csv only read those maps, so they show what has been run so far,
 * and runs under the same decoder and input names add up. Candidates and targets are lower-cased
 * before they are compared.
 */
#include "tools/typing/eval/evaluation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <unordered_set>

#include "util/timing/thread_seconds.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace typing {

namespace {

using keyboard::decoder::TouchData;

// Fixed-point text with the given number of decimals: Format(0.35, 2) gives "0.35". snprintf
// bounds the write to the buffer and ends it with a null.
std::string Format(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
  return buffer;
}

// Folded candidates without repeats, in order.
std::vector<std::string> Fold(const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& c : candidates) {
    std::string folded = UTF8ToLowerString(c);
    // The set takes its own copy before the string is moved out. Dropping repeats closes up the
    // ranks: "The", "the", "then" become "the", "then", so "then" has rank 1, not 2.
    if (seen.insert(folded).second) out.push_back(std::move(folded));
  }
  return out;
}

// Position from 0 of an exact match, or -1 when absent, so a top-3 test needs rank >= 0 as well as
// rank < 3. The target must be lower-cased already, as Fold does for the candidates.
int Rank(const std::vector<std::string>& folded, const std::string& target) {
  for (size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] == target) return static_cast<int>(i);
  }
  return -1;
}

// Counts code points rather than bytes, so an accented letter stored in two bytes costs one
// keystroke in the savings.
int Letters(const std::string& word) {
  std::vector<char32> characters;
  UTF8ToCodepoints(word.data(), static_cast<int>(word.size()), &characters);
  return static_cast<int>(characters.size());
}

// Text that is already wide enough returns as it is; the test also keeps the unsigned subtraction
// from wrapping around.
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Rows of cells as columns padded to their widest cell.
std::string Align(const std::vector<std::vector<std::string>>& rows) {
  // The first pass finds each column's width, the second writes the cells. Rows may differ in
  // length, as the widths grow to the longest row. Two blanks separate columns: cells "n" and
  // "120" give a column of 5.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += Pad(row[i], widths[i] + 2);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace

// Taps are grouped by level in order of first appearance, followed by the gestures and then the
// exact text; inputs without samples are left out. The exact samples are derived from the tap
// samples, so a target that occurs only as a gesture has none.
std::vector<EvalInput> SplitInputs(const SampleFile& file, const KeyTable& keys) {
  std::vector<EvalInput> inputs;
  std::map<double, size_t> by_level;
  EvalInput gestures;
  gestures.name = "gesture";
  gestures.gesture = true;
  EvalInput exact;
  exact.name = "exact";
  std::set<std::pair<int, int>> exact_targets;
  for (const Sample& sample : file.samples) {
    if (sample.kind() == samples::GESTURE) {
      gestures.samples.push_back(sample);
      continue;
    }
    // A population's taps form one input whatever each typist's own level;
    // the key -1 lies below every level.
    const double level = sample.has_typist() ? -1 : sample.noise();
    // The map holds positions in the vector, not pointers, because a later push_back may move the
    // inputs.
    auto it = by_level.find(level);
    if (it == by_level.end()) {
      it = by_level.emplace(level, inputs.size()).first;
      EvalInput input;
      input.name = sample.has_typist() ? kTypistsInput : "taps s=" + Format(sample.noise(), 2);
      inputs.push_back(std::move(input));
    }
    inputs[it->second].samples.push_back(sample);
    // The same sentence and word can come back at several tap levels; only its first tap sample
    // yields an exact one, so exact text holds each target once.
    if (!exact_targets.insert({sample.sentence(), sample.word()}).second) continue;
    // Exact text: a tap at the centre of each intended key.
    Sample clean = sample;
    clean.clear_edits();
    clean.clear_typed_keys();
    clean.set_noise(0);
    TouchData data;
    std::string literal;
    int time = 0;
    for (int code : sample.intended_keys()) {
      const int index = keys.IndexOfCharacter(code);
      // A character with no key is left out of the taps, the typed keys and the literal alike, so
      // the three stay in step, and it takes up no time.
      if (index < 0) continue;
      const KeyRect& key = keys.keys()[index];
      for (auto action : {keyboard::decoder::DOWN, keyboard::decoder::UP}) {
        auto* point = data.add_touch_points();
        point->set_action(action);
        point->set_x(static_cast<float>(key.x));
        point->set_y(static_cast<float>(key.y));
        // Each tap lasts 70 and the next starts 200 after the previous one: two keys give points
        // at 0, 70, 200 and 270.
        point->set_time(action == keyboard::decoder::DOWN ? time : time + 70);
        point->set_key_code(code);
      }
      time += 200;
      clean.add_typed_keys(code);
      char buffer[kMaxUTF8CharBytes];
      // The buffer has no terminating null, so the length returned by the encoder bounds the
      // append.
      literal.append(buffer, EncodeUTF8Codepoint(code, buffer));
    }
    clean.set_literal(literal);
    clean.set_touch_data(data.SerializeAsString());
    exact.samples.push_back(std::move(clean));
  }
  if (!gestures.samples.empty()) inputs.push_back(std::move(gestures));
  if (!exact.samples.empty()) inputs.push_back(std::move(exact));
  return inputs;
}

// The set collapses repeats: two omissions are still "omission", while an omission with a doubled
// tap is "several". A kind outside the table's range 0 to 5 becomes "unknown".
std::string ErrorKind(const Sample& sample) {
  static const char* const kNames[] = {"unknown",     "transposition", "omission",
                                       "extra tap",   "doubled tap",   "apostrophe"};
  std::set<int> kinds;
  for (const auto& edit : sample.edits()) kinds.insert(edit.kind());
  if (kinds.empty()) return "none";
  if (kinds.size() > 1) return "several";
  const int kind = *kinds.begin();
  return kind >= 0 && kind <= 5 ? kNames[kind] : "unknown";
}

// Takes the values by copy, so sorting leaves the caller's order alone. For 10 values, p = 95
// gives ceil(9.5) = 10, the largest; p = 50 gives the fifth.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100 * values.size()));
  // Ranks count from 1. The lower bound matters for p = 0, where the computed rank is 0 and rank -
  // 1 would wrap around.
  rank = std::min(std::max<size_t>(rank, 1), values.size());
  return values[rank - 1];
}

void Evaluation::Run(WordDecoderInterface* decoder, const std::vector<EvalInput>& inputs) {
  for (const EvalInput& input : inputs) {
    if (input.gesture ? !decoder->decodes_gestures() : !decoder->decodes_taps()) continue;
    if (decoder->uses_context()) {
      // Latency is recorded in the second pass only, so a context decoder adds one set of timings
      // per input, measured with context.
      RunOne(decoder, input, false, false);
      RunOne(decoder, input, true, true);
    } else {
      RunOne(decoder, input, false, true);
      // Answers do not depend on the context: the same rows stand for both.
      for (auto& entry : std::map<std::vector<std::string>, Tally>(accuracy_)) {
        const auto& key = entry.first;
        if (key[0] == decoder->name() && key[1] == input.name && key[2] == "none") {
          accuracy_[{key[0], key[1], "preceding", key[3]}] = entry.second;
        }
      }
    }
  }
}

// Replays one input in one context setting. Each sample goes through prediction where it applies,
// Start, one or more updates and then the tallies; the candidates after the last update decide the
// accuracy.
void Evaluation::RunOne(WordDecoderInterface* decoder, const EvalInput& input, bool with_context,
                        bool record_latency) {
  using Clock = std::chrono::steady_clock;
  // This thread's processor time would miss work done elsewhere, so such a decoder is timed by the
  // wall clock.
  const bool wall_clock = !decoder->works_on_calling_thread();
  // In milliseconds: processor time of this thread, or the wall clock.
  const auto now_ms = [wall_clock] {
    if (wall_clock) {
      return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
    }
    return ThreadSeconds() * 1e3;
  };
  const std::string context_name = with_context ? "preceding" : "none";
  // Creates the entry even when nothing is recorded; the reports skip entries without word times.
  // The reference stays valid while the map grows.
  Latency& latency = latency_[{decoder->name(), input.name}];
  latency.wall_clock = wall_clock;
  if (record_latency) reference_.Measure(3);
  // A gesture is passed whole in a single update, even to an incremental decoder.
  const bool incremental = decoder->incremental() && !input.gesture;
  // Keystroke savings and next words are measured with context only.
  const bool measure_savings = incremental && with_context && decoder->predicts();
  int done = 0;
  for (const Sample& sample : input.samples) {
    WordContext context;
    if (with_context) {
      context.words.assign(sample.context().begin(), sample.context().end());
      context.sentence_start = sample.sentence_start();
    }
    const std::string target = UTF8ToLowerString(sample.target());
    // The counter moves only while recording. With a warm-up of 10, the first ten samples are
    // decoded and counted for accuracy but not timed; the eleventh is the first timed one.
    const bool timed = record_latency && done++ >= warmup_;
    // Samples of the reference workload spread over the run follow the
    // machine's load as it changes.
    if (timed && done % 100 == 0) reference_.Measure(1);

    int shown_after = -1;  // taps before the target was among the top 3
    if (measure_savings) {
      // Predictions are asked for before Start and before any touch data, and a target among the
      // first three counts as shown after 0 taps.
      const std::vector<std::string> predicted = Fold(decoder->Predict(context));
      const int rank = Rank(predicted, target);
      if (rank >= 0 && rank < 3) shown_after = 0;
      // Only exact text feeds the next-word tally: it holds each target once, whereas the tap
      // levels would count the same prediction repeatedly. The name must match the one SplitInputs
      // gives.
      if (input.name == "exact" && sample.in_vocabulary()) {
        Tally& next = next_word_[decoder->name()];
        ++next.n;
        next.top1 += rank == 0;
        next.top3 += rank >= 0 && rank < 3;
      }
    }

    // Neither Start nor Predict falls between the clock readings below.
    decoder->Start(context);
    const TouchData touch_data = TouchDataOf(sample);
    std::vector<TouchData> updates;
    if (incremental) {
      TouchData so_far;
      for (const auto& point : touch_data.touch_points()) {
        *so_far.add_touch_points() = point;
        // Each update repeats all points up to a finger lift: down, up, down, up gives updates of
        // 2 and 4 points. Data without a lift goes in whole, so Update runs at least once per
        // sample.
        if (point.action() == keyboard::decoder::UP) updates.push_back(so_far);
      }
      if (updates.empty()) updates.push_back(touch_data);
    } else {
      updates.push_back(touch_data);
    }
    std::vector<std::string> last, answer;
    double word_ms = 0;
    for (size_t u = 0; u < updates.size(); ++u) {
      const double start = now_ms();
      answer = decoder->Update(updates[u]);
      last = Fold(answer);
      const double ms = now_ms() - start;
      word_ms += ms;
      if (timed) latency.update_ms.push_back(ms);
      if (update_observer_) {
        update_observer_(decoder->name(), input.name, with_context, sample, u, answer);
      }
      const int rank = Rank(last, target);
      // Keeps the first update that showed the target; u counts from 0, so u + 1 is the number of
      // taps made by then. Later updates that lose the target do not change it.
      if (shown_after < 0 && rank >= 0 && rank < 3) shown_after = static_cast<int>(u) + 1;
    }
    if (timed) latency.word_ms.push_back(word_ms);
    if (observer_) observer_(decoder->name(), input.name, with_context, sample, answer);

    const int rank = Rank(last, target);
    const std::string kind = sample.in_vocabulary() ? ErrorKind(sample) : "oov";
    // Covers a target ranked lower as well as one missing altogether (-1).
    if (rank != 0) {
      std::string line = decoder->name() + "\t" + input.name + "\t" + context_name + "\t" +
                         kind + "\t" + target + "\t" + sample.literal() + "\t";
      for (size_t i = 0; i < last.size() && i < 3; ++i) line += (i ? " " : "") + last[i];
      misses_.push_back(line);
    }
    for (const std::string& k : {std::string(sample.in_vocabulary() ? "all" : "oov"), kind}) {
      Tally& tally = accuracy_[{decoder->name(), input.name, context_name, k}];
      ++tally.n;
      tally.top1 += rank == 0;
      tally.top3 += rank >= 0 && rank < 3;
      // An in-vocabulary sample counts twice, under "all" and under its kind. For the others both
      // names are "oov", and leaving here keeps them from being counted twice.
      if (k == kind) break;
    }

    if (measure_savings && sample.in_vocabulary()) {
      SavingsTally& s = savings_[{decoder->name(), input.name}];
      const int letters = Letters(target);
      ++s.words;
      s.letters_and_spaces += letters + 1;
      if (shown_after >= 0) {
        // The added keystroke picks the candidate. A five-letter target shown after 2 taps costs 3
        // of 6, a saving of 0.5; shown only after a sixth, extra tap it costs 7, a negative
        // saving.
        s.keystrokes += shown_after + 1;
      } else {
        // A target that was never shown costs as much as typing it out, so it saves nothing.
        s.keystrokes += letters + 1;
        ++s.errors;
      }
    }
  }
}

// Builds each section as rows of text and aligns it on its own, so column widths do not carry
// over. The next-word and savings sections appear only if they have entries.
std::string Evaluation::Table() const {
  std::string out = "Word accuracy (%, in-vocabulary targets; oov apart)\n";
  std::vector<std::vector<std::string>> rows = {
      {"decoder", "input", "context", "errors", "n", "top-1", "top-3"}};
  for (const auto& [key, tally] : accuracy_) {
    // Guards the divisions below.
    if (tally.n == 0) continue;
    rows.push_back({key[0], key[1], key[2], key[3], std::to_string(tally.n),
                    Format(100.0 * tally.top1 / tally.n, 1),
                    Format(100.0 * tally.top3 / tally.n, 1)});
  }
  out += Align(rows);
  if (!next_word_.empty()) {
    out += "\nNext word, nothing typed (%)\n";
    rows = {{"decoder", "n", "top-1", "top-3"}};
    for (const auto& [name, tally] : next_word_) {
      if (tally.n == 0) continue;
      rows.push_back({name, std::to_string(tally.n), Format(100.0 * tally.top1 / tally.n, 1),
                      Format(100.0 * tally.top3 / tally.n, 1)});
    }
    out += Align(rows);
  }
  if (!savings_.empty()) {
    out += "\nKeystroke savings (with context)\n";
    rows = {{"decoder", "input", "words", "keystrokes", "letters+spaces", "savings %",
             "errors"}};
    for (const auto& [key, s] : savings_) {
      rows.push_back({key[0], key[1], std::to_string(s.words), std::to_string(s.keystrokes),
                      std::to_string(s.letters_and_spaces), Format(100 * s.savings(), 1),
                      std::to_string(s.errors)});
    }
    out += Align(rows);
  }
  const double scale = reference_.Scale();
  out += "\nLatency (ms of the calling thread's processor time, after a warm-up; * wall clock)\n";
  out += reference_.Describe() + "; scaled = figure x scale\n";
  rows = {{"decoder", "input", "updates", "update p50", "p95", "p99", "word p50", "p95", "p99",
           "scaled update p50", "p95", "p99"}};
  for (const auto& [key, l] : latency_) {
    // Empty when every sample fell within the warm-up, as with an input of 10 samples and a
    // warm-up of 10.
    if (l.word_ms.empty()) continue;
    // The reference scale applies to processor times only; wall-clock figures are repeated
    // unscaled. With a scale of 0.5, a median of 2 ms is shown as 1.000.
    const double s = l.wall_clock ? 1.0 : scale;
    rows.push_back({key[0] + (l.wall_clock ? "*" : ""), key[1], std::to_string(l.update_ms.size()),
                    Format(Percentile(l.update_ms, 50), 3), Format(Percentile(l.update_ms, 95), 3),
                    Format(Percentile(l.update_ms, 99), 3), Format(Percentile(l.word_ms, 50), 3),
                    Format(Percentile(l.word_ms, 95), 3), Format(Percentile(l.word_ms, 99), 3),
                    Format(s * Percentile(l.update_ms, 50), 3),
                    Format(s * Percentile(l.update_ms, 95), 3),
                    Format(s * Percentile(l.update_ms, 99), 3)});
  }
  out += Align(rows);
  return out;
}

// Puts all measures under one header, told apart by the first column. The n column holds samples
// for accuracy, words for savings and timed words for latency.
std::string Evaluation::Csv() const {
  std::ostringstream out;
  out << "table,decoder,input,context,errors,n,top1,top3,keystrokes,letters_and_spaces,savings,"
         "update_p50_ms,update_p95_ms,update_p99_ms,word_p50_ms,word_p95_ms,word_p99_ms,"
         "clock,reference_ms,scale\n";
  for (const auto& [key, t] : accuracy_) {
    out << "accuracy," << key[0] << "," << key[1] << "," << key[2] << "," << key[3] << ","
        << t.n << "," << t.top1 << "," << t.top3 << ",,,,,,,,,\n";
  }
  for (const auto& [name, t] : next_word_) {
    out << "next_word," << name << ",exact,preceding,," << t.n << "," << t.top1 << "," << t.top3
        << ",,,,,,,,,\n";
  }
  for (const auto& [key, s] : savings_) {
    // Savings are written as a fraction with four decimals, where Table shows a percentage: 0.5000
    // against 50.0.
    out << "savings," << key[0] << "," << key[1] << ",preceding,," << s.words << ",,,"
        << s.keystrokes << "," << s.letters_and_spaces << "," << Format(s.savings(), 4)
        << ",,,,,,\n";
  }
  for (const auto& [key, l] : latency_) {
    if (l.word_ms.empty()) continue;
    out << "latency," << key[0] << "," << key[1] << ",,," << l.word_ms.size() << ",,,,,,"
        << Format(Percentile(l.update_ms, 50), 4) << "," << Format(Percentile(l.update_ms, 95), 4)
        << "," << Format(Percentile(l.update_ms, 99), 4) << ","
        << Format(Percentile(l.word_ms, 50), 4) << "," << Format(Percentile(l.word_ms, 95), 4)
        << "," << Format(Percentile(l.word_ms, 99), 4) << ","
        << (l.wall_clock ? "wall" : "thread") << "," << Format(reference_.MedianSeconds() * 1e3, 4)
        << "," << Format(l.wall_clock ? 1.0 : reference_.Scale(), 4) << "\n";
  }
  return out.str();
}

}  // namespace typing
