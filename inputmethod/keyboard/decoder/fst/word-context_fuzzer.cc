// The text before the cursor comes from the application: any bytes. Each
// context turns it into labels over a small LM of its kind, and the subword
// vocabulary and segmenter look its words up; labels must be labels of the
// LM's symbols, and nothing may crash or hang.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "inputmethod/keyboard/decoder/fst/subword-vocabulary.h"
#include "inputmethod/keyboard/decoder/fst/word-context.h"
#include "tools/models/arpa.h"
#include "tools/models/arpa_to_fst.h"

namespace {

using keyboard::decoder::BiseSubwordContext;
using keyboard::decoder::BiseSubwordSegmenter;
using keyboard::decoder::CharLmWordContext;
using keyboard::decoder::LmWordContext;
using keyboard::decoder::SubwordVocabulary;
using keyboard::decoder::WordContextInterface;

struct Lm {
  std::unique_ptr<::fst::SymbolTable> symbols;
  std::unique_ptr<::fst::StdVectorFst> fst;
};

// Goes by way of ARPA text, so the LM has the back-off layout of a real one. The list must not be
// empty: the only bigram is built from words[0].
Lm MakeLm(const std::vector<std::string>& words) {
  // The 2 extra unigrams are the <s> and </s> lines, so five words give "ngram 1=7".
  std::string text = "\\data\\\nngram 1=" + std::to_string(words.size() + 2) +
                     "\nngram 2=1\n\n\\1-grams:\n-1.0\t<s>\t-0.3\n-1.0\t</s>\n";
  for (const std::string& word : words) text += "-1.0\t" + word + "\t-0.2\n";
  text += "\n\\2-grams:\n-0.5\t<s> " + words[0] + "\n\\end\\\n";
  nl_models::ArpaModel model;
  std::string error;
  CHECK(nl_models::ReadArpaText(text, &model, &error)) << error;
  Lm lm;
  lm.symbols = nl_models::SymbolsFromArpa(model);
  lm.fst = nl_models::ArpaToFst(model, *lm.symbols, &error);
  CHECK(lm.fst != nullptr) << error;
  return lm;
}

void CheckLabels(WordContextInterface* context, const ::fst::SymbolTable& symbols) {
  for (int32_t label : context->GetLmLabels()) {
    // Find returns an empty string for a label that the table does not hold.
    CHECK(!symbols.Find(label).empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The three LMs are built on the first call and kept for the whole process, so later inputs pay
  // only for their own text.
  static const Lm* const words =
      new Lm(MakeLm({"the", "The", "cat", "\xC3\xA9t\xC3\xA9", "a"}));
  // "</w>" has to be among the symbols, as its label is looked up below as the word boundary.
  static const Lm* const chars =
      new Lm(MakeLm({"a", "b", "A", "\xC3\xA9", "</w>"}));
  // With these units "cat" can be S___cat or B___c E___at; a limit of two characters leaves only
  // the second.
  static const Lm* const units = new Lm(MakeLm(
      {"S___a", "B___c", "E___at", "at", "S___cat", "B___\xC3\xA9", "E___t",
       "S___\xC3\xA9"}));
  const std::string text(reinterpret_cast<const char*>(data), size);

  LmWordContext word_context(words->symbols.get(), *words->fst, nullptr);
  CharLmWordContext char_context(chars->symbols.get(), *chars->fst,
                                 chars->symbols->Find("</w>"), nullptr);
  keyboard::decoder::fst::FstModelParams params;
  BiseSubwordContext bise_context(units->symbols.get(), units->fst.get(),
                                  params, nullptr);
  // Set only after bise_context is constructed; limited and the segmenter further down are
  // constructed with the limit.
  params.set_bise_max_unit_length(2);
  BiseSubwordContext limited(units->symbols.get(), units->fst.get(), params,
                             nullptr);
  for (WordContextInterface* context :
       {static_cast<WordContextInterface*>(&word_context),
        static_cast<WordContextInterface*>(&char_context),
        static_cast<WordContextInterface*>(&bise_context),
        static_cast<WordContextInterface*>(&limited)}) {
    // The symbol table is chosen by the context's address; the two BISE contexts share the units
    // table.
    const ::fst::SymbolTable& symbols =
        context == &word_context ? *words->symbols
        : context == &char_context ? *chars->symbols
                                   : *units->symbols;
    context->SetText(text);
    CheckLabels(context, symbols);
    context->SetText(text);  // unchanged: nothing recomputed
    // The text must come back byte for byte, malformed UTF-8 and NUL bytes included.
    CHECK(context->GetText() == text);
    CheckLabels(context, symbols);
  }

  SubwordVocabulary vocabulary(chars->fst.get(), chars->symbols.get(), nullptr,
                               chars->symbols->Find("</w>"));
  float cost = 0;
  // Checked in one direction only: a match with a cost implies a plain match.
  if (vocabulary.MatchStringWithDiscount(text, &cost)) {
    CHECK(vocabulary.MatchString(text));
  }
  BiseSubwordSegmenter segmenter(units->symbols.get(), units->fst.get(), params);
  const std::vector<int32_t> labels = segmenter.Segment(text);
  // Labels imply that the text can be segmented; an empty result claims nothing.
  CHECK(segmenter.CanSegment(text, &cost) || labels.empty());

  for (int count = 0; count < 4; ++count) {
    const char* end = keyboard::decoder::Utf8AdvanceCodepoints(
        text.data(), static_cast<int>(text.size()), 0, count);
    // The end itself is allowed, and for empty text it is the only valid result.
    CHECK(end >= text.data() && end <= text.data() + text.size());
  }
  return 0;
}
