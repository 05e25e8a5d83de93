/*
 * Works out the costs of the next character after a text, resuming from network states saved by
 * earlier calls. PredictNextCharCosts ends the text in a space, takes from CacheKeyFor a prefix to
 * resume from and looks it up in the StateCache. RunOver feeds the network what is left, and
 * AddToCache saves the state it ends in; a miss runs the whole text from a reset network.
 * BundleProblem is checked at construction because the symbol keys later serve as row indices.
 */
#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "util/unilib.h"
#include "util/utf8.h"

namespace keyboard {
namespace lm {
namespace {

using ::fst::kNoSymbol;

constexpr int32_t kSpace = 32;

std::string Utf8Of(int32_t code_point) {
  char buffer[4];
  return std::string(buffer, EncodeUTF8CodepointOrReplacement(code_point, buffer));
}

int32_t Key(const ::fst::SymbolTable& symbols, const std::string& text) {
  const int64_t key = symbols.Find(text);
  return key == kNoSymbol ? -1 : static_cast<int32_t>(key);
}

// Why the bundle cannot run, or empty.
std::string BundleProblem(const neural::NeuralModelData& model) {
  const int64_t n_inputs = model.nn_config().n_inputs;
  const int64_t input_symbols = static_cast<int64_t>(model.input_syms().NumSymbols());
  // Together with the key check below, this puts each input key under the number of network
  // inputs, so no one-hot row is cut off.
  if (input_symbols > n_inputs) {
    return "Number of input symbols (" + std::to_string(input_symbols) +
           ") exceeds the neural network's inputs (" + std::to_string(n_inputs) + ").";
  }
  // One-hot rows are the input symbols' keys.
  for (const auto& item : model.input_syms()) {
    if (item.Label() < 0 || item.Label() >= input_symbols) {
      return "Input symbol key " + std::to_string(item.Label()) + " is not below the " +
             std::to_string(input_symbols) + " input symbols.";
    }
  }
  const int64_t outputs = model.nn_config().n_outputs;
  const int64_t output_symbols = static_cast<int64_t>(model.output_syms().NumSymbols());
  if (outputs != output_symbols) {
    return "Number of neural network outputs (" + std::to_string(outputs) +
           ") should be equal to number of output symbols (" + std::to_string(output_symbols) +
           ").";
  }
  for (const auto& item : model.output_syms()) {
    // PredictNextCharCosts indexes the outputs with these keys and tests only for a negative one,
    // so with 5 outputs the keys have to lie in 0 to 4.
    if (item.Label() < 0 || item.Label() >= outputs) {
      return "Output symbol key " + std::to_string(item.Label()) + " is not a network output.";
    }
  }
  return std::string();
}

// Runs in the constructor's initialiser list, where the base class needs the inner model data
// before the constructor's body could test for null.
const neural::NeuralModelData* ModelDataOf(const neural::NeuralCharPredictionModelData* data) {
  CHECK(data != nullptr) << "'model_data' Must be non NULL";
  return &data->model_data();
}

}  // namespace

// Walks back from the newest entry. A hit rewinds the ring so that the entry found becomes the
// newest: after k0 to k10 are added, head_ is 1 and count_ 10; k5 is met at age 5 in slot 5, which
// leaves head_ 6 and count_ 5.
const StateCache::Entry* StateCache::Find(const std::string& key) {
  for (int age = 0; age < count_; ++age) {
    // Adding kCapacity keeps the dividend from going negative: head_ 0 and age 0 give slot 9.
    const int slot = (head_ - 1 - age + kCapacity) % kCapacity;
    if (slots_[slot].key != key) continue;
    head_ = (slot + 1) % kCapacity;
    count_ -= age;
    return &slots_[slot];
  }
  return nullptr;
}

void StateCache::Add(const std::string& key, const void* state, size_t state_size,
                     const float* output, size_t output_size) {
  // In a full ring head_ is also the oldest slot, so this write is the eviction and count_ stays
  // at kCapacity.
  Entry& entry = slots_[head_];
  entry.key = key;
  const uint8_t* bytes = static_cast<const uint8_t*>(state);
  entry.state.assign(bytes, bytes + state_size);
  entry.output.assign(output, output + output_size);
  head_ = (head_ + 1) % kCapacity;
  if (count_ < kCapacity) ++count_;
}

const std::string& StateCache::newest_key() const {
  CHECK_GT(count_, 0);
  return slots_[(head_ - 1 + kCapacity) % kCapacity].key;
}

std::unique_ptr<NeuralCharPredictionModel> NeuralCharPredictionModel::Create(
    const neural::NeuralCharPredictionModelData* data) {
  if (data == nullptr) {
    LOG(ERROR) << "'model_data' Must be non NULL";
    return nullptr;
  }
  return Create(data, nevo::CreateNeuralNetworkInference(&data->model_data().nn_config(), 1, 1, 1));
}

std::unique_ptr<NeuralCharPredictionModel> NeuralCharPredictionModel::Create(
    const neural::NeuralCharPredictionModelData* data,
    std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference) {
  if (data == nullptr) {
    LOG(ERROR) << "'model_data' Must be non NULL";
    return nullptr;
  }
  if (inference == nullptr) return nullptr;  // the engine said why
  // Checked ahead of the constructor, where the same problem would be fatal.
  const std::string problem = BundleProblem(data->model_data());
  if (!problem.empty()) {
    LOG(ERROR) << problem;
    return nullptr;
  }
  return std::unique_ptr<NeuralCharPredictionModel>(
      new NeuralCharPredictionModel(data, std::move(inference)));
}

NeuralCharPredictionModel::NeuralCharPredictionModel(
    const neural::NeuralCharPredictionModelData* data)
    : NeuralCharPredictionModel(
          data, data == nullptr ? nullptr
                                : nevo::CreateNeuralNetworkInference(
                                      &data->model_data().nn_config(), 1, 1, 1)) {}

NeuralCharPredictionModel::NeuralCharPredictionModel(
    const neural::NeuralCharPredictionModelData* data,
    std::unique_ptr<nevo::NeuralNetworkInferenceInterface> inference)
    : NeuralCharModel(ModelDataOf(data), std::move(inference)),
      data_(data) {
  const std::string problem = BundleProblem(data_->model_data());
  CHECK(problem.empty()) << problem;
}

bool NeuralCharPredictionModel::Write(std::ostream& stream) const { return data_->Write(stream); }

bool NeuralCharPredictionModel::IsThresholdedSymbol(int32_t code_point) const {
  return data_->thresholds().count(code_point) > 0;
}

void NeuralCharPredictionModel::TextToLabels(const std::string& text,
                                             std::vector<int32_t>* input_labels,
                                             std::vector<int32_t>* output_labels) const {
  input_labels->clear();
  output_labels->clear();
  std::vector<char32> code_points;
  UTF8StringToCodepoints(UTF8ToLowerString(text), &code_points);
  const int32_t space_output = Key(output_symbols(), " ");
  const int32_t other_output = Key(output_symbols(), "-");
  for (const char32 c : code_points) {
    input_labels->push_back(Key(input_symbols(), Utf8Of(c)));
    output_labels->push_back(c == kSpace ? space_output : other_output);
  }
  if (input_labels->empty()) return;
  // The code point, not the last byte: a continuation byte would match
  // unrelated code points.
  std::vector<char32> original;
  UTF8StringToCodepoints(text, &original);
  if (!original.empty() && IsThresholdedSymbol(original.back())) {
    input_labels->back() = Key(input_symbols(), " ");
    output_labels->back() = Key(output_symbols(), Utf8Of(original.back()));
  }
}

// A text longer than the newest key is cut after the space before its last word: "hello wo " after
// "hello w " gives "hello ". Any other text is looked up whole, which can still hit an older entry
// once characters are deleted.
std::string NeuralCharPredictionModel::CacheKeyFor(const std::string& text) {
  if (cache_.count() > 0 && cache_.newest_key().size() < text.size()) {
    // The text without its last character (the space it ends in).
    const size_t space = text.size() < 2 ? std::string::npos : text.rfind(' ', text.size() - 2);
    if (space != std::string::npos) return text.substr(0, space + 1);
    // There is no earlier boundary to resume from, as in "abcdef " after "abc ", so the lookup
    // that follows misses and the whole text is run.
    cache_.Clear();
  }
  return text;
}

CharMatrix NeuralCharPredictionModel::RunOver(const std::string& text, bool keep_state) {
  std::vector<int32_t> input_labels;
  std::vector<int32_t> output_labels;
  TextToLabels(text, &input_labels, &output_labels);
  CharMatrix posteriors = ComputePosteriors(
      OneHotColumns(input_labels, static_cast<int64_t>(input_symbols().NumSymbols())),
      keep_state);
  CHECK(posteriors.cols() == static_cast<int64_t>(output_labels.size()))
      << "posteriors.cols() == outputs.size()";
  CHECK(posteriors.rows() == static_cast<int64_t>(output_symbols().NumSymbols()))
      << "posteriors.rows() == output_syms_.NumSymbols()";
  return posteriors;
}

// Has to come straight after the run that read `key` to its end, since it takes the network state
// as it stands. A null state or a negative size is stored as an empty state. `posteriors` needs at
// least one column.
void NeuralCharPredictionModel::AddToCache(const std::string& key, const CharMatrix& posteriors) {
  int32_t state_size = 0;
  const void* state = inference()->GetState(&state_size);
  if (state == nullptr || state_size < 0) state_size = 0;
  cache_.Add(key, state, static_cast<size_t>(state_size),
             posteriors.column(posteriors.cols() - 1), static_cast<size_t>(posteriors.rows()));
}

NeuralCharPredictionModel::Costs NeuralCharPredictionModel::PredictNextCharCosts(
    const std::string& text) {
  // "hello" and "hello " thus share one key and one result, and an empty text still has one
  // character to run.
  const std::string t = !text.empty() && text.back() == ' ' ? text : text + " ";
  const std::string key = CacheKeyFor(t);
  const std::string rest = t.substr(key.size());
  CharMatrix posteriors;
  if (const StateCache::Entry* entry = cache_.Find(key)) {
    int32_t state_size = 0;
    void* state = inference()->GetState(&state_size);
    // The state is written back into the engine's own buffer, and the equal sizes keep the copy
    // within it.
    if (state != nullptr && state_size > 0 &&
        static_cast<size_t>(state_size) == entry->state.size()) {
      std::memcpy(state, entry->state.data(), entry->state.size());
    }
    if (rest.empty()) {
      posteriors = CharMatrix(static_cast<int64_t>(entry->output.size()), 1);
      std::copy(entry->output.begin(), entry->output.end(), posteriors.column(0));
    } else {
      // Find has made `entry` the newest, so Add writes the slot after it and the prefix stays
      // cached for the next character typed in this word.
      posteriors = RunOver(rest, /*keep_state=*/true);
      AddToCache(t, posteriors);
    }
  } else {
    cache_.Clear();
    posteriors = RunOver(t, /*keep_state=*/false);
    AddToCache(t, posteriors);
  }

  Costs costs;
  const float* p = posteriors.column(posteriors.cols() - 1);
  for (const auto& [code_point, threshold] : thresholds()) {
    const std::string symbol = Utf8Of(code_point);
    const int32_t o = Key(output_symbols(), symbol);
    // An index of -1 would read ahead of the column. The symbol is left out of the result and the
    // others still get their costs.
    if (o < 0) {
      LOG(ERROR) << "Posterior is missing for '" << symbol << "'.";
      continue;
    }
    // A log-probability of -2.5 becomes a cost of 2.5, so a likelier character costs less.
    costs[code_point] = -p[o];
  }
  const int32_t o = Key(output_symbols(), " ");
  if (o < 0) {
    LOG(ERROR) << "Posterior is missing for ' '.";
  } else {
    costs[kSpace] = -p[o];
  }
  return costs;
}

}  // namespace lm
}  // namespace keyboard
