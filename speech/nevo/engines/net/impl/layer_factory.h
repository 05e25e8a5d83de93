// Layer factories and their four registries, one per layer kind.
//
// The library registers its factories when it is loaded (a plain set at
// priority 10, then a NEON set at priority 0 that is compatible only when
// HasNeonSupport() is true). A layer is created by the compatible factory
// with the smallest priority value; two compatible factories of equal
// priority are a fatal setup error.

#ifndef SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_FACTORY_H_
#define SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_FACTORY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "speech/nevo/engines/net/impl/layer.h"
#include "speech/nevo/network_config.h"

namespace nevo {

// Creates the layers of one kind, configured by a Config.
template <typename Config>
class LayerFactory {
 public:
  virtual ~LayerFactory() = default;

  // Builds one layer; *data and *inference receive the same new object (the
  // caller owns it through *inference). The layer keeps `config`, which
  // must outlive it.
  virtual void Create(const Config* config, int32_t max_batch_size,
                      std::vector<ConnectionRecord> connections, int32_t layer_mode,
                      int32_t num_frames, int32_t id, LayerData** data,
                      LayerInference** inference) const = 0;
  virtual bool IsCompatible(const Config* config) const = 0;
  // Smaller is preferred.
  virtual int32_t Priority() const = 0;
};

// A process-wide list of factories of one kind, in registration order.
template <typename Config>
class LayerFactoryRegistry {
 public:
  LayerFactoryRegistry() = default;
  // Deletes the factories in reverse order of registration.
  ~LayerFactoryRegistry() {
    while (!factories_.empty()) factories_.pop_back();
  }
  LayerFactoryRegistry(const LayerFactoryRegistry&) = delete;
  LayerFactoryRegistry& operator=(const LayerFactoryRegistry&) = delete;

  void Add(std::unique_ptr<LayerFactory<Config>> factory) {
    factories_.push_back(std::move(factory));
  }
  const std::vector<std::unique_ptr<LayerFactory<Config>>>& factories() const {
    return factories_;
  }

 private:
  std::vector<std::unique_ptr<LayerFactory<Config>>> factories_;
};

// The four registries, created at first use (thread-safe).
LayerFactoryRegistry<LstmLayerConfig>& LstmLayerRegistry();
LayerFactoryRegistry<ConvolutionLayerConfig>& ConvolutionLayerRegistry();
LayerFactoryRegistry<DnnLayerConfig>& DnnLayerRegistry();
LayerFactoryRegistry<RecurrentLayerConfig>& RecurrentLayerRegistry();

// Append to registry 1 (LSTM), 2 (convolution), 3 (fully connected) and 4
// (simple recurrent); each returns false. For load-time initialisers.
bool RegisterLayerFactory1(std::unique_ptr<LayerFactory<LstmLayerConfig>> factory);
bool RegisterLayerFactory2(std::unique_ptr<LayerFactory<ConvolutionLayerConfig>> factory);
bool RegisterLayerFactory3(std::unique_ptr<LayerFactory<DnnLayerConfig>> factory);
bool RegisterLayerFactory4(std::unique_ptr<LayerFactory<RecurrentLayerConfig>> factory);

// The engine's layers by id.
using LayerTable = std::map<int32_t, std::unique_ptr<LayerInference>>;

// Whether some factory of the registry accepts config.
template <typename Config>
bool HasCompatibleFactory(const LayerFactoryRegistry<Config>& registry,
                          const Config* config) {
  for (const auto& factory : registry.factories()) {
    if (factory->IsCompatible(config)) return true;
  }
  return false;
}

// Creates the layer `id` with the preferred compatible factory and enters it
// into *layers. Fatal: equal priorities among compatible factories, no
// compatible factory, a null result, an id already in *layers.
template <typename Config>
LayerData* CreateLayer(const LayerFactoryRegistry<Config>& registry, const Config* config,
                       int32_t id, int32_t layer_mode,
                       std::vector<ConnectionRecord> connections, int32_t max_batch_size,
                       int32_t num_frames, LayerTable* layers);

extern template LayerData* CreateLayer(const LayerFactoryRegistry<LstmLayerConfig>&,
                                       const LstmLayerConfig*, int32_t, int32_t,
                                       std::vector<ConnectionRecord>, int32_t, int32_t,
                                       LayerTable*);
extern template LayerData* CreateLayer(const LayerFactoryRegistry<ConvolutionLayerConfig>&,
                                       const ConvolutionLayerConfig*, int32_t, int32_t,
                                       std::vector<ConnectionRecord>, int32_t, int32_t,
                                       LayerTable*);
extern template LayerData* CreateLayer(const LayerFactoryRegistry<DnnLayerConfig>&,
                                       const DnnLayerConfig*, int32_t, int32_t,
                                       std::vector<ConnectionRecord>, int32_t, int32_t,
                                       LayerTable*);
extern template LayerData* CreateLayer(const LayerFactoryRegistry<RecurrentLayerConfig>&,
                                       const RecurrentLayerConfig*, int32_t, int32_t,
                                       std::vector<ConnectionRecord>, int32_t, int32_t,
                                       LayerTable*);

}  // namespace nevo

#endif  // SPEECH_NEVO_ENGINES_NET_IMPL_LAYER_FACTORY_H_
