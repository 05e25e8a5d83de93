// The built language identifier on its held-out sentences (those of at
// least 20 bytes) and on 100- and 1,000-byte texts cut from them, byte by
// byte and with all frames in one run, for English (locale en_US) and
// German (de_DE); beside it, when it is installed, libexttextcat on the same
// texts, once with only its English and German fingerprints (the languages
// both know) and once with all of them. Ours runs under one locale for all
// texts (comparable with the peer) and under each text's own. Time per text, and the share of texts
// identified as their language as the counter "accuracy" (computed over all
// the texts once, apart from the timed loop).
//
// The English character model's next-character costs on a cache hit (typing
// into the last word of a 100-character text) and a miss (a fresh
// 100-character text), beside a plain table over std::unordered_map that
// answers the same query from the last two letters of the text.
//
//   build/host/bench/langid_char_model_bench

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <sstream>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/langid/neural_language_identifier.h"
#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"
#include "platform/testing/child_process.h"
#include "tools/langid/neural_model_builder.h"
#include "tools/models/model_paths.h"

#ifdef NL_HAVE_EXTTEXTCAT
#include <textcat.h>
#endif

namespace {

std::string BenchNeuralDir() { return nl_models::ModelsRoot() + "/neural"; }

std::vector<std::string> BenchLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  if (lines.empty()) std::abort();
  return lines;
}

// Held-out sentences joined and cut into texts of `length` bytes.
std::vector<std::string> BenchTexts(const std::string& path, size_t length) {
  std::vector<std::string> texts;
  std::string text;
  for (const std::string& line : BenchLines(path)) {
    text += (text.empty() ? "" : " ") + line;
    while (text.size() >= length) {
      texts.push_back(text.substr(0, length));
      text.erase(0, length);
    }
  }
  return texts;
}

// The model file's identifier, with run_all_frames as asked: the options
// are the file's last item (int32 length, then the message).
std::unique_ptr<keyboard::langid::NeuralLanguageIdentifier> BenchIdentifier(bool all_frames) {
  std::ifstream in(BenchNeuralDir() + "/langid.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.erase(0, langid_tools::kIdentifierOffset);
  for (size_t length = 0; length + 4 <= bytes.size() && length < 4096; ++length) {
    const size_t at = bytes.size() - 4 - length;
    int32_t stored;
    std::memcpy(&stored, bytes.data() + at, 4);
    keyboard::langid::NeuralLanguageIdentifierOptions options;
    if (stored != static_cast<int32_t>(length) ||
        !options.ParseFromString(bytes.substr(at + 4)) || options.restriction_sets_size() != 4) {
      continue;
    }
    options.set_run_all_frames(all_frames);
    const std::string patched = options.SerializeAsString();
    const int32_t patched_length = static_cast<int32_t>(patched.size());
    bytes.resize(at);
    bytes.append(reinterpret_cast<const char*>(&patched_length), 4);
    bytes += patched;
    std::istringstream stream(bytes);
    auto lid = keyboard::langid::NeuralLanguageIdentifier::Load(stream, "bench");
    if (lid == nullptr) break;
    return lid;
  }
  std::abort();
}

const char* const kBenchLanguages[] = {"en", "de"};
const char* const kBenchLocales[] = {"en_US", "de_DE"};

// The texts of `language`: its held-out sentences of at least 20 bytes for
// `length` 0, otherwise those sentences joined and cut into `length` bytes.
const std::vector<std::string>& BenchLanguageTexts(int language, size_t length) {
  static auto* cache = new std::map<std::pair<int, size_t>, std::vector<std::string>>;
  std::vector<std::string>& texts = (*cache)[{language, length}];
  if (!texts.empty()) return texts;
  const std::string path = BenchNeuralDir() + "/langid-heldout-" +
                           kBenchLanguages[language] + ".txt";
  if (length > 0) {
    texts = BenchTexts(path, length);
  } else {
    for (const std::string& line : BenchLines(path)) {
      if (line.size() >= 20) texts.push_back(line);
    }
  }
  return texts;
}

// Identifies every text once with `identify` (true when it names the
// language), then times it over the texts in turn.
template <typename IdentifyFn>
void TimeAndScore(benchmark::State& state, const std::vector<std::string>& texts,
                  IdentifyFn identify) {
  long right = 0;
  for (const std::string& text : texts) right += identify(text);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(identify(texts[i++ % texts.size()]));
  state.counters["accuracy"] = static_cast<double>(right) / static_cast<double>(texts.size());
  state.counters["texts"] = static_cast<double>(texts.size());
}

// The locale is an input of the network and a strong prior: with
// matched_locale 0 every text is identified under en_US, the figure
// comparable with libexttextcat, which is told nothing; with 1 each under
// its own language's locale, as a keyboard set to that language would.
void BM_Identify(benchmark::State& state) {
  const int language = static_cast<int>(state.range(0));
  const char* const locale = kBenchLocales[state.range(3) != 0 ? language : 0];
  std::unique_ptr<keyboard::langid::NeuralLanguageIdentifier> lid =
      BenchIdentifier(state.range(2) != 0);
  TimeAndScore(state, BenchLanguageTexts(language, static_cast<size_t>(state.range(1))),
               [&](const std::string& text) {
                 std::string identified;
                 float score = 0;
                 return lid->Identify(locale, text, &identified, &score) &&
                        identified == kBenchLanguages[language];
               });
}
BENCHMARK(BM_Identify)
    ->ArgNames({"de", "bytes", "all_frames", "matched_locale"})
    ->ArgsProduct({{0, 1}, {0, 100, 1000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Held-out sentences (at least 20 bytes) of both domains, each split into a
// development part (even lines, for choosing settings) and a test part (odd
// lines, for reporting): the builder's held-out text and the reference
// manual's prose, which no model builder reads.
std::vector<std::string> DomainSentences(const std::string& domain, int language, bool test) {
  std::vector<std::string> lines;
  if (domain == "held") {
    lines = BenchLines(BenchNeuralDir() + "/langid-heldout-" + kBenchLanguages[language] + ".txt");
  } else {
#ifdef NL_REFERENCE_TEXTS_DIR
    std::ifstream in(std::string(NL_REFERENCE_TEXTS_DIR) + "/reference." +
                     kBenchLanguages[language] + ".txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lines = langid_tools::BuilderSentences(text);
#endif
  }
  std::vector<std::string> sentences;
  for (size_t i = test ? 1 : 0; i < lines.size(); i += 2) {
    if (lines[i].size() >= 20) sentences.push_back(lines[i]);
  }
  return sentences;
}

#ifdef NL_HAVE_EXTTEXTCAT
constexpr char kTextcatFingerprints[] = "/usr/share/libexttextcat/";

// A classifier over the English and German fingerprints only, or over every
// fingerprint the package ships; its language names are "en--utf8" and so on.
void* BenchTextcat(bool all_languages) {
  std::string conf = std::string(kTextcatFingerprints) + "fpdb.conf";
  // A folder of its own: two runs at once must not share the file.
  platform::TempDir scratch;
  if (!all_languages) {
    conf = scratch.path() + "/textcat.conf";
    std::ofstream(conf) << "en.lm en--utf8\nde.lm de--utf8\n";
  }
  void* handle = special_textcat_Init(conf.c_str(), kTextcatFingerprints);
  if (handle == nullptr) std::abort();
  return handle;
}

void BM_ExtTextcat(benchmark::State& state) {
  const int language = static_cast<int>(state.range(0));
  void* textcat = BenchTextcat(state.range(2) != 0);
  candidate_t* candidates = textcat_GetClassifyFullOutput(textcat);
  const std::string expected = std::string(kBenchLanguages[language]) + "--utf8";
  TimeAndScore(state, BenchLanguageTexts(language, static_cast<size_t>(state.range(1))),
               [&](const std::string& text) {
                 // Candidates come best first; none for a text it cannot judge.
                 const int found =
                     textcat_ClassifyFull(textcat, text.data(), text.size(), candidates);
                 return found > 0 && expected == candidates[0].name;
               });
  textcat_ReleaseClassifyFullOutput(textcat, candidates);
  textcat_Done(textcat);
}
BENCHMARK(BM_ExtTextcat)
    ->ArgNames({"de", "bytes", "all_languages"})
    ->ArgsProduct({{0, 1}, {0, 100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
#endif
// Accuracy in percent, as counters, on the development and test parts of
// both domains, English and German: ours under en_US for every text (the
// setting comparable with libexttextcat, which is told nothing), under each
// text's own locale and under the other language's; libexttextcat over its
// English and German fingerprints, when it is installed. Counter names:
// <part>_<domain>_<language>_<setting>.
void BM_AccuracyTable(benchmark::State& state) {
  std::unique_ptr<keyboard::langid::NeuralLanguageIdentifier> lid = BenchIdentifier(false);
#ifdef NL_HAVE_EXTTEXTCAT
  void* textcat = BenchTextcat(false);
  candidate_t* candidates = textcat_GetClassifyFullOutput(textcat);
#endif
  for (auto _ : state) {
    for (const bool test : {false, true}) {
      for (const char* domain : {"held", "ref"}) {
        for (int language = 0; language < 2; ++language) {
          const std::vector<std::string> sentences = DomainSentences(domain, language, test);
          if (sentences.empty()) continue;
          const std::string name = std::string(test ? "test_" : "dev_") + domain + "_" +
                                   kBenchLanguages[language] + "_";
          const char* settings[] = {"fixed", "own", "wrong"};
          const char* locales[] = {"en_US", kBenchLocales[language], kBenchLocales[1 - language]};
          for (int setting = 0; setting < 3; ++setting) {
            long right = 0;
            for (const std::string& sentence : sentences) {
              std::string identified;
              right += lid->Identify(locales[setting], sentence, &identified, nullptr) &&
                       identified == kBenchLanguages[language];
            }
            state.counters[name + settings[setting]] = 100.0 * right / sentences.size();
          }
#ifdef NL_HAVE_EXTTEXTCAT
          const std::string expected = std::string(kBenchLanguages[language]) + "--utf8";
          long right = 0;
          for (const std::string& sentence : sentences) {
            right += textcat_ClassifyFull(textcat, sentence.data(), sentence.size(), candidates) >
                         0 &&
                     expected == candidates[0].name;
          }
          state.counters[name + "textcat"] = 100.0 * right / sentences.size();
#endif
          state.counters[name + "texts"] = static_cast<double>(sentences.size());
        }
      }
    }
  }
#ifdef NL_HAVE_EXTTEXTCAT
  textcat_ReleaseClassifyFullOutput(textcat, candidates);
  textcat_Done(textcat);
#endif
}

BENCHMARK(BM_AccuracyTable)->Iterations(1)->Unit(benchmark::kMillisecond);

struct CharBench {
  std::unique_ptr<keyboard::lm::neural::NeuralCharPredictionModelData> data;
  std::unique_ptr<keyboard::lm::NeuralCharPredictionModel> model;
  // Held-out verses cut to 100 characters at a word end.
  std::vector<std::string> texts;

  CharBench() {
    std::ifstream in(BenchNeuralDir() + "/char-en.bundle", std::ios::binary);
    data = keyboard::lm::neural::NeuralCharPredictionModelData::Read(in, "bench");
    if (data == nullptr) std::abort();
    model = keyboard::lm::NeuralCharPredictionModel::Create(data.get());
    if (model == nullptr) std::abort();
    for (const std::string& verse : BenchLines(BenchNeuralDir() + "/char-en-heldout.txt")) {
      if (verse.size() < 100) continue;
      texts.push_back(verse.substr(0, 100));
      if (texts.size() == 200) break;
    }
  }
};

// Typing a five-letter word after a 100-character text: each call restores
// the state at the last space and runs the word so far and a space.
void BM_CharCostsCacheHit(benchmark::State& state) {
  CharBench bench;
  const std::string base = bench.texts[0] + " ";
  bench.model->PredictNextCharCosts(base);
  const std::string word = "world";
  size_t n = 0;
  for (auto _ : state) {
    const size_t letters = 1 + n++ % word.size();
    if (letters == 1) bench.model->PredictNextCharCosts(base);  // back to the boundary
    benchmark::DoNotOptimize(bench.model->PredictNextCharCosts(base + word.substr(0, letters)));
  }
}
BENCHMARK(BM_CharCostsCacheHit)->Unit(benchmark::kMicrosecond);

// A different 100-character text each call: nothing cached applies.
void BM_CharCostsCacheMiss(benchmark::State& state) {
  CharBench bench;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        bench.model->PredictNextCharCosts(bench.texts[i++ % bench.texts.size()]));
  }
}
BENCHMARK(BM_CharCostsCacheMiss)->Unit(benchmark::kMicrosecond);

// The same question from a table: the costs of what follows the last two
// letters of the text, counted over the same scripture text.
void BM_CharCostsTable(benchmark::State& state) {
  CharBench bench;
  std::unordered_map<std::string, std::array<float, 5>> table;
  std::unordered_map<std::string, std::array<long, 5>> counts;
  const char marks[5] = {' ', '.', ',', '?', '!'};
  for (const std::string& verse :
       langid_tools::ScriptureVerses([] {
         std::ifstream in(nl_models::DataDir("en-small") + "/scripture.txt");
         return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
       }())) {
    for (const langid_tools::WordEnd& end : langid_tools::WordEnds(verse)) {
      if (end.text.size() < 2) continue;
      for (int m = 0; m < 5; ++m) {
        if (end.next == static_cast<char32_t>(marks[m])) ++counts[end.text.substr(end.text.size() - 2)][m];
      }
    }
  }
  for (const auto& [key, c] : counts) {
    long total = 5;
    for (const long v : c) total += v;
    for (int m = 0; m < 5; ++m) table[key][m] = -std::log((c[m] + 1.0f) / total);
  }
  size_t i = 0;
  for (auto _ : state) {
    const std::string& text = bench.texts[i++ % bench.texts.size()];
    std::unordered_map<int32_t, float> costs;
    const auto it = table.find(text.substr(text.size() - 2));
    if (it != table.end()) {
      for (int m = 0; m < 5; ++m) costs[marks[m]] = it->second[m];
    }
    benchmark::DoNotOptimize(costs);
  }
}
BENCHMARK(BM_CharCostsTable)->Unit(benchmark::kMicrosecond);

}  // namespace
