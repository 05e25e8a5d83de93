// Input-context edits and the client diff on contexts of 10, 100 and 1,000
// spans, beside copying the same context (every request copies it at least
// twice). Each edit runs with the edit that undoes it, so the context keeps
// its size: "InsertSpan" is insert plus remove, "SplitTextSpan" split plus
// merge, "RemoveSpansWithHistory" a removal of two spans with history plus
// their re-insertion.

#include <string>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-applicator.h"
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

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
