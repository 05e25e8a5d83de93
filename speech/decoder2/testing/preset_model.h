// A model of the model builder's presets (tools/models) made decoder-ready
// for tests and benchmarks of the keyboard search: its letter lexicon and
// LM relabelled by MakeLookaheadLexicon, the key centres of a layout, the
// key spellings of words and the held-out sentences.

#ifndef SPEECH_DECODER2_TESTING_PRESET_MODEL_H_
#define SPEECH_DECODER2_TESTING_PRESET_MODEL_H_

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <memory>
#include <string>
#include <vector>

#include "speech/decoder2/testing/search_kit.h"
#include "speech/decoder2/testing/table_score_cache.h"

namespace speech_decoder {
namespace testing {

struct PresetModel {
  // lexicon, main_lm, lm and words (decoder-ready labels) are set;
  // spellings and word_label are not used.
  KitModel model;
  std::unique_ptr<::fst::SymbolTable> keys;  // keys.sym
  std::vector<KeyCentre> key_centres;        // key label -> layout centre
  float key_width = 1;                       // the layout's key unit
  // Held-out sentences, words as written ("<unk>" for unknown ones).
  std::vector<std::vector<std::string>> held_out;

  // The decoder-ready label of `word`, -1 when the LM lacks it.
  int WordLabel(const std::string& word) const;
  // The key labels that type `word` (lower-cased, one per character);
  // empty when a character has no key.
  std::vector<int> Spelling(const std::string& word) const;
  // The centre of key label `key`; false when the layout lacks it.
  bool Centre(int key, TapPoint* centre) const;
  // The key label nearest to `tap`.
  int NearestKey(const TapPoint& tap) const;
};

// Reads lm.fst, lm.sym, keys.sym and lexicon.fst of `model_dir`, the
// layout bytes at `layout_path` and `data_dir`/heldout.txt (when present).
// False, with `*error` saying why, when a file is missing or unreadable.
bool LoadPresetModel(const std::string& model_dir, const std::string& data_dir,
                     const std::string& layout_path, PresetModel* model,
                     std::string* error);

}  // namespace testing
}  // namespace speech_decoder

#endif  // SPEECH_DECODER2_TESTING_PRESET_MODEL_H_
