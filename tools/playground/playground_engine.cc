// The typing playground's decoder process (engine.h): the web server starts
// it with a preset's model and layout, writes one command per line to its
// standard input and reads one JSON line per command from its standard
// output. Nothing it reads or answers is logged or kept.
//
//   playground_engine --model=FILE --layout=LAYOUT.pb --language=en [--region=US]
//                     [--seed=N]

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>

#include "tools/playground/engine.h"

namespace {

bool Flag(const std::string& arg, const std::string& name, std::string* value) {
  const std::string prefix = "--" + name + "=";
  if (arg.compare(0, prefix.size(), prefix) != 0) return false;
  *value = arg.substr(prefix.size());
  return true;
}

int Usage() {
  std::cerr << "usage: playground_engine --model=FILE --layout=LAYOUT.pb --language=en "
               "[--region=US] [--seed=N]\n";
  return 2;
}

// One line of at most kMaxCommandBytes; a longer one is read to its end and
// answered as too long. False at the end of the input.
bool ReadLine(std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  int c;
  while ((c = std::getchar()) != EOF) {
    if (c == '\n') return true;
    if (line->size() < playground::kMaxCommandBytes) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
    }
  }
  return !line->empty() || *too_long;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model_path, layout_path, language, region, seed = "1";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!Flag(arg, "model", &model_path) && !Flag(arg, "layout", &layout_path) &&
        !Flag(arg, "language", &language) && !Flag(arg, "region", &region) &&
        !Flag(arg, "seed", &seed)) {
      return Usage();
    }
  }
  if (model_path.empty() || layout_path.empty() || language.empty()) return Usage();
  std::ifstream layout_file(layout_path, std::ios::binary);
  std::ostringstream layout_bytes;
  layout_bytes << layout_file.rdbuf();
  keyboard::decoder::KeyboardLayout layout;
  if (!layout_file || !layout.ParseFromString(layout_bytes.str()) || layout.key_size() == 0) {
    std::cerr << "playground_engine: cannot read the layout " << layout_path << "\n";
    return 1;
  }
  std::string error;
  std::unique_ptr<playground::Engine> engine = playground::Engine::Create(
      model_path, layout, language, region, std::strtoull(seed.c_str(), nullptr, 10), &error);
  if (engine == nullptr) {
    std::cerr << "playground_engine: " << error << "\n";
    return 1;
  }
  // The server waits for this line before it sends a command.
  std::printf("{\"ok\":true,\"ready\":true}\n");
  std::fflush(stdout);
  std::string line;
  bool too_long = false;
  while (ReadLine(&line, &too_long)) {
    const std::string answer = too_long ? "{\"ok\":false,\"error\":\"command too long\"}"
                                        : engine->Handle(line);
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  return 0;
}
