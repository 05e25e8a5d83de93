/*
 * Checks a built model directory against itself, its manifest, the packed copy and the user data,
 * and checks the neural models by running them. CheckModel loads the files once into a Checker,
 * whose checks run in a fixed order and stop at the first failure, which becomes the message. The
 * order matters: the symbol check finds the reserved labels that the LM check needs, and the LM
 * check builds the scorer and proves the backoff chains that the mass sums follow.
 * CheckNeuralModels stands apart and reads its own files.
 */
#include "tools/models/model_checker.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include <fst/equal.h>
#include <fst/fst.h>
#include <fst/symbol-table.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "inputmethod/keyboard/decoder/fst/compact-symbol-table.h"
#include "inputmethod/keyboard/decoder/fst/fst-model.h"
#include "inputmethod/keyboard/decoder/fst/literal-symbols.h"
#include "inputmethod/keyboard/decoder/fst/lm-accumulator.h"
#include "inputmethod/keyboard/decoder/fst/word-filter.h"
#include "inputmethod/keyboard/decoder/lm/prefixsearch/prefix-search-table.h"
#include "inputmethod/keyboard/langid/neural_language_identifier.h"
#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"
#include "inputmethod/keyboard/lm/neural/neural-model-data.h"
#include "proto/fst-model-params.pb.h"
#include "proto/keyboard.pb.h"
#include "proto/precomputed-predictions.pb.h"
#include "speech/portable/fst/model_fst_reader.h"
#include "tools/langid/neural_model_builder.h"
#include "tools/models/arpa_to_fst.h"
#include "tools/micro_data/network_config_writer.h"
#include "tools/models/lm_scorer.h"
#include "tools/models/model_builder.h"
#include "tools/models/model_paths.h"
#include "tools/models/subword_models.h"
#include "tools/models/text_corpus.h"
#include "tools/models/user_data.h"
#include "util/utf8.h"

namespace nl_models {
namespace {

using ::fst::StdArc;
using ::fst::StdFst;
using StateId = StdArc::StateId;

// One run over one model directory. ReadFiles fills the tables and FSTs, CheckSymbols the reserved
// labels and CheckLm the scorer; the later checks use these without testing them again, so a new
// check belongs after the ones whose members it reads.
class Checker {
 public:
  Checker(const CheckOptions& options, std::string* failure)
      : options_(options), failure_(failure) {}

  // Chains the checks with &&, so a check runs only when the ones before it passed. A subword
  // model takes a shorter chain, with CheckSubwordModel in place of the word lexicon checks and
  // without predictions, packed file or user data.
  bool Run() {
    std::string bytes;
    // The kind of model must be known before ReadFiles, which decides by it what to load. If
    // params.pb does not read, subword_ stays false and ReadFiles reads the file again and reports
    // it.
    subword_ = ReadBytes(Path("params.pb"), &bytes) && params_.ParseFromString(bytes) &&
               params_.lm_type() != keyboard::decoder::fst::WORD;
    if (subword_) {
      return ReadFiles() && CheckSymbols() && CheckLm() && CheckNormalised() &&
             CheckSubwordModel(options_.model_dir, params_, *lm_, *lexicon_, *words_, failure_) &&
             CheckAccumulator() && CheckKeys() && CheckHashes();
    }
    // Structure before mass: a word the lexicon spells but the LM lacks is
    // named as such rather than as a mass the LM misses.
    return ReadFiles() && CheckSymbols() && CheckLm() &&
           (options_.decoder ? CheckDecoderLexicon() && CheckLiterals() : true) &&
           CheckNormalised() && (options_.decoder || CheckLexicon()) && CheckAccumulator() &&
           CheckPredictions() && CheckKeys() && CheckHashes() && CheckPacked() && CheckUser();
  }

 private:
  // Returns false so that a check can store its message and leave in one statement.
  bool Fail(const std::string& what) {
    *failure_ = what;
    return false;
  }
  std::string Path(const std::string& file) const { return options_.model_dir + "/" + file; }
  // Used for the optional files: absence is accepted, but a file that is there must parse.
  bool Present(const std::string& file) const { return access(Path(file).c_str(), F_OK) == 0; }

  // Reads a whole file. Returns false only when it does not open, and then leaves bytes alone; an
  // empty file gives an empty string and true.
  bool ReadBytes(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *bytes = s.str();
    return true;
  }

  // Loads the parts into members and names the first that does not parse. The literals are
  // expected only of a decoder model that is not a subword one, and the predictions only of a
  // model that is not a subword one.
  bool ReadFiles() {
    lm_ = speech::ReadModelFst(Path("lm.fst"));
    if (!lm_) return Fail("lm.fst does not parse");
    lexicon_ = speech::ReadModelFst(Path("lexicon.fst"));
    if (!lexicon_) return Fail("lexicon.fst does not parse");
    if (options_.decoder && !subword_) {
      literals_ = speech::ReadModelFst(Path("literals.fst"));
      if (!literals_) return Fail("literals.fst does not parse");
    }
    words_.reset(::fst::SymbolTable::ReadText(Path("lm.sym")));
    if (!words_) return Fail("lm.sym does not parse");
    keys_.reset(::fst::SymbolTable::ReadText(Path("keys.sym")));
    if (!keys_) return Fail("keys.sym does not parse");
    compact_ = keyboard::decoder::CompactSymbolTable::Read(Path("lm.csym"));
    if (!compact_) return Fail("lm.csym does not parse");
    std::string bytes;
    if (!ReadBytes(Path("params.pb"), &bytes) || !params_.ParseFromString(bytes)) {
      return Fail("params.pb does not parse");
    }
    if (!subword_ &&
        (!ReadBytes(Path("predictor.pb"), &bytes) || !predictions_.ParseFromString(bytes))) {
      return Fail("predictor.pb does not parse");
    }
    // The table is built only to prove that it parses and is dropped at once; no later check uses
    // it.
    if (Present("emoji_prefix_search_table.bin") &&
        !keyboard::decoder::lm::PrefixSearchTable::Create(Path("emoji_prefix_search_table.bin"))) {
      return Fail("emoji_prefix_search_table.bin does not parse");
    }
    if (Present("word_prefix_filter.sym")) {
      std::unique_ptr<::fst::SymbolTable> filter(
          ::fst::SymbolTable::ReadText(Path("word_prefix_filter.sym")));
      if (!filter || !keyboard::decoder::WordFilter::Build(*filter)) {
        return Fail("word_prefix_filter.sym does not parse");
      }
    }
    if (!ReadBytes(options_.layout_path, &bytes) || !layout_.ParseFromString(bytes)) {
      return Fail("the layout " + options_.layout_path + " does not parse");
    }
    return true;
  }

  std::string State(StateId s) const { return "lm.fst state " + std::to_string(s); }

  // Proves the shape that the scorer and the mass sums rely on: sorted arcs, finite weights, one
  // backoff arc in each state but the unigram state, and backoff chains that end. Needs
  // start_label_ and end_label_ from CheckSymbols.
  bool CheckLm() {
    // Sorting by input label lets a word be searched for in a state and puts the epsilon arc,
    // label 0, at the front.
    const uint64_t props = ::fst::kAcceptor | ::fst::kILabelSorted;
    if (lm_->Properties(props, true) != props) return Fail("lm.fst is not a sorted acceptor");
    if (!(lm_->Properties(::fst::kExpanded, false) & ::fst::kExpanded)) {
      return Fail("lm.fst is not expanded");
    }
    scorer_ = std::make_unique<ExactLmScorer>(*lm_);
    const StateId unigram = scorer_->unigram_state();
    const StateId n = ::fst::CountStates(*lm_);
    // AvailableKey is one past the highest label, so a valid arc label lies below it.
    const int64_t labels = words_->AvailableKey();
    for (StateId s = 0; s < n; ++s) {
      int epsilons = 0;
      // Once the first arc is passed an epsilon fails, so a second epsilon is caught here and the
      // count after the loop can only be 0 or 1.
      bool first = true;
      for (::fst::ArcIterator<StdFst> it(*lm_, s); !it.Done(); it.Next(), first = false) {
        const StdArc& arc = it.Value();
        if (arc.ilabel == 0) {
          ++epsilons;
          if (!first) return Fail(State(s) + ": an epsilon arc that is not the first");
        } else if (arc.ilabel < 1 || arc.ilabel >= labels || arc.ilabel == start_label_ ||
                   arc.ilabel == end_label_) {
          return Fail(State(s) + ": label " + std::to_string(arc.ilabel) + " out of range");
        }
        if (!std::isfinite(arc.weight.Value())) {
          return Fail(State(s) + ": weight not finite");
        }
      }
      // The unigram state ends every backoff chain; an epsilon arc on it would send the chain on.
      if (s == unigram && epsilons != 0) return Fail(State(s) + ": the unigram state backs off");
      if (s != unigram && epsilons != 1) {
        return Fail(State(s) + ": " + std::to_string(epsilons) + " epsilon arcs, not one");
      }
      // Backoff reaches the unigram state within N - 1 steps.
      StateId t = s;
      // With order 3, a state with two words of history backs off to one word and then to none: 2
      // steps, the most allowed. The loop still takes a third step before it gives up, so a cycle
      // of epsilon arcs ends the loop and fails below.
      int steps = 0;
      while (t != unigram && steps < options_.order) {
        StateId next;
        double cost;
        if (!scorer_->Backoff(t, &next, &cost)) break;
        t = next;
        ++steps;
      }
      if (t != unigram || steps > options_.order - 1) {
        return Fail(State(s) + ": backoff does not reach the unigram state within " +
                    std::to_string(options_.order - 1) + " steps");
      }
    }
    return true;
  }

  // The probability mass of a state, backoff included; memoised.
  double Mass(StateId s) {
    // Many histories share a backoff state, so its mass is worked out once and then looked up.
    auto it = mass_.find(s);
    if (it != mass_.end()) return it->second;
    // Here own is the probability of what the state lists itself, and covered is what the backoff
    // state gives to those same words. Backoff serves only the words not listed, so covered must
    // come off before the backoff weight is applied.
    double own = 0, covered = 0;
    StateId next;
    double backoff;
    const bool backs_off = scorer_->Backoff(s, &next, &backoff);
    for (::fst::ArcIterator<StdFst> it(*lm_, s); !it.Done(); it.Next()) {
      const StdArc& arc = it.Value();
      if (arc.ilabel == 0) continue;
      // Arc weights are costs, negative natural logarithms, so exp(-cost) gives back the
      // probability.
      own += std::exp(-arc.weight.Value());
      if (backs_off) {
        StateId unused;
        covered += std::exp(-scorer_->WordCost(next, arc.ilabel, &unused));
      }
    }
    // The end of the sentence counts like one more word: its probability is in the final weight,
    // and a state that is not final leaves it to backoff.
    if (lm_->Final(s) != StdArc::Weight::Zero()) {
      own += std::exp(-lm_->Final(s).Value());
      if (backs_off) covered += std::exp(-scorer_->EndCost(next));
    }
    double mass = own;
    // For example, with own 0.7, covered 0.5, a backoff weight of 0.6 and a full mass of 1 below,
    // the sum is 0.7 + 0.6 * (1 - 0.5) = 1. The recursion ends at the unigram state, which CheckLm
    // has shown to be within reach of each state.
    if (backs_off) mass += std::exp(-backoff) * (Mass(next) - covered);
    mass_[s] = mass;
    return mass;
  }

  // Multiplies the backoff weights from a state down to the unigram state. This is the share of
  // the unigram distribution's missing mass that reaches the state; for the unigram state itself
  // it is 1.
  double BackoffProduct(StateId s) {
    double product = 1;
    StateId next;
    double cost;
    while (scorer_->Backoff(s, &next, &cost)) {
      product *= std::exp(-cost);
      s = next;
    }
    return product;
  }

  bool CheckNormalised() {
    // The unigram distribution lacks only the sentence start's own mass,
    // which the model does not predict; every other history lacks that
    // mass scaled by its backoff weights. The start state also lacks its
    // padding n-gram.
    const StateId unigram = scorer_->unigram_state();
    // If the unigram mass is 0.9, the start's share is 0.1, and a history whose backoff weights
    // multiply to 0.5 is expected to sum to 1 - 0.1 * 0.5 = 0.95.
    const double start_mass = 1 - Mass(unigram);
    // A slightly negative share is rounding in the stored weights. Beyond that the unigrams sum to
    // more than 1, and above 0.5 more than half of the mass is gone.
    if (start_mass < -1e-4 || start_mass > 0.5) {
      return Fail("lm.fst: the unigram state's mass is " + std::to_string(Mass(unigram)));
    }
    const StateId n = ::fst::CountStates(*lm_);
    for (StateId s = 0; s < n; ++s) {
      const double mass = Mass(s);
      if (s == scorer_->start()) {
        // The padding's mass is not known here, so the start state is held only to the upper
        // bound.
        if (mass > 1 + 1e-4) return Fail(State(s) + " is not normalised: " + std::to_string(mass));
        continue;
      }
      const double expected = 1 - start_mass * BackoffProduct(s);
      if (std::fabs(mass - expected) > 1e-4) {
        return Fail(State(s) + " is not normalised: mass " + std::to_string(mass) + ", expected " +
                    std::to_string(expected));
      }
    }
    return true;
  }

  // Finds the reserved labels and proves that the text and compact symbol tables agree. It must
  // run before CheckLm and CheckPredictions, which reject arcs and predictions by these labels.
  bool CheckSymbols() {
    start_label_ = words_->Find("<S>");
    end_label_ = words_->Find("</S>");
    unknown_label_ = words_->Find("<UNK>");
    if (options_.decoder && !subword_) {
      // Renumbered: the lexicon's words come first, the rest follow (the
      // lookahead numbering may leave a label unused between them).
      if (words_->Find(int64_t{0}) != "<epsilon>" || start_label_ == ::fst::kNoSymbol ||
          end_label_ == ::fst::kNoSymbol || unknown_label_ == ::fst::kNoSymbol) {
        return Fail("lm.sym: not <epsilon> at 0, and <S>, </S>, <UNK> among the labels");
      }
    } else if (words_->Find(int64_t{0}) != "<epsilon>" || start_label_ != kSentenceStartLabel ||
               end_label_ != kSentenceEndLabel || unknown_label_ != kUnknownLabel) {
      return Fail("lm.sym: labels 0-3 are not <epsilon>, <S>, </S>, <UNK>");
    }
    // Equal sizes come first, so that the loop below covers the whole of both tables.
    if (static_cast<int64_t>(compact_->NumSymbols()) != words_->AvailableKey()) {
      return Fail("lm.csym holds " + std::to_string(compact_->NumSymbols()) +
                  " labels, lm.sym " + std::to_string(words_->AvailableKey()));
    }
    for (int64_t label = 0; label < words_->AvailableKey(); ++label) {
      // Unused labels are compared as well, so a gap in one table must be a gap in the other.
      if (compact_->Find(label) != words_->Find(label)) {
        return Fail("lm.csym and lm.sym differ at label " + std::to_string(label));
      }
    }
    return true;
  }

  // Collects the spellings the lexicon has for each label, then crosses off the words of lm.sym
  // one by one. A word must have exactly one path, spelled by the keys of its lower-case letters,
  // and nothing may be left over.
  bool CheckLexicon() {
    // Every path of the (acyclic) lexicon: the word label it ends in and
    // its key labels.
    std::map<int64_t, std::vector<std::vector<int>>> spelled;
    std::vector<int> keys;
    // The budget limits the visits of the whole walk, and the key count limits one path to 200
    // labels, so a cycle returns false instead of recursing without end.
    int budget = 10000000;
    std::function<bool(StateId, int64_t)> walk = [&](StateId s, int64_t word) {
      if (--budget < 0 || keys.size() > 200) return false;
      if (lexicon_->Final(s) != StdArc::Weight::Zero()) spelled[word].push_back(keys);
      for (::fst::ArcIterator<StdFst> it(*lexicon_, s); !it.Done(); it.Next()) {
        const StdArc& arc = it.Value();
        // The word is 0 until the path has met its output label. Any output after that fails, even
        // the same label again.
        if (arc.olabel != 0 && word != 0) return false;
        keys.push_back(arc.ilabel);
        if (!walk(arc.nextstate, arc.olabel != 0 ? arc.olabel : word)) return false;
        // The one vector is shared by the whole walk, so the key is taken off again before the
        // next arc is tried. A failed walk skips this, since nothing reads the vector afterwards.
        keys.pop_back();
      }
      return true;
    };
    if (lexicon_->Start() == ::fst::kNoStateId || !walk(lexicon_->Start(), 0)) {
      return Fail("lexicon.fst is not a lexicon of words (a cycle or two labels on a path)");
    }
    for (int64_t label = kFirstWordLabel; label < words_->AvailableKey(); ++label) {
      const std::string word = words_->Find(label);
      // A label without a symbol is a gap in the numbering, not a word.
      if (word.empty()) continue;
      std::vector<int> ids;
      std::vector<char32> chars;
      // The lexicon spells in lower case: 'Ab' must have the path of the keys 'a' and 'b'. A
      // character that keys.sym lacks goes into the list as kNoSymbol.
      UTF8StringToCodepoints(LowerCase(word), &chars);
      for (char32 c : chars) {
        char buffer[8];
        ids.push_back(static_cast<int>(keys_->Find(std::string(buffer, EncodeUTF8Codepoint(c, buffer)))));
      }
      auto it = spelled.find(label);
      if (it == spelled.end() || it->second.size() != 1 || it->second[0] != ids) {
        return Fail("lexicon.fst does not spell '" + word + "' (label " + std::to_string(label) +
                    ") by its keys");
      }
      // Crossing off the matched label leaves only those that no word of lm.sym accounts for.
      spelled.erase(it);
    }
    if (!spelled.empty()) {
      return Fail("lexicon.fst has label " + std::to_string(spelled.begin()->first) +
                  " that lm.sym does not spell");
    }
    return true;
  }

  // Every output of the lexicon is a word the LM has at its unigram state,
  // a literal, a spelling marker or a character symbol, and every word of
  // lm.sym but the reserved and character symbols is an output.
  bool CheckDecoderLexicon() {
    // The type is checked by name because a lexicon stored as another type could hold the same
    // paths and still lack the output lookahead.
    if (lexicon_->Type() != "olabel_lookahead") {
      return Fail("lexicon.fst is of type " + lexicon_->Type() + ", not olabel_lookahead");
    }
    const keyboard::decoder::LiteralSymbols literals(*keys_, *words_);
    // Made from an empty character, this is the prefix that all character symbols share; rfind
    // with position 0 tests whether a symbol starts with it.
    const std::string char_marker = keyboard::decoder::MakeCharSymbol("");
    // Each history backs off to the unigram state, so a word with an arc here can be scored after
    // any history, and one without has no place to be scored.
    std::set<int64_t> unigram;
    for (::fst::ArcIterator<StdFst> it(*lm_, scorer_->unigram_state()); !it.Done(); it.Next()) {
      unigram.insert(it.Value().ilabel);
    }
    std::set<int64_t> outputs;
    for (::fst::StateIterator<StdFst> s(*lexicon_); !s.Done(); s.Next()) {
      for (::fst::ArcIterator<StdFst> it(*lexicon_, s.Value()); !it.Done(); it.Next()) {
        const int64_t label = it.Value().olabel;
        if (label == 0) continue;
        outputs.insert(label);
        // Literals, spelling markers and character symbols are let through without a unigram arc.
        const bool marked = literals.literal_labels().count(label) ||
                            label == literals.oov_begin_label() ||
                            label == literals.oov_end_label() ||
                            words_->Find(label).rfind(char_marker, 0) == 0;
        if (!marked && !unigram.count(label)) {
          return Fail("lexicon.fst: output label " + std::to_string(label) +
                      " has no arc at the LM's unigram state");
        }
      }
    }
    // A marker that is not in the table shows as a negative label.
    if (literals.oov_begin_label() < 0 || literals.oov_end_label() < 0 ||
        literals.literal_labels().empty()) {
      return Fail("lm.sym lacks the literal symbols or the spelling markers");
    }
    if (!keyboard::decoder::HasCharClosureSymbol(*words_)) {
      return Fail("lm.sym lacks the character closure symbol");
    }
    // The other direction: the loop above showed that the outputs are known to the LM, this one
    // that the words of lm.sym can be typed.
    for (const auto& item : *words_) {
      const int64_t label = item.Label();
      // A character of the optional ones may have no key to spell it.
      if (label == 0 || label == start_label_ || label == end_label_ || label == unknown_label_ ||
          item.Symbol().rfind(char_marker, 0) == 0) {
        continue;
      }
      if (!outputs.count(label)) {
        return Fail("lexicon.fst does not spell '" + item.Symbol() + "' (label " +
                    std::to_string(label) + ")");
      }
    }
    return true;
  }

  // The composite LM enters literals.fst at its local state 0 and leaves it
  // at local state 1: a spelling marker, literals, the closing marker.
  bool CheckLiterals() {
    // The state count and the numbered states 0 and 1 are used directly below, which calls for an
    // expanded FST.
    if (!(literals_->Properties(::fst::kExpanded, false) & ::fst::kExpanded)) {
      return Fail("literals.fst is not expanded");
    }
    const keyboard::decoder::LiteralSymbols literals(*keys_, *words_);
    const StateId n = ::fst::CountStates(*literals_);
    // State 1 is the way out, so it may have no arcs of its own.
    if (literals_->Start() != 0 || n < 2 || literals_->NumArcs(1) != 0) {
      return Fail("literals.fst does not start at state 0 and leave at state 1");
    }
    // Becomes true when some closing marker enters state 1; without one, a spelling could be
    // opened but not left.
    bool exits = false;
    for (StateId s = 0; s < n; ++s) {
      for (::fst::ArcIterator<StdFst> it(*literals_, s); !it.Done(); it.Next()) {
        const StdArc& arc = it.Value();
        const std::string where = "literals.fst state " + std::to_string(s);
        if (arc.ilabel != arc.olabel) return Fail(where + ": not an acceptor");
        if (!std::isfinite(arc.weight.Value())) return Fail(where + ": weight not finite");
        // The branches sort an arc by its label. A path such as 0, opening marker, 2, 'a', 2,
        // closing marker, 1 passes; an opening marker from state 2, a closing marker into state 2
        // or a literal straight from state 0 fails.
        if (arc.ilabel == literals.oov_begin_label()) {
          if (s != 0) return Fail(where + ": a spelling opens away from state 0");
        } else if (arc.ilabel == literals.oov_end_label()) {
          if (arc.nextstate != 1) return Fail(where + ": a spelling closes away from state 1");
          exits = true;
        } else if (!literals.literal_labels().count(arc.ilabel)) {
          return Fail(where + ": label " + std::to_string(arc.ilabel) + " is not a literal");
        } else if (s == 0 || arc.nextstate == 1) {
          return Fail(where + ": a literal outside a spelling");
        }
      }
    }
    if (!exits) return Fail("literals.fst never reaches state 1");
    return true;
  }

  // Parsing alone is not enough: the accumulator data belongs to one particular LM, so it is also
  // matched against the lm.fst that was loaded.
  bool CheckAccumulator() {
    auto data = keyboard::decoder::ReadLmAccumulatorFile(Path("lm.acc"));
    if (!data) return Fail("lm.acc does not parse");
    if (!keyboard::decoder::LmAccumulatorFitsFst(*data, *lm_)) return Fail("lm.acc does not fit lm.fst");
    return true;
  }

  // Each listed state must exist in the LM, and each prediction must be a single ordinary word,
  // not epsilon, a sentence mark or the unknown word.
  bool CheckPredictions() {
    const StateId n = ::fst::CountStates(*lm_);
    if (predictions_.predictions_for_state_size() < 2) return Fail("predictor.pb: fewer than 2 states");
    for (const auto& state : predictions_.predictions_for_state()) {
      const std::string where = "predictor.pb state " + std::to_string(state.state());
      if (state.state() < 0 || state.state() >= n) return Fail(where + ": no such LM state");
      // Starting at minus infinity lets the first cost be anything. After that costs may stay
      // equal or rise: 1.2, 1.2, 3.0 passes, 1.2, 1.1 fails.
      double last = -INFINITY;
      for (const auto& p : state.prediction()) {
        if (p.label_size() != 1) return Fail(where + ": a prediction of " + std::to_string(p.label_size()) + " labels");
        if (p.label(0) < 1 || p.label(0) >= words_->AvailableKey() ||
            p.label(0) == start_label_ || p.label(0) == end_label_ ||
            p.label(0) == unknown_label_) {
          return Fail(where + ": label " + std::to_string(p.label(0)) + " out of range");
        }
        if (p.cost() < last) return Fail(where + ": predictions not best first");
        last = p.cost();
      }
    }
    return true;
  }

  // Makes sure that each symbol in keys.sym can be typed on the layout, either by its own key or
  // by the key of the letter it is built on.
  bool CheckKeys() {
    std::set<char32> codes;
    for (const auto& key : layout_.key()) {
      // Only positive codes are characters to compare, and they are lowered so that the case of
      // the layout's codes does not matter.
      if (key.code() > 0) codes.insert(u_tolower(key.code()));
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    // Ids below 11 are not looked at, and unused ids are skipped.
    for (int64_t id = 11; id < keys_->AvailableKey(); ++id) {
      const std::string symbol = keys_->Find(id);
      if (symbol.empty()) continue;
      std::vector<char32> chars;
      UTF8StringToCodepoints(symbol, &chars);
      if (chars.size() != 1) return Fail("keys.sym: '" + symbol + "' is not one character");
      char32 base = chars[0];
      icu::UnicodeString decomposition;
      // For example, 'ü' decomposes into 'u' and a combining diaeresis, so a layout with a 'u' key
      // is enough. A character without a decomposition stays its own base.
      if (U_SUCCESS(status) && nfkd->getDecomposition(base, decomposition) &&
          decomposition.length() > 0) {
        base = decomposition.char32At(0);
      }
      if (!codes.count(chars[0]) && !codes.count(u_tolower(base))) {
        return Fail("keys.sym: '" + symbol + "' has no key on the layout");
      }
    }
    return true;
  }

  bool CheckHashes() {
    return CheckHashes(options_.decoder ? "[decoder outputs]" : "[outputs]",
                       [this](const std::string& file) { return Path(file); });
  }

  // The manifest is read as sections: a bracketed header switches the wanted section on or off,
  // and an empty line ends it. Inside it, a line is a hash, a space and a file name, which the
  // path function turns into a full path. An empty manifest path skips the check.
  bool CheckHashes(const std::string& section,
                   const std::function<std::string(const std::string&)>& path) {
    if (options_.manifest_path.empty()) return true;
    std::ifstream in(options_.manifest_path);
    if (!in) return Fail("cannot read " + options_.manifest_path);
    std::string line;
    bool outputs = false;
    int checked = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '[') {
        outputs = line == section;
        continue;
      }
      if (!outputs) continue;
      // Only the first space splits the line, so a file name may itself contain spaces.
      const size_t space = line.find(' ');
      const std::string file = line.substr(space + 1);
      if (FileHash(path(file)) != line.substr(0, space)) {
        return Fail(file + " does not match its hash in the manifest");
      }
      ++checked;
    }
    // Without this, a manifest that lacks the section would pass with nothing compared.
    if (checked == 0) return Fail("the manifest lists no outputs");
    return true;
  }

  // Two absent FSTs are the same, one absent is not. The type is compared apart because Equal
  // looks at states, arcs and weights; the delta of 0 allows no difference in the weights.
  static bool SameFst(const StdFst* a, const StdFst* b) {
    if (!a || !b) return a == b;
    return a->Type() == b->Type() && ::fst::Equal(*a, *b, 0.0f);
  }

  // Compares label by label, gaps included, so tables with the same words under other numbers
  // differ.
  static bool SameSymbols(const ::fst::SymbolTable* a, const ::fst::SymbolTable* b) {
    if (!a || !b) return a == b;
    if (a->NumSymbols() != b->NumSymbols() || a->AvailableKey() != b->AvailableKey()) return false;
    for (int64_t label = 0; label < a->AvailableKey(); ++label) {
      if (a->Find(label) != b->Find(label)) return false;
    }
    return true;
  }

  // A bundle the packed file carries writes the bytes of the directory's
  // standalone file.
  bool SameBundle(const std::string& file, const std::function<bool(std::ostream&)>& write) {
    std::string bytes;
    std::ostringstream image;
    return ReadBytes(Path(file), &bytes) && write(image) && image.str() == bytes;
  }

  // The model bundle reads the directory and the packed file alike; the
  // xz copy decompresses to the packed file's bytes.
  bool CheckPacked() {
    // The packed model is optional, but once its path is given the neural bundles inside it and
    // the xz copy are required as well.
    if (options_.packed_path.empty()) return true;
    namespace kf = keyboard::decoder::fst;
    std::unique_ptr<kf::FstModel> dir = kf::FstModel::LoadFromDirectory(options_.model_dir);
    if (!dir) return Fail("the model bundle cannot load the directory");
    std::unique_ptr<kf::FstModel> packed = kf::FstModel::LoadFromFile(options_.packed_path);
    if (!packed) return Fail("the model bundle cannot load " + options_.packed_path);
    // Bundles are compared as written, which only the tools' writer can.
    keyboard::lm::neural::SetNetworkConfigWriter(&nevo_tools::WriteNetworkConfig);
    const auto* spatial = packed->neural_spatial_model_data();
    const auto* characters = packed->neural_char_model_data();
    // All comparisons run while this table is built, and the loop then reports the first that
    // differs. The word filter and prefix search table are compared only by being present or
    // absent in both, and the LM accumulator only has to be present in both. The neural bundles
    // are tested for null before they are written.
    const struct {
      const char* part;
      bool same;
    } parts[] = {
        {"lexicon", SameFst(dir->lexicon_fst(), packed->lexicon_fst())},
        {"LM", SameFst(dir->lm_fst(), packed->lm_fst())},
        {"literals", SameFst(dir->literals_fst(), packed->literals_fst())},
        {"result transform", SameFst(dir->result_transform_fst(), packed->result_transform_fst())},
        {"key symbols", SameSymbols(dir->key_symbols(), packed->key_symbols())},
        {"word symbols", SameSymbols(dir->word_symbols(), packed->word_symbols())},
        {"params", dir->params().SerializeAsString() == packed->params().SerializeAsString()},
        {"predictions", dir->precomputed_predictions().SerializeAsString() ==
                            packed->precomputed_predictions().SerializeAsString()},
        {"word filter", !dir->word_filter() == !packed->word_filter()},
        {"prefix search table", !dir->prefix_search_table() == !packed->prefix_search_table()},
        {"LM accumulator", dir->lm_accumulator_data() && packed->lm_accumulator_data()},
        {"neural spatial model",
         spatial && SameBundle(kNeuralSpatialBundleFile,
                               [spatial](std::ostream& out) { return spatial->Write(out); })},
        {"neural character model",
         characters && SameBundle(kNeuralCharBundleFile, [characters](std::ostream& out) {
           return characters->Write(out);
         })},
    };
    for (const auto& part : parts) {
      if (!part.same) return Fail(std::string("packed model: the ") + part.part + " differs from the directory's");
    }
    if (options_.dict_path.empty()) return Fail("no xz copy of the packed model given");
    // A private copy: decompressing replaces the file.
    char scratch[] = "/tmp/check_model.XXXXXX";
    // mkdtemp replaces the X's in the array with a unique name, so runs side by side do not share
    // a folder.
    if (!mkdtemp(scratch)) return Fail("cannot make a scratch folder");
    const std::string copy = std::string(scratch) + "/model.dict";
    std::string dict, plain, original;
    bool same = false;
    if (ReadBytes(options_.dict_path, &dict)) {
      // The stream is a temporary and closes at the end of this statement, so the bytes are on
      // file before DecompressFile opens the copy.
      std::ofstream(copy, std::ios::binary) << dict;
      same = kf::FstModel::DecompressFile(copy) && ReadBytes(copy, &plain) &&
             ReadBytes(options_.packed_path, &original) && plain == original;
    }
    // The scratch file and folder go before the verdict, so they are removed on failure too; rmdir
    // needs the folder empty, hence the file first.
    std::remove(copy.c_str());
    rmdir(scratch);
    if (!same) return Fail(options_.dict_path + " does not decompress to the packed model");
    return CheckHashes("[packed outputs]", [this](const std::string& file) {
      // The names in this section are relative to the packed file's folder: for 'out/model.bin'
      // the prefix is 'out/'. A path without a slash gives an empty prefix, because npos + 1 wraps
      // to 0.
      return options_.packed_path.substr(0, options_.packed_path.rfind('/') + 1) + file;
    });
  }

  // Optional like the packed model. The user data check writes to its own string so that its
  // message can be prefixed before it becomes the result.
  bool CheckUser() {
    if (options_.user_dir.empty()) return true;
    std::string failure;
    if (!CheckUserData(options_.user_dir, &failure)) return Fail("user data: " + failure);
    return CheckHashes("[user outputs]", [this](const std::string& file) {
      return options_.user_dir + "/" + file;
    });
  }

  // Held by reference, so the caller's options must outlive the Checker.
  const CheckOptions& options_;
  std::string* failure_;
  std::unique_ptr<StdFst> lm_, lexicon_, literals_;
  // These stay at -1, which is no label, until CheckSymbols looks them up.
  int64_t start_label_ = -1, end_label_ = -1, unknown_label_ = -1;
  std::unique_ptr<::fst::SymbolTable> words_, keys_;
  std::unique_ptr<keyboard::decoder::CompactSymbolTable> compact_;
  keyboard::decoder::fst::FstModelParams params_;
  keyboard::decoder::fst::PrecomputedPredictionsData predictions_;
  keyboard::decoder::KeyboardLayout layout_;
  std::unique_ptr<ExactLmScorer> scorer_;
  // Masses by state of lm_, filled by Mass; they hold only as long as lm_ and scorer_ stay the
  // same.
  std::map<StateId, double> mass_;
  // A subword kind (subword_models.h): its own lexicon and parts.
  bool subword_ = false;
};

}  // namespace

// Builds a new Checker for each call, so no tables or masses carry over from one model to the
// next.
bool CheckModel(const CheckOptions& options, std::string* failure) {
  return Checker(options, failure).Run();
}

// Runs the language identifier on held-out sentences and the character model on a short text, so
// that a file that loads but gives wrong or no answers is caught too. Stops at the first failure.
bool CheckNeuralModels(const std::string& dir, std::string* failure) {
  const std::string identifier_path = dir + "/langid.bin";
  // The identifier does not start at the head of the file but at kIdentifierOffset, so the loader
  // is told where to begin.
  auto identifier = keyboard::langid::NeuralLanguageIdentifier::CreateFromFile(
      identifier_path, langid_tools::kIdentifierOffset);
  if (identifier == nullptr) {
    *failure = "langid.bin: the identifier does not load at byte " +
               std::to_string(langid_tools::kIdentifierOffset);
    return false;
  }
  // The sentences take these locales in turn, so each language is tried under its own locale and
  // under the other one.
  const char* const kLocales[] = {"en_US", "de_DE"};
  for (const std::string language : {"en", "de"}) {
    std::ifstream in(dir + "/langid-heldout-" + language + ".txt");
    // With 200 sentences tried, 170 must be right: 169 * 100 is below 200 * 85 and fails, 170 *
    // 100 equals it and passes.
    int tried = 0, right = 0;
    // A missing file yields no lines, so it ends in the message about too few sentences.
    for (std::string sentence; tried < 200 && std::getline(in, sentence);) {
      // Short sentences say too little about their language and do not count as tried. The length
      // is in bytes, so an umlaut counts as two in UTF-8.
      if (sentence.size() < 40) continue;
      std::string identified;
      // The condition adds 1 or 0; a call that returns false counts as a wrong answer.
      right += identifier->Identify(kLocales[tried % 2], sentence, &identified, nullptr) &&
               identified == language;
      ++tried;
    }
    if (tried < 50) {
      *failure = "langid-heldout-" + language + ".txt: fewer than 50 sentences of 40 bytes";
      return false;
    }
    // The built identifier names about 95% of them; far fewer means a
    // language's rows are missing or swapped.
    if (right * 100 < tried * 85) {
      *failure = "langid.bin names " + language + " for only " + std::to_string(right) + " of " +
                 std::to_string(tried) + " of its held-out sentences";
      return false;
    }
  }
  const std::string bundle_path = dir + "/char-en.bundle";
  std::ifstream in(bundle_path, std::ios::binary);
  auto data = in ? keyboard::lm::neural::NeuralCharPredictionModelData::Read(in, bundle_path)
                 : nullptr;
  if (data == nullptr) {
    *failure = "char-en.bundle does not read";
    return false;
  }
  // The model is made from a plain pointer while data keeps ownership; data is declared first and
  // so is destroyed after the model.
  auto model = keyboard::lm::NeuralCharPredictionModel::Create(data.get());
  if (model == nullptr) {
    *failure = "char-en.bundle: the character model cannot run its network";
    return false;
  }
  // Each of these marks must have an entry of its own in the thresholds; the values are not
  // judged.
  for (const char symbol : {'.', ',', '?', '!'}) {
    if (model->thresholds().count(symbol) == 0) {
      *failure = std::string("char-en.bundle has no threshold for '") + symbol + "'";
      return false;
    }
  }
  // Only shows that the network yields some prediction for ordinary text; which characters it
  // prefers is not checked.
  if (model->PredictNextCharCosts("And God said").empty()) {
    *failure = "char-en.bundle predicts nothing";
    return false;
  }
  return true;
}

}  // namespace nl_models
