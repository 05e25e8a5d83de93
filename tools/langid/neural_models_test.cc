// The built identifier and character bundle on their held-out texts: the
// figures are printed for the record; the bounds only catch a broken build.

#include <array>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "inputmethod/keyboard/langid/neural_language_identifier.h"
#include "inputmethod/keyboard/lm/neural/neural-char-pred-model.h"
#include "tools/langid/neural_model_builder.h"
#include "tools/models/model_paths.h"

namespace langid_tools {
namespace {

std::string NeuralDir() { return nl_models::ModelsRoot() + "/neural"; }

// A file that cannot be opened gives an empty vector, not an error; in the tests below it then
// shows up as a failed bound on the number of sentences.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(NeuralModelsTest, IdentifierAccuracyOnHeldOutSentences) {
  auto lid = keyboard::langid::NeuralLanguageIdentifier::CreateFromFile(
      NeuralDir() + "/langid.bin", kIdentifierOffset);
  ASSERT_NE(lid, nullptr);
  for (const char* locale : {"en_US", "de_DE"}) {
    for (const std::string language : {"en", "de"}) {
      // Each held-out file is scored under both locales, so one pass of each pair has the locale's
      // bias working against the true language.
      const std::vector<std::string> sentences =
          ReadLines(NeuralDir() + "/langid-heldout-" + language + ".txt");
      int total = 0, right = 0;
      // Every third sentence keeps the run short on the emulated target.
      for (size_t i = 0; i < sentences.size(); i += 3) {
        const std::string& sentence = sentences[i];
        // The length is in bytes, so an umlaut in UTF-8 counts as two. Shorter sentences are left
        // out of the total as well.
        if (sentence.size() < 20) continue;
        ++total;
        std::string identified;
        float score = 0;
        // A text for which Identify returns false stays in the total and so counts as a miss.
        if (lid->Identify(locale, sentence, &identified, &score) && identified == language) {
          ++right;
        }
      }
      // With a step of 3 this needs more than 300 lines in the file, and it keeps the division
      // below from a zero total.
      ASSERT_GT(total, 100);
      const double accuracy = static_cast<double>(right) / total;
      std::cout << "identifier, locale " << locale << ", " << language << ": " << right << " of "
                << total << " held-out sentences (" << 100 * accuracy << "%)\n";
      // The bound applies to each pair of locale and language alone; a good result in one cannot
      // hide a bad one in another.
      EXPECT_GT(accuracy, 0.8);
    }
  }
}

// Identify's answer is the plain computation's: the builder's counts over
// each language's training sentences (IdentifierCounts), their frame scores'
// mean over the text plus the bias of the locale's own language, the best
// language. Held-out sentences of both languages, under both languages'
// locales; texts whose two scores lie within float rounding of each other
// are left out.
TEST(NeuralModelsTest, IdentifyGivesThePlainComputationsAnswer) {
  auto lid = keyboard::langid::NeuralLanguageIdentifier::CreateFromFile(
      NeuralDir() + "/langid.bin", kIdentifierOffset);
  ASSERT_NE(lid, nullptr);
  const char* const kLanguages[] = {"en", "de"};
  std::vector<LanguageText> texts;
  for (const char* language : kLanguages) {
    std::ifstream in(nl_models::DataDir(std::string(language) + "-small") + "/train.txt",
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The order of the texts fixes the language numbers: 0 is "en" and 1 is "de" in the scores, in
    // kLanguages and in locale_language. A new order in one place must be made in the others.
    texts.push_back({language, BuilderSentences(text.str())});
    ASSERT_GT(texts.back().sentences.size(), 10000u) << language;
  }
  const IdentifierCounts counts(texts);
  int compared = 0, near_ties = 0, agreed = 0, wrong_language = 0;
  for (int truth = 0; truth < 2; ++truth) {
    const std::vector<std::string> sentences =
        ReadLines(NeuralDir() + "/langid-heldout-" + kLanguages[truth] + ".txt");
    // The loop indexes the first 500 lines unchecked, so fewer must stop the test here.
    ASSERT_GE(sentences.size(), 500u);
    for (size_t i = 0; i < 500; ++i) {
      const std::string& sentence = sentences[i];
      if (sentence.empty()) continue;
      // Even lines run under en_US and odd ones under de_DE, so each sentence is compared once,
      // and half of each file meets the other language's locale.
      const int locale_language = static_cast<int>(i % 2);
      const std::string locale = locale_language == 0 ? "en_US" : "de_DE";
      const std::vector<double> score = counts.MeanScores(sentence, locale_language);
      if (std::fabs(score[0] - score[1]) < 1e-4) {
        ++near_ties;
        continue;
      }
      const std::string expected = kLanguages[score[1] > score[0] ? 1 : 0];
      std::string identified;
      ++compared;
      ASSERT_TRUE(lid->Identify(locale, sentence, &identified, nullptr)) << sentence;
      agreed += identified == expected;
      // Counts where the plain computation itself misses the true language. The figure is printed
      // and not bounded, since this test asks for agreement and not accuracy.
      wrong_language += expected != kLanguages[truth];
      EXPECT_EQ(identified, expected) << locale << ": " << sentence;
    }
  }
  std::cout << "identifier beside the plain computation: " << agreed << " of " << compared
            << " held-out sentences agree (" << near_ties << " near ties left out; the plain "
            << "computation itself names the other language for " << wrong_language << ")\n";
  // The two files offer 2 x 500 = 1000 sentences, so at most 10 may be empty or near ties;
  // otherwise the agreement would rest on too few.
  EXPECT_GE(compared, 990);
}

TEST(NeuralModelsTest, CharacterModelPredictsSentenceEnds) {
  std::ifstream in(NeuralDir() + "/char-en.bundle", std::ios::binary);
  auto data = keyboard::lm::neural::NeuralCharPredictionModelData::Read(in, "char-en.bundle");
  ASSERT_NE(data, nullptr);
  // The model is made from a raw pointer while `data` keeps the ownership; declared first, `data`
  // is destroyed after the model.
  auto model = keyboard::lm::NeuralCharPredictionModel::Create(data.get());
  ASSERT_NE(model, nullptr);
  const float threshold = model->thresholds().at('.');
  long ends = 0, ends_below = 0, inside = 0, inside_below = 0;
  const std::vector<std::string> verses = ReadLines(NeuralDir() + "/char-en-heldout.txt");
  for (size_t i = 0; i < verses.size(); i += 20) {
    for (const WordEnd& end : WordEnds(verses[i])) {
      // Only full stops and plain word ends are compared; words followed by a comma, a question
      // mark or another character enter neither count.
      if (end.next != '.' && end.next != ' ') continue;
      // Costs fall as likelihood rises, so a cost below the threshold means that the model expects
      // a full stop here.
      const bool below = model->PredictNextCharCosts(end.text).at('.') < threshold;
      (end.next == '.' ? ends : inside) += 1;
      (end.next == '.' ? ends_below : inside_below) += below ? 1 : 0;
    }
  }
  ASSERT_GT(ends, 100);
  ASSERT_GT(inside, 1000);
  const double end_rate = static_cast<double>(ends_below) / ends;
  const double inside_rate = static_cast<double>(inside_below) / inside;
  std::cout << "character model: '.' below its threshold at " << 100 * end_rate << "% of "
            << ends << " held-out sentence ends, " << 100 * inside_rate << "% of " << inside
            << " word ends inside sentences\n";
  // Only the order of the two rates is required: a model that ignored its context would give the
  // same rate at both and fail.
  EXPECT_GT(end_rate, inside_rate);
}

TEST(NeuralModelsTest, WordEndsOfAPunctuatedSentence) {
  const std::vector<WordEnd> ends = WordEnds("And God said, Let there be light.");
  // One entry for each of the seven words. Entry 2 ends at "said", its own comma moved to `next`;
  // entry 3 has that comma inside its text, as it now lies before the last word.
  ASSERT_EQ(ends.size(), 7u);
  EXPECT_EQ(ends[2].text, "And God said");
  EXPECT_EQ(ends[2].next, U',');
  EXPECT_EQ(ends[3].text, "And God said, Let");
  EXPECT_EQ(ends[3].next, U' ');
  EXPECT_EQ(ends[6].text, "And God said, Let there be light");
  EXPECT_EQ(ends[6].next, U'.');
  // The dropped <unk> must not leave a double space, and the second line, nothing but markers,
  // must give no sentence.
  EXPECT_EQ(BuilderSentences("<s> ein <unk> Rad </s>\n<s> </s>\n"),
            std::vector<std::string>{"ein Rad"});
}

// Same texts, same bytes.
TEST(NeuralModelsTest, BuildingIsReproducible) {
  // The escaped bytes are one UTF-8 letter, so byte values above 127 pass through the counts too.
  const std::vector<LanguageText> texts = {{"en", {"the cat sat", "a dog"}},
                                           {"de", {"die Katze", "\xc3\xa4rger"}}};
  std::ostringstream a, b, c, d;
  ASSERT_TRUE(WriteIdentifierFile(texts, {"en", "de_DE"}, a));
  ASSERT_TRUE(WriteIdentifierFile(texts, {"en", "de_DE"}, b));
  EXPECT_EQ(a.str(), b.str());
  // "fr" is not among the texts' languages, so the call must fail. Its stream is used again for
  // the bundle below, so the comparison with `d` also requires that the failed call wrote nothing.
  EXPECT_FALSE(WriteIdentifierFile(texts, {"fr_FR"}, c));
  const std::vector<std::string> verses = {"And God said, Let there be light.", "Amen! Who?"};
  ASSERT_TRUE(WriteCharBundle(verses, c));
  ASSERT_TRUE(WriteCharBundle(verses, d));
  EXPECT_EQ(c.str(), d.str());
}

}  // namespace
}  // namespace langid_tools
