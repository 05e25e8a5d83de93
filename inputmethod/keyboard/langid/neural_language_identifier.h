// A language identifier over a small recurrent network: each byte of the
// text is one frame, presented together with the keyboard's locale; the
// network's per-language log-probabilities are averaged over the text, and
// the options' rules (lengths, word count, score, margin, which languages a
// locale may report, per-language minimum scores) accept or reject the best.
//
// Model file, at a byte offset: the network (MicroData form), the languages
// and the locales symbol tables (OpenFst binary form), the input statistics
// (u32 length + InputStatisticsProto) and the options (int32 length +
// NeuralLanguageIdentifierOptions), all little-endian.
//
// Thread-safe: identifications share the network and the per-language sums
// under the identifier's own mutex, held from the reset of the sums until
// the scores are read.

#ifndef INPUTMETHOD_KEYBOARD_LANGID_NEURAL_LANGUAGE_IDENTIFIER_H_
#define INPUTMETHOD_KEYBOARD_LANGID_NEURAL_LANGUAGE_IDENTIFIER_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <fst/symbol-table.h>

#include "base/mutex.h"
#include "inputmethod/keyboard/langid/language_identifier_interface.h"
#include "proto/input-statistics.pb.h"
#include "proto/neural_language_identifier.pb.h"
#include "speech/micro/data/aligned_array.h"
#include "speech/nevo/engines/net/neural_network_inference.h"
#include "speech/nevo/network_config.h"

namespace keyboard {
namespace langid {

class NeuralLanguageIdentifier : public LanguageIdentifierInterface {
 public:
  // Rows of the byte one-hot block; the locale rows follow.
  static constexpr int32_t kByteRows = 256;

  // The model that starts `offset` bytes into the file at `path`; null when
  // the file cannot be opened, the offset is negative or past the file's
  // end, or Load refuses the bytes.
  static std::unique_ptr<NeuralLanguageIdentifier> CreateFromFile(const std::string& path,
                                                                  int64_t offset);

  // The model at the stream's position; `source` names the stream in the
  // symbol tables' messages. Null, after an error line, when a part is
  // missing or damaged, or the model could not run: the engine refuses the
  // network; its outputs are not one per language; its inputs, or the
  // statistics' length, differ from 256 + the number of locales; a locale's
  // key is not below the number of locales. Stored lengths are never
  // trusted beyond the bytes the stream holds.
  static std::unique_ptr<NeuralLanguageIdentifier> Load(std::istream& stream,
                                                        const std::string& source);

  // Fatal where Load answers null.
  NeuralLanguageIdentifier(std::unique_ptr<nevo::NeuralNetworkConfig> network,
                           std::unique_ptr<::fst::SymbolTable> langs,
                           std::unique_ptr<::fst::SymbolTable> locales,
                           const spatial_model::InputStatisticsProto& statistics,
                           const NeuralLanguageIdentifierOptions& options);
  ~NeuralLanguageIdentifier() override;

  NeuralLanguageIdentifier(const NeuralLanguageIdentifier&) = delete;
  NeuralLanguageIdentifier& operator=(const NeuralLanguageIdentifier&) = delete;

  // True with the best language and its score, exp(mean of the network's
  // log-probabilities over the bytes); false when the locale is not
  // supported, the text is empty, too short, too long or has too few
  // words, the network cannot run over it, or the options reject the best
  // language. `language` must not be null; a null `score` is not written.
  bool Identify(const std::string& locale, const std::string& text, std::string* language,
                float* score) override;

  // Without restriction sets every locale is supported and every language
  // allowed; otherwise a set matches a locale through its whole text or its
  // language part (the first non-empty piece between "_").
  bool IsLocaleSupported(const std::string& locale) const;
  bool IsLanguageAllowed(const std::string& locale, const std::string& language) const;

  const NeuralLanguageIdentifierOptions& options() const { return options_; }

 private:
  NeuralLanguageIdentifier(std::unique_ptr<nevo::NeuralNetworkConfig> network,
                           std::unique_ptr<::fst::SymbolTable> langs,
                           std::unique_ptr<::fst::SymbolTable> locales,
                           const spatial_model::InputStatisticsProto& statistics,
                           const NeuralLanguageIdentifierOptions& options,
                           std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference);

  void ResetAccumulatorLocked();
  // The input row of the locale, or -1 (logged) when the table lacks it.
  int64_t LocaleRow(const std::string& locale) const;
  // One normalised input column of Rows() floats.
  void EncodeColumn(unsigned char byte, int64_t locale_row, float* column) const;
  bool ComputeLanguageScoresLocked(const std::string& locale, const std::string& text,
                                   std::vector<float>* scores);
  bool RunFrameByFrameLocked(const std::string& text, int64_t locale_row);
  bool RunAllFramesLocked(const std::string& text, int64_t locale_row);
  bool IsRejected(const std::string& locale, const std::vector<float>& scores) const;
  int64_t Rows() const;

  std::unique_ptr<nevo::NeuralNetworkConfig> network_;
  std::unique_ptr<::fst::SymbolTable> langs_;
  std::unique_ptr<::fst::SymbolTable> locales_;
  const NeuralLanguageIdentifierOptions options_;
  speech_data::AlignedArray<float> means_;
  speech_data::AlignedArray<float> deviations_;
  float epsilon_ = 0.0f;

  base::Mutex mutex_;
  // Guarded by mutex_.
  std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference_;
  std::vector<float> accumulator_;
  int32_t engine_frames_ = 1;
};

}  // namespace langid
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LANGID_NEURAL_LANGUAGE_IDENTIFIER_H_
