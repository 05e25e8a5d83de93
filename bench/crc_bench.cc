// CRC-32 Extend on 64 KiB buffers beside zlib's crc32 and a plain
// byte-at-a-time table over the same polynomial; CRC-64 Extend; and
// ExtendByZeroes over a gibibyte.

#include <cstdint>
#include <vector>

#include "bench/reference_workload_benchmark.h"
#include "benchmark/benchmark.h"
#include "bench/text_kernel_inputs.h"
#include "util/crc.h"

#ifdef NL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// Times checksum code over one shared buffer: the CRC class at several degrees, zlib where it is
// available, and a byte-wise table loop whose table is derived from the CRC class itself. Two more
// cases time extending a checksum by a long run of zero bytes without a buffer. In each case the
// checksum state is set once and carried from one iteration into the next, so every pass depends
// on the one before.
const std::vector<uint8_t>& Buffer() { return text_kernel_inputs::ChecksumBuffer(); }

void BM_CrcExtend(benchmark::State& state) {
  const CRC* crc = CRC::GetDefault(static_cast<int>(state.range(0)), 0);
  const std::vector<uint8_t>& buffer = Buffer();
  uint64_t lo, hi;
  crc->InitialValue(&lo, &hi);
  for (auto _ : state) {
    crc->Extend(&lo, &hi, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(lo);
  }
  state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_CrcExtend)->ArgName("degree")->Arg(32)->Arg(64)->Arg(128);

#ifdef NL_HAVE_ZLIB
void BM_ZlibCrc32(benchmark::State& state) {
  const std::vector<uint8_t>& buffer = Buffer();
  uLong crc = crc32(0, nullptr, 0);
  for (auto _ : state) {
    crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_ZlibCrc32);
#endif

// The textbook loop: one table lookup per byte, each depending on the last.
void BM_ByteTableCrc32(benchmark::State& state) {
  const CRC* crc = CRC::GetDefault(32, 0);
  uint32_t table[256];
  // Entry i is what Extend leaves after the single byte i from an all-zero state, so no initial
  // value is mixed into the table.
  for (int i = 0; i < 256; ++i) {
    uint64_t lo = 0, hi = 0;
    const uint8_t byte = static_cast<uint8_t>(i);
    crc->Extend(&lo, &hi, &byte, 1);
    table[i] = static_cast<uint32_t>(lo);
  }
  const std::vector<uint8_t>& buffer = Buffer();
  uint32_t value = 0xB9E50C1D;
  for (auto _ : state) {
    // The low byte picks the entry and the rest moves down eight bits. With value 0xB9E50C1D and
    // byte 0, the index is 0x1D and the entry is XORed with 0x00B9E50C.
    for (uint8_t byte : buffer) value = table[(value ^ byte) & 0xFF] ^ (value >> 8);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * buffer.size());
}
BENCHMARK(BM_ByteTableCrc32);

void BM_ExtendByZeroes(benchmark::State& state) {
  const CRC* crc = CRC::GetDefault(static_cast<int>(state.range(0)), 0);
  const uint64_t count = uint64_t{1} << 30;
  uint64_t lo, hi;
  crc->InitialValue(&lo, &hi);
  for (auto _ : state) {
    crc->ExtendByZeroes(&lo, &hi, count);
    benchmark::DoNotOptimize(lo);
  }
}
BENCHMARK(BM_ExtendByZeroes)->ArgName("degree")->Arg(32)->Arg(64);

// The worst count for its size: every digit of the count is non-zero.
void BM_ExtendByZeroesWorstCount(benchmark::State& state) {
  const CRC* crc = CRC::GetDefault(static_cast<int>(state.range(0)), 0);
  uint64_t lo, hi;
  crc->InitialValue(&lo, &hi);
  for (auto _ : state) {
    // This is 31 one bits, whereas the count in BM_ExtendByZeroes, 0x40000000, has a single one.
    crc->ExtendByZeroes(&lo, &hi, 0x7FFFFFFF);
    benchmark::DoNotOptimize(lo);
  }
}
BENCHMARK(BM_ExtendByZeroesWorstCount)->ArgName("degree")->Arg(32)->Arg(64);

}  // namespace
