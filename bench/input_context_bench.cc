// Input-context edits and the client diff on contexts of 10, 100 and 1,000
// spans, beside copying the same context (every request copies it at least
// twice). Each edit runs with the edit that undoes it, so the context keeps
// its size: "InsertSpan" is insert plus remove, "SplitTextSpan" split plus
// merge, "RemoveSpansWithHistory" a removal of two spans with history plus
// their re-insertion.
//
// BM_StoreCycle: one request through the store (accept, validate, copy, a
// change that edits nothing, diff and record) on contexts of 10, 100 and
// 1,000 spans, beside BM_ParseAndSerialize, which reads and writes the same
// context as bytes: what carrying the context over the JNI boundary would
// cost each request anyway.
//
// BM_KeyPressAndCommit: one letter typed into the composing word (the key
// press transformer, then the commit transformer, as OnKeyPress runs them)
// on the same contexts, side by side with BM_StoreCycle, the store's part
// of the same request. The word is reset every 16 letters outside the
// timing.
//
// BM_LearnFromContextChange: the adaptation learner, all three modules on,
// judging the change of one commit (the composing word committed with its
// candidates, a separator and a new empty word), side by side with
// BM_StoreCycle on the same contexts. The copy of the new context each
// call needs (the learner writes its records into it) is part of the time.
// Aim: at most the store cycle's time.
//
// BM_WordAligner: the banded aligner dividing 10, 20 and 40 taps between
// words, clean, with one wrong tap in the middle, and with wrong taps at
// both ends (the band spans the whole middle), beside
// BM_FullTableEditDistance, the same costs over a full table without band
// or trimmed ends.
//
// BM_ParseText: parsing 300 characters, 1 KB and 10 KB of text before the
// cursor, beside BM_DecodeUtf8, which only decodes the same bytes.

#include <memory>
#include <string>

#include <algorithm>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/base/text-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/adaptation/adaptation-learner.h"
#include "inputmethod/keyboard/decoder/runtime5/commit-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/decoding-context.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-parser.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-store.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/key-press-transformer.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/segmentation.h"
#include "inputmethod/keyboard/decoder/runtime5/span-utils.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Words and spaces, the last word composing with taps and candidates, the
// cursor at its end; committed words carry a short history.
InputContext MakeContext(int num_spans) {
  InputContext context;
  for (int i = 0; i < num_spans; ++i) {
    TextSpan* span = context.add_spans();
    if (i % 2 == 1) {
      span->set_text(" ");
      span->set_is_separator(true);
      continue;
    }
    span->set_text("word" + std::to_string(i));
    span->set_type(TYPED_WORD);
    span->set_commit_id(i + 1);
    span->mutable_history()->set_text("wrod" + std::to_string(i));
  }
  TextSpan* last = context.mutable_spans(num_spans - 1);
  last->set_text("compose");
  last->set_is_separator(false);
  for (int i = 0; i < 7; ++i) last->mutable_touch_data()->add_touch_points()->set_key_code(97 + i);
  for (int i = 0; i < 5; ++i) last->add_candidates()->set_text("candidate" + std::to_string(i));
  context.set_start_of_composing_span_index(num_spans - 1);
  context.set_end_of_composing_span_index(num_spans);
  context.set_start_of_selection_span_index(num_spans - 1);
  context.set_start_of_selection_character_index(7);
  context.set_end_of_selection_span_index(num_spans - 1);
  context.set_end_of_selection_character_index(7);
  context.set_revertible_span_index(-1);
  context.set_last_commit_id(num_spans);
  return context;
}

void BM_CopyContext(benchmark::State& state) {
  const InputContext context = MakeContext(state.range(0));
  for (auto _ : state) {
    InputContext copy = context;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyContext)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_InsertSpan(benchmark::State& state) {
  InputContext context = MakeContext(state.range(0));
  const int middle = context.spans_size() / 2;
  for (auto _ : state) {
    span_utils::InsertSpan(&context, middle)->set_text("new");
    span_utils::RemoveSpan(&context, middle, /*keep_history=*/false);
  }
  benchmark::DoNotOptimize(context);
}
BENCHMARK(BM_InsertSpan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RemoveSpansWithHistory(benchmark::State& state) {
  InputContext context = MakeContext(state.range(0));
  const int middle = (context.spans_size() / 2) | 1;  // a space, then a word
  for (auto _ : state) {
    span_utils::RemoveSpans(&context, middle, middle + 2, /*keep_history=*/true);
    span_utils::InsertSpans(&context, middle, 2);
    context.mutable_spans(middle)->set_text(" ");
    context.mutable_spans(middle)->set_is_separator(true);
    context.mutable_spans(middle + 1)->set_text("word");
  }
  benchmark::DoNotOptimize(context);
}
BENCHMARK(BM_RemoveSpansWithHistory)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_SplitTextSpan(benchmark::State& state) {
  InputContext context = MakeContext(state.range(0));
  const int middle = (context.spans_size() / 2) & ~1;  // a word
  for (auto _ : state) {
    span_utils::SplitTextSpan(&context, middle, 2);
    span_utils::MergeSpans(&context, middle, 1, /*merge_candidates=*/false);
  }
  benchmark::DoNotOptimize(context);
}
BENCHMARK(BM_SplitTextSpan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One more letter in the composing word.
void BM_ComputeClientDiff(benchmark::State& state) {
  const InputContext old_context = MakeContext(state.range(0));
  InputContext new_context = old_context;
  const int last = new_context.spans_size() - 1;
  new_context.mutable_spans(last)->mutable_text()->append("d");
  new_context.set_start_of_selection_character_index(8);
  new_context.set_end_of_selection_character_index(8);
  for (auto _ : state) {
    ClientDiff diff = ComputeClientDiff(old_context, new_context);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_ComputeClientDiff)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A committed word two spans back replaced (an autocorrection): the diff
// compares and joins the spans after it.
void BM_ComputeClientDiffCommittedWord(benchmark::State& state) {
  const InputContext old_context = MakeContext(state.range(0));
  InputContext new_context = old_context;
  const int word = new_context.spans_size() - 3;
  new_context.mutable_spans(word)->set_text("replaced");
  new_context.mutable_spans(word)->set_type(AUTOCORRECTED_WORD);
  for (auto _ : state) {
    ClientDiff diff = ComputeClientDiff(old_context, new_context);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_ComputeClientDiffCommittedWord)
    ->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_StoreCycle(benchmark::State& state) {
  DecodingContext decoding_context;
  KeyboardRuntimeParams params;
  params.set_track_input_context(true);
  params.set_max_context_length(1 << 30);
  params.set_max_history_depth(1 << 30);
  params.set_input_context_history_size(3);
  decoding_context.SetRuntimeParams(params);
  InputContextStore store(&decoding_context);
  DecoderRequestMetadata metadata;
  metadata.set_request_order(1);
  store.StoreInputContext(MakeContext(state.range(0)), metadata);
  int64_t order = 1;
  for (auto _ : state) {
    metadata.set_request_order(++order);
    metadata.set_decoder_context_version(1 << 30);
    InputContext accepted;
    store.AcceptClientContext(DecoderOperation::kDecodeTouch, metadata, &accepted);
    benchmark::DoNotOptimize(ValidateInputContext(accepted).code);
    InputContext working = accepted;
    ClientDiff diff;
    store.ApplyClientUpdate(DecoderOperation::kDecodeTouch, std::move(accepted), std::move(working),
                            metadata, false, &diff);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_StoreCycle)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

KeyboardLanguageParams BenchLanguage() {
  KeyboardLanguageParams language;
  language.set_language_code("en");
  language.set_space_delimited(true);
  language.set_standalone_characters(".,!?:;()\"-'%@#&*/ ");
  language.set_sentence_end_characters(".!?");
  language.set_space_after_characters(".,!?:;)");
  return language;
}

void BM_KeyPressAndCommit(benchmark::State& state) {
  DecodingContext decoding_context;
  KeyboardRuntimeParams params;
  params.set_track_input_context(true);
  decoding_context.SetRuntimeParams(params);
  LanguageUtilsDelegator utils;
  utils.ResetDelegates(std::make_unique<LanguageUtils>(BenchLanguage(), &decoding_context));
  KeyPressTransformer key_press(&utils, &decoding_context);
  CommitTransformer commit(&utils, &decoding_context, nullptr, nullptr);
  KeyboardLayout layout;
  for (char c = 'a'; c <= 'z'; ++c) layout.add_key()->set_code(c);
  key_press.SetKeyboardLayout(layout);
  const InputContext start = MakeContext(state.range(0));
  InputContext context = start;
  TouchData tap;
  tap.add_touch_points()->set_key_code('e');
  int letters = 0;
  for (auto _ : state) {
    key_press.ApplyKeyPress(tap, &context);
    commit.CommitComposingSpans(&context);
    if (++letters == 16) {
      state.PauseTiming();
      context = start;
      letters = 0;
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(context);
}
BENCHMARK(BM_KeyPressAndCommit)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Keeps every state in memory: the benchmark never flushes.
class BenchStateStore : public adaptation::StateStoreInterface {
 public:
  bool Load(const std::string&, AdaptationState* state) override {
    state->Clear();
    return false;
  }
  bool Save(const std::string&, const AdaptationState&) override { return true; }
};

class BenchAdaptationCallback : public adaptation::AdaptationCallbackInterface {
 public:
  void ApplyAdaptationParams(const DecoderAdaptationParams&) override {}
};

DecodedCandidate BenchCandidate(CandidateType type, const std::string& text, float score) {
  DecodedCandidate candidate;
  candidate.set_type(type);
  candidate.set_text(text);
  candidate.set_score(score);
  candidate.set_decoder_id(1);
  candidate.set_lm_mask(0b110);
  candidate.add_lm_scores(-4);
  candidate.add_lm_scores(score);
  return candidate;
}

void BM_LearnFromContextChange(benchmark::State& state) {
  DecodingContext decoding_context;
  LanguageUtilsDelegator utils;
  utils.ResetDelegates(std::make_unique<LanguageUtils>(BenchLanguage(), &decoding_context));
  adaptation::AdaptationLearner learner(std::make_unique<BenchStateStore>(), &utils);
  AdaptationSettings settings;
  settings.mutable_autocorrection()->set_enabled(true);
  for (StepAdaptationSettings* step : {settings.mutable_lm_scale(), settings.mutable_oov_cost()}) {
    step->set_enabled(true);
    step->set_learning_step(0.1f);
    step->set_min_penalty(-10);
    step->set_max_penalty(10);
  }
  learner.SetAdaptationSettings(settings);
  DecoderAdaptationParams base;
  base.set_autocorrection_penalty(1);
  for (int id = 0; id < 3; ++id) base.add_lm_params()->set_lm_id(id);
  BenchAdaptationCallback callback;
  learner.LoadLocale("en", 1, base, &callback);

  // The composing word committed: it keeps its literal although the top
  // candidate qualified for autocorrection.
  const InputContext old_context = MakeContext(state.range(0));
  InputContext committed = old_context;
  const int last = committed.spans_size() - 1;
  TextSpan* word = committed.mutable_spans(last);
  word->set_commit_id(committed.last_commit_id() + 1);
  word->set_decoder_id(1);
  word->clear_candidates();
  *word->add_candidates() = BenchCandidate(LITERAL, "compose", -3);
  DecodedCandidate top = BenchCandidate(LETTERS_AND_DIGITS, "composed", -2);
  top.set_qualifies_for_autocorrection(true);
  *word->add_candidates() = top;
  TextSpan* space = committed.add_spans();
  space->set_text(" ");
  space->set_is_separator(true);
  space->set_commit_id(committed.last_commit_id() + 2);
  committed.add_spans();
  committed.set_last_commit_id(committed.last_commit_id() + 2);
  for (auto _ : state) {
    InputContext new_context = committed;
    benchmark::DoNotOptimize(learner.LearnFromContextChange(old_context, &new_context));
  }
}
BENCHMARK(BM_LearnFromContextChange)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Words of five letters: the text with spaces, and taps for its letters.
// Noise 1 puts one wrong tap in the middle; noise 2 one at each end.
struct AlignerInput {
  TouchData taps;
  std::string text;
};

AlignerInput MakeAlignerInput(int num_taps, int noise) {
  AlignerInput input;
  for (int i = 0; i < num_taps; ++i) {
    const char letter = static_cast<char>('a' + (i * 7) % 26);
    if (i > 0 && i % 5 == 0) input.text += ' ';
    input.text += letter;
    const bool wrong = (noise == 1 && i == num_taps / 2) ||
                       (noise == 2 && (i == 0 || i == num_taps - 1));
    TouchPoint* point = input.taps.add_touch_points();
    point->set_action(DOWN);
    point->set_key_code(wrong ? 'Z' : letter);
  }
  return input;
}

void BM_WordAligner(benchmark::State& state) {
  const AlignerInput input = MakeAlignerInput(state.range(0), state.range(1));
  TouchDataWordAligner aligner;
  std::string typed;
  for (auto _ : state) {
    std::vector<WordBoundary> records = aligner.Align(input.taps, input.text, ' ', &typed);
    benchmark::DoNotOptimize(records);
  }
}

// The same costs over the whole table, ends not trimmed, no band.
void BM_FullTableEditDistance(benchmark::State& state) {
  const AlignerInput input = MakeAlignerInput(state.range(0), state.range(1));
  for (auto _ : state) {
    std::vector<char32> taps;
    for (const TouchPoint& point : input.taps.touch_points()) taps.push_back(point.key_code());
    std::vector<char32> letters;
    for (char32 c : DecodeUtf8Codepoints(input.text)) {
      if (c != ' ') letters.push_back(c);
    }
    const size_t n = taps.size();
    const size_t m = letters.size();
    std::vector<int64_t> table((n + 1) * (m + 1));
    for (size_t i = 0; i <= n; ++i) {
      for (size_t j = 0; j <= m; ++j) {
        int64_t best = i == 0 && j == 0 ? 0 : INT64_MAX / 4;
        if (i > 0) best = std::min(best, table[(i - 1) * (m + 1) + j] + 500);
        if (j > 0) best = std::min(best, table[i * (m + 1) + j - 1] + 500);
        if (i > 0 && j > 0) {
          best = std::min(best, table[(i - 1) * (m + 1) + j - 1] +
                                    (taps[i - 1] == letters[j - 1] ? 0 : 1000));
        }
        table[i * (m + 1) + j] = best;
      }
    }
    benchmark::DoNotOptimize(table);
  }
}
#define ALIGNER_ARGS                                                                    \
  ArgsProduct({{10, 20, 40}, {0, 1, 2}})->ArgNames({"taps", "noise"})->Unit(benchmark::kNanosecond)
BENCHMARK(BM_WordAligner)->ALIGNER_ARGS;
BENCHMARK(BM_FullTableEditDistance)->ALIGNER_ARGS;

void BM_ParseAndSerialize(benchmark::State& state) {
  const std::string bytes = MakeContext(state.range(0)).SerializeAsString();
  for (auto _ : state) {
    InputContext context;
    context.ParseFromString(bytes);
    std::string out = context.SerializeAsString();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParseAndSerialize)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Sentences of short words with punctuation, cut to `size` bytes at a
// character boundary (the text is ASCII).
std::string SampleText(int size) {
  const std::string sentence = "The quick brown fox, it seems, jumps over the lazy dog again. ";
  std::string text;
  while (static_cast<int>(text.size()) < size) text += sentence;
  text.resize(size);
  return text;
}

void BM_ParseText(benchmark::State& state) {
  DecodingContext decoding_context;
  KeyboardLanguageParams language;
  language.set_language_code("en");
  language.set_space_delimited(true);
  language.set_standalone_characters(".,!?:;()\"-'%@#&*/ ");
  language.set_sentence_end_characters(".!?");
  LanguageUtils utils(language, &decoding_context);
  InputContextParser parser(&utils, &decoding_context);
  ParseInputContextRequest request;
  request.set_text_before_cursor(SampleText(state.range(0)));
  for (auto _ : state) {
    InputContext parsed = parser.Parse(request);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseText)->Arg(300)->Arg(1024)->Arg(10240)->Unit(benchmark::kMicrosecond);

void BM_DecodeUtf8(benchmark::State& state) {
  const std::string text = SampleText(state.range(0));
  for (auto _ : state) {
    std::vector<char32> codepoints = DecodeUtf8Codepoints(text);
    benchmark::DoNotOptimize(codepoints);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeUtf8)->Arg(300)->Arg(1024)->Arg(10240)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
