// The model builder: makes a preset's model directory step by step.
//
//   out/model/     the model files a model directory holds: lm.fst, lm.sym,
//                  lm.csym, keys.sym, lexicon.fst, params.pb, lm.acc,
//                  predictor.pb, emoji_prefix_search_table.bin and, for
//                  presets with one, word_prefix_filter.sym
//   out/decoder/   the same model made ready for the keyboard decoder: the
//                  lexicon in the bigram-key model's labels as an output
//                  lookahead FST, lm.fst, lm.sym and lm.csym relabelled to
//                  agree with it, the literal and spelling-marker symbols
//                  with literals.fst, and params.pb, lm.acc and
//                  predictor.pb made again for the new labels
//                  and neural_spatial_model.bundle, the neural spatial
//                  model's bundle computed from the layout
//                  (gaussian_spatial_bundle.h), and
//                  neural_char_model.bundle, the character model's bundle
//                  counted from the training text (model_bundles.h)
//   out/variants/  the decoder-ready lexicon in each of the system's own
//                  lookahead types that can hold it, lexicon.<type>.fst;
//                  decoder/lm.fst as "compact_lm" (lm.compact_lm.fst, in
//                  lm.fst's place beside decoder/'s other files); and the
//                  word LM spelled in letters under each history as the
//                  compact composed lexicon-LM
//                  (lexicon_lm.compact_composed_lexicon_lm.fst)
//   out/packed/    the decoder-ready model as one packed model file,
//                  model.fst (written by the model bundle, with both neural
//                  bundles), its accumulator file beside it and model.dict,
//                  the same file xz-compressed
//   out/user/      the user's data, made by the system's own writers from
//                  a slice of the held-out text (user_data.h)
//   out/data/      training and held-out text, vocabulary with counts,
//                  ARPA, logs of the programs run
//   out/MANIFEST   inputs with their hashes and Debian versions, options,
//                  commands, per-step time and memory, sizes, perplexity,
//                  output hashes
//
// Same inputs, options and seed give identical bytes. Each step reads what
// the earlier ones left in the builder or on disk, so later tools can add
// steps of their own between or after them.

#ifndef TOOLS_MODELS_MODEL_BUILDER_H_
#define TOOLS_MODELS_MODEL_BUILDER_H_

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fst/matcher-fst.h>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include "proto/fst-model-params.pb.h"
#include "proto/keyboard.pb.h"
#include "tools/models/debian_corpora.h"
#include "tools/models/presets.h"
#include "tools/models/text_corpus.h"

namespace nl_models {

struct BuildOptions {
  std::string preset;
  uint32_t seed = 1;
  std::string out_dir;
  std::string source_dir;     // tools/models of the checkout: params texts
  std::string layouts_dir;    // the encoded layouts
  std::string protoc = "protoc";
  std::string proto_root;     // the repository's proto/ folder
  std::string irstlm_bin = "/usr/lib/irstlm/bin";
  // Where the documentation packages' files and dpkg's file lists are
  // looked up: "" is the system itself; a test points it at a folder of its
  // own.
  std::string system_root;
};

// The content version every model of this builder carries.
constexpr int kContentVersion = 20260101;
// Histories whose predictions predictor.pb stores, beside the unigram and
// start states, and the predictions per state.
constexpr int kPredictedHistories = 200;
constexpr int kPredictionsPerState = 20;

// The packed model and its xz copy in out/packed/, and the name of the
// accumulator file the bundle reads beside the packed model.
constexpr char kPackedModelFile[] = "model.fst";
constexpr char kPackedDictFile[] = "model.dict";
std::string PackedAccumulatorFile();

// The LM variants, relative to the output folder.
constexpr char kCompactLmVariant[] = "variants/lm.compact_lm.fst";
constexpr char kComposedLexiconLmVariant[] =
    "variants/lexicon_lm.compact_composed_lexicon_lm.fst";

class ModelBuilder {
 public:
  // The steps of the subword kinds (subword_models.h) run on the same texts.
  friend class SubwordSteps;

  explicit ModelBuilder(const BuildOptions& options);

  // Runs every step in order; false with error() set at the first failure.
  bool Build();

  // The steps, in the order Build() runs them.
  bool ReadCorpora();
  bool SplitAndCount();
  bool WriteTexts();
  bool Estimate();
  bool Convert();
  bool WriteSymbols();
  bool WriteLexicon();
  bool WriteParams();
  bool WriteAccumulator();
  bool WritePredictions();
  bool WriteEmojiTable();
  bool WriteWordFilter();
  bool WriteDecoderModel();
  bool WriteLexiconVariants();
  bool WriteLmVariants();
  bool WritePackedModel();
  bool WriteSpatialBundle();
  // The model's params.pb as the params step wrote it; false (failed) when
  // it cannot be read.
  bool ReadModelParams(keyboard::decoder::fst::FstModelParams* params);
  bool WriteCharBundle();
  bool WriteUserData();
  bool Evaluate();
  bool WriteManifest();

  // The sentence texts of a documentation package's corpus, each text once
  // (navigation and boilerplate that every page repeats are kept once);
  // false, with an error naming the package, when it is not installed or a
  // file of it cannot be read, decompressed or is cut short.
  bool ReadPackageTexts(const PackageCorpus& corpus, std::vector<std::string>* texts);

  // Estimates an LM of `order` from `text` into `arpa` (IRSTLM), its logs in
  // data/; without `modified`, plain shift-beta at once; with
  // `keep_singletons`, the n-grams seen once stay in it (by default the
  // estimator drops those of order 3 and up).
  bool EstimateText(const std::string& text, int order, const std::string& arpa,
                    bool modified = true, bool keep_singletons = false);

  const std::string& error() const { return error_; }
  std::string ModelPath(const std::string& file) const;
  std::string DataPath(const std::string& file) const;
  std::string DecoderPath(const std::string& file) const;
  std::string PackedPath(const std::string& file) const;

 private:
  struct Step {
    std::string name;
    double seconds;
    long peak_rss_kb;
  };
  bool Fail(const std::string& message);
  bool Run(const std::string& step, const std::vector<std::string>& argv,
           const std::string& stdout_path);
  bool ReadInput(const std::string& path, std::string* text);
  // The key symbol id of every character of the lower-cased word; false
  // when a character has none.
  bool KeyIds(const std::string& word, std::vector<int>* ids) const;
  // params.pb in `dir` from the language's params text, with the phrase
  // labels of `words`; `tag` names the text and log in data/.
  // Sets the fitted tap costs into the params file at `path`.
  bool ApplyTapFit(const std::string& path);
  // Sets the preset's own graph cache sizes, if any, into the params file at
  // `path`.
  bool ApplyGraphCache(const std::string& path);
  bool WriteParamsFor(const ::fst::SymbolTable& words, const std::string& dir,
                      const std::string& tag, const std::string& lm_fields = "lm_type: WORD\n");
  // keys.sym: "sil", a-z, the apostrophe, then the vocabulary's other
  // characters.
  void MakeKeySymbols();
  bool WriteAccumulatorFor(const ::fst::StdVectorFst& lm, const std::string& dir);
  bool WritePredictionsFor(const ::fst::StdVectorFst& lm, const ::fst::SymbolTable& words,
                           const std::string& dir);
  // The literal symbols' costs: a letter-pair model of the vocabulary's
  // spellings, ending a spelling included.
  std::unique_ptr<::fst::StdVectorFst> MakeLiteralsFst(const ::fst::SymbolTable& words) const;

  BuildOptions options_;
  const Preset* preset_ = nullptr;
  std::string error_;

  // Inputs read: path -> content hash.
  std::map<std::string, std::string> input_hashes_;
  std::vector<std::string> commands_;
  std::vector<Step> steps_;
  std::vector<std::pair<std::string, std::string>> figures_;
  // Corpus -> its package and licence, for the manifest.
  std::map<std::string, std::string> licences_;

  WordList word_list_;
  // Sentences with their corpus and index there.
  struct Tagged {
    std::string corpus;
    long index;
    Sentence tokens;
    std::string text;  // as the corpus gives it, punctuated
  };
  std::vector<Tagged> sentences_;
  std::vector<const Tagged*> training_;
  std::vector<const Tagged*> held_out_;
  // The vocabulary, most frequent first, with counts in the training text.
  std::vector<std::pair<std::string, long>> vocabulary_;
  // Histories of the training text (words joined by spaces) with counts.
  std::unordered_map<std::string, long> history_counts_;
  std::string arpa_path_;
  std::unique_ptr<::fst::StdVectorFst> lm_;
  std::unique_ptr<::fst::SymbolTable> words_;
  std::unique_ptr<::fst::SymbolTable> keys_;
  std::unique_ptr<::fst::StdOLabelLookAheadFst> decoder_lexicon_;
  keyboard::decoder::KeyboardLayout layout_;
  // The fitted tap costs (presets with fit_tap_costs), fitted once.
  bool tap_fit_done_ = false;
  double fitted_spread_ = 0;
  double fitted_non_nearest_ = 0;
};

// Hash of a file's bytes (CRC-64, hex); empty when it cannot be read.
std::string FileHash(const std::string& path);

}  // namespace nl_models

#endif  // TOOLS_MODELS_MODEL_BUILDER_H_
