// Preloaded into the armhf JVM while it runs under qemu-arm, beside
// jvm_readdir.c; never part of a deliverable.
//
// A JVM test may start a program of the ARM build (a simulator, a tool).
// Without binfmt_misc the host kernel cannot start an ARM program, so this
// execve starts an ARM ELF file through the emulator wrapper
// (cmake/qemu-arm-run, named by NL_QEMU_ARM_RUN) and anything else (host
// programs, scripts) as asked. The JVM is told to start programs by fork and
// exec (-Djdk.lang.Process.launchMechanism=FORK, see nl_find_java), which
// ends in execve or execvp; both are answered here.
//
// Runs in the child between fork and exec: no allocation, no locks.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

static char g_runner[PATH_MAX];
static int (*g_real_execvp)(const char*, char* const[]);

// Taken when the JVM starts: a child's environment may have been replaced.
__attribute__((constructor)) static void Init(void) {
  const char* runner = getenv("NL_QEMU_ARM_RUN");
  if (runner != NULL && strlen(runner) < sizeof(g_runner)) {
    strcpy(g_runner, runner);
  }
  g_real_execvp = (int (*)(const char*, char* const[]))dlsym(RTLD_NEXT, "execvp");
}

static int IsArmProgram(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  Elf32_Ehdr header;
  ssize_t got = read(fd, &header, sizeof(header));
  close(fd);
  return got == (ssize_t)sizeof(header) &&
         memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
         header.e_ident[EI_CLASS] == ELFCLASS32 && header.e_machine == EM_ARM;
}

static int RawExecve(const char* path, char* const argv[], char* const envp[]) {
  return (int)syscall(SYS_execve, path, argv, envp);
}

__attribute__((visibility("default"))) int execve(const char* path,
                                                  char* const argv[],
                                                  char* const envp[]) {
  if (g_runner[0] == '\0' || !IsArmProgram(path)) {
    return RawExecve(path, argv, envp);
  }
  size_t argc = 0;
  while (argv[argc] != NULL) ++argc;
  size_t envc = 0;
  while (envp != NULL && envp[envc] != NULL) ++envc;

  // The runner is a host program: LD_PRELOAD (this library) must not reach
  // it, only the ARM program, through qemu's -E.
  char* env[envc + 1];
  char* preload = NULL;
  size_t kept = 0;
  for (size_t i = 0; i < envc; ++i) {
    if (strncmp(envp[i], "LD_PRELOAD=", 11) == 0) {
      preload = envp[i];
    } else {
      env[kept++] = envp[i];
    }
  }
  env[kept] = NULL;

  // runner [-E LD_PRELOAD=...] [-0 argv0] path argv[1..]
  char* args[argc + 6];
  size_t n = 0;
  args[n++] = g_runner;
  if (preload != NULL) {
    args[n++] = (char*)"-E";
    args[n++] = preload;
  }
  if (argc > 0) {
    args[n++] = (char*)"-0";
    args[n++] = argv[0];
  }
  args[n++] = (char*)path;
  for (size_t i = 1; i < argc; ++i) args[n++] = argv[i];
  args[n] = NULL;
  return RawExecve(g_runner, args, env);
}

__attribute__((visibility("default"))) int execvp(const char* file,
                                                  char* const argv[]) {
  // Programs of the build are named by path; PATH holds host programs only.
  if (strchr(file, '/') != NULL) return execve(file, argv, environ);
  return g_real_execvp(file, argv);
}
