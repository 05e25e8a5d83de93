/*
 * Keeps one process-wide registry per layer kind and turns a layer configuration into a live
 * layer. The Register functions fill the registries; CreateLayer then scans one of them, lets the
 * winning factory build the layer, gives the object to the layer table and returns a plain pointer
 * to it. Registration has to come before creation, because a scan sees just the factories added by
 * then.
 */
#include "speech/nevo/engines/net/impl/layer_factory.h"

#include <utility>

#include "base/logging.h"

namespace nevo {

LayerFactoryRegistry<LstmLayerConfig>& LstmLayerRegistry() {
  // A function-local static is built by the first call, so a load-time initialiser in another
  // source file can register safely whatever order the files are initialised in.
  static LayerFactoryRegistry<LstmLayerConfig> registry;
  return registry;
}

LayerFactoryRegistry<ConvolutionLayerConfig>& ConvolutionLayerRegistry() {
  static LayerFactoryRegistry<ConvolutionLayerConfig> registry;
  return registry;
}

LayerFactoryRegistry<DnnLayerConfig>& DnnLayerRegistry() {
  static LayerFactoryRegistry<DnnLayerConfig> registry;
  return registry;
}

LayerFactoryRegistry<RecurrentLayerConfig>& RecurrentLayerRegistry() {
  static LayerFactoryRegistry<RecurrentLayerConfig> registry;
  return registry;
}

bool RegisterLayerFactory1(std::unique_ptr<LayerFactory<LstmLayerConfig>> factory) {
  LstmLayerRegistry().Add(std::move(factory));
  // The value carries no verdict: the factory has already been moved into the registry. It merely
  // gives an initialiser something to store.
  return false;
}

bool RegisterLayerFactory2(std::unique_ptr<LayerFactory<ConvolutionLayerConfig>> factory) {
  ConvolutionLayerRegistry().Add(std::move(factory));
  return false;
}

bool RegisterLayerFactory3(std::unique_ptr<LayerFactory<DnnLayerConfig>> factory) {
  DnnLayerRegistry().Add(std::move(factory));
  return false;
}

bool RegisterLayerFactory4(std::unique_ptr<LayerFactory<RecurrentLayerConfig>> factory) {
  RecurrentLayerRegistry().Add(std::move(factory));
  return false;
}

template <typename Config>
LayerData* CreateLayer(const LayerFactoryRegistry<Config>& registry, const Config* config,
                       int32_t id, int32_t layer_mode,
                       std::vector<ConnectionRecord> connections, int32_t max_batch_size,
                       int32_t num_frames, LayerTable* layers) {
  const LayerFactory<Config>* factory = nullptr;
  for (const auto& candidate : registry.factories()) {
    if (!candidate->IsCompatible(config)) continue;
    const int32_t priority = candidate->Priority();
    // Ties are tested against the best candidate so far, so registration order matters. Priorities
    // 10, 0, 10 pass: 0 replaces the first 10 and the last 10 loses to it. Priorities 10, 10, 0
    // are fatal at the second 10, before 0 is seen.
    if (factory == nullptr || priority < factory->Priority()) {
      factory = candidate.get();
    } else if (priority == factory->Priority()) {
      LOG(FATAL) << "Found multiple factories with equal priority: " << priority
                 << " for layer with id: " << id;
    }
  }
  // Also reached with an empty registry, where the loop never runs.
  CHECK(factory != nullptr) << "Unable to find compatible factory for layer with id: " << id;
  LayerData* data = nullptr;
  LayerInference* inference = nullptr;
  // The connections are moved out here, which is fine because a single factory is called.
  factory->Create(config, max_batch_size, std::move(connections), layer_mode, num_frames, id,
                  &data, &inference);
  CHECK(data != nullptr);
  CHECK(inference != nullptr);
  // Taking ownership before the insertion leaves the table entry as the layer's owner; the
  // returned data pointer is valid just as long as that entry exists.
  std::unique_ptr<LayerInference> owned(inference);
  const auto insert_ret = layers->emplace(id, std::move(owned));
  CHECK(insert_ret.second == true) << "Conflicting layer id exists.";
  return data;
}

// The template body is in this source file and the header declares these instantiations extern, so
// a new layer kind needs a line here as well as there.
template LayerData* CreateLayer(const LayerFactoryRegistry<LstmLayerConfig>&,
                                const LstmLayerConfig*, int32_t, int32_t,
                                std::vector<ConnectionRecord>, int32_t, int32_t, LayerTable*);
template LayerData* CreateLayer(const LayerFactoryRegistry<ConvolutionLayerConfig>&,
                                const ConvolutionLayerConfig*, int32_t, int32_t,
                                std::vector<ConnectionRecord>, int32_t, int32_t, LayerTable*);
template LayerData* CreateLayer(const LayerFactoryRegistry<DnnLayerConfig>&,
                                const DnnLayerConfig*, int32_t, int32_t,
                                std::vector<ConnectionRecord>, int32_t, int32_t, LayerTable*);
template LayerData* CreateLayer(const LayerFactoryRegistry<RecurrentLayerConfig>&,
                                const RecurrentLayerConfig*, int32_t, int32_t,
                                std::vector<ConnectionRecord>, int32_t, int32_t, LayerTable*);

}  // namespace nevo
