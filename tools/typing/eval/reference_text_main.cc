// Writes the evaluation's second text domain from a reference manual's
// plain-text rendering (reference_text.h), the same bytes on every run.
//
//   typing_reference_text --input debian-reference.en.txt.gz
//       --word-list /usr/share/dict/american-english-large --out reference.en.txt
//
// --input may be gzip-compressed or plain. The word list is the preset's
// (the model builder's, tools/models/presets.cc), so tokens are cased as in
// its held-out text.

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/typing/eval/reference_text.h"

namespace {

bool ReadMaybeCompressed(const std::string& path, std::string* bytes) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  char buffer[1 << 16];
  int n;
  while ((n = gzread(file, buffer, sizeof(buffer))) > 0) bytes->append(buffer, n);
  const bool ok = n == 0;
  return gzclose(file) == Z_OK && ok;
}

int Usage(const char* message) {
  std::fprintf(stderr,
               "typing_reference_text: %s\nusage: typing_reference_text --input FILE "
               "--word-list FILE --out FILE\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, word_list, out;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return Usage((flag + " needs a value").c_str());
    const std::string value = argv[++i];
    if (flag == "--input") input = value;
    else if (flag == "--word-list") word_list = value;
    else if (flag == "--out") out = value;
    else return Usage(("unknown argument " + flag).c_str());
  }
  if (input.empty() || word_list.empty() || out.empty()) {
    return Usage("--input, --word-list and --out are required");
  }
  std::string rendering;
  if (!ReadMaybeCompressed(input, &rendering)) {
    std::fprintf(stderr, "typing_reference_text: cannot read %s (scripts/setup installs it)\n",
                 input.c_str());
    return 1;
  }
  nl_models::WordList list;
  std::string error;
  if (!nl_models::WordList::Load(word_list, &list, &error)) {
    std::fprintf(stderr, "typing_reference_text: %s\n", error.c_str());
    return 1;
  }
  const std::string text = typing::ReferenceHeldOut(rendering, list);
  const std::string temporary = out + ".tmp";
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file || std::rename(temporary.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "typing_reference_text: cannot write %s\n", out.c_str());
    return 1;
  }
  long sentences = 0;
  for (char c : text) sentences += c == '\n';
  std::printf("typing_reference_text: %ld sentences -> %s\n", sentences, out.c_str());
  return 0;
}
