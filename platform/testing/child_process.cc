/*
 * Starts a program with posix_spawnp, polls for its end and reaps it, and manages temporary
 * folders for tests. The object's state is pid_: Start sets it, Kill and Wait need it, and Wait
 * resets it to -1 once the child is reaped, after which the same object can start another program.
 */
#include "platform/testing/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace platform {

std::vector<std::string> ProgramCommand(const std::string& program) {
  std::vector<std::string> command;
#ifdef NL_PROGRAM_LAUNCHER
  std::istringstream launcher(NL_PROGRAM_LAUNCHER);
  std::string word;
  while (launcher >> word) command.push_back(word);
#endif
  command.push_back(program);
  return command;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    // SIGKILL cannot be caught or ignored, so the wait that follows can end; it is repeated only
    // when a signal interrupts it.
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::string& output_path) {
  if (argv.empty() || pid_ > 0) return false;
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string current = *entry;
    std::string name = current.substr(0, current.find('='));
    bool replaced = false;
    for (const std::string& extra : environment) {
      // The "=" is compared too, so an extra "PATHS=1" does not replace PATH.
      if (extra.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(current);
  }
  env_strings.insert(env_strings.end(), environment.begin(), environment.end());

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // args and envp point into argv and env_strings, so neither may change before the spawn.
  for (std::string& entry : env_strings) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output_path.empty()) {
    // The order matters: stdout is opened first, then stderr becomes a copy of it. O_APPEND keeps
    // what the file already held.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                           envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, and pid is meaningful only on success.
  if (error != 0) return false;
  pid_ = pid;
  return true;
}

bool ChildProcess::Kill(int signal) {
  return pid_ > 0 && kill(pid_, signal) == 0;
}

bool ChildProcess::Wait(int timeout_ms, int* status) {
  if (pid_ <= 0) return false;
  for (int waited = 0;; ++waited) {
    pid_t done = waitpid(pid_, status, WNOHANG);
    if (done == pid_) {
      // The system may reuse the id after reaping, so it is forgotten here, before Kill or the
      // destructor could signal an unrelated process.
      pid_ = -1;
      return true;
    }
    if (done < 0 && errno != EINTR) return false;
    // Tested after waitpid, so a timeout of 0 still polls once.
    if (waited >= timeout_ms) return false;
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
      "/native_test.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    fprintf(stderr, "cannot make a temporary folder: %s\n", strerror(errno));
    abort();
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // FTW_DEPTH visits the contents before their folder, which remove needs empty, and FTW_PHYS
  // keeps symbolic links from being followed.
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace platform
