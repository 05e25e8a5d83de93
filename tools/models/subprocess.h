// Runs a program from an argument vector (never through a shell), with its
// standard input, output and error redirected to files.

#ifndef TOOLS_MODELS_SUBPROCESS_H_
#define TOOLS_MODELS_SUBPROCESS_H_

#include <string>
#include <vector>

namespace nl_models {

struct CommandResult {
  double seconds = 0;      // wall-clock time
  long peak_rss_kb = 0;    // the child's peak resident memory
};

// Runs argv[0] (a path, or a name looked up in PATH) with `argv`. Empty
// paths leave that stream as the caller's (stdin: /dev/null). False with
// `error` naming the command when it cannot start or exits other than 0.
bool RunCommand(const std::vector<std::string>& argv, const std::string& stdin_path,
                const std::string& stdout_path, const std::string& stderr_path,
                CommandResult* result, std::string* error);

// The command line as text, for logs and the manifest.
std::string CommandLine(const std::vector<std::string>& argv);

}  // namespace nl_models

#endif  // TOOLS_MODELS_SUBPROCESS_H_
