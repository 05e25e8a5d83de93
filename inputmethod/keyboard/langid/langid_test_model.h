// Small language-identifier model files for tests: one linear layer from
// the byte and locale rows to per-language log-probabilities, so that every
// score can be computed by hand.
//
// Language k is favoured by the first letter of its name: that byte gives
// it log 0.8 and every other language log(0.2 / (n - 1)); every other byte
// gives each language log(1 / n). A locale row adds locale_weight to the
// language named by the locale's language part. Inputs are normalised by
// statistics of mean 0 and deviation 1 with epsilon 0.

#ifndef INPUTMETHOD_KEYBOARD_LANGID_LANGID_TEST_MODEL_H_
#define INPUTMETHOD_KEYBOARD_LANGID_LANGID_TEST_MODEL_H_

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fst/symbol-table.h>

#include "proto/input-statistics.pb.h"
#include "proto/neural_language_identifier.pb.h"
#include "speech/nevo/network_config.h"
#include "tools/langid/language_identifier_writer.h"
#include "tools/micro_data/dense_network.h"

namespace keyboard {
namespace langid {
namespace langid_testing {

struct LidTestModel {
  std::vector<std::string> languages = {"en", "de", "fr"};
  std::vector<std::string> locales = {"en", "de", "en_US", "de_DE"};
  NeuralLanguageIdentifierOptions options;
  float locale_weight = 0.1f;
  // Spoilers, each on its own: a network wider or with more outputs than
  // the tables say, statistics of another length, a layer wider than the
  // network (the engine refuses it), a locale table with a sparse key.
  int extra_network_inputs = 0;
  int extra_network_outputs = 0;
  int extra_statistics = 0;
  int layer_input_shift = 0;
  bool sparse_locale_key = false;
  // Replaces the dense network when set.
  const nevo::NeuralNetworkConfig* network = nullptr;

  int Rows() const { return 256 + static_cast<int>(locales.size()); }

  float Weight(int row, int language) const {
    const int n = static_cast<int>(languages.size());
    if (row >= 256) {
      const std::string& locale = locales[row - 256];
      const std::string part = locale.substr(0, locale.find('_'));
      return part == languages[language] ? locale_weight : 0.0f;
    }
    for (int k = 0; k < n; ++k) {
      if (!languages[k].empty() && row == static_cast<unsigned char>(languages[k][0])) {
        return k == language ? std::log(0.8f) : std::log(0.2f / static_cast<float>(n - 1));
      }
    }
    return std::log(1.0f / static_cast<float>(n));
  }

  std::unique_ptr<nevo::NeuralNetworkConfig> Dense() const {
    const int n_in = Rows() + extra_network_inputs;
    const int n_out = static_cast<int>(languages.size()) + extra_network_outputs;
    const int layer_in = n_in + layer_input_shift;
    std::vector<float> weights(static_cast<size_t>(layer_in) * n_out, 0.0f);
    for (int i = 0; i < layer_in && i < Rows(); ++i) {
      for (int o = 0; o < static_cast<int>(languages.size()); ++o) {
        weights[static_cast<size_t>(i) * n_out + o] = Weight(i, o);
      }
    }
    auto config = nevo_tools::DenseNetwork(layer_in, n_out, weights,
                                           std::vector<float>(n_out, 0.0f), nevo::LINEAR);
    config->n_inputs = static_cast<uint16_t>(n_in);
    return config;
  }

  std::string Bytes() const {
    ::fst::SymbolTable langs("languages");
    for (const std::string& l : languages) langs.AddSymbol(l);
    ::fst::SymbolTable locale_table("locales");
    for (size_t i = 0; i < locales.size(); ++i) {
      const bool sparse = sparse_locale_key && i + 1 == locales.size();
      locale_table.AddSymbol(locales[i], sparse ? 4000 : static_cast<int64_t>(i));
    }
    spatial_model::InputStatisticsProto statistics;
    statistics.set_count(1);
    statistics.set_epsilon(0.0f);
    for (int r = 0; r < Rows() + extra_statistics; ++r) {
      statistics.add_sums(0.0f);
      statistics.add_sums_of_squares(1.0f);
    }
    std::unique_ptr<nevo::NeuralNetworkConfig> dense;
    if (network == nullptr) dense = Dense();
    std::ostringstream out;
    langid_tools::WriteLanguageIdentifierModel(network != nullptr ? *network : *dense, langs,
                                               locale_table, statistics, options, out);
    return out.str();
  }
};

}  // namespace langid_testing
}  // namespace langid
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LANGID_LANGID_TEST_MODEL_H_
