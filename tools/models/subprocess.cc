/*
 * Runs a program to its end: RunCommand spawns it with its streams redirected, waits, notes wall
 * time and peak memory, and returns true only for exit status 0. Otherwise `error` says what
 * happened, quoting the command through CommandLine if there is one. No shell is involved, so
 * arguments reach the program unsplit.
 */
#include "tools/models/subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace nl_models {

// Joins without quoting, so {"ls", "a b"} reads as three words: fit for messages, not for running
// again.
std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

bool RunCommand(const std::vector<std::string>& argv, const std::string& stdin_path,
                const std::string& stdout_path, const std::string& stderr_path,
                CommandResult* result, std::string* error) {
  if (argv.empty()) {
    *error = "empty command";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0,
                                   stdin_path.empty() ? "/dev/null" : stdin_path.c_str(),
                                   O_RDONLY, 0);
  if (!stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!stderr_path.empty()) {
    // Appends, where stdout is truncated, so several commands can share one log.
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  std::vector<char*> args;
  // The pointers borrow from `argv`; the list must end in a null pointer.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (rc != 0) {
    *error = "cannot run '" + CommandLine(argv) + "': " + std::strerror(rc);
    return false;
  }
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof(usage));
  while (wait4(pid, &status, 0, &usage) < 0) {
    // A signal may interrupt the wait while the child still runs, so only other errors give up.
    if (errno != EINTR) {
      *error = "cannot wait for '" + CommandLine(argv) + "': " + std::strerror(errno);
      return false;
    }
  }
  if (result) {
    result->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Linux reports ru_maxrss in kilobytes.
    result->peak_rss_kb = usage.ru_maxrss;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status)) {
    *error = "'" + CommandLine(argv) + "' exited with " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    *error = "'" + CommandLine(argv) + "' died of signal " + std::to_string(WTERMSIG(status));
  } else {
    *error = "'" + CommandLine(argv) + "' failed";
  }
  if (!stderr_path.empty()) *error += " (see " + stderr_path + ")";
  return false;
}

}  // namespace nl_models
