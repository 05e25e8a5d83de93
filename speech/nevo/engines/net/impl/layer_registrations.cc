// Registers the layer factories when the library is loaded: the plain set,
// then the NEON set, kind by kind in registry order (LSTM, convolution, fully
// connected, simple recurrent), float weights before eight-bit ones. Nothing
// else registers layer factories.

#include <memory>

#include "speech/nevo/engines/net/impl/convolution_layer.h"
#include "speech/nevo/engines/net/impl/dnn_layer.h"
#include "speech/nevo/engines/net/impl/layer_factory.h"
#include "speech/nevo/engines/net/impl/layer_sets.h"
#include "speech/nevo/engines/net/impl/lstm_layer.h"
#include "speech/nevo/engines/net/impl/recurrent_layer.h"

namespace nevo {
namespace {

// The float and the eight-bit factory of one kind in one set.
template <typename Config, template <typename> class FloatLayer,
          template <typename> class QuantizedLayer, typename Set>
void RegisterKind(bool (*register_factory)(std::unique_ptr<LayerFactory<Config>>)) {
  register_factory(std::make_unique<FactoryOf<Config, FloatLayer<Set>, Set, TYPE_FLOAT>>());
  register_factory(std::make_unique<FactoryOf<Config, QuantizedLayer<Set>, Set, TYPE_UINT8>>());
}

template <typename Set>
void RegisterSet() {
  RegisterKind<LstmLayerConfig, FloatLstmLayer, QuantizedLstmLayer, Set>(&RegisterLayerFactory1);
  RegisterKind<ConvolutionLayerConfig, FloatConvolutionLayer, QuantizedConvolutionLayer, Set>(
      &RegisterLayerFactory2);
  RegisterKind<DnnLayerConfig, FloatDnnLayer, QuantizedDnnLayer, Set>(&RegisterLayerFactory3);
  RegisterKind<RecurrentLayerConfig, FloatRecurrentLayer, QuantizedRecurrentLayer, Set>(
      &RegisterLayerFactory4);
}

[[maybe_unused]] const bool registered = [] {
  RegisterSet<PlainLayerSet>();
  RegisterSet<NeonLayerSet>();
  return true;
}();

}  // namespace
}  // namespace nevo
