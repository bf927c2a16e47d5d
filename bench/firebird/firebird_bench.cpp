// Fetch rate of the customer statement through the Firebird client layer, next to a bare
// loop over the same classic API in the same process, and the peak memory of the run.
//
//   firebird_bench [--rows N] [--repeat R] [--mode both|layer|bare] [--db PATH]
//
// Without --db the database is generated in a temporary directory and removed at the
// end; with --db an existing file is reused (and generated when missing). Run it once
// with --mode layer for 100000 and for 1000000 rows to see that the peak stays flat.
#include <ibase.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fbtestdb.h"
#include "firebird/firebird.h"
#include "os/os.h"

namespace {

constexpr char kLibrary[] = "libfbclient.so.2";
constexpr char kCustomerSql[] = " SELECT cli.cliemail, cli.CLICNPJCPF  FROM CLIENTE cli ";

// Wall-clock and processor time of one loop. On a machine shared with other work the
// processor time of this process is the steadier measure of the loop's own cost.
struct Outcome {
  long long rows = 0;
  long long bytes = 0;  // text bytes read, so neither loop can skip its work
  double seconds = 0;
  double cpu_seconds = 0;
  double Rate() const { return static_cast<double>(rows) / seconds; }
  double CpuRate() const { return static_cast<double>(rows) / cpu_seconds; }
};

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double CpuNow() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The layer as the import uses it: one row per Next, both columns by name as text.
Outcome LayerLoop(const std::string& db) {
  firebird::Connection connection;
  connection.SetDatabase(db);
  connection.SetUsername("SYSDBA");
  connection.SetPassword("masterkey");
  connection.SetSpecificOption("ClientLibrary", kLibrary);
  connection.SetConnected(true);
  firebird::Query query(connection);
  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuNow();
  query.SetSQL(kCustomerSql);
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) {
    const std::string email = query.FieldByName("CLIEMAIL").AsString();
    const std::string document = query.FieldByName("CLICNPJCPF").AsString();
    out.bytes += static_cast<long long>(email.size() + document.size());
    ++out.rows;
  }
  query.Close();
  out.seconds = Since(start);
  out.cpu_seconds = CpuNow() - cpu_start;
  return out;
}

// The same work written straight against the API: fetch into a fixed buffer and take
// the two varying texts' lengths.
Outcome BareLoop(const std::string& db) {
  std::string error;
  static std::unique_ptr<os::Library> library = os::LoadLibrary(kLibrary, &error);
  if (!library) {
    std::fprintf(stderr, "cannot load %s: %s\n", kLibrary, error.c_str());
    std::exit(1);
  }
  auto attach =
      reinterpret_cast<decltype(&isc_attach_database)>(library->Symbol("isc_attach_database"));
  auto detach =
      reinterpret_cast<decltype(&isc_detach_database)>(library->Symbol("isc_detach_database"));
  auto start_multiple =
      reinterpret_cast<decltype(&isc_start_multiple)>(library->Symbol("isc_start_multiple"));
  auto commit = reinterpret_cast<decltype(&isc_commit_transaction)>(
      library->Symbol("isc_commit_transaction"));
  auto allocate = reinterpret_cast<decltype(&isc_dsql_allocate_statement)>(
      library->Symbol("isc_dsql_allocate_statement"));
  auto prepare = reinterpret_cast<decltype(&isc_dsql_prepare)>(library->Symbol("isc_dsql_prepare"));
  auto execute = reinterpret_cast<decltype(&isc_dsql_execute)>(library->Symbol("isc_dsql_execute"));
  auto fetch = reinterpret_cast<decltype(&isc_dsql_fetch)>(library->Symbol("isc_dsql_fetch"));
  auto free_statement = reinterpret_cast<decltype(&isc_dsql_free_statement)>(
      library->Symbol("isc_dsql_free_statement"));

  ISC_STATUS_ARRAY status{};
  auto check = [&](const char* step) {
    if (status[0] == 1 && status[1] != 0) {
      std::fprintf(stderr, "bare loop: %s failed (%ld)\n", step, static_cast<long>(status[1]));
      std::exit(1);
    }
  };
  const char dpb[] = {isc_dpb_version1,
                      isc_dpb_user_name,
                      6,
                      'S',
                      'Y',
                      'S',
                      'D',
                      'B',
                      'A',
                      isc_dpb_lc_ctype,
                      4,
                      'U',
                      'T',
                      'F',
                      '8'};
  isc_db_handle handle = 0;
  attach(status, static_cast<short>(db.size()), db.c_str(), &handle, sizeof dpb, dpb);
  check("attach");
  const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency, isc_tpb_wait};
  struct {
    isc_db_handle* db;
    int length;
    const char* tpb;
  } target{&handle, sizeof tpb, tpb};
  isc_tr_handle transaction = 0;
  start_multiple(status, &transaction, 1, &target);
  check("start");

  Outcome out;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuNow();
  isc_stmt_handle statement = 0;
  allocate(status, &handle, &statement);
  check("allocate");
  alignas(XSQLDA) char da_storage[XSQLDA_LENGTH(2)] = {};
  auto* da = reinterpret_cast<XSQLDA*>(da_storage);
  da->version = SQLDA_VERSION1;
  da->sqln = 2;
  prepare(status, &transaction, &statement, 0, kCustomerSql, 3, da);
  check("prepare");
  alignas(8) char email[2 + 400];
  alignas(8) char document[2 + 80];
  short email_null = 0;
  short document_null = 0;
  da->sqlvar[0].sqldata = email;
  da->sqlvar[0].sqlind = &email_null;
  da->sqlvar[1].sqldata = document;
  da->sqlvar[1].sqlind = &document_null;
  execute(status, &transaction, &statement, 1, nullptr);
  check("execute");
  while (fetch(status, &statement, 1, da) == 0) {
    unsigned short a = 0;
    unsigned short b = 0;
    if (email_null == 0) std::memcpy(&a, email, 2);
    if (document_null == 0) std::memcpy(&b, document, 2);
    out.bytes += a + b;
    ++out.rows;
  }
  free_statement(status, &statement, DSQL_drop);
  out.seconds = Since(start);
  out.cpu_seconds = CpuNow() - cpu_start;
  commit(status, &transaction);
  detach(status, &handle);
  return out;
}

long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  long long rows = 1000000;
  int repeat = 3;
  std::string mode = "both";
  std::string db;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rows")
      rows = std::atoll(argv[i + 1]);
    else if (option == "--repeat")
      repeat = std::max(1, std::atoi(argv[i + 1]));
    else if (option == "--mode")
      mode = argv[i + 1];
    else if (option == "--db")
      db = argv[i + 1];
  }
  namespace fs = std::filesystem;
  fs::path temp_dir;
  if (db.empty()) {
    temp_dir = fs::temp_directory_path() / ("fbbench-" + std::to_string(getpid()));
    fs::create_directories(temp_dir);
    db = (temp_dir / "clientes.fdb").string();
  }
  if (!fs::exists(db)) {
    const auto start = std::chrono::steady_clock::now();
    firebird::testsupport::CreateGeneratedClienteDatabase(db, rows);
    std::printf("generated %lld rows in %.2f s\n", rows, Since(start));
  }
  std::printf("max RSS before fetching: %ld kB\n", MaxRssKb());

  // The best of the repeats, separately for wall-clock and processor time.
  Outcome best_layer;
  Outcome best_bare;
  auto keep_best = [](Outcome& best, const Outcome& run) {
    if (best.rows == 0) {
      best = run;
      return;
    }
    best.seconds = std::min(best.seconds, run.seconds);
    best.cpu_seconds = std::min(best.cpu_seconds, run.cpu_seconds);
  };
  auto print = [](const char* what, const Outcome& o) {
    std::printf("%s %lld rows  wall %.3f s %.0f rows/s  cpu %.3f s %.0f rows/s\n", what, o.rows,
                o.seconds, o.Rate(), o.cpu_seconds, o.CpuRate());
  };
  for (int r = 0; r < repeat; ++r) {
    if (mode != "layer") {
      const Outcome bare = BareLoop(db);
      keep_best(best_bare, bare);
      print("bare ", bare);
    }
    if (mode != "bare") {
      const Outcome layer = LayerLoop(db);
      keep_best(best_layer, layer);
      print("layer", layer);
    }
  }
  if (best_bare.rows > 0 && best_layer.rows > 0) {
    std::printf("best wall: bare %.0f rows/s, layer %.0f rows/s, layer/bare %.1f%%\n",
                best_bare.Rate(), best_layer.Rate(), 100.0 * best_layer.Rate() / best_bare.Rate());
    std::printf("best cpu:  bare %.0f rows/s, layer %.0f rows/s, layer/bare %.1f%%\n",
                best_bare.CpuRate(), best_layer.CpuRate(),
                100.0 * best_layer.CpuRate() / best_bare.CpuRate());
    if (best_bare.bytes != best_layer.bytes) {
      std::printf("text bytes differ: bare %lld, layer %lld\n", best_bare.bytes, best_layer.bytes);
      return 1;
    }
  }
  std::printf("max RSS: %ld kB\n", MaxRssKb());
  if (!temp_dir.empty()) fs::remove_all(temp_dir);
  return 0;
}
