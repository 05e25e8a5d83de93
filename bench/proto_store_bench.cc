// Writing an adaptation state file: ProtoStore::Write of a typical state
// (a penalty and two values per LM for four LMs) beside writing the same
// bytes by hand through open, write, fsync and rename, and beside the same
// plain write followed by a sync of the folder, as the store's replacement
// does (so that the rename itself survives a power cut). The difference to
// the latter is the store's own work (serializing, the checksum, stdio).
// Aim: at most 1.1x the plain write.
//
//   build/host/bench/proto_store_bench

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "benchmark/benchmark.h"
#include "inputmethod/keyboard/decoder/base/proto-store.h"
#include "platform/testing/child_process.h"
#include "proto/decoder-adaptation.pb.h"
#include "util/crc.h"

namespace {

constexpr uint32_t kBenchMagic = 0xD77ECD89;

keyboard::decoder::AdaptationState TypicalState() {
  keyboard::decoder::AdaptationState state;
  state.set_decoder_signature("en-US:main:2026-12-01:lm3");
  state.mutable_autocorrection()->set_penalty(1.7f);
  state.mutable_autocorrection()->set_initialized(true);
  for (int id = 0; id < 4; ++id) {
    auto* scale = state.mutable_lm_scale()->add_values();
    scale->set_lm_id(id);
    scale->set_value(1.0f + 0.1f * id);
    auto* cost = state.mutable_oov_cost()->add_values();
    cost->set_lm_id(id);
    cost->set_value(8.0f - id);
  }
  return state;
}

void BM_ProtoStoreWrite(benchmark::State& state) {
  platform::TempDir dir;
  keyboard::decoder::ProtoStore store(CRC::GetDefault(32, 0), kBenchMagic);
  const keyboard::decoder::AdaptationState message = TypicalState();
  const std::string path = dir.path() + "/adapt_state.en-US.dat";
  for (auto _ : state) {
    if (!store.Write(path, message)) state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(message.ByteSizeLong() + 8);
}
BENCHMARK(BM_ProtoStoreWrite)->Unit(benchmark::kMicrosecond);

void BM_PlainWriteFsyncRename(benchmark::State& state) {
  platform::TempDir dir;
  const std::string bytes = std::string(4, 'm') + TypicalState().SerializeAsString() +
                            std::string(4, 'c');
  const std::string path = dir.path() + "/adapt_state.en-US.dat";
  const std::string temporary = path + ".tmp";
  for (auto _ : state) {
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 &&
                    write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlainWriteFsyncRename)->Unit(benchmark::kMicrosecond);

void BM_PlainWriteFsyncRenameFolderSync(benchmark::State& state) {
  platform::TempDir dir;
  const std::string bytes = std::string(4, 'm') + TypicalState().SerializeAsString() +
                            std::string(4, 'c');
  const std::string path = dir.path() + "/adapt_state.en-US.dat";
  const std::string temporary = path + ".tmp";
  for (auto _ : state) {
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 &&
              write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              fsync(fd) == 0;
    if (fd >= 0) close(fd);
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && folder >= 0 && fsync(folder) == 0;
    if (folder >= 0) close(folder);
    if (!ok) state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlainWriteFsyncRenameFolderSync)->Unit(benchmark::kMicrosecond);

}  // namespace

