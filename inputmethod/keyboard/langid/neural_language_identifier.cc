/*
 * Reads a language model from a stream and runs it over a text's bytes to pick the likeliest
 * language. Load takes the parts in file order, builds the engine and tests that the parts fit
 * together, so that bad data gives null before the constructor can abort on the same tests.
 * Identify turns away unsuitable input, then under the mutex resets the shared sums and the
 * engine, adds up the network's output for every byte and turns the sums into scores. The scores
 * are a local copy, so the rejection rules run after the lock is released.
 */
#include "inputmethod/keyboard/langid/neural_language_identifier.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <utility>

#include "base/logging.h"
#include "inputmethod/keyboard/lm/neural/bundle-io.h"
#include "inputmethod/keyboard/spatial_model/input_statistics.h"
#include "speech/micro/data/std_streams.h"
#include "speech/nevo/network_config_loader.h"
#include "speech/portable/fst/checked_symbol_table.h"
#include "util/str_split.h"
#include "util/stream_read.h"

namespace keyboard {
namespace langid {
namespace {

using ::fst::kNoSymbol;

constexpr size_t kFileBufferSize = 4096;

// The first non-empty piece of the locale between "_", or empty.
std::string LanguagePart(const std::string& locale) {
  // The pieces are views into `locale`, so the result is copied into a string of its own. "en_US"
  // gives "en", "_de" gives "de", and "_" gives an empty string.
  const std::vector<StringPiece> pieces = StrSplitSkipEmpty(locale, '_');
  return pieces.empty() ? std::string() : std::string(pieces[0].data(), pieces[0].size());
}

// Both callers turn away an empty language part first; here it would equal the language of a set
// that names only a locale.
bool SetMatchesLocale(const RestrictionSet& set, const std::string& locale,
                      const std::string& language_part) {
  return set.language() == language_part || set.locale() == locale;
}

// This counts entries, not the highest key plus one: keys 0, 1 and 4000 give 3. ModelProblem
// relies on the difference to find sparse keys.
int64_t NumLocaleRows(const ::fst::SymbolTable& locales) {
  return static_cast<int64_t>(locales.NumSymbols());
}

// Why the parts cannot run as an identifier, or empty.
std::string ModelProblem(const nevo::NeuralNetworkConfig& network,
                         const ::fst::SymbolTable& langs, const ::fst::SymbolTable& locales,
                         const spatial_model::InputStatisticsProto& statistics) {
  const int64_t outputs = network.n_outputs;
  const int64_t languages = static_cast<int64_t>(langs.NumSymbols());
  // The index of the best score serves as the key into the languages table, so each output needs
  // an entry there.
  if (outputs != languages) {
    return "Number of neural network outputs (" + std::to_string(outputs) +
           ") should be equal to number of entries in languages (" +
           std::to_string(languages) + ").";
  }
  // Four locales, for example, need 256 + 4 = 260 inputs.
  const int64_t rows = NeuralLanguageIdentifier::kByteRows + NumLocaleRows(locales);
  if (network.n_inputs != rows) {
    return "Number of neural network inputs (" + std::to_string(network.n_inputs) +
           ") should be 256 plus the number of locales (" + std::to_string(rows) + ").";
  }
  // A sparse key would set a row past the input column.
  for (const auto& item : locales) {
    // With four locales, key 4000 would mean row 4256 of a 260-row column. EncodeColumn compares
    // row numbers, so no row would match and the locale would have no effect on the input. Since
    // keys are distinct, passing this test for every entry means they are exactly 0 to n - 1.
    if (item.Label() < 0 || item.Label() >= NumLocaleRows(locales)) {
      return "Locale key " + std::to_string(item.Label()) + " is not below the " +
             std::to_string(NumLocaleRows(locales)) + " locales.";
    }
  }
  // The constructor converts the proto in the same way, so the lengths tested here are those
  // EncodeColumn will index. Means and deviations are both read up to the last row, so both must
  // fit.
  spatial_model::InputStatistics input_stats;
  input_stats.FromProto(statistics);
  const int64_t length = static_cast<int64_t>(input_stats.means().size());
  if (length != rows || static_cast<int64_t>(input_stats.StdDevs().size()) != rows) {
    return "Input statistics of " + std::to_string(length) +
           " features should match the network's " + std::to_string(rows) + " inputs.";
  }
  return std::string();
}

}  // namespace

std::unique_ptr<NeuralLanguageIdentifier> NeuralLanguageIdentifier::CreateFromFile(
    const std::string& path, int64_t offset) {
  // Declared before the stream so that it outlives it, and handed over before open, because a file
  // buffer may ignore one supplied later.
  char buffer[kFileBufferSize];
  std::ifstream file;
  file.rdbuf()->pubsetbuf(buffer, sizeof(buffer));
  file.open(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    LOG(ERROR) << "Cannot open language identification model " << path;
    return nullptr;
  }
  file.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which the size test below catches. An offset equal to the size
  // passes and leaves Load an empty remainder to refuse.
  const std::streamoff size = file.tellg();
  if (offset < 0 || size < 0 || offset > size) {
    LOG(ERROR) << "Language identification model offset " << offset << " is outside "
               << path;
    return nullptr;
  }
  file.seekg(offset, std::ios::beg);
  if (!file) {
    LOG(ERROR) << "Cannot seek to " << offset << " in " << path;
    return nullptr;
  }
  return Load(file, path);
}

// The parts carry no directory: each read must leave the stream exactly where the next part
// begins, so the order of the reads is the file format and must change together with the writer.
std::unique_ptr<NeuralLanguageIdentifier> NeuralLanguageIdentifier::Load(
    std::istream& stream, const std::string& source) {
  auto network = std::make_unique<nevo::NeuralNetworkConfig>();
  {
    // The block ends the loader and its stream adapter before the tables are read directly from
    // the same stream.
    std::unique_ptr<nevo::NetworkConfigLoader> loader =
        nevo::CreateNetworkConfigLoader(network.get());
    speech_data::StdInputStream model_stream(&stream);
    if (loader->Load(&model_stream) != nevo::kNetworkConfigLoaded) {
      LOG(ERROR) << "Failed to load portable inference engine from stream";
      return nullptr;
    }
  }
  std::unique_ptr<::fst::SymbolTable> langs = speech::ReadCheckedSymbolTable(&stream, source);
  if (langs == nullptr) {
    LOG(ERROR) << "Failed to load languages symbol table from stream";
    return nullptr;
  }
  std::unique_ptr<::fst::SymbolTable> locales = speech::ReadCheckedSymbolTable(&stream, source);
  if (locales == nullptr) {
    LOG(ERROR) << "Failed to load locales symbol table from stream";
    return nullptr;
  }
  spatial_model::InputStatistics input_stats;
  if (!input_stats.Read(stream)) {
    LOG(ERROR) << "Failed to load input statistics from stream";
    return nullptr;
  }
  // ModelProblem and the constructor take the proto form, so the statistics just read are
  // converted back to it.
  spatial_model::InputStatisticsProto statistics;
  input_stats.ToProto(&statistics);
  // The negative test must come before the cast: -1 as an unsigned 64-bit length would be the
  // largest possible one. A length of 0 is accepted and leaves the options at their defaults.
  int32_t options_length = -1;
  std::string options_bytes;
  if (!lm::neural::ReadItem(stream, &options_length) || options_length < 0 ||
      !ReadStreamBytes(&stream, static_cast<uint64_t>(options_length), &options_bytes)) {
    LOG(ERROR) << "Failed to load language identifier options from stream";
    return nullptr;
  }
  NeuralLanguageIdentifierOptions options;
  options.ParseFromString(options_bytes);  // a failed parse keeps what it parsed

  // The engine is given the config's raw address. Moving the unique_ptr into the identifier later
  // does not move the config itself, so that address stays good.
  std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference =
      nevo::CreateNeuralNetworkInference(network.get(), 1, 1, 1);
  if (inference == nullptr) return nullptr;  // the engine said why
  // The constructor makes the same test but aborts on failure; testing here first turns a bad
  // model into a null result.
  const std::string problem = ModelProblem(*network, *langs, *locales, statistics);
  if (!problem.empty()) {
    LOG(ERROR) << problem;
    return nullptr;
  }
  // The constructor that takes a ready engine is private, out of reach of make_unique, hence the
  // plain new.
  std::unique_ptr<NeuralLanguageIdentifier> identifier(
      new NeuralLanguageIdentifier(std::move(network), std::move(langs), std::move(locales),
                                   statistics, options, std::move(inference)));
  LOG(INFO) << "Portable Language Identification module loaded successfully.";
  return identifier;
}

// Passes no engine, which makes the private constructor create one from the network.
NeuralLanguageIdentifier::NeuralLanguageIdentifier(
    std::unique_ptr<nevo::NeuralNetworkConfig> network, std::unique_ptr<::fst::SymbolTable> langs,
    std::unique_ptr<::fst::SymbolTable> locales,
    const spatial_model::InputStatisticsProto& statistics,
    const NeuralLanguageIdentifierOptions& options)
    : NeuralLanguageIdentifier(std::move(network), std::move(langs), std::move(locales),
                               statistics, options, nullptr) {}

// Both ways of building an identifier end here. network_ is declared before inference_, so on
// destruction the engine goes first and never outlives the config it was built from.
NeuralLanguageIdentifier::NeuralLanguageIdentifier(
    std::unique_ptr<nevo::NeuralNetworkConfig> network, std::unique_ptr<::fst::SymbolTable> langs,
    std::unique_ptr<::fst::SymbolTable> locales,
    const spatial_model::InputStatisticsProto& statistics,
    const NeuralLanguageIdentifierOptions& options,
    std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference)
    : network_(std::move(network)),
      langs_(std::move(langs)),
      locales_(std::move(locales)),
      options_(options) {
  // The null tests come first because the checks below dereference all three.
  CHECK(network_ != nullptr);
  CHECK(langs_ != nullptr);
  CHECK(locales_ != nullptr);
  CHECK(network_->n_outputs == langs_->NumSymbols())
      << "Number of neural network outputs (" << network_->n_outputs
      << ") should be equal to number of entries in languages (" << langs_->NumSymbols()
      << ").";
  const std::string problem = ModelProblem(*network_, *langs_, *locales_, statistics);
  CHECK(problem.empty()) << problem;
  // No other thread can know the object yet; the lock keeps the rule that inference_ and the sums
  // are touched only under mutex_, which ResetAccumulatorLocked expects.
  base::MutexLock lock(&mutex_);
  inference_ = inference != nullptr ? std::move(inference)
                                    : nevo::CreateNeuralNetworkInference(network_.get(), 1, 1, 1);
  CHECK(inference_ != nullptr);
  ResetAccumulatorLocked();
  spatial_model::InputStatistics input_stats;
  input_stats.FromProto(statistics);
  means_ = input_stats.means();
  deviations_ = input_stats.StdDevs();
  epsilon_ = input_stats.epsilon();
}

NeuralLanguageIdentifier::~NeuralLanguageIdentifier() = default;

// ModelProblem has made this equal to the network's input count and to the length of the
// statistics.
int64_t NeuralLanguageIdentifier::Rows() const {
  return kByteRows + NumLocaleRows(*locales_);
}

// The caller holds mutex_. Both the sums and the engine's states must be cleared before each text,
// or the previous text would leak into the next one's scores.
void NeuralLanguageIdentifier::ResetAccumulatorLocked() {
  accumulator_.assign(langs_->NumSymbols(), 0.0f);
  inference_->ResetAllStates();
}

// `language` and `score` are written only once the result is accepted; a false return leaves both
// untouched. Text lengths are counted in bytes, so "für" in UTF-8 has length 4.
bool NeuralLanguageIdentifier::Identify(const std::string& locale, const std::string& text,
                                        std::string* language, float* score) {
  if (!IsLocaleSupported(locale)) return false;
  if (text.empty()) return false;
  if (options_.has_max_text_length() &&
      static_cast<int64_t>(text.size()) > options_.max_text_length()) {
    return false;
  }
  std::vector<float> scores;
  // The clock starts before the lock is taken, so the logged time includes waiting for other
  // identifications.
  const auto start = std::chrono::steady_clock::now();
  {
    base::MutexLock lock(&mutex_);
    ResetAccumulatorLocked();
    CHECK(language != nullptr) << "Variable language may not be nullptr.";
    if (static_cast<int64_t>(text.size()) < options_.min_text_length()) return false;
    // Runs of spaces do not add words, since empty pieces are skipped; other white space does not
    // separate them.
    if (static_cast<int64_t>(StrSplitSkipEmpty(text, ' ').size()) < options_.min_word_count()) {
      return false;
    }
    if (!ComputeLanguageScoresLocked(locale, text, &scores)) return false;
  }
  if (IsRejected(locale, scores)) return false;
  // On a tie the lowest index wins, here as in IsRejected, so both speak of the same language.
  const size_t best = std::max_element(scores.begin(), scores.end()) - scores.begin();
  *language = langs_->Find(static_cast<int64_t>(best));
  if (score != nullptr) *score = scores[best];
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
          .count();
  LOG(INFO) << "NeuralLanguageIdentifier returned: " << *language << " " << scores[best];
  LOG(INFO) << "Language identification consumed: " << elapsed_ms << " ms";
  return true;
}

// Key 2 gives row 258. The -1 for an unknown locale equals no row number, so identification goes
// on with every locale row unset.
int64_t NeuralLanguageIdentifier::LocaleRow(const std::string& locale) const {
  const int64_t l = locales_->Find(locale);
  if (l == kNoSymbol) {
    // Once per text: a long context would otherwise log a line per byte.
    if (locales_->NumSymbols() > 0) {
      LOG(WARNING) << "Input locale not in locales symbol table: " << locale;
    }
    return -1;
  }
  return kByteRows + l;
}

// Sets the byte's row and the locale's row to 1 and the rest to 0, then normalises. With mean
// 0.25, deviation 0.5 and epsilon 0, a set row becomes 1.5 and an unset one -0.5. Every row is
// written, so the column needs no clearing. An unsigned byte is at most 255 and cannot reach a
// locale row.
void NeuralLanguageIdentifier::EncodeColumn(unsigned char byte, int64_t locale_row,
                                            float* column) const {
  const int64_t rows = Rows();
  CHECK_EQ(rows, static_cast<int64_t>(means_.size()));
  for (int64_t r = 0; r < rows; ++r) {
    const float x = (r == byte || r == locale_row) ? 1.0f : 0.0f;
    column[r] = (x - means_[r]) / (deviations_[r] + epsilon_);
  }
}

// Expects mutex_ held and the sums freshly reset. The result is the geometric mean of the per-byte
// probabilities: two bytes giving a language 0.8 and 0.2 score exp((log 0.8 + log 0.2) / 2) = 0.4.
// Dividing by the byte count keeps min_score meaningful for texts of different lengths, but the
// scores need not add up to 1.
bool NeuralLanguageIdentifier::ComputeLanguageScoresLocked(const std::string& locale,
                                                           const std::string& text,
                                                           std::vector<float>* scores) {
  const int64_t columns = static_cast<int64_t>(text.size());
  if (columns <= 0) {
    LOG(ERROR) << "Input matrix has <= 0 columns.";
    return false;
  }
  const int64_t locale_row = LocaleRow(locale);
  const bool ran = options_.run_all_frames() ? RunAllFramesLocked(text, locale_row)
                                             : RunFrameByFrameLocked(text, locale_row);
  if (!ran) return false;
  scores->resize(accumulator_.size());
  for (size_t i = 0; i < accumulator_.size(); ++i) {
    (*scores)[i] = std::exp(accumulator_[i] / static_cast<float>(columns));
  }
  return true;
}

// Columns are encoded straight into the engine's input, so a long text
// costs no matrix of its own.
bool NeuralLanguageIdentifier::RunFrameByFrameLocked(const std::string& text,
                                                     int64_t locale_row) {
  // The count is recorded only after the engine accepts it, so a refused change is tried again on
  // the next call.
  if (engine_frames_ != 1) {
    if (!inference_->SetNumFrames(1, false)) return false;
    engine_frames_ = 1;
  }
  const size_t outputs = accumulator_.size();
  // States are reset once per text, not in this loop, so that a recurrent network can build on the
  // earlier bytes. The cast matters where char is signed: byte 0xC3 must select row 195, not -61.
  for (const char byte : text) {
    inference_->ClearBatch();
    EncodeColumn(static_cast<unsigned char>(byte), locale_row, inference_->MutableInput(0));
    inference_->Compute();
    const float* out = inference_->Output(0);
    for (size_t i = 0; i < outputs; ++i) accumulator_[i] += out[i];
  }
  return true;
}

// Hands the engine the whole text in one Compute and adds to the same sums as the frame-by-frame
// path. The INT32_MAX test comes first so that the cast cannot cut the length short.
bool NeuralLanguageIdentifier::RunAllFramesLocked(const std::string& text, int64_t locale_row) {
  const int64_t columns = static_cast<int64_t>(text.size());
  if (columns > INT32_MAX || !inference_->SetNumFrames(static_cast<int32_t>(columns), true)) {
    return false;
  }
  engine_frames_ = static_cast<int32_t>(columns);
  inference_->ClearBatch();
  float* in = inference_->MutableInput(0);
  const int64_t rows = Rows();
  // Columns lie one after another: with 260 rows the third byte's column starts at float 520. The
  // output is laid out alike, so with three languages its values are out[6] to out[8].
  for (int64_t c = 0; c < columns; ++c) {
    EncodeColumn(static_cast<unsigned char>(text[c]), locale_row, in + c * rows);
  }
  inference_->Compute();
  const float* out = inference_->Output(0);
  const size_t outputs = accumulator_.size();
  for (int64_t c = 0; c < columns; ++c) {
    for (size_t i = 0; i < outputs; ++i) accumulator_[i] += out[c * outputs + i];
  }
  return true;
}

// Applies the rules in turn: minimum score, margin, languages allowed for the locale, then the
// language's own minimum. Each limit is compared strictly, so a value equal to it passes.
bool NeuralLanguageIdentifier::IsRejected(const std::string& locale,
                                          const std::vector<float>& scores) const {
  const size_t best = std::max_element(scores.begin(), scores.end()) - scores.begin();
  const float best_score = scores[best];
  if (best_score < options_.min_score()) return true;
  float margin = best_score;
  bool other = false;
  // The margin is the gap to the runner-up: scores 0.6, 0.3 and 0.1 give min(0.3, 0.5) = 0.3, and
  // a tie gives 0. With a single language there is no runner-up and the margin stays the score
  // itself.
  for (size_t i = 0; i < scores.size(); ++i) {
    if (i == best) continue;
    const float difference = best_score - scores[i];
    margin = other ? std::min(margin, difference) : difference;
    other = true;
  }
  if (margin < options_.min_margin()) return true;
  const std::string language = langs_->Find(static_cast<int64_t>(best));
  if (!IsLanguageAllowed(locale, language)) return true;
  // A language may appear in several entries; any one can reject it, so the highest minimum
  // decides.
  for (const ConditionalParams& params : options_.conditional_params()) {
    if (params.language() == language && params.min_language_score() > best_score) return true;
  }
  return false;
}

// An empty locale passes here even when there are restriction sets, but IsLanguageAllowed then
// refuses every language for it.
bool NeuralLanguageIdentifier::IsLocaleSupported(const std::string& locale) const {
  if (options_.restriction_sets_size() == 0 || locale.empty()) return true;
  const std::string language_part = LanguagePart(locale);
  if (language_part.empty()) return false;
  for (const RestrictionSet& set : options_.restriction_sets()) {
    if (SetMatchesLocale(set, locale, language_part)) return true;
  }
  return false;
}

// The search goes on past a matching set, so the permitted languages are the union over all
// matches. If a set for language "en" allows "en" and one for locale "en_US" allows "es", then
// "en_US" may report both but "en_GB" only "en".
bool NeuralLanguageIdentifier::IsLanguageAllowed(const std::string& locale,
                                                 const std::string& language) const {
  if (options_.restriction_sets_size() == 0) return true;
  const std::string language_part = LanguagePart(locale);
  if (language_part.empty()) return false;
  for (const RestrictionSet& set : options_.restriction_sets()) {
    if (!SetMatchesLocale(set, locale, language_part)) continue;
    for (const std::string& allowed : set.allowed_languages()) {
      if (allowed == language) return true;
    }
  }
  return false;
}

}  // namespace langid
}  // namespace keyboard
