// Registers the layer factories when the library is loaded: the plain set,
// then the NEON set, kind by kind in registry order (LSTM, convolution, fully
// connected, simple recurrent), float weights before eight-bit ones. Nothing
// else registers layer factories.

#include <memory>

#include "speech/nevo/engines/net/impl/dnn_layer.h"
#include "speech/nevo/engines/net/impl/layer_factory.h"
#include "speech/nevo/engines/net/impl/layer_sets.h"

namespace nevo {
namespace {

template <typename Set>
void RegisterSet() {
  RegisterLayerFactory3(
      std::make_unique<FactoryOf<DnnLayerConfig, FloatDnnLayer<Set>, Set, TYPE_FLOAT>>());
  RegisterLayerFactory3(
      std::make_unique<FactoryOf<DnnLayerConfig, QuantizedDnnLayer<Set>, Set, TYPE_UINT8>>());
}

[[maybe_unused]] const bool registered = [] {
  RegisterSet<PlainLayerSet>();
  RegisterSet<NeonLayerSet>();
  return true;
}();

}  // namespace
}  // namespace nevo
