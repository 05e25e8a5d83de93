// The user's personal data on the request path and on flush.
//
// BM_BlacklistContains: a lookup over a blacklist of 1,000 words, a hit
// (which refreshes the word's time under the exclusive lock) and a miss,
// beside BM_UnorderedSetContains, the same lookups in a
// std::unordered_set<std::string>. Aim: at most 4x.
//
// BM_BlacklistSave: saving 1,000 words and 1,000 greylist entries (build
// the message, checksum, serialize, write, fsync, rename, folder sync)
// beside BM_WriteFsyncRename, the same bytes written through open, write,
// fsync, close and rename, and BM_WriteFsyncRenameSyncFolder, the same with
// the folder synced after the rename as the save does. Aim: at most 1.2x.
// They write to the working folder's "personal_data_bench.*" files.
//
// BM_LearnCommittedWord: one word committed after a sentence of 10 or 100
// spans, learned at order 3 (LearnContextChange of the edit, then
// CommitPendingNgrams into a user model behind a streaming decoder that
// does nothing), beside BM_BareStoreCycle, one request through the
// input-context store on the same context.
//
//   build/host/bench/personal_data_bench

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <unordered_set>
#include <vector>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist-assembly.h"
#include "inputmethod/keyboard/decoder/runtime5/blacklist.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-store.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils-delegator.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/user-history-learner.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

constexpr int kWords = 1000;

std::string BenchWord(int i) { return "word" + std::to_string(i * 7919 % 100000); }

void BM_BlacklistContains(benchmark::State& state) {
  Blacklist blacklist;
  for (int i = 0; i < kWords; ++i) blacklist.AddTerm(BenchWord(i));
  const std::string word = state.range(0) ? BenchWord(kWords / 2) : std::string("absentword");
  for (auto _ : state) benchmark::DoNotOptimize(blacklist.ContainsTerm(word));
  state.SetLabel(state.range(0) ? "hit" : "miss");
}
BENCHMARK(BM_BlacklistContains)->Arg(1)->Arg(0);

void BM_UnorderedSetContains(benchmark::State& state) {
  std::unordered_set<std::string> words;
  for (int i = 0; i < kWords; ++i) words.insert(BenchWord(i));
  const std::string word = state.range(0) ? BenchWord(kWords / 2) : std::string("absentword");
  for (auto _ : state) benchmark::DoNotOptimize(words.count(word));
  state.SetLabel(state.range(0) ? "hit" : "miss");
}
BENCHMARK(BM_UnorderedSetContains)->Arg(1)->Arg(0);

void FillBenchBlacklist(Blacklist* blacklist) {
  for (int i = 0; i < kWords; ++i) {
    blacklist->AddTerm(BenchWord(i));
    blacklist->AddToGreylist("grey" + BenchWord(i), "en", 1.0f + static_cast<float>(i));
  }
}

void BM_BlacklistSave(benchmark::State& state) {
  Blacklist blacklist;
  FillBenchBlacklist(&blacklist);
  for (auto _ : state) {
    if (!blacklist.Save("personal_data_bench.blacklist")) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_BlacklistSave)->Unit(benchmark::kMillisecond);

// The plain path, and with `sync_folder` its folder synced after the
// rename as the blacklist's save does.
void PlainWrite(benchmark::State& state, bool sync_folder) {
  Blacklist blacklist;
  FillBenchBlacklist(&blacklist);
  blacklist.Save("personal_data_bench.blacklist");
  std::string bytes;
  {
    FILE* file = fopen("personal_data_bench.blacklist", "rb");
    char buffer[65536];
    size_t read;
    while (file != nullptr && (read = fread(buffer, 1, sizeof(buffer), file)) > 0) {
      bytes.append(buffer, read);
    }
    if (file != nullptr) fclose(file);
  }
  for (auto _ : state) {
    const int fd = open("personal_data_bench.plain.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!ok || rename("personal_data_bench.plain.tmp", "personal_data_bench.plain") != 0) {
      state.SkipWithError("write failed");
    }
    if (sync_folder) {
      const int folder = open(".", O_RDONLY | O_DIRECTORY);
      if (folder < 0 || fsync(folder) != 0) state.SkipWithError("folder sync failed");
      if (folder >= 0) close(folder);
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_WriteFsyncRename(benchmark::State& state) { PlainWrite(state, false); }
BENCHMARK(BM_WriteFsyncRename)->Unit(benchmark::kMillisecond);

void BM_WriteFsyncRenameSyncFolder(benchmark::State& state) { PlainWrite(state, true); }
BENCHMARK(BM_WriteFsyncRenameSyncFolder)->Unit(benchmark::kMillisecond);

// Words and spaces; the last span is the empty composing one after a
// committed word.
InputContext SentenceContext(int num_spans, const std::string& last_word) {
  InputContext context;
  for (int i = 0; i < num_spans - 1; ++i) {
    TextSpan* span = context.add_spans();
    if (i % 2 == 1) {
      span->set_text(" ");
      span->set_is_separator(true);
    } else {
      span->set_text(i + 3 >= num_spans ? last_word : BenchWord(i));
      span->set_commit_id(i + 1);
    }
  }
  context.mutable_spans(0)->set_is_sentence_start(true);
  context.add_spans();
  const int last = num_spans - 1;
  context.set_start_of_composing_span_index(last);
  context.set_end_of_composing_span_index(num_spans);
  context.set_start_of_selection_span_index(last);
  context.set_end_of_selection_span_index(last);
  context.set_revertible_span_index(-1);
  return context;
}

KeyboardLanguageParams PersonalBenchLanguage() {
  KeyboardLanguageParams language;
  language.set_language_code("en");
  language.set_space_delimited(true);
  language.set_standalone_characters(".,!?:;()\"-'%@#&*/ ");
  language.set_sentence_end_characters(".!?");
  return language;
}

void BM_LearnCommittedWord(benchmark::State& state) {
  DecodingContext decoding_context;
  LanguageUtilsDelegator utils;
  utils.ResetDelegates(std::make_unique<LanguageUtils>(PersonalBenchLanguage(), &decoding_context));
  BlacklistAssembly blacklist;
  testing::FakeAndroidDecoder decoder;
  UserHistoryLearner learner(3, 1, &utils, &decoding_context, &blacklist);
  LanguageModelDescriptor model;
  model.set_type(USER_HISTORY);
  model.set_file_path("user.lm");
  learner.AddUserHistoryLm(model, 1);
  const InputContext before = SentenceContext(static_cast<int>(state.range(0)), "typin");
  const InputContext after = SentenceContext(static_cast<int>(state.range(0)), "typing");
  for (auto _ : state) {
    learner.LearnContextChange(before, after);
    benchmark::DoNotOptimize(learner.CommitPendingNgrams(&decoder, true));
  }
}
BENCHMARK(BM_LearnCommittedWord)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_BareStoreCycle(benchmark::State& state) {
  DecodingContext decoding_context;
  KeyboardRuntimeParams params;
  params.set_track_input_context(true);
  params.set_max_context_length(1 << 30);
  params.set_max_history_depth(1 << 30);
  decoding_context.SetRuntimeParams(params);
  InputContextStore store(&decoding_context);
  DecoderRequestMetadata metadata;
  metadata.set_request_order(1);
  store.StoreInputContext(SentenceContext(static_cast<int>(state.range(0)), "typing"), metadata);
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
BENCHMARK(BM_BareStoreCycle)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard

