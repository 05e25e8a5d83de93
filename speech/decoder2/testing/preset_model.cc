/*
 * Turns a built model's files into the labels and FSTs the keyboard search uses, and answers
 * questions about words and keys from them. LoadPresetModel must succeed before the lookups, which
 * read the tables it fills. Two label spaces meet here: word labels come from the relabelled LM
 * symbols, while Spelling, Centre and NearestKey share the labels of keys.sym.
 */
#include "speech/decoder2/testing/preset_model.h"

#include <fst/fst.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "proto/keyboard.pb.h"
#include "speech/decoder2/contrib/keyboard/lookahead_relabel.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace speech_decoder {
namespace testing {

using ::fst::StdArc;

int PresetModel::WordLabel(const std::string& word) const {
  const int64_t label = model.words->Find(word);
  return label == ::fst::kNoSymbol ? -1 : static_cast<int>(label);
}

std::vector<int> PresetModel::Spelling(const std::string& word) const {
  std::vector<char32> codepoints;
  UTF8StringToCodepoints(UTF8ToLowerString(word), &codepoints);
  std::vector<int> spelling;
  for (char32 c : codepoints) {
    const int64_t key = keys->Find(CodepointsToUTF8(&c, 1));
    // One character without a key drops the whole spelling, not just that character. An empty word
    // also gives an empty result, so the caller cannot tell the two apart.
    if (key == ::fst::kNoSymbol) return {};
    spelling.push_back(static_cast<int>(key));
  }
  return spelling;
}

bool PresetModel::Centre(int key, TapPoint* centre) const {
  for (const KeyCentre& k : key_centres) {
    if (k.label == key) {
      *centre = {k.x, k.y};
      return true;
    }
  }
  return false;
}

int PresetModel::NearestKey(const TapPoint& tap) const {
  int best = -1;
  float best_distance = std::numeric_limits<float>::infinity();
  for (const KeyCentre& k : key_centres) {
    const float dx = tap.x - k.x, dy = tap.y - k.y;
    const float d = dx * dx + dy * dy;
    // Squared distance orders keys as distance does. The strict comparison keeps the earlier of
    // two equally near keys, and with no centres the result stays -1.
    if (d < best_distance) {
      best_distance = d;
      best = k.label;
    }
  }
  return best;
}

bool LoadPresetModel(const std::string& model_dir, const std::string& data_dir,
                     const std::string& layout_path, PresetModel* preset,
                     std::string* error) {
  auto fail = [error](const std::string& why) {
    *error = why;
    return false;
  };
  std::unique_ptr<::fst::Fst<StdArc>> lexicon(
      ::fst::Fst<StdArc>::Read(model_dir + "/lexicon.fst"));
  if (lexicon == nullptr) return fail("cannot read lexicon.fst");
  std::unique_ptr<::fst::Fst<StdArc>> lm_file(
      ::fst::Fst<StdArc>::Read(model_dir + "/lm.fst"));
  if (lm_file == nullptr) return fail("cannot read lm.fst");
  std::unique_ptr<::fst::SymbolTable> words(
      ::fst::SymbolTable::ReadText(model_dir + "/lm.sym"));
  if (words == nullptr) return fail("cannot read lm.sym");
  preset->keys.reset(::fst::SymbolTable::ReadText(model_dir + "/keys.sym"));
  if (preset->keys == nullptr) return fail("cannot read keys.sym");

  ::fst::StdVectorFst lm(*lm_file);
  // The LM is relabelled in place to match the lexicon, hence the mutable copy. The words table
  // and main_lm are taken only afterwards; a main_lm copied earlier would still carry the old
  // labels.
  preset->model.lexicon = keyboard::MakeLookaheadLexicon(*lexicon, {&lm}, &words);
  preset->model.words = std::move(words);
  preset->model.main_lm = std::make_unique<::fst::StdConstFst>(lm);
  preset->model.lm = std::make_unique<keyboard::CompositeLmFst>(
      *preset->model.main_lm, std::vector<const ::fst::Fst<StdArc>*>());

  std::ifstream layout_file(layout_path, std::ios::binary);
  std::stringstream layout_bytes;
  layout_bytes << layout_file.rdbuf();
  ::keyboard::decoder::KeyboardLayout layout;
  if (!layout_file || !layout.ParseFromString(layout_bytes.str())) {
    return fail("cannot read the layout " + layout_path);
  }
  preset->key_width = layout.distance_scale() > 0 ? layout.distance_scale() : 1;
  preset->key_centres.clear();
  for (const auto& key : layout.key()) {
    // Keys without a character code, or whose character is missing from keys.sym, get no entry, so
    // NearestKey cannot pick them.
    if (key.code() <= 0) continue;
    char32 code = static_cast<char32>(key.code());
    const int64_t label = preset->keys->Find(CodepointsToUTF8(&code, 1));
    if (label == ::fst::kNoSymbol) continue;
    preset->key_centres.push_back({static_cast<int32_t>(label), key.x(), key.y()});
  }

  preset->held_out.clear();
  std::ifstream held_out(data_dir + "/heldout.txt");
  std::string line;
  // A missing file makes the first getline fail, which leaves held_out empty and the load still
  // successful.
  while (std::getline(held_out, line)) {
    std::istringstream tokens(line);
    std::vector<std::string> sentence;
    std::string token;
    while (tokens >> token) {
      if (token != "<s>" && token != "</s>") sentence.push_back(token);
    }
    if (!sentence.empty()) preset->held_out.push_back(std::move(sentence));
  }
  return true;
}

}  // namespace testing
}  // namespace speech_decoder
