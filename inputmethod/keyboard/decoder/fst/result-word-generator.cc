/*
 * Turns the arcs of a lattice path into words with costs and frames. Generate finds each arc's
 * text and offers the arc to the builders in chain order; the first to take it owns the following
 * arcs until its word is complete, and then the chain is tried again from the front. The builders
 * share one growing word list, in which an empty last word is a placeholder that a later arc may
 * fill. If the owner refuses an arc, or the path ends inside a word that may not finish, the
 * result is empty.
 */
#include "inputmethod/keyboard/decoder/fst/result-word-generator.h"

#include "base/logging.h"

namespace keyboard {
namespace decoder {
namespace {

void AddCosts(const LatticeArc& arc, ResultWord* word) {
  word->first_cost += arc.weight.input_cost();
  word->second_cost += arc.weight.graph_cost();
}

}  // namespace

void AppendWord(const LatticeArc& arc, const std::string& text,
                std::vector<ResultWord>* words) {
  // An arc without text leaves an empty last word, which this arc fills: an epsilon arc with
  // frames 1 to 2 and cost 1, then "hello" with frames 2 to 3 and cost 2, give one word with
  // frames 1 to 3 and cost 3.
  if (!words->empty() && words->back().word.empty()) {
    ResultWord& word = words->back();
    if (word.start_frame == 0 && word.end_frame == 0) {
      word.start_frame = arc.weight.start_frame();
    }
    if (arc.weight.end_frame() != 0) word.end_frame = arc.weight.end_frame();
    word.word = text;
    AddCosts(arc, &word);
    return;
  }
  ResultWord word;
  word.word = text;
  word.start_frame = arc.weight.start_frame();
  word.end_frame = arc.weight.end_frame();
  word.first_cost = arc.weight.input_cost();
  word.second_cost = arc.weight.graph_cost();
  words->push_back(std::move(word));
}

LiteralWordBuilder::LiteralWordBuilder(const LiteralSymbols* literals)
    : literals_(CHECK_NOTNULL(literals)) {}

bool LiteralWordBuilder::Consume(const LatticeArc& arc, const std::string& text,
                                 std::vector<ResultWord>* words) {
  // The end marker is taken even with no run open. In an open run it adds its costs but leaves the
  // word's end frame as it was.
  if (arc.olabel == literals_->oov_end_label()) {
    if (active_) {
      CHECK(!words->empty());
      AddCosts(arc, &words->back());
    }
    active_ = has_text_ = false;
    return true;
  }
  if (arc.olabel == literals_->oov_begin_label()) {
    // CanFinish stays false until another arc of the run arrives, so Generate drops a path that
    // stops at the begin marker.
    has_text_ = false;
    active_ = true;
    ResultWord word;
    word.start_frame = arc.weight.start_frame();
    word.end_frame = arc.weight.end_frame();
    word.first_cost = arc.weight.input_cost();
    word.second_cost = arc.weight.graph_cost();
    words->push_back(std::move(word));
    return true;
  }
  // Without a begin marker only literal text opens a run; returning false leaves state and words
  // untouched for the next builder. In legacy mode "___a" qualifies, but a bare "___" does not.
  if (!active_) {
    const bool literal = literals_->legacy()
                             ? text.size() > 3 && text.compare(0, 3, "___") == 0
                             : IsLiteralSymbol(text);
    if (!literal) return false;
    active_ = has_text_ = true;
    ResultWord word;
    word.word = StripLiteralPrefix(*literals_, text);
    word.start_frame = arc.weight.start_frame();
    word.end_frame = arc.weight.end_frame();
    word.first_cost = arc.weight.input_cost();
    word.second_cost = arc.weight.graph_cost();
    words->push_back(std::move(word));
    return true;
  }
  has_text_ = true;
  CHECK(!words->empty());
  ResultWord& word = words->back();
  if (arc.weight.end_frame() != 0) word.end_frame = arc.weight.end_frame();
  AddCosts(arc, &word);
  if (!text.empty()) word.word += StripLiteralPrefix(*literals_, text);
  return true;
}

// Appends units to the last word until the boundary label sets at_boundary_, which makes the next
// unit open a new word. The boundary's own costs go to the last word.
bool SubwordMerger::Consume(const LatticeArc& arc, const std::string& text,
                            std::vector<ResultWord>* words) {
  if (arc.olabel == boundary_label_) {
    if (!words->empty()) AddCosts(arc, &words->back());
    if (at_boundary_) {
      LOG(ERROR) << "Empty symbol found in the language model FST. Please "
                    "check to see if your 'lm.fst' was built properly.";
    }
    at_boundary_ = true;
    return true;
  }
  if (words->empty() || (at_boundary_ && !words->back().word.empty())) {
    words->emplace_back();
  }
  ResultWord& word = words->back();
  // at_boundary_ stays set until text arrives, so the start frame moves past textless arcs to the
  // first arc with text.
  if (at_boundary_ && arc.weight.start_frame() != 0) {
    word.start_frame = arc.weight.start_frame();
  }
  word.word += text;
  if (!word.word.empty()) at_boundary_ = false;
  AddCosts(arc, &word);
  if (arc.weight.end_frame() != 0) word.end_frame = arc.weight.end_frame();
  return true;
}

CompoundWordMerger::CompoundWordMerger(std::unique_ptr<SubwordRewriter> rewriter)
    : rewriter_(CHECK_NOTNULL(std::move(rewriter))) {}

bool CompoundWordMerger::Consume(const LatticeArc& arc, const std::string& text,
                                 std::vector<ResultWord>* words) {
  // With parts pending, the last word is the open compound and must be extended. A placeholder
  // pushed here stays behind if AddPart refuses the text, and AppendWord fills it when the arc
  // passes on to the plain builder.
  if (!rewriter_->HasParts() &&
      (words->empty() || !words->back().word.empty())) {
    words->emplace_back();
  }
  ResultWord& word = words->back();
  if (!text.empty() && !rewriter_->AddPart(text, &word.word)) return false;
  AddCosts(arc, &word);
  if (word.start_frame == 0 && word.end_frame == 0) {
    word.start_frame = arc.weight.start_frame();
  }
  if (arc.weight.end_frame() != 0) word.end_frame = arc.weight.end_frame();
  if (rewriter_->IsComplete()) rewriter_->Reset();
  return true;
}

DefaultWordBuilderWithInput::DefaultWordBuilderWithInput(
    const ::fst::SymbolTable* key_symbols)
    : key_symbols_(CHECK_NOTNULL(key_symbols)),
      key_label_base_(key_symbols->AvailableKey()) {}

void DefaultWordBuilderWithInput::Reset() {
  pending_input_.clear();
  pending_end_frame_ = 0;
}

// Gives the collected keys to the latest word with text, skipping empty words appended by epsilon
// arcs. The end frame becomes that of the last key collected.
void DefaultWordBuilderWithInput::Flush(std::vector<ResultWord>* words) {
  for (auto it = words->rbegin(); it != words->rend(); ++it) {
    if (!it->word.empty()) {
      it->input_text = pending_input_;
      it->end_frame = pending_end_frame_;
      break;
    }
  }
  pending_input_.clear();
}

bool DefaultWordBuilderWithInput::Consume(const LatticeArc& arc,
                                          const std::string& text,
                                          std::vector<ResultWord>* words) {
  AppendWord(arc, text, words);
  const int64_t label = arc.ilabel;
  if (label == 2) {
    Flush(words);
  } else if (label >= 10 && key_label_base_ > 0) {
    // The remainder of the division is ignored. With base 13, label 139 gives (139 - 9) / 13 = 10,
    // while labels 10 to 21 give key 0, which adds no input.
    const int64_t key = (label - 9) / key_label_base_;
    if (key_symbols_->Find(key) == "sil") {
      Flush(words);
    } else if (key != 0) {
      pending_input_ += key_symbols_->Find(key);
      pending_end_frame_ = arc.weight.end_frame();
    }
  }
  return true;
}

ResultWordGenerator::ResultWordGenerator(const ::fst::SymbolTable& word_symbols,
                                         const LiteralSymbols* literals,
                                         const BiseSymbols* bise,
                                         const fst::FstModelParams& params,
                                         const ::fst::SymbolTable* key_symbols)
    : bise_(bise) {
  // Chain order is priority. The literal builder goes first because the subword and plain builders
  // accept every arc they are offered; a plain one goes last for the same reason.
  if (literals != nullptr && literals->oov_begin_label() != -1) {
    builders_.push_back(std::make_unique<LiteralWordBuilder>(literals));
  }
  if (params.lm_type() == fst::SUBWORD ||
      params.lm_type() == fst::BISE_SUBWORD) {
    builders_.push_back(std::make_unique<SubwordMerger>(
        word_symbols.Find(params.word_terminator_symbol())));
  } else if (auto rewriter = CreateCompoundRewriter(params)) {
    builders_.push_back(
        std::make_unique<CompoundWordMerger>(std::move(rewriter)));
  }
  if (key_symbols != nullptr) {
    builders_.push_back(
        std::make_unique<DefaultWordBuilderWithInput>(key_symbols));
  } else {
    builders_.push_back(std::make_unique<DefaultWordBuilder>());
  }
}

std::vector<ResultWord> ResultWordGenerator::Generate(
    const ::fst::SymbolTable& word_symbols,
    const std::vector<LatticeArc>& arcs) {
  // Builders keep state between calls, and a path given up halfway can leave a word open.
  for (auto& builder : builders_) builder->Reset();
  ResultWordBuilderInterface* active = nullptr;
  std::vector<ResultWord> words;
  const bool has_spellings =
      bise_ != nullptr && !bise_->symbol_spelling().empty();
  for (const LatticeArc& arc : arcs) {
    std::string text;
    if (arc.olabel != 0) {
      if (has_spellings && arc.olabel >= 0 &&
          arc.olabel <= bise_->last_label()) {
        text = std::string(bise_->GetSpelling(arc.olabel));
      } else {
        text = word_symbols.Find(arc.olabel);
      }
    }
    if (active != nullptr) {
      if (!active->IsComplete()) {
        if (active->Consume(arc, text, &words)) continue;
        words.clear();
        return words;
      }
      active->Reset();
    }
    active = nullptr;
    for (auto& builder : builders_) {
      if (builder->Consume(arc, text, &words)) {
        active = builder.get();
        break;
      }
    }
    if (active == nullptr) {
      words.clear();
      return words;
    }
  }
  if (active != nullptr && !active->IsComplete() && !words.empty()) {
    if (active->CanFinish()) {
      active->Finish(&words);
    } else {
      words.clear();
    }
  }
  // Textless arcs at the end leave an empty word. Its costs move to the word before, if there is
  // one, but its frames are dropped.
  while (!words.empty() && words.back().word.empty()) {
    if (words.size() >= 2) {
      ResultWord& before = words[words.size() - 2];
      before.first_cost += words.back().first_cost;
      before.second_cost += words.back().second_cost;
    }
    words.pop_back();
  }
  return words;
}

}  // namespace decoder
}  // namespace keyboard
