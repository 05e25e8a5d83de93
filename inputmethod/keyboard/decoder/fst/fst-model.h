// The model bundle of one keyboard language: the lexicon and LM FSTs, the
// optional literals and result-transform FSTs, the key and word symbols, the
// parameters and precomputed predictions, and the optional word filter,
// weight discounter, emoji prefix search table and neural model data, with
// what is derived from them (LM accumulator data, BISE and literal symbols,
// the phrase set). Loaded from a model directory (one file per part) or from
// one packed model file; read-only once loaded, owning every part.
//
// A packed model file is little-endian: int32 magic 0x07506F06, int32
// version 2, uint64 part mask, the present parts in a fixed order (params
// bit 6, predictions bit 10, lexicon 0, LM 1, literals 2, result transform
// 3, key symbols 4, word symbols 5, neural spatial data 7, word filter 8,
// neural character data 9, prefix search table 11, weight discounter 12),
// then an int64 trailer holding the number of bytes before it. Params and
// predictions are an int32 byte count (0 or less: empty) and the serialized
// message; FSTs are stored without symbol tables and with aligned data so
// that they can be mapped in place. The LM accumulator data lives beside
// the file as "<path>.<content version>.lm.acc".

#ifndef INPUTMETHOD_KEYBOARD_DECODER_FST_FST_MODEL_H_
#define INPUTMETHOD_KEYBOARD_DECODER_FST_FST_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <fst/accumulator.h>
#include <fst/fst.h>
#include <fst/symbol-table.h>

#include "inputmethod/keyboard/decoder/fst/bise-symbols.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/weight-discounter.h"
#include "inputmethod/keyboard/decoder/fst/word-filter.h"
#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"
#include "inputmethod/keyboard/lm/neural/neural-char-prediction-model-data.h"
#include "inputmethod/keyboard/lm/neural/neural-spatial-model-data.h"
#include "proto/fst-model-params.pb.h"
#include "proto/precomputed-predictions.pb.h"

namespace keyboard {
namespace decoder {
namespace fst {

struct PhraseHash {
  size_t operator()(const std::vector<int32_t>& labels) const;
};
using PhraseSet = std::unordered_set<std::vector<int32_t>, PhraseHash>;

class FstModel {
 public:
  using Fst = ::fst::Fst<::fst::StdArc>;
  using NeuralSpatialModelData = ::keyboard::lm::neural::NeuralSpatialModelData;
  using NeuralCharPredictionModelData =
      ::keyboard::lm::neural::NeuralCharPredictionModelData;
  using PrefixSearchTable = ::keyboard::decoder::lm::PrefixSearchTable;

  static constexpr int32_t kPackedMagic = 0x07506F06;
  static constexpr int32_t kPackedVersion = 2;
  static constexpr uint64_t kParamsPart = uint64_t{1} << 6;

  // Builds a bundle from individual files; an empty path leaves its part
  // absent. Never fails: a part that cannot be read is logged and stays
  // null (Create decides whether the result is usable).
  FstModel(const std::string& lexicon_path, const std::string& lm_path,
           const std::string& lm_accumulator_path,
           const std::string& literals_path,
           const std::string& key_symbols_path,
           const std::string& word_symbols_path, bool word_symbols_compact,
           const std::string& result_transform_path,
           const std::string& params_path, const std::string& word_filter_path,
           const std::string& predictor_path,
           const std::string& prefix_search_table_path,
           const std::string& weight_discounter_path);
  virtual ~FstModel();

  FstModel(const FstModel&) = delete;
  FstModel& operator=(const FstModel&) = delete;

  // The constructor's bundle when the lexicon, LM, key and word symbols are
  // there, every part whose path was given was read, and the model data
  // the decoder would otherwise abort on is sound: expanded LM and literals
  // FSTs, an LM with a unigram state, a key table with "sil" whose pair
  // labels fit in 32 bits. Null otherwise, after the logged errors.
  static std::unique_ptr<FstModel> Create(
      const std::string& lexicon_path, const std::string& lm_path,
      const std::string& lm_accumulator_path, const std::string& literals_path,
      const std::string& key_symbols_path, const std::string& word_symbols_path,
      bool word_symbols_compact, const std::string& result_transform_path,
      const std::string& params_path, const std::string& word_filter_path,
      const std::string& predictor_path,
      const std::string& prefix_search_table_path,
      const std::string& weight_discounter_path);

  // A model directory: "lexicon.fst", "lm.fst", "keys.sym", "lm.csym" (or
  // else "lm.sym") and the optional parts that exist. Without "lm.acc" the
  // accumulator file is built there.
  static std::unique_ptr<FstModel> LoadFromDirectory(const std::string& dir);

  // A packed model file, its regions mapped where aligned; null after one
  // logged error when any part, a byte count or the trailer is wrong.
  static std::unique_ptr<FstModel> LoadFromFile(const std::string& path);

  // Replaces the xz-compressed file at `path` by its content under the same
  // name (through `path` + ".tmp" and a rename). A file that does not decode
  // logs "Failed to decompress file " and the path; a failed replacement
  // "Failed to move uncompressed file back to " and the path. Either way the
  // answer is false, `path` is untouched and no ".tmp" file is left.
  static bool DecompressFile(const std::string& path);

  // The content version stored in the packed model file at `path`: the
  // parameters' content_version when set, else that of their LOUDS
  // parameters (0 when absent); -1 when the parameters cannot be read.
  static int32_t ReadContentVersion(const std::string& path);

  // Reads only the header and the parameters part of a packed model file,
  // without the upgrade a full load applies. False when the file cannot be
  // opened ("cannot open " and the path), the header is wrong ("invalid
  // file: id=" magic " version=" version), bit 6 is clear, or the bytes do
  // not parse. A null `params` is a fatal error.
  static bool ReadPackedParams(const std::string& path, FstModelParams* params);

  // The accumulator data of the bundle's LM for the cache file `path`
  // (built there when missing); null without an LM or after a logged error.
  static std::shared_ptr<::fst::FastLogAccumulatorData> CreateLmAccumulator(
      const std::string& path, const FstModel& model);

  // Writes the packed model file under `path` + ".tmp" and renames it into
  // place; on any failure the temporary file is removed, `path` keeps what
  // it held and the answer is false.
  virtual bool Write(const std::string& path) const;

  virtual const Fst* lexicon_fst() const { return lexicon_fst_.get(); }
  virtual const Fst* lm_fst() const { return lm_fst_.get(); }
  virtual const Fst* literals_fst() const { return literals_fst_.get(); }
  virtual const Fst* result_transform_fst() const {
    return result_transform_fst_.get();
  }
  virtual const ::fst::SymbolTable* key_symbols() const {
    return key_symbols_.get();
  }
  virtual const ::fst::SymbolTable* word_symbols() const {
    return word_symbols_.get();
  }
  // Null when the bundle's params were never read from a file.
  virtual const PhraseSet* phrases() const { return phrases_.get(); }
  virtual const WordFilter* word_filter() const { return word_filter_.get(); }
  virtual std::shared_ptr<::fst::FastLogAccumulatorData> lm_accumulator_data()
      const {
    return lm_accumulator_data_;
  }
  virtual const WeightDiscounter* weight_discounter() const {
    return weight_discounter_.get();
  }
  virtual const BiseSymbols* bise_symbols() const { return bise_symbols_.get(); }
  virtual const LiteralSymbols* literal_symbols() const {
    return literal_symbols_.get();
  }
  virtual const FstModelParams& params() const { return params_; }
  virtual const NeuralSpatialModelData* neural_spatial_model_data() const {
    return neural_spatial_model_data_.get();
  }
  virtual const NeuralCharPredictionModelData* neural_char_model_data() const {
    return neural_char_model_data_.get();
  }
  virtual const PrecomputedPredictionsData& precomputed_predictions() const {
    return precomputed_predictions_;
  }
  virtual const PrefixSearchTable* prefix_search_table() const {
    return prefix_search_table_.get();
  }

  // Setters replace one part only: nothing derived is rebuilt.
  virtual void set_lexicon_fst(std::unique_ptr<Fst> fst);
  virtual void set_lm_fst(std::unique_ptr<Fst> fst);
  virtual void set_literals_fst(std::unique_ptr<Fst> fst);
  virtual void set_result_transform_fst(std::unique_ptr<Fst> fst);
  virtual void set_key_symbols(std::unique_ptr<::fst::SymbolTable> symbols);
  virtual void set_word_symbols(std::unique_ptr<::fst::SymbolTable> symbols);
  virtual void set_word_filter(std::unique_ptr<WordFilter> filter);
  virtual void set_lm_accumulator_data(
      std::shared_ptr<::fst::FastLogAccumulatorData> data);
  virtual void set_weight_discounter(std::unique_ptr<WeightDiscounter> discounter);
  virtual void set_bise_symbols(std::unique_ptr<BiseSymbols> symbols);
  virtual void set_neural_spatial_model_data(
      std::unique_ptr<NeuralSpatialModelData> data);
  virtual void set_neural_char_model_data(
      std::unique_ptr<NeuralCharPredictionModelData> data);
  virtual void set_precomputed_predictions(
      const PrecomputedPredictionsData& predictions);
  virtual void set_prefix_search_table(std::unique_ptr<PrefixSearchTable> table);
  virtual void set_params(const FstModelParams& params);

 private:
  FstModel();

  // The result weight and the optional OOV characters older files lack.
  void UpgradeParams();
  void BuildPhrases();
  void BuildDerivedSymbols();

  // Member order is destruction order in reverse: the derived objects go
  // first, the FSTs and symbol tables they may point into last.
  std::unique_ptr<Fst> lexicon_fst_;
  std::unique_ptr<Fst> lm_fst_;
  std::unique_ptr<Fst> literals_fst_;
  std::unique_ptr<Fst> result_transform_fst_;
  std::unique_ptr<::fst::SymbolTable> key_symbols_;
  std::unique_ptr<::fst::SymbolTable> word_symbols_;
  std::unique_ptr<NeuralSpatialModelData> neural_spatial_model_data_;
  std::unique_ptr<NeuralCharPredictionModelData> neural_char_model_data_;
  std::unique_ptr<PhraseSet> phrases_;
  std::unique_ptr<WordFilter> word_filter_;
  std::shared_ptr<::fst::FastLogAccumulatorData> lm_accumulator_data_;
  FstModelParams params_;
  PrecomputedPredictionsData precomputed_predictions_;
  std::unique_ptr<PrefixSearchTable> prefix_search_table_;
  std::unique_ptr<WeightDiscounter> weight_discounter_;
  std::unique_ptr<BiseSymbols> bise_symbols_;
  std::unique_ptr<LiteralSymbols> literal_symbols_;
};

}  // namespace fst
}  // namespace decoder
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_DECODER_FST_FST_MODEL_H_
