// A microbenchmark of the service's answer to a query, without the socket:
// callbook::reader::answer on a real callbook file, so that the cost of the
// lookup can be told apart from the cost of the connection.
//
//   KELPO_BENCH_CALLBOOK=FILE KELPO_BENCH_KEYS=keys.txt
//   build/bench/answer_bench
//
// keys.txt is generate_uls's list of keys as callers type them.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "callbook/reader.h"

namespace {

using kelpo::callbook::k_record_capacity;
using kelpo::callbook::reader;

std::vector<std::string> load_keys() {
  std::vector<std::string> keys;
  if (const char* path = std::getenv("KELPO_BENCH_KEYS")) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) keys.push_back(line);
    }
  }
  if (keys.empty())
    keys = {"WT4URN", "wt4urn", "WT4URN/P", "VE3/WT4URN", "QZ9ZZZ"};
  return keys;
}

void answer_queries(benchmark::State& state, bool held) {
  const char* path = std::getenv("KELPO_BENCH_CALLBOOK");
  if (!path) {
    state.SkipWithError("set KELPO_BENCH_CALLBOOK to a callbook file");
    return;
  }
  static const std::vector<std::string> keys = load_keys();
  reader r(path);
  if (!r.refresh()) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  std::array<char, k_record_capacity> out;
  size_t k = 0;
  if (held) r.hold();
  for (auto _ : state) {
    size_t n = r.answer(keys[k], 3, out);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
    if (++k == keys.size()) k = 0;
  }
  if (held) r.release();
  state.SetItemsProcessed(state.iterations());
}

void BM_answer(benchmark::State& state) { answer_queries(state, false); }
void BM_answer_held(benchmark::State& state) { answer_queries(state, true); }

BENCHMARK(BM_answer);
BENCHMARK(BM_answer_held);

void BM_normalize_key(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    kelpo::callbook::normalize_key("  wt4urn/p ", &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_normalize_key);

}  // namespace

BENCHMARK_MAIN();
