// Replays a fuzz target in a test: each seed input, and seeded random
// damage of it (bytes changed, cut, repeated, removed), so the targets run
// with every test suite even without a fuzzing engine.

#ifndef TOOLS_MODELS_FUZZ_REPLAY_H_
#define TOOLS_MODELS_FUZZ_REPLAY_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nl_models {

inline void ReplayFuzzTarget(int (*target)(const uint8_t*, size_t),
                             const std::vector<std::string>& seeds, int rounds = 300) {
  std::mt19937 random(18);
  for (const std::string& base : seeds) {
    target(reinterpret_cast<const uint8_t*>(base.data()), base.size());
    for (int round = 0; round < rounds; ++round) {
      std::string damaged = base;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !damaged.empty(); ++e) {
        const size_t at = random() % damaged.size();
        switch (random() % 4) {
          case 0: damaged[at] = static_cast<char>(random()); break;
          case 1: damaged.resize(at); break;
          case 2: damaged.insert(at, damaged.substr(at, random() % 16)); break;
          default: damaged.erase(at, 1 + random() % 4); break;
        }
      }
      target(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size());
    }
  }
}

}  // namespace nl_models

#endif  // TOOLS_MODELS_FUZZ_REPLAY_H_
