// A trained network with the symbol tables that name its input rows and its
// outputs: the common core of the neural model bundles.
//
// Stream form, with no header, padding or checksum of its own: the network
// configuration in the MicroData encoding (its arrays aligned relative to
// the bundle's first byte), then the input and the output symbol table in
// OpenFst's binary form.
//
// Network configurations are read-only in the library: Write writes the
// network only through a writer that a tool installed (SetNetworkConfigWriter;
// the model builder does, the library never does), and otherwise returns
// false having written nothing.

#ifndef INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_MODEL_DATA_H_
#define INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_MODEL_DATA_H_

#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <fst/symbol-table.h>

#include "speech/micro/data/output_stream.h"
#include "speech/nevo/network_config.h"

namespace keyboard {
namespace lm {
namespace neural {

// Writes a network configuration tree at the stream's position; true when
// every byte was accepted.
using NetworkConfigWriter = bool (*)(const nevo::NeuralNetworkConfig& config,
                                     speech_data::OutputStream* stream);

// Installs the writer that NeuralModelData::Write uses for the network, for
// the whole process; null removes it. For tools that build model files.
void SetNetworkConfigWriter(NetworkConfigWriter writer);

class NeuralModelData {
 public:
  // Takes the three parts; a null one is fatal ("'nn_config' Must be non
  // NULL", and likewise for input_syms and output_syms).
  NeuralModelData(std::unique_ptr<nevo::NeuralNetworkConfig> nn_config,
                  std::unique_ptr<::fst::SymbolTable> input_syms,
                  std::unique_ptr<::fst::SymbolTable> output_syms);

  NeuralModelData(const NeuralModelData&) = delete;
  NeuralModelData& operator=(const NeuralModelData&) = delete;

  // Reads the stream form at the stream's position; `source` names the
  // stream in the symbol tables' messages. Null, after an error line, when
  // the network cannot be read and brought to the current version ("Failed
  // to load NEVO character-level LM from stream") or a symbol table is
  // missing or damaged ("Failed to load input symbol table from stream",
  // "Failed to load output symbol table from stream"). Lengths and counts
  // are never trusted beyond the bytes the stream holds.
  static std::unique_ptr<NeuralModelData> Read(std::istream& stream,
                                               const std::string& source);

  // Writes the stream form; true when every part was written and the stream
  // is good. False at once, writing nothing, without an installed network
  // writer.
  bool Write(std::ostream& stream) const;

  const nevo::NeuralNetworkConfig& nn_config() const { return *nn_config_; }
  const ::fst::SymbolTable& input_syms() const { return *input_syms_; }
  const ::fst::SymbolTable& output_syms() const { return *output_syms_; }

 private:
  std::unique_ptr<nevo::NeuralNetworkConfig> nn_config_;
  std::unique_ptr<::fst::SymbolTable> input_syms_;
  std::unique_ptr<::fst::SymbolTable> output_syms_;
};

}  // namespace neural
}  // namespace lm
}  // namespace keyboard

#endif  // INPUTMETHOD_KEYBOARD_LM_NEURAL_NEURAL_MODEL_DATA_H_
