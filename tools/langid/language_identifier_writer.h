// Writes language-identifier model files (the form
// NeuralLanguageIdentifier::Load reads), for the model builder and tests.

#ifndef TOOLS_LANGID_LANGUAGE_IDENTIFIER_WRITER_H_
#define TOOLS_LANGID_LANGUAGE_IDENTIFIER_WRITER_H_

#include <ostream>

#include <fst/symbol-table.h>

#include "proto/input-statistics.pb.h"
#include "proto/neural_language_identifier.pb.h"
#include "speech/nevo/network_config.h"

namespace langid_tools {

// Writes the model at the stream's position; true when every byte was
// accepted.
bool WriteLanguageIdentifierModel(const nevo::NeuralNetworkConfig& network,
                                  const ::fst::SymbolTable& languages,
                                  const ::fst::SymbolTable& locales,
                                  const keyboard::spatial_model::InputStatisticsProto& statistics,
                                  const keyboard::langid::NeuralLanguageIdentifierOptions& options,
                                  std::ostream& out);

}  // namespace langid_tools

#endif  // TOOLS_LANGID_LANGUAGE_IDENTIFIER_WRITER_H_
