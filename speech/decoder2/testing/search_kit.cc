/*
 * Builds small keyboard search models from a seed, from listed words or from given FSTs, and
 * supplies search settings, a recording completion predictor and a way to rewrite the lexicon as
 * another FST type. Each model builder hands its LMs and symbol table to MakeLookaheadLexicon,
 * which relabels them in place. Only after that are the main LM copied into a constant FST, the
 * composite LM built on it, and word_label filled by finding each word's new label through its
 * symbol text.
 */
#include "speech/decoder2/testing/search_kit.h"

#include <fst/arcsort.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "base/logging.h"
#include "proto/speech/decoder2/contrib/keyboard/keyboard_fst_decoder_params.pb.h"
#include "speech/decoder2/backtrace_registry.h"
#include "speech/decoder2/contrib/keyboard/lookahead_relabel.h"
#include "speech/decoder2/fst_search_result.h"
#include "speech/decoder2/rescored_word_lattice_backtrace.h"
#include "speech/portable/fst/lookahead_fst_types.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "tools/lexicon/label_reachable_writer.h"

namespace speech_decoder {
namespace testing {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = StdArc::Weight;

// Random draws are sequenced one per statement: argument evaluation order
// differs between compilers.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  int Int(int low, int high) {  // inclusive
    // The standard fixes the engine's number sequence but not how the distributions use it, so one
    // seed can give different models under different standard libraries.
    return std::uniform_int_distribution<int>(low, high)(engine_);
  }
  float Cost(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(engine_);
  }
  bool Chance(float p) {
    return std::uniform_real_distribution<float>(0, 1)(engine_) < p;
  }

 private:
  std::mt19937 engine_;
};

std::string WordSymbol(int label) { return "w" + std::to_string(label); }

}  // namespace

// Words share states for the keys before the last; the last key's arc carries the word label into
// the one final state. Spellings {5, 6} and {5, 6, 7} share the node after 5, then use two arcs
// for 6: one with the first label to the final state, one with an epsilon to a new node. Words
// with equal keys get parallel last arcs.
std::unique_ptr<StdVectorFst> MakeLetterLexicon(
    const std::vector<std::vector<int>>& spellings,
    const std::vector<int>& labels) {
  CHECK_EQ(spellings.size(), labels.size());
  auto lexicon = std::make_unique<StdVectorFst>();
  const int root = lexicon->AddState();
  const int final_state = lexicon->AddState();
  lexicon->SetStart(root);
  lexicon->SetFinal(final_state, Weight::One());
  std::map<std::pair<int, int>, int> children;  // (node, key) -> node
  for (size_t w = 0; w < spellings.size(); ++w) {
    const std::vector<int>& keys = spellings[w];
    CHECK(!keys.empty());
    int node = root;
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
      auto it = children.find({node, keys[i]});
      if (it == children.end()) {
        const int child = lexicon->AddState();
        lexicon->AddArc(node, StdArc(keys[i], 0, Weight::One(), child));
        it = children.emplace(std::make_pair(node, keys[i]), child).first;
      }
      node = it->second;
    }
    lexicon->AddArc(node,
                    StdArc(keys.back(), labels[w], Weight::One(), final_state));
  }
  ::fst::ArcSort(lexicon.get(), ::fst::OLabelCompare<StdArc>());
  return lexicon;
}

// The unigram state has an arc for every word and no backoff, so following backoff arcs from a
// history finds any word in the end. Bigram states are made before the arcs, since after_word
// needs them to pick each arc's target.
std::unique_ptr<StdVectorFst> MakeBackoffLm(int num_words, int order,
                                            uint32_t seed) {
  CHECK(order == 2 || order == 3);
  Random random(seed);
  std::vector<int> words = {kKitUnknownWord};
  for (int i = 0; i < num_words; ++i) words.push_back(kKitFirstWord + i);

  auto lm = std::make_unique<StdVectorFst>();
  const int unigram = lm->AddState();
  const int start = lm->AddState();
  lm->SetStart(start);
  std::map<int, int> bigram;                 // word -> state
  std::map<std::pair<int, int>, int> trigram;  // (u, w) -> state
  for (int w : words) {
    if (w != kKitUnknownWord && random.Chance(0.6f)) bigram[w] = lm->AddState();
  }
  auto after_word = [&](int w) {
    auto it = bigram.find(w);
    return it == bigram.end() ? unigram : it->second;
  };

  // Unigram state: every word, no backoff.
  for (int w : words) {
    const float cost = random.Cost(1, 6);
    lm->AddArc(unigram, StdArc(w, w, Weight(cost), after_word(w)));
  }
  lm->SetFinal(unigram, Weight(random.Cost(1, 3)));

  auto add_history = [&](int state, int backoff, float share,
                         const std::function<int(int)>& next) {
    const float backoff_cost = random.Cost(0.1f, 1.5f);
    lm->AddArc(state, StdArc(0, 0, Weight(backoff_cost), backoff));
    for (int w : words) {
      if (!random.Chance(share)) continue;
      // The cost is drawn before next(w) runs, as next may itself draw and add a state; changing
      // this order would change the model a seed gives.
      const float cost = random.Cost(0.3f, 4);
      lm->AddArc(state, StdArc(w, w, Weight(cost), next(w)));
    }
  };

  add_history(start, unigram, 0.3f, after_word);
  for (const auto& [u, state] : bigram) {
    add_history(state, unigram, 0.3f, [&, u = u](int w) {
      // Only a word with a bigram state can end a trigram history, because the history (u, w)
      // later backs off to bigram.at(w), which throws on a missing word. At order 2 the test stops
      // before Chance, so no draw is spent.
      if (order == 3 && bigram.count(w) != 0 && random.Chance(0.5f)) {
        const int t = lm->AddState();
        trigram[{u, w}] = t;
        return t;
      }
      return after_word(w);
    });
    if (random.Chance(0.8f)) lm->SetFinal(state, Weight(random.Cost(0.5f, 4)));
  }
  // This second pass waits until all trigram states exist, so that after history (u, w) a word x
  // can lead to the state of (w, x); without one it goes to the state of x, or to the unigram
  // state.
  for (const auto& [history, state] : trigram) {
    const int w = history.second;
    add_history(state, bigram.at(w), 0.2f, [&, w = w](int x) {
      auto it = trigram.find({w, x});
      return it != trigram.end() ? it->second : after_word(x);
    });
    if (random.Chance(0.8f)) lm->SetFinal(state, Weight(random.Cost(0.5f, 4)));
  }
  ::fst::ArcSort(lm.get(), ::fst::ILabelCompare<StdArc>());
  return lm;
}

// With words {10, 11, 12, 13} the start has its own arcs for 10 and 12 and reaches the others by
// backing off; 10, 11 and 12 get history states, while 13 leads to the unigram state. Only that
// state is final, so ending elsewhere costs a backoff too.
std::unique_ptr<StdVectorFst> MakeFurtherLm(const std::vector<int>& words,
                                            uint32_t seed) {
  Random random(seed);
  auto lm = std::make_unique<StdVectorFst>();
  const int start = lm->AddState();
  const int unigram = lm->AddState();
  lm->SetStart(start);
  std::map<int, int> bigram;
  for (size_t i = 0; i < words.size() && i < 3; ++i) {
    bigram[words[i]] = lm->AddState();
  }
  auto after_word = [&](int w) {
    auto it = bigram.find(w);
    return it == bigram.end() ? unigram : it->second;
  };
  const float entry_backoff = random.Cost(0.2f, 1);
  lm->AddArc(start, StdArc(0, 0, Weight(entry_backoff), unigram));
  for (size_t i = 0; i < words.size(); i += 2) {
    const float cost = random.Cost(0.5f, 3);
    lm->AddArc(start, StdArc(words[i], words[i], Weight(cost),
                             after_word(words[i])));
  }
  for (int w : words) {
    const float cost = random.Cost(0.5f, 4);
    lm->AddArc(unigram, StdArc(w, w, Weight(cost), after_word(w)));
  }
  lm->SetFinal(unigram, Weight(random.Cost(0.5f, 2)));
  for (const auto& [w, state] : bigram) {
    const float backoff = random.Cost(0.1f, 1);
    lm->AddArc(state, StdArc(0, 0, Weight(backoff), unigram));
    const int x = words[random.Int(0, static_cast<int>(words.size()) - 1)];
    const float cost = random.Cost(0.3f, 2);
    lm->AddArc(state, StdArc(x, x, Weight(cost), after_word(x)));
  }
  ::fst::ArcSort(lm.get(), ::fst::ILabelCompare<StdArc>());
  return lm;
}

KitModelOptions KitShape(int order, int num_further_lms, uint32_t seed) {
  KitModelOptions options;
  options.order = order;
  options.num_further_lms = num_further_lms;
  options.seed = seed;
  return options;
}

std::string DescribeShape(const KitModelOptions& options) {
  return "order " + std::to_string(options.order) + ", further " +
         std::to_string(options.num_further_lms) + ", seed " + std::to_string(options.seed);
}

KitModel MakeKitModel(const KitModelOptions& options) {
  Random random(options.seed);
  const int num_words = options.num_words;
  CHECK_GE(num_words, 4);
  KitModel kit;
  kit.spellings.resize(kKitFirstWord + num_words + options.num_further_lms);

  // Unique random spellings, except: the second word is a case variant of
  // the first (same keys), and the fourth begins with the third.
  std::set<std::vector<int>> used;
  for (int i = 0; i < num_words; ++i) {
    std::vector<int>& keys = kit.spellings[kKitFirstWord + i];
    if (i == 1) {
      keys = kit.spellings[kKitFirstWord];
      continue;
    }
    // Redraws until the keys are new, so unused spellings must remain. The fourth word restarts
    // from the third's keys and adds 1 to 5 more: a third of 2 keys gives a fourth of 3 to 7.
    do {
      keys.clear();
      if (i == 3) keys = kit.spellings[kKitFirstWord + 2];
      const int length = random.Int(1, 5);
      for (int k = 0; k < length; ++k) {
        keys.push_back(kFirstKitKey + random.Int(0, kNumKitKeys - 1));
      }
    } while (used.count(keys) != 0);
    used.insert(keys);
  }
  std::vector<std::vector<int>> spellings;
  std::vector<int> labels;
  for (int i = 0; i < num_words; ++i) {
    spellings.push_back(kit.spellings[kKitFirstWord + i]);
    labels.push_back(kKitFirstWord + i);
  }
  std::unique_ptr<StdVectorFst> lexicon = MakeLetterLexicon(spellings, labels);

  // Derived seeds separate the draws of the parts: seed 2 draws the spellings with 2, the main LM
  // with 15839 and the first two further LMs with 62 and 63.
  std::unique_ptr<StdVectorFst> main_lm =
      MakeBackoffLm(num_words, options.order, options.seed * 7919 + 1);
  std::vector<::fst::MutableFst<StdArc>*> lms = {main_lm.get()};
  for (int c = 0; c < options.num_further_lms; ++c) {
    // A few lexicon words and one word only this component knows.
    std::vector<int> words;
    // Component c takes every fifth word from its own offset: of 12 words, c = 1 takes those at 1,
    // 6 and 11. Its extra label lies past the others, so neither the main LM nor the lexicon holds
    // it.
    for (int i = c; i < num_words; i += 5) words.push_back(kKitFirstWord + i);
    words.push_back(kKitFirstWord + num_words + c);
    std::sort(words.begin(), words.end());
    kit.further_lms.push_back(MakeFurtherLm(words, options.seed * 31 + c));
    lms.push_back(kit.further_lms.back().get());
  }

  kit.words = std::make_unique<::fst::SymbolTable>("words");
  kit.words->AddSymbol("<epsilon>", 0);
  kit.words->AddSymbol("<S>", 1);
  kit.words->AddSymbol("</S>", 2);
  kit.words->AddSymbol("<UNK>", kKitUnknownWord);
  const int num_labels = kKitFirstWord + num_words + options.num_further_lms;
  for (int label = kKitFirstWord; label < num_labels; ++label) {
    kit.words->AddSymbol(WordSymbol(label), label);
  }

  kit.lexicon =
      speech_decoder::keyboard::MakeLookaheadLexicon(*lexicon, lms, &kit.words);
  // Maps the labels used while building to those after relabelling. The symbol text links the two,
  // so the word "w7" is found wherever its label went; entries that nothing below sets stay -1.
  kit.word_label.assign(num_labels, -1);
  kit.word_label[0] = 0;
  kit.word_label[kKitUnknownWord] = kit.words->Find("<UNK>");
  for (int label = kKitFirstWord; label < num_labels; ++label) {
    kit.word_label[label] = kit.words->Find(WordSymbol(label));
  }
  kit.main_lm = std::make_unique<::fst::StdConstFst>(*main_lm);
  std::vector<const ::fst::Fst<StdArc>*> further;
  for (const auto& f : kit.further_lms) further.push_back(f.get());
  kit.lm = std::make_unique<speech_decoder::keyboard::CompositeLmFst>(
      *kit.main_lm, further);
  return kit;
}

// Each word leads to its own state, whose free backoff arc returns to the unigram state, so a word
// costs the same after any history while the LM state still tells which word came last. With costs
// {1, 2} and final cost 0.5, the first word then the second cost 1 + 0 + 2 + 0.5 = 3.5.
KitModel MakeTinyModel(const std::vector<std::vector<int>>& spellings,
                       const std::vector<float>& costs, float final_cost) {
  CHECK_EQ(spellings.size(), costs.size());
  KitModel kit;
  const int num_labels = kKitFirstWord + static_cast<int>(spellings.size());
  kit.spellings.resize(num_labels);
  std::vector<int> labels;
  auto lm = std::make_unique<StdVectorFst>();
  const int unigram = lm->AddState();
  lm->SetStart(unigram);
  lm->SetFinal(unigram, Weight(final_cost));
  kit.words = std::make_unique<::fst::SymbolTable>("words");
  kit.words->AddSymbol("<epsilon>", 0);
  for (size_t i = 0; i < spellings.size(); ++i) {
    const int label = kKitFirstWord + static_cast<int>(i);
    kit.spellings[label] = spellings[i];
    labels.push_back(label);
    const int after = lm->AddState();
    lm->AddArc(after, StdArc(0, 0, Weight::One(), unigram));
    lm->SetFinal(after, Weight(final_cost));
    lm->AddArc(unigram, StdArc(label, label, Weight(costs[i]), after));
    kit.words->AddSymbol(WordSymbol(label), label);
  }
  std::unique_ptr<StdVectorFst> lexicon = MakeLetterLexicon(spellings, labels);
  std::vector<::fst::MutableFst<StdArc>*> lms = {lm.get()};
  kit.lexicon =
      speech_decoder::keyboard::MakeLookaheadLexicon(*lexicon, lms, &kit.words);
  kit.word_label.assign(num_labels, -1);
  kit.word_label[0] = 0;
  for (int label = kKitFirstWord; label < num_labels; ++label) {
    kit.word_label[label] = kit.words->Find(WordSymbol(label));
  }
  kit.main_lm = std::make_unique<::fst::StdConstFst>(*lm);
  kit.lm = std::make_unique<speech_decoder::keyboard::CompositeLmFst>(
      *kit.main_lm, std::vector<const ::fst::Fst<StdArc>*>());
  return kit;
}

KitModel MakeKitModelFromFsts(
    const StdVectorFst& lexicon, const StdVectorFst& lm,
    const ::fst::SymbolTable& symbols,
    const std::vector<const StdVectorFst*>& further_lms) {
  KitModel kit;
  // Sorting and relabelling change their arguments, so both work on copies and the caller's FSTs
  // and symbols keep their labels.
  StdVectorFst sorted(lexicon);
  ::fst::ArcSort(&sorted, ::fst::OLabelCompare<StdArc>());
  auto main_lm = std::make_unique<StdVectorFst>(lm);
  kit.words.reset(symbols.Copy());
  std::vector<::fst::MutableFst<StdArc>*> lms = {main_lm.get()};
  for (const StdVectorFst* further : further_lms) {
    kit.further_lms.push_back(std::make_unique<StdVectorFst>(*further));
    lms.push_back(kit.further_lms.back().get());
  }
  kit.lexicon =
      speech_decoder::keyboard::MakeLookaheadLexicon(sorted, lms, &kit.words);
  kit.word_label.assign(symbols.AvailableKey(), -1);
  // Walks the caller's table, which still has the old labels, and finds each text in the
  // relabelled copy. AvailableKey is one past the highest label; gaps in the numbering read as
  // empty text and keep -1.
  for (int64_t label = 0; label < symbols.AvailableKey(); ++label) {
    const std::string text = symbols.Find(label);
    if (text.empty()) continue;
    kit.word_label[label] = static_cast<int>(kit.words->Find(text));
  }
  kit.main_lm = std::make_unique<::fst::StdConstFst>(*main_lm);
  std::vector<const ::fst::Fst<StdArc>*> further;
  for (const auto& f : kit.further_lms) further.push_back(f.get());
  kit.lm = std::make_unique<speech_decoder::keyboard::CompositeLmFst>(
      *kit.main_lm, further);
  return kit;
}

FstSearchParams OracleSearchParams() {
  FstSearchParams params;
  // Beam and arc limit are far above what a small model needs, so pruning should not decide the
  // answer; 2000000000 still fits a signed 32-bit integer. The penalties at 0 add nothing to a
  // path's cost.
  params.set_local_beam(1e9f);
  params.set_max_arcs(2000000000);
  params.set_next_pen(0);
  params.set_loop_pen(0);
  params.set_word_pen(0);
  params.set_state_pen(0);
  params.set_response(FstSearchParams::ONEBEST_PHONEME);
  return params;
}

// Registers these plain and prospective factories whatever was registered before, so a test's own
// do not outlast the scope. The lambdas capture nothing and so can outlive this object.
ScopedRescoredLatticeFactories::~ScopedRescoredLatticeFactories() {
  RegisterBacktraceFactory(
      FstSearchParams::RESCORED_WORD_LATTICE, [](RescoringComponents* c) {
        return std::unique_ptr<Backtrace>(new RescoredWordLatticeBacktrace(c));
      });
  RegisterProspectiveBacktraceFactory(
      FstSearchParams::RESCORED_WORD_LATTICE,
      [](RescoringComponents* c, RescoringReachability* r,
         const FstTupleStateMapper* m) {
        return std::unique_ptr<Backtrace>(new ProspectiveBacktrace(c, r, m));
      });
}

keyboard::CompletionResult RecordingCompletionPredictor::Predict(
    const std::vector<ActiveHypothesis>& hypotheses, int32_t last_frame) {
  if (asked_ != nullptr) asked_->push_back(static_cast<int>(hypotheses.size()));
  keyboard::CompletionResult result;
  for (FstSearchIntermediateResultIterator it(hypotheses); !it.Done();
       it.Next()) {
    keyboard::ScoredPath path;
    for (int32_t label : it.GetPath(/*input_side=*/false)) {
      keyboard::CompletionWord word;
      word.label = label;
      // Every word gets the same end frame, one past last_frame: with last_frame 7, all end at 8.
      // The words' own times are not looked up.
      word.end_frame = last_frame + 1;
      path.words.push_back(word);
    }
    path.cost = it.Cost();
    path.secondary_cost = it.SecondaryCost();
    result.completions.push_back(std::move(path));
  }
  return result;
}

// The predictors made share the caller's `asked` vector through the pointer, so it must outlive
// them; null turns the recording off.
keyboard::CompletionPredictorFactory RecordingCompletionFactory(
    bool valid, std::vector<int>* asked) {
  return [valid, asked](const keyboard::KeyboardFstDecoderParams&,
                        const keyboard::ComposedKeyboardDecoderGraph&,
                        const ::fst::Fst<StdArc>&,
                        const keyboard::CompositeLmFst&, RescoringComponents*,
                        const ::fst::ExpandedFst<StdArc>*) {
    return std::make_unique<RecordingCompletionPredictor>(valid, asked);
  };
}

std::unique_ptr<::fst::Fst<::fst::StdArc>> RewriteLexiconAs(
    const ::fst::StdOLabelLookAheadFst& lexicon, const std::string& type,
    const std::string& path, std::vector<int>* map, std::string* error) {
  std::unique_ptr<::fst::Fst<::fst::StdArc>> read;
  // This type goes through a string stream and leaves path untouched. Others are written to path
  // and read back with memory mapping requested, so that file must not be overwritten while the
  // returned FST is in use.
  if (type == speech::kStdConstOLabelLookAheadFstType) {
    std::stringstream bytes;
    if (!nl_lexicon::WriteLookAheadLexicon(lexicon, type, bytes,
                                           ::fst::FstWriteOptions("mem"), map,
                                           error)) {
      return nullptr;
    }
    read.reset(speech::StdConstOLabelLookAheadFst::Read(
        bytes, ::fst::FstReadOptions("mem")));
  } else {
    if (!nl_lexicon::WriteLookAheadLexiconFile(lexicon, type, path, map,
                                               error)) {
      return nullptr;
    }
    read = speech::ReadModelFst(path, ::fst::FstReadOptions::MAP);
  }
  if (read == nullptr) *error = "cannot read the " + type + " lexicon back";
  return read;
}

}  // namespace testing
}  // namespace speech_decoder
