// check_model --model DIR --layout FILE [--manifest FILE] [--order N] [--decoder 1]
//             [--packed FILE --dict FILE] [--user DIR]
// check_model --neural DIR
//
// Validates a model directory, or the folder of the language identifier and
// the character bundle; prints "ok" or the first failure.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/models/model_checker.h"

// Reads the arguments as flag and value pairs, then runs one of two checks: CheckNeuralModels when
// the neural flag is the sole pair, otherwise CheckModel on the collected options. The failure
// text a check fills in goes to stdout with exit status 1, success gives 0, and bad usage goes to
// stderr with 2, so scripts can tell a bad model from a bad call.
int main(int argc, char** argv) {
  nl_models::CheckOptions options;
  std::string neural_dir;
  // Stops before a flag that has no value, so argv[i + 1] is in range; the parity test below
  // rejects that leftover.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--neural") {
      neural_dir = value;
    } else if (flag == "--model") {
      options.model_dir = value;
    } else if (flag == "--layout") {
      options.layout_path = value;
    } else if (flag == "--manifest") {
      options.manifest_path = value;
    } else if (flag == "--decoder") {
      options.decoder = value == "1";
    } else if (flag == "--packed") {
      options.packed_path = value;
    } else if (flag == "--dict") {
      options.dict_path = value;
    } else if (flag == "--user") {
      options.user_dir = value;
    } else if (flag == "--order") {
      options.order = std::atoi(value.c_str());
    } else {
      std::fprintf(stderr, "check_model: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  std::string failure;
  // With argc 3 the neural pair stands alone; combined with other flags it falls through to the
  // usage text.
  if (!neural_dir.empty() && argc == 3) {
    if (!nl_models::CheckNeuralModels(neural_dir, &failure)) {
      std::printf("check_model: %s: %s\n", neural_dir.c_str(), failure.c_str());
      return 1;
    }
    std::printf("check_model: %s: ok\n", neural_dir.c_str());
    return 0;
  }
  // An even argc means an unpaired argument: "--model d --layout" gives argc 4.
  if (argc % 2 == 0 || !neural_dir.empty() || options.model_dir.empty() ||
      options.layout_path.empty()) {
    std::fprintf(stderr,
                 "usage: check_model --model DIR --layout FILE [--manifest FILE] [--order N] "
                 "[--decoder 1] [--packed FILE --dict FILE] [--user DIR]\n"
                 "       check_model --neural DIR\n");
    return 2;
  }
  if (!nl_models::CheckModel(options, &failure)) {
    std::printf("check_model: %s: %s\n", options.model_dir.c_str(), failure.c_str());
    return 1;
  }
  std::printf("check_model: %s: ok\n", options.model_dir.c_str());
  return 0;
}
