// FastLog2 and FastExp2 beside the C library's log2 and exp2, per call, over
// arrays of inputs from the range the scoring code passes.

#include <cmath>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "util/fast_log_exp.h"

namespace {

constexpr int kInputs = 1024;

std::vector<double> Inputs(double low, double high) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> distribution(low, high);
  std::vector<double> inputs(kInputs);
  for (double& x : inputs) x = distribution(rng);
  return inputs;
}

// Results go to an array: summing them would time a chain of additions.
template <double (*F)(double)>
void RunOver(benchmark::State& state, const std::vector<double>& inputs) {
  std::vector<double> results(inputs.size());
  for (auto _ : state) {
    for (size_t i = 0; i < inputs.size(); ++i) results[i] = F(inputs[i]);
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * inputs.size());
}

double StdLog2(double x) { return std::log2(x); }
double StdExp2(double x) { return std::exp2(x); }

void BM_FastLog2(benchmark::State& state) {
  RunOver<FastLog2>(state, Inputs(1e-30, 1e30));
}
void BM_StdLog2(benchmark::State& state) {
  RunOver<StdLog2>(state, Inputs(1e-30, 1e30));
}
void BM_FastExp2(benchmark::State& state) {
  RunOver<FastExp2>(state, Inputs(-60, 60));
}
void BM_StdExp2(benchmark::State& state) {
  RunOver<StdExp2>(state, Inputs(-60, 60));
}
BENCHMARK(BM_FastLog2);
BENCHMARK(BM_StdLog2);
BENCHMARK(BM_FastExp2);
BENCHMARK(BM_StdExp2);

}  // namespace
