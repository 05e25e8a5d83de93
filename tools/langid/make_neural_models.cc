// make_neural_models --en DIR --de DIR --out DIR
//
// Makes the language identifier (en and de; locales en, de, en_US, de_DE)
// from the training texts of the en-small and de-small models' data folders,
// and the English character prediction bundle from the scripture text of
// en-small, every tenth verse held out. Writes into --out: "langid.bin" (the
// model at byte 4096), "langid-heldout-en.txt", "langid-heldout-de.txt",
// "char-en.bundle" and "char-en-heldout.txt". The same inputs give the same
// bytes.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/langid/neural_model_builder.h"

namespace {

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  *text = bytes.str();
  return true;
}

// Written beside the target, then renamed over it.
template <typename WriteFn>
bool WriteFile(const std::string& path, WriteFn write) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !write(out)) return false;
    out.close();
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  return WriteFile(path, [&](std::ostream& out) {
    for (const std::string& line : lines) out << line << '\n';
    return static_cast<bool>(out);
  });
}

int Fail(const std::string& message) {
  std::cerr << "make_neural_models: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (args.count("--en") == 0 || args.count("--de") == 0 || args.count("--out") == 0) {
    return Fail("usage: make_neural_models --en DIR --de DIR --out DIR");
  }
  const std::string out = args["--out"];
  std::vector<langid_tools::LanguageText> texts;
  for (const char* language : {"en", "de"}) {
    const std::string dir = args[std::string("--") + language];
    std::string train, heldout;
    if (!ReadText(dir + "/train.txt", &train) || !ReadText(dir + "/heldout.txt", &heldout)) {
      return Fail("cannot read the texts in " + dir);
    }
    texts.push_back({language, langid_tools::BuilderSentences(train)});
    if (!WriteLines(out + "/langid-heldout-" + language + ".txt",
                    langid_tools::BuilderSentences(heldout))) {
      return Fail("cannot write the held-out sentences");
    }
  }
  if (!WriteFile(out + "/langid.bin", [&](std::ostream& stream) {
        return langid_tools::WriteIdentifierFile(texts, {"en", "de", "en_US", "de_DE"}, stream);
      })) {
    return Fail("cannot write the language identifier");
  }

  std::string scripture;
  if (!ReadText(args["--en"] + "/scripture.txt", &scripture)) {
    return Fail("cannot read the scripture text");
  }
  std::vector<std::string> training, heldout;
  const std::vector<std::string> verses = langid_tools::ScriptureVerses(scripture);
  for (size_t i = 0; i < verses.size(); ++i) (i % 10 == 9 ? heldout : training).push_back(verses[i]);
  if (!WriteLines(out + "/char-en-heldout.txt", heldout)) {
    return Fail("cannot write the held-out verses");
  }
  if (!WriteFile(out + "/char-en.bundle", [&](std::ostream& stream) {
        return langid_tools::WriteCharBundle(training, stream);
      })) {
    return Fail("cannot write the character bundle");
  }
  return 0;
}
