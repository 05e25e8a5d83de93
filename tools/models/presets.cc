#include "tools/models/presets.h"

namespace nl_models {
namespace {

const char kEnglishList[] = "/usr/share/dict/american-english-large";
const char kGermanList[] = "/usr/share/dict/ngerman";
const char kEnglishEmoji[] = "/usr/share/unicode/cldr/common/annotations/en.xml";
const char kGermanEmoji[] = "/usr/share/unicode/cldr/common/annotations/de.xml";

Preset English(const std::string& name, std::vector<std::string> corpora, long sentences,
               int words) {
  Preset p;
  p.name = name;
  p.language = "en";
  p.corpora = std::move(corpora);
  p.max_sentences = sentences;
  p.vocabulary_size = words;
  p.layout = "qwerty-en";
  p.word_list = kEnglishList;
  p.params_text = "en.params.txt";
  p.emoji_annotations = kEnglishEmoji;
  p.phrases = {"the the", "of of"};
  return p;
}

Preset German(const std::string& name, long sentences, int words) {
  Preset p;
  p.name = name;
  p.language = "de";
  p.corpora = {"fortunes-de"};
  p.max_sentences = sentences;
  p.vocabulary_size = words;
  p.layout = "qwertz-de";
  p.word_list = kGermanList;
  p.params_text = "de.params.txt";
  p.emoji_annotations = kGermanEmoji;
  p.phrases = {"der der", "die die"};
  return p;
}

std::vector<Preset> MakePresets() {
  std::vector<Preset> presets;
  // The word presets whose vocabulary the estimator's modified smoothing
  // refuses (the MANIFEST's "smoothing" says which form each one got).
  auto plain = [](Preset p) {
    p.plain_shift_beta = true;
    return p;
  };
  // Tap costs fitted to a training population's touches (touch_model.h)
  // rather than the parameter file's. Only the tiny presets take them, so
  // the rebuild test covers the fit. The fit (spread 0.87 and non-nearest
  // -0.31 for qwerty-en, 0.92 and -0.36 for qwertz-de, the cap of 8 kept)
  // lost on the development part where it counts: en-small's clean centre
  // taps of rare words fell to 98.8% top-1 (494 of 500; the acceptance asks
  // 99%: "bit" became "but", "dig" "dog"), taps at s = 0.2 lost 1.4 points
  // on en-20k (96.7 -> 95.3 without context); it gained at s = 0.35 and 0.5
  // (en-20k 88.3 -> 91.7, 73.7 -> 75.0; de-20k 70.3 -> 72.3 at 0.5). With
  // the non-nearest cost held at the file's (the clean taps need it) the
  // fitted spread is 1.18 against the file's 1.1, likelihood -0.570 vs
  // -0.573 nats per tap: the file's values are that fit's optimum within
  // the isotropic formula.
  auto fitted = [](Preset p) {
    p.fit_tap_costs = true;
    return p;
  };
  presets.push_back(fitted(plain(English("en-tiny", {"fortunes"}, 3000, 500))));
  presets.push_back(fitted(plain(German("de-tiny", 3000, 500))));
  presets.push_back(plain(English("en-small", {"scripture", "fortunes"}, 0, 5000)));
  presets.push_back(plain(German("de-small", 0, 5000)));
  Preset filter = plain(English("en-small-filter", {"scripture", "fortunes"}, 0, 5000));
  filter.filter_words = 2000;
  presets.push_back(filter);
  for (int words : {20000, 50000}) {
    // Modern prose from the archive's manuals, with the fortunes and the
    // glosses; the 1611 scripture (a third of the former text) is left to the
    // small presets: with it, next words and completions read archaic.
    Preset p = English("en-" + std::to_string(words / 1000) + "k",
                       {"handbook", "manpages", "maint-guide", "faq", "fortunes", "wordnet"}, 0,
                       words);
    // Neither LM is pruned: pruning drops whole histories the text repeats
    // often (all 38 trigrams after "pass that", "when" among them 32 times),
    // and the next-word predictions then back off to the shorter history.
    // en-20k pruned at 1e-7 against whole, development part, 2,000 words
    // (seeds 1 / 101), next word top-1 / top-3 and keystroke savings on
    // exact text with context, in process: held-out text 19.0 / 28.1, 49.7%
    // -> 19.3 / 29.1, 49.8% (Presage on the same text 19.1 / 29.0, 51.5%);
    // reference prose 12.9 / 23.2, 50.4% -> 13.3 / 23.8, 50.1% (Presage 12.9
    // / 22.6, 51.6%): next words gain, savings lose 0.3 there. The decoder's
    // peak memory grows 61 -> 69 MB (still below en-50k's). Trigrams seen
    // once as well (as de-20k) gave 19.4 / 30.1, 50.5% on the held-out text
    // but 13.0 / 23.1, 50.1% on the reference prose, for 83 MB and a quarter
    // more processor time per word.
    p.large = true;
    p.plain_shift_beta = words == 20000;
    if (words == 20000) {
      // The parameter file's graph cache (3 MB, 100,000 tuples) is sized so
      // that en-50k stays within its peak memory; en-20k's LM leaves room
      // for more, and a larger cache re-expands fewer of the composed states
      // a collection dropped, which are most of the slowest updates. The
      // natives over 300 development words (taps s = 0.5; callgrind),
      // instructions per update mean / p95 / p99: 3 MB 1.79 / 3.63 / 5.27 M,
      // 6 MB and 150,000 tuples 1.70 / 3.31 / 4.79, 8 MB and 200,000 1.67 /
      // 3.21 / 4.59, 12 MB and 300,000 1.65 / 3.17 / 4.50. Peak resident
      // memory of the natives over 300 development words (taps and
      // gestures): 3 MB 74.8-75.0 MB, 8 MB 85.3-85.5, 12 MB 90.6-90.7,
      // against en-50k's 95.2-95.4 with the file's cache. The answers do
      // not depend on the size.
      p.graph_cache_size = 8000000;
      p.state_table_max_size = 200000;
      p.state_table_init_size = 210000;
    }
    presets.push_back(p);
  }
  // Subword models over the small presets' texts, built only for the tests
  // that read them.
  Preset chars = English("en-small-char", {"scripture", "fortunes"}, 0, 5000);
  chars.lm_type = 1;
  chars.order = 6;
  chars.phrases.clear();
  // Pieces of words that the unit LM spells cheaply but are no words.
  chars.excluded = {"th", "ing", "tion"};
  presets.push_back(chars);
  Preset en_bise = English("en-small-bise", {"scripture", "fortunes"}, 0, 5000);
  Preset de_bise = German("de-small-bise", 0, 5000);
  for (Preset* p : {&en_bise, &de_bise}) {
    p->lm_type = 2;
    p->order = 4;
    p->max_units = 2000;
    p->phrases.clear();
    presets.push_back(*p);
  }
  // The same kinds over a third of en-tiny's text, made only by the rebuild
  // test (twice, to compare their bytes).
  Preset tiny_chars = chars;
  tiny_chars.name = "en-tiny-char";
  tiny_chars.corpora = {"fortunes"};
  tiny_chars.max_sentences = 1000;
  tiny_chars.vocabulary_size = 300;
  presets.push_back(tiny_chars);
  Preset tiny_bise = en_bise;
  tiny_bise.name = "en-tiny-bise";
  tiny_bise.corpora = {"fortunes"};
  tiny_bise.max_sentences = 1000;
  tiny_bise.vocabulary_size = 300;
  presets.push_back(tiny_bise);
  Preset de = German("de-20k", 0, 20000);
  de.corpora = {"handbook-de", "manpages-de", "maint-guide-de", "faq-de", "fortunes-de"};
  de.large = true;
  // Trigrams seen once are kept (and not pruned afterwards): German's
  // inflected forms make most of its trigrams rare, and its next-word
  // predictions need them. The English presets leave them out (figures
  // above for en-20k; on en-50k keeping them gained 0.2 points of next-word
  // top-1 for a larger model).
  de.keep_singletons = true;
  presets.push_back(de);
  return presets;
}

}  // namespace

const std::vector<Preset>& AllPresets() {
  static const std::vector<Preset>* presets = new std::vector<Preset>(MakePresets());
  return *presets;
}

const Preset* FindPreset(const std::string& name) {
  for (const Preset& p : AllPresets()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

}  // namespace nl_models
