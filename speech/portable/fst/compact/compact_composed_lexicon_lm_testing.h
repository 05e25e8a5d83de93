// Sources of the compact composed lexicon-LM FST's shape, generated for
// tests and benchmarks.

#ifndef SPEECH_PORTABLE_FST_COMPACT_COMPACT_COMPOSED_LEXICON_LM_TESTING_H_
#define SPEECH_PORTABLE_FST_COMPACT_COMPACT_COMPOSED_LEXICON_LM_TESTING_H_

#include <fst/arcsort.h>
#include <fst/vector-fst.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace speech {

// A lexicon composed with a back-off LM, in the shape the format stores:
// one letter trie per context (the unigram context's root is the unigram
// state, the "<s>" context's the start state), context roots final with an
// epsilon arc to the shorter context's root, word ends final with an
// epsilon arc to the same word under the shorter context and one arc
// labelled 1 to the root of the longest context that the history plus the
// word reaches (the unigram state at the bottom). Words have three letters,
// so none is a prefix of another.
class LexLmSourceGenerator {
 public:
  LexLmSourceGenerator(int num_words, double context_share,
                       double lexicon_share, uint32_t seed,
                       bool weighted = true)
      : random_(seed), weighted_(weighted) {
    // Letters from the whole range 2..255 the format takes: at most 30^3
    // words.
    std::vector<uint8_t> letters = {2, 7, 130, 255};
    for (uint8_t c = 'a'; c <= 'z'; ++c) letters.push_back(c);
    const int alphabet = num_words <= 64 ? 6 : static_cast<int>(letters.size());
    std::set<std::vector<uint8_t>> spelled;
    while (static_cast<int>(spelled.size()) < num_words) {
      std::vector<uint8_t> word;
      for (int i = 0; i < 3; ++i) {
        word.push_back(letters[random_() % alphabet]);
      }
      spelled.insert(word);
    }
    words_.assign(spelled.begin(), spelled.end());
    std::vector<int> all(words_.size());
    for (size_t w = 0; w < all.size(); ++w) all[w] = static_cast<int>(w);
    unigram_ = fst_.AddState();
    start_ = fst_.AddState();
    fst_.SetStart(start_);
    AddContext({}, all);
    AddContext({kSentenceStart}, Subset(all, lexicon_share));
    for (int w : all) {
      if (Chance(context_share)) AddContext({w}, Subset(all, lexicon_share));
    }
    // Two-word histories exist only where their suffix does.
    const std::vector<std::vector<int>> shorter = ContextsOfLength(1);
    for (const std::vector<int>& h : shorter) {
      for (int w : lexicon_[h]) {
        if (lexicon_.count({w}) && Chance(context_share)) {
          AddContext({h[0], w}, Subset(lexicon_[{w}], lexicon_share));
        }
      }
    }
    for (const auto& [h, root] : roots_) Fill(h);
    fst::ArcSort(&fst_, fst::ILabelCompare<fst::StdArc>());
  }

  const fst::StdVectorFst& fst() const { return fst_; }

 private:
  static constexpr int kSentenceStart = -1;

  bool Chance(double p) {
    return std::uniform_real_distribution<double>(0, 1)(random_) < p;
  }
  fst::StdArc::Weight Cost() {
    if (!weighted_) return fst::StdArc::Weight::One();
    if (Chance(0.3)) return fst::StdArc::Weight::One();
    return fst::StdArc::Weight(
        std::uniform_real_distribution<float>(-1.0f, 9.0f)(random_));
  }
  std::vector<int> Subset(const std::vector<int>& words, double share) {
    std::vector<int> subset;
    for (int w : words) {
      if (Chance(share)) subset.push_back(w);
    }
    return subset;
  }
  std::vector<std::vector<int>> ContextsOfLength(size_t n) const {
    std::vector<std::vector<int>> out;
    for (const auto& [h, root] : roots_) {
      if (h.size() == n) out.push_back(h);
    }
    return out;
  }
  static std::vector<int> Shorter(const std::vector<int>& h) {
    return std::vector<int>(h.begin() + 1, h.end());
  }

  void AddContext(const std::vector<int>& h, const std::vector<int>& lexicon) {
    int root = h.empty()                               ? unigram_
               : h == std::vector<int>{kSentenceStart} ? start_
                                                       : fst_.AddState();
    roots_[h] = root;
    lexicon_[h] = lexicon;
  }

  // The root of the longest context that history h followed by w reaches.
  int Reach(const std::vector<int>& h, int w) const {
    std::vector<int> history = h;
    history.push_back(w);
    while (!history.empty()) {
      auto it = roots_.find(history);
      if (it != roots_.end()) return it->second;
      history.erase(history.begin());
    }
    return unigram_;
  }

  void Fill(const std::vector<int>& h) {
    const int root = roots_[h];
    if (!h.empty()) {
      fst_.SetFinal(root, Cost());
      fst_.AddArc(root, fst::StdArc(0, 0, Cost(), roots_[Shorter(h)]));
    }
    std::map<std::vector<uint8_t>, int> node = {{{}, root}};
    for (int w : lexicon_[h]) {
      std::vector<uint8_t> prefix;
      for (uint8_t letter : words_[w]) {
        const int from = node[prefix];
        prefix.push_back(letter);
        if (!node.count(prefix)) {
          node[prefix] = fst_.AddState();
          fst_.AddArc(from, fst::StdArc(letter, letter, Cost(), node[prefix]));
        }
      }
      const int end = node[prefix];
      ends_[{h, w}] = end;
      fst_.SetFinal(end, Cost());
      fst_.AddArc(end, fst::StdArc(1, 1, Cost(), Reach(h, w)));
    }
    if (!h.empty()) {
      // Every word of h is also a word of the shorter context, filled
      // before (contexts sort shorter first, "<s>" before words).
      for (int w : lexicon_[h]) {
        const auto shorter = ends_.find({Shorter(h), w});
        if (shorter != ends_.end()) {
          fst_.AddArc(ends_[{h, w}],
                      fst::StdArc(0, 0, Cost(), shorter->second));
        } else {
          pending_.emplace_back(h, w);
        }
      }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      const auto shorter = ends_.find({Shorter(it->first), it->second});
      if (shorter == ends_.end()) {
        ++it;
        continue;
      }
      fst_.AddArc(ends_[*it], fst::StdArc(0, 0, Cost(), shorter->second));
      it = pending_.erase(it);
    }
  }

  std::mt19937 random_;
  bool weighted_;
  std::vector<std::vector<uint8_t>> words_;
  fst::StdVectorFst fst_;
  int unigram_ = 0, start_ = 0;
  std::map<std::vector<int>, int> roots_;
  std::map<std::vector<int>, std::vector<int>> lexicon_;
  std::map<std::pair<std::vector<int>, int>, int> ends_;
  std::vector<std::pair<std::vector<int>, int>> pending_;
};

}  // namespace speech

#endif  // SPEECH_PORTABLE_FST_COMPACT_COMPACT_COMPOSED_LEXICON_LM_TESTING_H_
