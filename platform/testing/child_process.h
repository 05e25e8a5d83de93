// Programs of this build run by tests: started with extra environment
// variables, watched, and ended by their process id.

#ifndef PLATFORM_TESTING_CHILD_PROCESS_H_
#define PLATFORM_TESTING_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The command that runs `program` of this build: in a cross build the
// emulator comes first (the build passes it as NL_PROGRAM_LAUNCHER).
std::vector<std::string> ProgramCommand(const std::string& program);

class ChildProcess {
 public:
  ChildProcess() = default;
  // Kills and reaps a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv` with this process's environment plus `environment`
  // ("NAME=value", replacing a variable of the same name). Standard output
  // and standard error go to `output_path` when it is not empty. False when
  // the program cannot be started.
  bool Start(const std::vector<std::string>& argv,
             const std::vector<std::string>& environment,
             const std::string& output_path = std::string());

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Sends `signal` to the child by its process id.
  bool Kill(int signal);

  // Waits up to `timeout_ms` for the child to end. True with its wait status
  // in *status when it did.
  bool Wait(int timeout_ms, int* status);

 private:
  pid_t pid_ = -1;
};

// A fresh folder under the system's temporary folder, removed with all its
// content at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_TESTING_CHILD_PROCESS_H_
