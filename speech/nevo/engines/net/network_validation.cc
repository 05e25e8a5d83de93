/*
 * Decides whether an engine can be built from a network configuration tree, and adds up the buffer
 * memory it would take. ValidateNetworkConfig hands the tree to a Checker, which tests the
 * version, then the layers, their wiring, their running order and their kind configurations, and
 * stops at the first violation after logging it. The layer checks fill two maps keyed by id that
 * the later checks read without testing for null, so the order matters. NetworkBufferBytes works
 * apart from the Checker, with sums that stop at INT64_MAX instead of wrapping.
 */
#include "speech/nevo/engines/net/network_validation.h"

#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "speech/nevo/engines/net/impl/layer_checks.h"

namespace nevo {
namespace {

bool KindIsPresent(const LayerConfig& layer) {
  switch (layer.config_type) {
    case CONFIG_LSTM:
      return layer.lstm() != nullptr;
    case CONFIG_DNN:
      return layer.dnn() != nullptr;
    case CONFIG_RECURRENT:
      return layer.recurrent() != nullptr;
    case CONFIG_CONVOLUTION:
      return layer.convolution() != nullptr;
  }
  return false;
}

// Collects the first violation; Fail() returns false so checks read as
// `if (...) return Fail(...)`.
class Checker {
 public:
  explicit Checker(const NeuralNetworkConfig& config) : config_(config) {}

  bool Run();

 private:
  bool Fail(const std::string& text) {
    LOG(ERROR) << text;
    return false;
  }
  bool FailAt(int32_t id, const std::string& rule) {
    std::ostringstream text;
    text << "Invalid network: layer " << id << ": " << rule;
    return Fail(text.str());
  }

  bool CheckLayers();
  bool CheckWiring();
  bool CheckOrder();
  bool CheckKinds();

  // Borrowed, as are the layer pointers in by_id_, so the tree has to outlive the Checker and stay
  // unchanged while it runs.
  const NeuralNetworkConfig& config_;
  // Sorted by id, so loops over it meet layers in ascending id and not in file order, which
  // settles which of several violations is reported.
  std::map<int32_t, const LayerConfig*> by_id_;
  std::map<int32_t, LayerShape> shapes_;
};

bool Checker::CheckLayers() {
  if (config_.layers.empty()) return Fail("Check failed: !layers_.empty() ");
  for (const std::unique_ptr<LayerConfig>& layer : config_.layers) {
    if (layer == nullptr) return Fail("Invalid network: a layer is missing");
    if (layer->config_type > CONFIG_CONVOLUTION) {
      return FailAt(layer->id,
                    "Invalid layer configuration type: " + std::to_string(layer->config_type));
    }
    if (!KindIsPresent(*layer)) return FailAt(layer->id, "kind configuration is missing");
    if (!by_id_.emplace(layer->id, layer.get()).second) {
      return FailAt(layer->id, "layer id occurs more than once");
    }
    shapes_[layer->id] = ShapeOf(*layer);
  }
  return true;
}

// Counts feeds per input id: one for the network input of a start layer, one for each connection.
// Where start layers 0 and 1 feed layer 2 under ids 5 and 6, the keys {2, 5} and {2, 6} both end
// at 1.
bool Checker::CheckWiring() {
  int32_t output_layers = 0;
  // How often each (layer, input id) is fed.
  std::map<std::pair<int32_t, int32_t>, int32_t> fed;
  for (const auto& [id, layer] : by_id_) {
    const LayerShape& shape = shapes_[id];
    std::set<int32_t> ids;
    for (int32_t i = 0; i < shape.n_input_ids; ++i) {
      // A repeated id would share one key in fed, so a single connection would seem to satisfy
      // both entries while CheckOrder still waited for two arrivals.
      if (!ids.insert(shape.input_ids[i]).second) {
        return FailAt(id, "input id " + std::to_string(shape.input_ids[i]) + " listed twice");
      }
    }
    if (layer->layer_mode & LAYER_MODE_INPUT) {
      if (shape.n_input_ids == 0) return FailAt(id, "start layer without input ids");
      if (shape.n_input_ids > 1) {
        return FailAt(id, "start layer with more than one input id");
      }
      if (shape.n_inputs != config_.n_inputs) {
        return FailAt(id, "start layer width " + std::to_string(shape.n_inputs) +
                              " differs from the network input width " +
                              std::to_string(config_.n_inputs));
      }
      ++fed[{id, shape.input_ids[0]}];
    }
    if (layer->layer_mode & LAYER_MODE_OUTPUT) {
      if (++output_layers > 1) return FailAt(id, "Check failed: output_layer_ == nullptr ");
      if (shape.n_outputs != config_.n_outputs) {
        return FailAt(id, "output layer width " + std::to_string(shape.n_outputs) +
                              " differs from the network output width " +
                              std::to_string(config_.n_outputs));
      }
    }
  }
  for (const auto& [id, layer] : by_id_) {
    const LayerShape& shape = shapes_[id];
    if (layer->connections.size() != layer->n_connections) {
      return FailAt(id, "connections do not match n_connections");
    }
    for (const Connection& connection : layer->connections) {
      // Uses find, since operator[] would insert a null layer for an unknown id. An id found here
      // is in shapes_ too, as CheckLayers fills both maps together.
      const auto target = by_id_.find(connection.to);
      if (target == by_id_.end()) {
        return FailAt(id, "connection to " + std::to_string(connection.to) +
                              ", which names no layer");
      }
      const LayerShape& target_shape = shapes_[connection.to];
      bool known = false;
      for (int32_t i = 0; i < target_shape.n_input_ids; ++i) {
        known = known || target_shape.input_ids[i] == connection.id;
      }
      if (!known) {
        return FailAt(id, "connection to " + std::to_string(connection.to) +
                              " under input id " + std::to_string(connection.id) +
                              ", which that layer does not have");
      }
      if (target_shape.n_inputs != shape.n_outputs) {
        return FailAt(id, "output width " + std::to_string(shape.n_outputs) +
                              " differs from the input width " +
                              std::to_string(target_shape.n_inputs) + " of layer " +
                              std::to_string(connection.to));
      }
      ++fed[{connection.to, connection.id}];
    }
  }
  if (output_layers == 0) return Fail("Invalid network: no layer gives the network output");
  for (const auto& [id, shape] : shapes_) {
    for (int32_t i = 0; i < shape.n_input_ids; ++i) {
      // operator[] gives 0 for an input nothing feeds, so this one test refuses both an input that
      // never arrives and one that arrives twice.
      const int32_t count = fed[{id, shape.input_ids[i]}];
      if (count != 1) {
        return FailAt(id, "input id " + std::to_string(shape.input_ids[i]) + " is fed " +
                              std::to_string(count) + " times");
      }
    }
  }
  return true;
}

// No cycle, and the output layer runs: the engine's own schedule, played on
// the wiring (a layer runs once all its inputs have arrived).
bool Checker::CheckOrder() {
  // Inputs each layer still waits for. With start layers 0 and 1 feeding layer 2 the counts begin
  // at 1, 1 and 2; both start layers drop to 0 and are queued, then their connections bring layer
  // 2 to 1 and to 0, and it runs.
  std::map<int32_t, size_t> missing;
  for (const auto& [id, shape] : shapes_) {
    missing[id] = static_cast<size_t>(shape.n_input_ids);
  }
  std::deque<int32_t> queue;
  std::set<int32_t> ran;
  for (const auto& [id, layer] : by_id_) {
    if (layer->layer_mode & LAYER_MODE_INPUT) {
      --missing[id];
      if (missing[id] == 0) {
        queue.push_back(id);
        ran.insert(id);
      }
    }
  }
  while (!queue.empty()) {
    const int32_t id = queue.front();
    queue.pop_front();
    for (const Connection& connection : by_id_[id]->connections) {
      // The unsigned count cannot wrap, because CheckWiring has shown that each input id is fed
      // exactly once. A layer without input ids starts at 0, is never counted down and so never
      // runs.
      if (--missing[connection.to] == 0) {
        queue.push_back(connection.to);
        ran.insert(connection.to);
      }
    }
  }
  // Layers that never run: those on a cycle, or fed through one or from one.
  std::set<int32_t> visiting;
  // visiting holds the layers on the current path, done those whose connections have all been
  // followed. Meeting a visiting layer again means a cycle; meeting a done one is just a shared
  // target.
  std::set<int32_t> done;
  for (const auto& [start, unused] : by_id_) {
    // Depth-first search without recursion: (layer, next connection).
    std::vector<std::pair<int32_t, size_t>> stack;
    if (done.count(start) != 0) continue;
    stack.push_back({start, 0});
    visiting.insert(start);
    while (!stack.empty()) {
      auto& [id, next] = stack.back();
      const std::vector<Connection>& connections = by_id_[id]->connections;
      if (next == connections.size()) {
        visiting.erase(id);
        done.insert(id);
        stack.pop_back();
        continue;
      }
      const int32_t to = connections[next++].to;
      if (visiting.count(to) != 0) {
        return FailAt(id, "connection to " + std::to_string(to) + " closes a cycle");
      }
      if (done.count(to) == 0) {
        visiting.insert(to);
        // push_back may move the entries, which leaves id and next dangling, so neither is used
        // after it in this pass.
        stack.push_back({to, 0});
      }
    }
  }
  for (const auto& [id, layer] : by_id_) {
    if ((layer->layer_mode & LAYER_MODE_OUTPUT) && ran.count(id) == 0) {
      return FailAt(id, "the output layer is never reached from the network input");
    }
  }
  return true;
}

bool Checker::CheckKinds() {
  for (const auto& [id, layer] : by_id_) {
    if (!HasCompatibleFactory(*layer)) {
      std::ostringstream text;
      text << "Unable to find compatible factory for layer with id: " << id;
      return Fail(text.str());
    }
    const std::string rule = CheckKindConfig(*layer);
    if (!rule.empty()) return FailAt(id, rule);
  }
  return true;
}

bool Checker::Run() {
  if (config_.version != 2) {
    std::ostringstream text;
    text << "Invalid version. The model's version is: " << config_.version
         << ", whereas the binary expects version: " << 2;
    return Fail(text.str());
  }
  // && stops at the first false, which keeps the log to one line. The countdown in CheckOrder
  // relies on CheckWiring, and both read the maps CheckLayers fills.
  return CheckLayers() && CheckWiring() && CheckOrder() && CheckKinds();
}

// Adds byte counts, which are zero or more, so overflow can only mean too large; a sum already at
// INT64_MAX stays there.
int64_t Sum(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return INT64_MAX;
  return sum;
}

}  // namespace

bool ValidateNetworkConfig(const NeuralNetworkConfig& config) {
  return Checker(config).Run();
}

// At batch 2 and 3 frames, a network with 5 inputs and 4 outputs has 6 rows: 6 x 5 x 4 = 120 input
// bytes, counted twice, plus 6 x 4 x 4 = 96 output bytes make 336 before the layers add theirs.
int64_t NetworkBufferBytes(const NeuralNetworkConfig& config, int32_t max_batch_size,
                           int32_t num_frames) {
  const int64_t rows = SaturatingProduct(max_batch_size, num_frames);
  const int64_t input = SaturatingProduct(SaturatingProduct(rows, config.n_inputs), 4);
  int64_t bytes = input;
  if (max_batch_size > 1) {
    bytes = Sum(bytes, input);
    bytes = Sum(bytes, SaturatingProduct(SaturatingProduct(rows, config.n_outputs), 4));
  }
  for (const std::unique_ptr<LayerConfig>& layer : config.layers) {
    bytes = Sum(bytes, LayerBufferBytes(*layer, max_batch_size, num_frames));
  }
  return bytes;
}

}  // namespace nevo
