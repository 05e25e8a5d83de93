// Hash32String on short and long keys, and the fast integer formatters beside
// std::to_chars on the same values.

#include <charconv>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "util/hash.h"
#include "util/numbers.h"

namespace {

// Keys of one length with varied contents, walked in turn so that no single
// key's hash is memoised by the branch predictor.
std::vector<std::string> Keys(size_t length) {
  std::mt19937 rng(static_cast<uint32_t>(length));
  std::vector<std::string> keys(64, std::string(length, '\0'));
  for (std::string& key : keys) {
    for (char& c : key) c = static_cast<char>('a' + rng() % 26);
  }
  return keys;
}

void BM_Hash32String(benchmark::State& state) {
  const std::vector<std::string> keys = Keys(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ & 63];
    benchmark::DoNotOptimize(Hash32String(key.data(), key.size()));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Hash32String)->Arg(8)->Arg(32)->Arg(256);

// The standard library's string hash on the same keys, for scale.
void BM_StdHash(benchmark::State& state) {
  const std::vector<std::string> keys = Keys(state.range(0));
  const std::hash<std::string_view> hash;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ & 63];
    benchmark::DoNotOptimize(hash(std::string_view(key)));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdHash)->Arg(8)->Arg(32)->Arg(256);

// Values of every digit count, in a fixed pseudo-random order.
template <typename T>
std::vector<T> Values() {
  std::mt19937_64 rng(42);
  std::vector<T> values(1024);
  for (T& v : values) v = static_cast<T>(rng() >> (rng() % 64));
  return values;
}

template <typename T, char* (*Format)(T, char*)>
void BM_Fast(benchmark::State& state) {
  const std::vector<T> values = Values<T>();
  char buffer[24];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Format(values[i++ & 1023], buffer));
    benchmark::ClobberMemory();
  }
}

template <typename T>
void BM_ToChars(benchmark::State& state) {
  const std::vector<T> values = Values<T>();
  char buffer[24];
  size_t i = 0;
  for (auto _ : state) {
    // to_chars does not terminate; the NUL keeps the work the same.
    char* end = std::to_chars(buffer, buffer + sizeof(buffer), values[i++ & 1023]).ptr;
    *end = '\0';
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
}

BENCHMARK_TEMPLATE(BM_Fast, uint32_t, FastUInt32ToBuffer)->Name("BM_FastUInt32ToBuffer");
BENCHMARK_TEMPLATE(BM_ToChars, uint32_t)->Name("BM_ToChars/uint32");
BENCHMARK_TEMPLATE(BM_Fast, int32_t, FastInt32ToBuffer)->Name("BM_FastInt32ToBuffer");
BENCHMARK_TEMPLATE(BM_ToChars, int32_t)->Name("BM_ToChars/int32");
BENCHMARK_TEMPLATE(BM_Fast, uint64_t, FastUInt64ToBuffer)->Name("BM_FastUInt64ToBuffer");
BENCHMARK_TEMPLATE(BM_ToChars, uint64_t)->Name("BM_ToChars/uint64");

}  // namespace
