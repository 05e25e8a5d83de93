// The presets of the model builder: which texts, word list, layout and
// sizes make each model.

#ifndef TOOLS_MODELS_PRESETS_H_
#define TOOLS_MODELS_PRESETS_H_

#include <string>
#include <vector>

namespace nl_models {

struct Preset {
  std::string name;
  std::string language;                // "en" or "de"
  std::vector<std::string> corpora;    // "scripture", "fortunes", "wordnet", "fortunes-de" or a
                                       // documentation package's (debian_corpora.h)
  long max_sentences = 0;              // 0: every sentence of the corpora
  int vocabulary_size = 0;             // K
  double prune_threshold = 0;          // prune-lm's threshold; 0: no pruning
  int filter_words = 0;                // a word filter of this many words; 0: none
  std::string layout;                  // "qwerty-en" or "qwertz-de"
  std::string word_list;               // path of the Debian word list
  std::string params_text;             // file below tools/models
  std::string emoji_annotations;       // CLDR annotations file
  std::vector<std::string> phrases;    // bad phrases, words separated by spaces
  bool large = false;                  // built by the `models` target only
  // Plain shift-beta smoothing from the start: the estimator refuses the
  // modified form for a vocabulary of frequent words only (its unigram
  // count-of-counts are too few), and this preset's is such, so trying it
  // first would only cost a run.
  bool plain_shift_beta = false;
  // The trigrams seen once in the training text stay in the LM (the
  // estimator drops them by default). Next-word predictions read them: a
  // phrase met once before is still the likeliest continuation of its
  // history, and without them the prediction backs off to the shorter one.
  bool keep_singletons = false;
  // The kind of LM (FstModelParams.lm_type): 0 words, 1 character units,
  // 2 BISE units (subword_models.h), and the n-gram order of its LM.
  int lm_type = 0;
  int order = 3;
  // The bigram-key model's tap spread and non-nearest score come from a fit
  // to a training population's touches (tools/typing/touch_model.h) instead
  // of the parameter file, which keeps the cap and the cost scale; the
  // builder writes the fit and its likelihoods to data/touch_model.txt.
  bool fit_tap_costs = false;
  int max_units = 0;                   // BISE: most units the segmentation makes
  // The composed graph's cache, when this preset's differs from the
  // parameter file's (0: the file's): its size estimate in bytes, and the
  // state table's tuple limit and initial size. The file's cache is sized
  // for the largest model's peak memory; a smaller model may keep more.
  int graph_cache_size = 0;
  int state_table_max_size = 0;
  int state_table_init_size = 0;
  std::vector<std::string> excluded;   // character units: words never offered
};

const Preset* FindPreset(const std::string& name);
const std::vector<Preset>& AllPresets();

}  // namespace nl_models

#endif  // TOOLS_MODELS_PRESETS_H_
