// The decoder wrapper's Decode.
//
// BM_WrapperDecode: one Decode of a typed composing word on a context of 10
// spans through the wrapper, the streaming decoder and a scripted language
// answering 10 and 30 hypotheses; beside BM_ScriptedDecodeAlone, the
// streaming decoder's DecodeText with the same script, and BM_BareStoreCycle,
// the store's accept, validate, copy and record of the same context. The
// wrapper's own share (Decode minus the scripted decode) should stay within
// 2x the bare cycle.
//
// BM_DecodePrefixSuggestions: Decode of a settled word whose candidates are
// reused (no decoding), with prefix-search suggestions on (1) and off (0),
// over a table of 100,000 keys: the difference is AddPrefixSearchSuggestions
// (the word and three alternatives, 100 matches each). Beside it
// BM_PrefixTableSearch, one Search of the same word. Target: at most 10x.

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"
#include "inputmethod/keyboard/decoder/runtime5/android-decoder-wrapper.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-store.h"
#include "inputmethod/keyboard/decoder/runtime5/input-context-validation.h"
#include "inputmethod/keyboard/decoder/runtime5/language-utils.h"
#include "inputmethod/keyboard/decoder/runtime5/streaming-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/fake-fst-android-decoder.h"
#include "inputmethod/keyboard/decoder/runtime5/testing/language-params.h"
#include "platform/testing/child_process.h"

namespace keyboard {
namespace decoder {
namespace runtime5 {
namespace {

// Words and spaces; the last span composes `word`, typed without touches.
InputContext DecodeBenchContext(int num_spans, const std::string& word, int candidates,
                                int type) {
  InputContext context;
  // With num_spans 10, spans 0, 2, 4, 6 and 8 hold "word0" to "word8", spans 1, 3, 5 and 7 are
  // spaces, and span 9 is the composing word. With num_spans 1 the loop adds nothing and the
  // composing word is span 0.
  for (int i = 0; i < num_spans - 1; ++i) {
    TextSpan* span = context.add_spans();
    if (i % 2 == 1) {
      span->set_text(" ");
      span->set_is_separator(true);
      continue;
    }
    span->set_text("word" + std::to_string(i));
    span->set_type(TYPED_WORD);
    // Ids start at 1, so no committed word gets id 0.
    span->set_commit_id(i + 1);
    span->set_is_sentence_start(i == 0);
  }
  TextSpan* last = context.add_spans();
  last->set_text(word);
  last->set_type(static_cast<SpanType>(type));
  for (int i = 0; i < candidates; ++i) {
    char text[16];
    // Candidates are numbered from 1, giving "w001", "w002" and so on. For the word "w000" they
    // are therefore different words, and each is a prefix of keys in the table from
    // BenchPrefixTablePath.
    snprintf(text, sizeof(text), "w%03d", i + 1);
    last->add_candidates()->set_text(text);
  }
  const int index = num_spans - 1;
  // The composing range is half-open, [9, 10) for ten spans, while both selection ends name span 9
  // itself. Equal character indices make the selection a bare cursor after the last letter, at 5
  // for "compo".
  context.set_start_of_composing_span_index(index);
  context.set_end_of_composing_span_index(num_spans);
  context.set_start_of_selection_span_index(index);
  context.set_end_of_selection_span_index(index);
  context.set_start_of_selection_character_index(static_cast<int>(word.size()));
  context.set_end_of_selection_character_index(static_cast<int>(word.size()));
  return context;
}

testing::FakeDecoderScript BenchScript(int hypotheses) {
  testing::FakeDecoderScript script;
  for (int i = 0; i < hypotheses; ++i) {
    // Both scores fall as i grows, so the list runs from best to worst: i = 2 gives "compose2"
    // with -0.2 and -1.4. A count of 0 leaves the script empty.
    script.hypotheses.push_back(
        testing::FakeHypothesis("compose" + std::to_string(i), -0.1f * i, -1.0f - 0.2f * i));
  }
  return script;
}

KeyboardRuntimeParams BenchRuntimeParams() {
  KeyboardRuntimeParams params;
  params.set_track_input_context(true);
  params.set_enable_autocorrection(true);
  // The two limits are far above the size of the contexts used here, so that trimming doesn't
  // enter the measurement.
  params.set_max_context_length(1 << 30);
  params.set_max_history_depth(1 << 30);
  params.set_input_context_history_size(3);
  return params;
}

// A wrapper over the real streaming decoder and one scripted language, with
// its store at hand.
struct BenchWrapper {
  explicit BenchWrapper(int hypotheses) {
    // The script is filed under "en", the same locale as the model descriptor below, and is in
    // place before that model is added.
    factory.SetScript("en", BenchScript(hypotheses));
    // Several objects below receive this context as a raw pointer. Moving the unique_ptr into the
    // wrapper later changes the owner but not the address, so those pointers still refer to the
    // same object.
    auto decoding_context = std::make_unique<DecodingContext>();
    auto delegator = std::make_unique<LanguageUtilsDelegator>();
    delegator->ResetDelegates(
        std::make_unique<LanguageUtils>(TestLanguageParams("en"), decoding_context.get()));
    auto streaming = std::make_unique<StreamingDecoder>(
        android::AndroidDecoderParams(), delegator.get(), false, decoding_context.get(), nullptr,
        factory.AsFunction());
    auto owned_store = std::make_unique<InputContextStore>(decoding_context.get());
    // The pointer has to be taken before owned_store is moved away. The wrapper then owns the
    // store, so this pointer must not be used after the wrapper is gone.
    store = owned_store.get();
    wrapper = std::make_unique<AndroidDecoderWrapper>(std::move(streaming),
                                                      std::move(decoding_context), nullptr,
                                                      std::move(delegator), std::move(owned_store));
    LanguageModelDescriptor main;
    main.set_type(MAIN);
    main.set_file_path("/models/en");
    main.set_locale("en");
    wrapper->AddLexiconAndLm(main, 0);
  }

  // Members are destroyed in reverse order, so the wrapper, whose decoder was given a function
  // from this factory, goes before the factory does. Keep the factory declared first.
  testing::FakeDecoderFactory factory;
  InputContextStore* store = nullptr;
  std::unique_ptr<AndroidDecoderWrapper> wrapper;
};

void RunDecodes(benchmark::State& state, BenchWrapper* bench, const InputContext& context,
                KeyboardDecoderRequest request) {
  DecoderRequestMetadata metadata;
  metadata.set_request_order(1);
  bench->store->StoreInputContext(context, metadata);
  int64_t order = 1;
  for (auto _ : state) {
    // Every request starts from the same stored context.
    state.PauseTiming();
    // One counter serves both stores and decodes, so each request is newer than the one before:
    // the loop stores with 2 and decodes with 3, then stores with 4 and decodes with 5.
    metadata.set_request_order(++order);
    bench->store->StoreInputContext(context, metadata);
    state.ResumeTiming();
    request.mutable_metadata()->set_request_order(++order);
    request.mutable_metadata()->set_decoder_context_version(1 << 30);
    // The response is created and destroyed while the clock runs, so its construction and release
    // count towards the time.
    KeyboardDecoderResponse response = bench->wrapper->Decode(request);
    benchmark::DoNotOptimize(response);
  }
}

void BM_WrapperDecode(benchmark::State& state) {
  BenchWrapper bench(static_cast<int>(state.range(0)));
  // Parameters are set once, after the constructor has added the model and before the first
  // context is stored.
  bench.wrapper->SetRuntimeParams(BenchRuntimeParams());
  KeyboardDecoderRequest request;
  request.set_num_candidates(5);
  request.set_predict_next_characters(true);
  RunDecodes(state, &bench, DecodeBenchContext(10, "compo", 0, TYPED_WORD), request);
}
BENCHMARK(BM_WrapperDecode)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_ScriptedDecodeAlone(benchmark::State& state) {
  testing::FakeDecoderFactory factory;
  factory.SetScript("en", BenchScript(static_cast<int>(state.range(0))));
  DecodingContext decoding_context;
  LanguageUtilsDelegator delegator;
  // The delegate keeps a pointer to decoding_context, and the decoder gets pointers to both.
  // Declaring them in this order means the decoder is destroyed first.
  delegator.ResetDelegates(std::make_unique<LanguageUtils>(TestLanguageParams("en"), &decoding_context));
  StreamingDecoder decoder(android::AndroidDecoderParams(), &delegator, false, &decoding_context,
                           nullptr, factory.AsFunction());
  decoder.LoadLanguageModel("/models/en", "en", 0);
  for (auto _ : state) {
    // A fresh vector for each pass keeps results from piling up across iterations; its allocation
    // and release are part of the time.
    std::vector<DecoderResult> results;
    // The preceding text is passed as a ready string, so building it from spans isn't in this
    // figure, unlike in BM_WrapperDecode.
    decoder.DecodeText("compo", "<S> word0 word2 word4 word6", &results);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_ScriptedDecodeAlone)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_BareStoreCycle(benchmark::State& state) {
  DecodingContext decoding_context;
  decoding_context.SetRuntimeParams(BenchRuntimeParams());
  InputContextStore store(&decoding_context);
  DecoderRequestMetadata metadata;
  metadata.set_request_order(1);
  const InputContext context = DecodeBenchContext(10, "compo", 0, TYPED_WORD);
  int64_t order = 1;
  for (auto _ : state) {
    state.PauseTiming();
    metadata.set_request_order(++order);
    // As in RunDecodes, the context is stored again off the clock with a new order, so each cycle
    // starts from the same text and not from what the last cycle recorded.
    store.StoreInputContext(context, metadata);
    state.ResumeTiming();
    metadata.set_request_order(++order);
    metadata.set_decoder_context_version(1 << 30);
    InputContext accepted;
    store.AcceptClientContext(DecoderOperation::kFetchSuggestions, metadata, &accepted);
    benchmark::DoNotOptimize(ValidateInputContext(accepted).code);
    // This copy is part of what is measured. It must come after validation and before the call
    // below, which moves from both objects.
    InputContext working = accepted;
    ClientDiff diff;
    store.ApplyClientUpdate(DecoderOperation::kFetchSuggestions, std::move(accepted), std::move(working),
                            metadata, true, &diff);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_BareStoreCycle)->Unit(benchmark::kMicrosecond);

// 100,000 keys "w00000" to "w99999", one entry each.
const std::string& BenchPrefixTablePath() {
  // The directory object is deliberately never deleted, so it lasts as long as the process and the
  // path stays usable in every benchmark that asks for it.
  static platform::TempDir* dir = new platform::TempDir();
  // The table is built on the first call only; later calls return the same path.
  static const std::string path = [] {
    std::map<std::string, std::vector<int32_t>> keys;
    std::vector<std::string> entries;
    char key[16];
    for (int i = 0; i < 100000; ++i) {
      snprintf(key, sizeof(key), "w%05d", i);
      // The number is the position of the key's entry: "w00042" maps to {42}, and entries[42] is
      // "ew00042".
      keys[key] = {i};
      entries.push_back(std::string("e") + key);
    }
    const std::string file = dir->path() + "/prefix.bin";
    std::ofstream out(file, std::ios::binary);
    lm::PrefixSearchTable::Build(keys, entries)->Write(out);
    // The stream is closed when the lambda returns, so the file is complete before a caller sees
    // the path.
    return file;
  }();
  return path;
}

void BM_DecodePrefixSuggestions(benchmark::State& state) {
  // No hypotheses are scripted, because the request reuses the candidates already in the context.
  BenchWrapper bench(0);
  KeyboardRuntimeParams params = BenchRuntimeParams();
  params.set_enable_prefix_search_suggestions(state.range(0) != 0);
  bench.wrapper->SetRuntimeParams(params);
  LanguageModelDescriptor descriptor;
  descriptor.set_type(PREFIX_SEARCH_TABLE);
  descriptor.set_locale("en");
  descriptor.set_file_path(BenchPrefixTablePath());
  // The table is loaded in both cases, on and off, so only the parameter differs between them.
  bench.wrapper->LoadLanguageModel(descriptor);
  KeyboardDecoderRequest request;
  request.set_reuse_candidates(true);
  // The only span is "w000" with candidates "w001" to "w003". Each of the four is a prefix of
  // exactly 100 five-digit keys, "w001" for example of "w00100" to "w00199", so there are 400 keys
  // to find.
  RunDecodes(state, &bench, DecodeBenchContext(1, "w000", 3, AUTOCORRECTED_WORD), request);
}
BENCHMARK(BM_DecodePrefixSuggestions)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PrefixTableSearch(benchmark::State& state) {
  // Loading happens once outside the loop, so only the search is timed.
  std::unique_ptr<lm::PrefixSearchTable> table = lm::PrefixSearchTable::Create(BenchPrefixTablePath());
  for (auto _ : state) {
    std::vector<std::string> matches;
    // The matching keys are "w00000" to "w00099", the share of one word out of the four in
    // BM_DecodePrefixSuggestions.
    table->Search("w000", &matches);
    benchmark::DoNotOptimize(matches);
  }
}
BENCHMARK(BM_PrefixTableSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace runtime5
}  // namespace decoder
}  // namespace keyboard
