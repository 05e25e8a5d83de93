// Noisy taps of held-out words on a preset of the model builder, for the
// keyboard search benchmarks: the decoder-ready model, each word's taps
// (the DOWN points the typing simulator makes at a given noise), its label
// and the two words before it. When the preset is not built, a large
// search-kit model with Gaussian taps on its key line stands in, and the
// label says so.

#ifndef BENCH_PRESET_TAPS_H_
#define BENCH_PRESET_TAPS_H_

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "proto/keyboard.pb.h"
#include "proto/speech/decoder2/fst_search_params.pb.h"
#include "speech/decoder2/testing/ngram_rescoring_lm.h"
#include "speech/decoder2/testing/preset_model.h"
#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"
#include "tools/models/model_paths.h"
#include "tools/typing/simulator.h"

namespace speech_decoder {
namespace bench {

struct TypedWord {
  int label = 0;                // the intended word
  std::vector<int32_t> context;  // up to two words before it, 0 when unknown
  std::vector<testing::TapPoint> taps;
};

struct PresetTaps {
  std::string name;  // the preset, or "kit (<why the preset did not load>)"
  testing::PresetModel preset;
  int num_labels = 0;  // key labels are below it
  std::vector<TypedWord> words;
  int frames = 0;  // taps of all words
  // The held-out sentences as labels, and every label in them, sorted.
  std::vector<std::vector<int>> text;
  std::vector<int> vocabulary;

  // The score cache of `word`: each tap scored against the key centres.
  std::unique_ptr<testing::TableScoreCache> Cache(const TypedWord& word) const {
    return testing::TableScoreCache::FromTaps(num_labels, preset.key_centres, word.taps,
                                              0.5f * preset.key_width);
  }
};

// The search's default beams asking for `response`, with a word lattice kept
// as the search builds it (epsilons and times left in).
inline FstSearchParams BenchSearchParams(int response) {
  FstSearchParams params;
  params.set_response(static_cast<FstSearchParams::ResponseType>(response));
  auto* lattice = params.MutableExtension(WordLatticeBacktraceParams::id);
  lattice->set_remove_epsilon(false);
  lattice->set_preserve_time(false);
  return params;
}

// Loads `preset` (qwerty-en) with up to `max_words` typed words at `noise`
// key sizes from the typing simulator seeded with `seed`.
inline void LoadPresetTaps(const std::string& preset, double noise, uint64_t seed,
                           size_t max_words, PresetTaps* m) {
  std::string error;
  if (testing::LoadPresetModel(nl_models::ModelDir(preset), nl_models::DataDir(preset),
                               nl_models::LayoutPath("qwerty-en"), &m->preset, &error)) {
    m->name = preset;
    std::ifstream in(nl_models::LayoutPath("qwerty-en"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ::keyboard::decoder::KeyboardLayout layout;
    layout.ParseFromString(bytes.str());
    typing::NoiseSettings settings;
    settings.noise = noise;
    settings.human_errors = false;
    typing::TypingSimulator simulator(layout, settings, seed);
    uint64_t id = 0;
    for (const auto& sentence : m->preset.held_out) {
      std::vector<int32_t> context;
      std::vector<int> labels;
      for (const std::string& word : sentence) {
        const int label = m->preset.WordLabel(word);
        if (label > 0) {
          labels.push_back(label);
          m->vocabulary.push_back(label);
        }
        typing::SimulatedWord simulated;
        if (label > 0 && word != "<unk>" && m->words.size() < max_words &&
            !m->preset.Spelling(word).empty() &&
            simulator.Simulate(word, typing::InputKind::kTaps, id++, &simulated)) {
          TypedWord typed{label, context, {}};
          for (const auto& point : simulated.touch_data.touch_points()) {
            if (point.action() == ::keyboard::decoder::DOWN) {
              typed.taps.push_back({point.x(), point.y()});
            }
          }
          if (!typed.taps.empty()) m->words.push_back(typed);
        }
        context.push_back(label > 0 ? label : 0);
        if (context.size() > 2) context.erase(context.begin());
      }
      if (!labels.empty()) m->text.push_back(labels);
    }
  } else {
    m->name = "kit (" + error + ")";
    testing::KitModelOptions options;
    options.num_words = 1000;
    m->preset.model = testing::MakeKitModel(options);
    m->preset.key_width = 1;
    for (int k = 0; k < testing::kNumKitKeys; ++k) {
      m->preset.key_centres.push_back({testing::kFirstKitKey + k, static_cast<float>(k), 0});
    }
    for (int i = 0; i < options.num_words; ++i) {
      m->vocabulary.push_back(m->preset.model.word_label[testing::kKitFirstWord + i]);
    }
    m->text = testing::RandomSentences(m->vocabulary, 2000, 8, 5);
    std::mt19937 random(static_cast<uint32_t>(seed));
    std::normal_distribution<float> gauss(0, static_cast<float>(noise));
    for (size_t i = 0; i < max_words; ++i) {
      const int word = testing::kKitFirstWord + static_cast<int>(random() % options.num_words);
      TypedWord typed;
      typed.label = m->preset.model.word_label[word];
      for (int key : m->preset.model.spellings[word]) {
        testing::TapPoint centre{0, 0};
        m->preset.Centre(key, &centre);
        typed.taps.push_back({centre.x + gauss(random), centre.y + gauss(random)});
      }
      m->words.push_back(typed);
    }
  }
  std::sort(m->vocabulary.begin(), m->vocabulary.end());
  m->vocabulary.erase(std::unique(m->vocabulary.begin(), m->vocabulary.end()),
                      m->vocabulary.end());
  int max_key = 0;
  for (const auto& k : m->preset.key_centres) max_key = std::max(max_key, k.label);
  m->num_labels = max_key + 1;
  for (const TypedWord& w : m->words) m->frames += static_cast<int>(w.taps.size());
}

}  // namespace bench
}  // namespace speech_decoder

#endif  // BENCH_PRESET_TAPS_H_
