/*
 * Runs one selected fuzz target over corpus files and inputs derived from them. ReplayMain picks
 * the target by name, expands folders into files, then feeds each file whole, as truncated
 * prefixes and as the output of Mutate. Nothing here judges an input: a target signals failure by
 * ending the process, so reaching the final message means that each run returned. The mutations
 * depend only on a file's contents and size, which makes a failure repeatable.
 */
#include "tools/fuzzing/fuzz_replay.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace nl_fuzzing {
namespace {

constexpr int kMutationsPerInput = 1000;
constexpr size_t kMaxPrefixes = 2048;

void Run(const FuzzTarget& target, const std::string& bytes) {
  target.test_one_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Mutate(const std::string& input, std::mt19937* random) {
  std::string bytes = input;
  const int operations = 1 + static_cast<int>((*random)() % 4);
  for (int i = 0; i < operations; ++i) {
    const uint32_t kind = (*random)() % 5;
    // Both numbers are drawn before the switch, even if a case ignores one, so each operation
    // consumes three draws.
    const uint32_t r = (*random)();
    const size_t at = bytes.empty() ? 0 : r % bytes.size();
    const uint32_t value = (*random)();
    switch (kind) {
      case 0:
        if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ (1u << (value % 8)));
        break;
      case 1:
        if (!bytes.empty()) bytes[at] = static_cast<char>(value);
        break;
      case 2:
        // Insertion also works on an empty input, where at is 0, so an empty file can still grow.
        bytes.insert(bytes.begin() + at, static_cast<char>(value));
        break;
      case 3:
        // erase stops at the end of the string, so the count of 1 to 8 may exceed what is left.
        if (!bytes.empty()) bytes.erase(at, 1 + value % 8);
        break;
      case 4:
        if (!bytes.empty()) bytes.insert(at, bytes.substr(at, 1 + value % 16));
        break;
    }
  }
  return bytes;
}

void PrintUsage(const char* program, const FuzzTarget* targets, size_t count) {
  std::fprintf(stderr, "usage: %s TARGET CORPUS_FILE_OR_FOLDER ...\ntargets:", program);
  for (size_t i = 0; i < count; ++i) std::fprintf(stderr, " %s", targets[i].name);
  std::fprintf(stderr, "\n");
}

}  // namespace

int ReplayMain(const FuzzTarget* targets, size_t count, int argc, char** argv) {
  const FuzzTarget* target = nullptr;
  if (argc >= 2) {
    for (size_t i = 0; i < count; ++i) {
      if (std::string(argv[1]) == targets[i].name) target = &targets[i];
    }
  }
  if (target == nullptr) {
    PrintUsage(argv[0], targets, count);
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      // Only the folder's direct regular files are taken; subfolders are not entered.
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
      }
    } else {
      files.push_back(path.string());
    }
  }
  if (files.empty()) {
    PrintUsage(argv[0], targets, count);
    return 2;
  }
  long runs = 0;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string input = buffer.str();
    Run(*target, input);
    ++runs;
    // Limits the prefixes to kMaxPrefixes per file. Inputs under 2048 bytes use every length; 5000
    // bytes give a step of 3 and 1667 prefixes.
    const size_t step = input.size() / kMaxPrefixes + 1;
    for (size_t length = 0; length < input.size(); length += step) {
      Run(*target, input.substr(0, length));
      ++runs;
    }
    // Reseeding for each file keeps its mutations independent of the order in which the folder was
    // listed.
    std::mt19937 random(static_cast<uint32_t>(input.size()));
    for (int i = 0; i < kMutationsPerInput; ++i) {
      Run(*target, Mutate(input, &random));
      ++runs;
    }
  }
  std::printf("%s: replayed %ld inputs from %zu files\n", target->name, runs, files.size());
  return 0;
}

}  // namespace nl_fuzzing
