// Replays fuzz targets in the test suite. The targets of one subsystem share
// one replay program (nl_fuzzer in cmake/NativeLayer.cmake generates its
// table and main), so the suite links a program per subsystem rather than
// one per target; each target's source still defines LLVMFuzzerTestOneInput,
// renamed for the replay program by a macro, so it also links unchanged with
// clang's -fsanitize=fuzzer for open-ended fuzzing.

#ifndef TOOLS_FUZZING_FUZZ_REPLAY_H_
#define TOOLS_FUZZING_FUZZ_REPLAY_H_

#include <cstddef>
#include <cstdint>

namespace nl_fuzzing {

struct FuzzTarget {
  const char* name;
  int (*test_one_input)(const uint8_t* data, size_t size);
};

// `program TARGET CORPUS_FILE_OR_FOLDER ...`: replays the target of
// `targets` named TARGET on every corpus file (a folder: each file in it),
// then on truncations and seeded mutations of each. A crash, a failed check
// or a sanitizer report fails the run; a hang is caught by ctest's timeout.
// Returns the exit status: 0 when every input ran, 2 for a usage error (an
// unknown target, no corpus), 1 when a corpus file cannot be read.
int ReplayMain(const FuzzTarget* targets, size_t count, int argc, char** argv);

}  // namespace nl_fuzzing

#endif  // TOOLS_FUZZING_FUZZ_REPLAY_H_
