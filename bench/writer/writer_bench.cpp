// Cost of making generated ZEVO customer tables: writing CLIENTES.dbf (with its memo
// file), building its five index files from it, and the whole generation, at 100,000
// and 1,000,000 records. Files go to a temporary directory removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testdata/zevo_customers.h"
#include "xbase/writer.h"

namespace {

namespace fs = std::filesystem;

// One scratch directory per run, named by the start time.
const fs::path& ScratchRoot() {
  static const fs::path root =
      fs::temp_directory_path() /
      ("writer_bench_" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  return root;
}

std::string Scratch(const char* name) {
  const fs::path dir = ScratchRoot() / name;
  fs::create_directories(dir);
  return dir.string();
}

void BM_WriteTable(benchmark::State& state) {
  const std::string dir = Scratch("table");
  testdata::ZevoOptions options;
  options.indexes = false;
  options.write_csv = false;
  const auto count = static_cast<std::uint32_t>(state.range(0));
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) testdata::WriteZevoCustomers(dir, count, 1, options);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}

void BM_BuildFiveIndexes(benchmark::State& state) {
  const std::string dir = Scratch("indexes");
  testdata::ZevoOptions options;
  options.indexes = false;
  options.write_csv = false;
  const auto count = static_cast<std::uint32_t>(state.range(0));
  testdata::WriteZevoCustomers(dir, count, 1, options);
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state)
    xbase::BuildIndexes(dir + "/CLIENTES.dbf", testdata::ZevoCustomerIndexes(dir));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}

// The figure that matters for benchmarks and demo data: table, memo, five indexes, CSV.
void BM_WriteZevoCustomers(benchmark::State& state) {
  const std::string dir = Scratch("whole");
  const auto count = static_cast<std::uint32_t>(state.range(0));
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) testdata::WriteZevoCustomers(dir, count, 1);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}

BENCHMARK(BM_WriteTable)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BuildFiveIndexes)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_WriteZevoCustomers)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;  // a leftover scratch directory is not worth failing for
  fs::remove_all(ScratchRoot(), ignored);
  return 0;
}
