#include "tools/models/arpa_to_fst.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace nl_models {
namespace {

using ::fst::StdArc;

const double kLn10 = std::log(10.0);

float Cost(double log10_value) { return static_cast<float>(-kLn10 * log10_value); }

// The histories as a tree of states: a history's state is its parent's
// (the history without its last word) child by that word.
class HistoryTree {
 public:
  int Find(const int* labels, int count) const {
    int state = 0;
    for (int i = 0; i < count && state >= 0; ++i) {
      auto it = children_.find(Key(state, labels[i]));
      state = it == children_.end() ? -1 : it->second;
    }
    return state;
  }
  bool Add(int parent, int label, int state) {
    return children_.emplace(Key(parent, label), state).second;
  }
  // The state of the longest suffix of labels[0..count) that is a history.
  int Longest(const int* labels, int count) const {
    for (int start = 0; start < count; ++start) {
      const int state = Find(labels + start, count - start);
      if (state >= 0) return state;
    }
    return 0;
  }

 private:
  static uint64_t Key(int state, int label) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(state)) << 32) |
           static_cast<uint32_t>(label);
  }
  std::unordered_map<uint64_t, int> children_;
};

}  // namespace

std::string LmSymbolOfArpaWord(const std::string& word) {
  if (word == "<s>") return "<S>";
  if (word == "</s>") return "</S>";
  if (word == "<unk>") return "<UNK>";
  return word;
}

std::unique_ptr<::fst::SymbolTable> SymbolsFromArpa(const ArpaModel& model) {
  auto symbols = std::make_unique<::fst::SymbolTable>("lm");
  symbols->AddSymbol("<epsilon>", kEpsilonLabel);
  symbols->AddSymbol("<S>", kSentenceStartLabel);
  symbols->AddSymbol("</S>", kSentenceEndLabel);
  symbols->AddSymbol("<UNK>", kUnknownLabel);
  if (model.order() > 0) {
    const ArpaModel::Order& unigrams = model.orders[0];
    for (size_t i = 0; i < unigrams.size(); ++i) {
      const std::string symbol = LmSymbolOfArpaWord(model.words[unigrams.ids[i]]);
      if (symbols->Find(symbol) == ::fst::kNoSymbol) symbols->AddSymbol(symbol);
    }
  }
  return symbols;
}

std::unique_ptr<::fst::StdVectorFst> ArpaToFst(const ArpaModel& model,
                                               const ::fst::SymbolTable& symbols,
                                               std::string* error) {
  const int order = model.order();
  if (order == 0) {
    *error = "the model holds no n-grams";
    return nullptr;
  }
  // Labels of the model's words, looked up once.
  std::vector<int> label_of(model.words.size());
  for (size_t id = 0; id < model.words.size(); ++id) {
    const int64_t label = symbols.Find(LmSymbolOfArpaWord(model.words[id]));
    label_of[id] = label == ::fst::kNoSymbol ? -1 : static_cast<int>(label);
  }
  auto fail = [error](int line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return nullptr;
  };
  // Checks n-gram i of order k and gives its labels; false to skip it
  // (padding), with *bad set for an error.
  std::vector<int> labels(order);
  auto take = [&](int k, size_t i, bool* bad) {
    const ArpaModel::Order& o = model.orders[k - 1];
    *bad = false;
    for (int j = 0; j < k; ++j) {
      const int id = o.ids[i * k + j];
      labels[j] = label_of[id];
      if (labels[j] < 0) {
        fail(o.line[i], "'" + model.words[id] + "' is not in the symbol table");
        *bad = true;
        return false;
      }
      if (labels[j] == kEpsilonLabel) {
        fail(o.line[i], "the epsilon symbol used as a word");
        *bad = true;
        return false;
      }
    }
    // The estimator's padding: "<s>" after the first place.
    for (int j = 1; j < k; ++j) {
      if (labels[j] == kSentenceStartLabel) return false;
    }
    for (int j = 0; j + 1 < k; ++j) {
      if (labels[j] == kSentenceEndLabel) {
        fail(o.line[i], "'</s>' inside an n-gram");
        *bad = true;
        return false;
      }
    }
    return true;
  };

  // States: the unigram state, then the histories of order below N in file
  // order. "<s>" is the start state.
  auto fst = std::make_unique<::fst::StdVectorFst>();
  fst->AddState();
  HistoryTree tree;
  struct StateInfo {
    int k;      // history order
    size_t i;   // its n-gram
  };
  std::vector<StateInfo> info = {{0, 0}};
  bool bad = false;
  for (int k = 1; k < order; ++k) {
    const ArpaModel::Order& o = model.orders[k - 1];
    for (size_t i = 0; i < o.size(); ++i) {
      if (!take(k, i, &bad)) {
        if (bad) return nullptr;
        continue;
      }
      if (labels[k - 1] == kSentenceEndLabel) continue;
      const int parent = tree.Find(labels.data(), k - 1);
      if (parent < 0) return fail(o.line[i], "its history is not in the model");
      const int state = fst->AddState();
      if (!tree.Add(parent, labels[k - 1], state)) return fail(o.line[i], "the n-gram appears twice");
      info.push_back({k, i});
    }
  }
  const int num_states = fst->NumStates();
  // Every arc with its source in one array (a vector per state would cost a
  // heap block for each of the model's histories), backoff arcs first.
  struct SourcedArc {
    int source;
    StdArc arc;
  };
  std::vector<SourcedArc> pending;
  size_t total = static_cast<size_t>(num_states);
  for (const ArpaModel::Order& o : model.orders) total += o.size();
  pending.reserve(total);
  for (int state = 1; state < num_states; ++state) {
    const ArpaModel::Order& o = model.orders[info[state].k - 1];
    const size_t i = info[state].i;
    take(info[state].k, i, &bad);
    const float weight = o.has_backoff[i] ? Cost(o.log10_backoff[i]) : 0.0f;
    pending.push_back(
        {state, StdArc(0, 0, weight, tree.Longest(labels.data() + 1, info[state].k - 1))});
  }
  for (int k = 1; k <= order; ++k) {
    const ArpaModel::Order& o = model.orders[k - 1];
    for (size_t i = 0; i < o.size(); ++i) {
      if (!take(k, i, &bad)) {
        if (bad) return nullptr;
        continue;
      }
      const int source = tree.Find(labels.data(), k - 1);
      if (source < 0) return fail(o.line[i], "its history is not in the model");
      const int word = labels[k - 1];
      const float weight = Cost(o.log10_prob[i]);
      if (word == kSentenceEndLabel) {
        if (fst->Final(source) != StdArc::Weight::Zero()) {
          return fail(o.line[i], "the n-gram appears twice");
        }
        fst->SetFinal(source, weight);
        continue;
      }
      if (k == 1 && word == kSentenceStartLabel) continue;
      pending.push_back({source, StdArc(word, word, weight, tree.Longest(labels.data(), k))});
    }
  }
  // Grouped by source, each state's arcs in the order they came (a stable
  // counting sort), so the backoff arc stays first.
  std::vector<size_t> begin(num_states + 1, 0);
  for (const SourcedArc& p : pending) ++begin[p.source + 1];
  for (int s = 0; s < num_states; ++s) begin[s + 1] += begin[s];
  std::vector<StdArc> arcs(pending.size());
  {
    std::vector<size_t> next(begin.begin(), begin.end() - 1);
    for (const SourcedArc& p : pending) arcs[next[p.source]++] = p.arc;
  }
  std::vector<SourcedArc>().swap(pending);
  // Each state's word arcs sorted by label behind its backoff arc; a label
  // twice on one state is the same n-gram twice.
  for (int s = 0; s < num_states; ++s) {
    const auto first = arcs.begin() + begin[s];
    const auto last = arcs.begin() + begin[s + 1];
    const auto first_word = first + (s == 0 || first == last ? 0 : 1);
    std::sort(first_word, last,
              [](const StdArc& a, const StdArc& b) { return a.ilabel < b.ilabel; });
    for (auto it = first_word; it != last && it + 1 != last; ++it) {
      if (it->ilabel == (it + 1)->ilabel) {
        *error = "n-gram ending in '" + symbols.Find(it->ilabel) + "' appears twice";
        return nullptr;
      }
    }
    fst->ReserveArcs(s, static_cast<size_t>(last - first));
    for (auto it = first; it != last; ++it) fst->AddArc(s, *it);
  }
  const int start = tree.Find(&kSentenceStartLabel, 1);
  fst->SetStart(start >= 0 ? start : 0);
  return fst;
}

}  // namespace nl_models
