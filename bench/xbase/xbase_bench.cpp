// Engine figures on a generated ZEVO customer table (1,000,000 records by default, or
// XBASE_BENCH_RECORDS): Locate by CPF with a warm page cache, Locate + Edit + EMAIL +
// Post without flush, and First/Next over the controlling order, each with the system
// calls it makes per operation, counted at the file boundary. The table lives in a temporary
// directory, or in XBASE_BENCH_DIR, where it is generated once and kept for later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "counting_file_system.h"
#include "testdata/zevo_customers.h"
#include "xbase/writer.h"
#include "xbase/xbase.h"

namespace {

namespace fs = std::filesystem;

struct Data {
  std::string dir;
  bool keep = false;              // a directory given by XBASE_BENCH_DIR stays
  std::vector<std::string> cpfs;  // of live records, shuffled
  ~Data() {
    std::error_code ec;
    if (!keep) fs::remove_all(dir, ec);
  }
};

const Data& Generated() {
  static const Data data = [] {
    Data d;
    std::uint32_t records = 1000000;
    if (const char* env = std::getenv("XBASE_BENCH_RECORDS"))
      records = static_cast<std::uint32_t>(std::stoul(env));
    if (const char* env = std::getenv("XBASE_BENCH_DIR")) {
      // A table generated once and reused between runs (made on the first run).
      d.dir = env;
      d.keep = true;
    } else {
      d.dir = (fs::temp_directory_path() /
               ("xbase_bench_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                  .string();
    }
    if (!fs::exists(fs::path(d.dir) / "CLIENTES.csv")) {
      fs::create_directories(d.dir);
      testdata::WriteZevoCustomers(d.dir, records, 1);
    }
    std::ifstream csv(d.dir + "/CLIENTES.csv");
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
      std::stringstream ss(line);
      std::string recno, deleted, cpf;
      std::getline(ss, recno, ',');
      std::getline(ss, deleted, ',');
      std::getline(ss, cpf, ',');
      if (deleted == "0" && cpf.size() == 11) d.cpfs.push_back(cpf);
    }
    std::shuffle(d.cpfs.begin(), d.cpfs.end(), std::mt19937(42));
    return d;
  }();
  return data;
}

// The calls made so far on the table's files, and on its index files alone.
struct Calls {
  test_support::FileCalls all, index;
};

struct Zevo {
  xbase::Environment env;
  xbase::Database db;
  test_support::CountingFileSystem counted;  // under the table: every call it makes
  xbase::Table table{env, counted};
  explicit Zevo(bool read_only) {
    db.DataPathAlias = "KavSisDBF";
    db.DataPath = Generated().dir;
    env.Register(&db);
    table.DatabaseName = "KavSisDBF";
    table.TableName = "CLIENTES.dbf";
    table.ExtraIndexes = {"INDCODCL", "INDNOMCL", "INDCGCCL", "INDFATCL", "INDCPFCL"};
    table.ReadOnly = read_only;
    table.Open();
  }
  Calls Now() const { return {counted.On(), counted.On(".CDX")}; }
};

void Report(benchmark::State& state, const Calls& before, const Calls& after) {
  const auto per_op = benchmark::Counter::kAvgIterations;
  const test_support::FileCalls all = after.all - before.all;
  state.counters["locks"] = benchmark::Counter(static_cast<double>(all.LockCalls()), per_op);
  state.counters["reads"] = benchmark::Counter(static_cast<double>(all.reads), per_op);
  state.counters["writes"] = benchmark::Counter(static_cast<double>(all.writes), per_op);
  state.counters["pages"] = benchmark::Counter(
      static_cast<double>(after.index.page_reads - before.index.page_reads), per_op);
}

void BM_LocateCpfWarm(benchmark::State& state) {
  const Data& data = Generated();
  Zevo z(true);
  for (const std::string& cpf : data.cpfs) z.table.Locate("CPF_CLI", cpf);  // warms the page cache
  const Calls before = z.Now();
  std::size_t i = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) {
    benchmark::DoNotOptimize(z.table.Locate("CPF_CLI", data.cpfs[i]));
    if (++i == data.cpfs.size()) i = 0;
  }
  Report(state, before, z.Now());
}

void BM_LocateEditPost(benchmark::State& state) {
  const Data& data = Generated();
  Zevo z(false);
  for (const std::string& cpf : data.cpfs) z.table.Locate("CPF_CLI", cpf);
  const Calls before = z.Now();
  std::size_t i = 0;
  std::size_t n = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) {
    if (z.table.Locate("CPF_CLI", data.cpfs[i])) {
      z.table.Edit();
      z.table.FieldByName("EMAIL").SetAsString((n++ & 1) ? "bench.a@example.com"
                                                         : "bench.b@example.com");
      z.table.Post();
    }
    if (++i == data.cpfs.size()) i = 0;
  }
  Report(state, before, z.Now());
  z.table.Close();  // the one flush, after the timed loop
}

void BM_WalkControllingOrder(benchmark::State& state) {
  Zevo z(true);
  const Calls before = z.Now();
  std::int64_t records = 0;
  // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores): the loop variable only counts
  for (auto _ : state) {
    for (z.table.First(); !z.table.Eof(); z.table.Next()) ++records;
  }
  state.SetItemsProcessed(records);
  Report(state, before, z.Now());
}

BENCHMARK(BM_LocateCpfWarm);
BENCHMARK(BM_LocateEditPost);
BENCHMARK(BM_WalkControllingOrder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
