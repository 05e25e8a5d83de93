/*
 * Reads and writes the part that the neural bundles share: a network followed by two symbol
 * tables. Read builds the parts in stream order and joins them only when all three are there, so
 * the constructor's null checks do not fire for it. Write sends the network through a process-wide
 * function pointer when one is set and the tables through their own Write, stopping at the first
 * failure.
 */
#include "inputmethod/keyboard/lm/neural/neural-model-data.h"

#include <atomic>
#include <utility>

#include "base/logging.h"
#include "speech/micro/data/std_streams.h"
#include "speech/nevo/network_config_loader.h"
#include "speech/portable/fst/checked_symbol_table.h"

namespace keyboard {
namespace lm {
namespace neural {
namespace {

std::atomic<NetworkConfigWriter> network_config_writer{nullptr};

}  // namespace

void SetNetworkConfigWriter(NetworkConfigWriter writer) {
  network_config_writer.store(writer);
}

NeuralModelData::NeuralModelData(
    std::unique_ptr<nevo::NeuralNetworkConfig> nn_config,
    std::unique_ptr<::fst::SymbolTable> input_syms,
    std::unique_ptr<::fst::SymbolTable> output_syms)
    : nn_config_(std::move(nn_config)),
      input_syms_(std::move(input_syms)),
      output_syms_(std::move(output_syms)) {
  CHECK_NOTNULL(nn_config_.get());
  CHECK_NOTNULL(input_syms_.get());
  CHECK_NOTNULL(output_syms_.get());
}

std::unique_ptr<NeuralModelData> NeuralModelData::Read(
    std::istream& stream, const std::string& source) {
  auto nn_config = std::make_unique<nevo::NeuralNetworkConfig>();
  {
    // The loader fills nn_config through a raw pointer; it and the stream wrapper end with this
    // block, before the tables are read from the same stream.
    std::unique_ptr<nevo::NetworkConfigLoader> loader =
        nevo::CreateNetworkConfigLoader(nn_config.get());
    speech_data::StdInputStream model_stream(&stream);
    if (loader->Load(&model_stream) != nevo::kNetworkConfigLoaded) {
      // A partly read network holds null layers that the engine would
      // follow: the bundle fails instead.
      LOG(ERROR) << "Failed to load NEVO character-level LM from stream";
      return nullptr;
    }
  }
  std::unique_ptr<::fst::SymbolTable> input_syms =
      speech::ReadCheckedSymbolTable(&stream, source);
  if (input_syms == nullptr) {
    LOG(ERROR) << "Failed to load input symbol table from stream";
    return nullptr;
  }
  std::unique_ptr<::fst::SymbolTable> output_syms =
      speech::ReadCheckedSymbolTable(&stream, source);
  if (output_syms == nullptr) {
    LOG(ERROR) << "Failed to load output symbol table from stream";
    return nullptr;
  }
  return std::make_unique<NeuralModelData>(
      std::move(nn_config), std::move(input_syms), std::move(output_syms));
}

bool NeuralModelData::Write(std::ostream& stream) const {
  // One load serves both the null test and the call, so a change of writer in between cannot lead
  // to a call through null.
  const NetworkConfigWriter writer = network_config_writer.load();
  speech_data::StdOutputStream model_stream(&stream);
  const bool written = writer != nullptr
                           ? writer(*nn_config_, &model_stream)
                           : nn_config_->Write(&model_stream);
  if (!written) return false;
  // The tables go out after the network, so a failure from here on leaves a partial bundle in the
  // stream.
  if (!input_syms_->Write(stream)) return false;
  if (!output_syms_->Write(stream)) return false;
  return stream.good();
}

}  // namespace neural
}  // namespace lm
}  // namespace keyboard
