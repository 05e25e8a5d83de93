// make_model --preset P --seed S --out DIR [--source tools/models]
//            [--layouts DIR] [--protoc PATH] [--proto-root proto/]
//
// Builds a preset's model directory (see model_builder.h).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/models/model_builder.h"

int main(int argc, char** argv) {
  nl_models::BuildOptions options;
  // Flags come in pairs, so the loop stops before a last flag that has no value; the parity test
  // below then reports it.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--preset") {
      options.preset = value;
    } else if (flag == "--seed") {
      // strtoul gives 0 for text that does not start with a number, so such a seed builds as seed
      // 0.
      options.seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (flag == "--out") {
      options.out_dir = value;
    } else if (flag == "--source") {
      options.source_dir = value;
    } else if (flag == "--layouts") {
      options.layouts_dir = value;
    } else if (flag == "--protoc") {
      options.protoc = value;
    } else if (flag == "--proto-root") {
      options.proto_root = value;
    } else if (flag == "--irstlm") {
      options.irstlm_bin = value;
    } else {
      std::fprintf(stderr, "make_model: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  // argc counts the program name, so complete pairs make it odd: "--preset P --out D" gives 5. An
  // even argc means a flag without its value. Wrong usage exits with 2, a failed build with 1.
  if (argc % 2 == 0 || options.preset.empty() || options.out_dir.empty()) {
    std::fprintf(stderr,
                 "usage: make_model --preset P --seed S --out DIR [--source DIR] "
                 "[--layouts DIR] [--protoc PATH] [--proto-root DIR] [--irstlm DIR]\n");
    return 2;
  }
  nl_models::ModelBuilder builder(options);
  if (!builder.Build()) {
    std::fprintf(stderr, "make_model: %s: %s\n", options.preset.c_str(),
                 builder.error().c_str());
    return 1;
  }
  return 0;
}
