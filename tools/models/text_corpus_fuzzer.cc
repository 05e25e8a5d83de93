// Fuzz target of the normaliser: any bytes as scripture, fortune or WordNet
// text, an HTML page or a manual page's roff give sentences; never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/models/text_corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nl_models::WordList list;
  list.Add("the");
  list.Add("The");
  nl_models::Sentence sentence;
  for (const auto& texts : {nl_models::ScriptureTexts(text), nl_models::FortuneTexts(text),
                            nl_models::WordNetTexts(text), nl_models::HtmlTexts(text),
                            nl_models::ManPageTexts(text)}) {
    for (const std::string& t : texts) nl_models::NormaliseSentence(t, list, &sentence);
  }
  return 0;
}
