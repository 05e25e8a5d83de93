/*
 * Puts a language identifier into one stream as consecutive sections: network, language symbols,
 * locale symbols, input statistics, options. The sections carry no tags here, so their order is
 * part of the format.
 */
#include "tools/langid/language_identifier_writer.h"

#include <cstdint>
#include <string>

#include "inputmethod/keyboard/lm/neural/bundle-io.h"
#include "speech/micro/data/std_streams.h"
#include "tools/micro_data/network_config_writer.h"

namespace langid_tools {

bool WriteLanguageIdentifierModel(const nevo::NeuralNetworkConfig& network,
                                  const ::fst::SymbolTable& languages,
                                  const ::fst::SymbolTable& locales,
                                  const keyboard::spatial_model::InputStatisticsProto& statistics,
                                  const keyboard::langid::NeuralLanguageIdentifierOptions& options,
                                  std::ostream& out) {
  {
    // The adapter's scope closes before the symbol tables write to `out` directly.
    speech_data::StdOutputStream model_stream(&out);
    if (!nevo_tools::WriteNetworkConfig(network, &model_stream)) return false;
  }
  if (!languages.Write(out) || !locales.Write(out)) return false;
  keyboard::lm::neural::WriteLengthPrefixed(out, statistics.SerializeAsString());
  const std::string options_bytes = options.SerializeAsString();
  keyboard::lm::neural::WriteItem(out, static_cast<int32_t>(options_bytes.size()));
  out.write(options_bytes.data(), static_cast<std::streamsize>(options_bytes.size()));
  // The statistics and options writes are not checked one by one; the stream's state reports their
  // failure here.
  return out.good();
}

}  // namespace langid_tools
