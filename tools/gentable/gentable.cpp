// gentable: writes a generated ZEVO customer table (CLIENTES.dbf, CLIENTES.FPT, the five
// index files and CLIENTES.csv) into a directory, for benchmarks and demo data.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testdata/zevo_customers.h"
#include "xbase/writer.h"
#include "xbase/xbase.h"

namespace {

constexpr const char* kUsage =
    "usage: gentable <dir> <count> [--seed N] [--vfp] [--no-indexes] [--no-csv]\n"
    "Writes <count> generated customers into <dir>/CLIENTES.dbf with its memo file,\n"
    "the five index files and CLIENTES.csv (recno,deleted,cpf_cli,cgc_cli,email).\n";

// Accepts only whole decimal text: end != text rejects an empty string, *end == '\0' rejects
// trailing characters such as "10k", and the first-character check rejects "-5", which strtoull
// would otherwise wrap to a huge value.
bool ParseNumber(const char* text, unsigned long long* out) {
  char* end = nullptr;
  *out = std::strtoull(text, &end, 10);
  return end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    // Exit code 2 marks a usage error and 1 a failure while writing the table, so scripts can tell
    // them apart.
    return 2;
  }
  const std::string dir = argv[1];
  unsigned long long count = 0;
  unsigned long long seed = 1;
  // count is later narrowed to std::uint32_t, so values above 4294967295 are refused here instead
  // of wrapping.
  if (!ParseNumber(argv[2], &count) || count > 0xFFFFFFFFull) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  testdata::ZevoOptions options;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A --seed with a missing or non-numeric value falls through to the usage error; a valid one
    // consumes the next argument as well.
    if (arg == "--seed" && i + 1 < argc && ParseNumber(argv[i + 1], &seed)) {
      ++i;
    } else if (arg == "--vfp") {
      options.flavor = xbase::TableFlavor::VisualFoxPro;
    } else if (arg == "--no-indexes") {
      options.indexes = false;
    } else if (arg == "--no-csv") {
      options.write_csv = false;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    testdata::WriteZevoCustomers(dir, static_cast<std::uint32_t>(count), seed, options);
  } catch (const xbase::DataError& e) {
    std::fprintf(stderr, "gentable: %s\n", e.what());
    return 1;
  }
  // The elapsed time covers only the WriteZevoCustomers call, not argument parsing.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%llu customers written to %s in %.2f s\n", count, dir.c_str(), took.count());
  return 0;
}
