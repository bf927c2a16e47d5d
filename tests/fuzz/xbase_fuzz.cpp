// Fuzz target for the engine's readers of untrusted files. The first input byte picks
// what the rest is: a DBF header, a CDX header, a CDX page (after a key length and a
// trailing byte), a whole table or index file that replaces one file of a small
// generated data directory held in memory, or new header numbers (record count, header
// length) for that directory's table; the directory is then opened, walked, searched and
// edited. Expected failures are DataError; anything else (a crash, an out-of-bounds read,
// an endless walk, another exception) is a finding.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode.h"
#include "os/os.h"
#include "testdata/zevo_customers.h"
#include "xbase/writer.h"
#include "xbase/xbase.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum Mode : std::uint8_t {
  kDbfHeader,
  kCdxHeader,
  kCdxPage,
  kDataDirectory,
  kHeaderNumbers,
  kModes
};

constexpr const char* kDir = "/fuzz";
// The files an input may replace; CLIENTES.CDX is opened when the table's header marks
// a structural index.
constexpr const char* kFiles[] = {"CLIENTES.dbf", "INDCODCL.CDX", "INDNOMCL.CDX", "INDCGCCL.CDX",
                                  "INDFATCL.CDX", "INDCPFCL.CDX", "CLIENTES.CDX"};
constexpr std::uint32_t kGeneratedCustomers = 400;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// A file held in memory; locks are always granted (no other process exists here).
class MemFile final : public os::File {
 public:
  explicit MemFile(std::shared_ptr<Bytes> bytes) : bytes_(std::move(bytes)) {}
  os::IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
    if (offset >= bytes_->size()) return {0, 0};
    const std::size_t n = std::min<std::size_t>(out.size(), bytes_->size() - offset);
    std::memcpy(out.data(), bytes_->data() + offset, n);
    return {n, 0};
  }
  os::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) override {
    if (offset > (1u << 30)) return {0, EFBIG};
    if (offset + in.size() > bytes_->size()) bytes_->resize(offset + in.size());
    std::memcpy(bytes_->data() + offset, in.data(), in.size());
    return {in.size(), 0};
  }
  std::optional<std::uint64_t> Size() override { return bytes_->size(); }
  os::LockResult TryLock(std::uint64_t, std::uint64_t, os::LockKind) override {
    return os::LockResult::Locked;
  }
  bool Unlock(std::uint64_t, std::uint64_t) override { return true; }
  bool Sync() override { return true; }
  bool Truncate(std::uint64_t size) override {
    bytes_->resize(size);
    return true;
  }

 private:
  std::shared_ptr<Bytes> bytes_;
};

// One directory of files held in memory.
class MemFileSystem final : public os::FileSystem {
 public:
  std::map<std::string, std::shared_ptr<Bytes>> files;  // by name

  os::OpenResult Open(const std::string& path, os::Access, os::Share) override {
    const auto it = files.find(Name(path));
    if (!InDir(path) || it == files.end()) return {nullptr, ENOENT, false};
    return {std::make_unique<MemFile>(it->second), 0, false};
  }
  os::OpenResult Create(const std::string& path) override {
    if (!InDir(path)) return {nullptr, ENOENT, false};
    auto& bytes = files[Name(path)];
    bytes = std::make_shared<Bytes>();
    return {std::make_unique<MemFile>(bytes), 0, false};
  }
  os::OpenResult CreateNew(const std::string& path) override {
    if (InDir(path) && files.count(Name(path))) {
      os::OpenResult r{nullptr, EEXIST, false};
      r.exists = true;
      return r;
    }
    return Create(path);
  }
  os::PathKind Probe(const std::string& path) override {
    if (path == kDir || path == std::string(kDir) + "/") return os::PathKind::Directory;
    return InDir(path) && files.count(Name(path)) ? os::PathKind::File : os::PathKind::Missing;
  }
  std::vector<std::string> List(const std::string& dir) override {
    std::vector<std::string> names;
    if (dir == kDir || dir == std::string(kDir) + "/")
      for (const auto& entry : files) names.push_back(entry.first);
    return names;
  }
  bool MakeDirectories(const std::string&) override { return false; }  // the table only reads
  bool Remove(const std::string&) override { return false; }

 private:
  static bool InDir(const std::string& path) {
    return path.rfind(std::string(kDir) + "/", 0) == 0 && path.find('/', 6) == std::string::npos;
  }
  static std::string Name(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
  }
};

// The generated data directory every table input starts from.
std::map<std::string, Bytes>& Baseline() {
  static std::map<std::string, Bytes> files;
  return files;
}

void MakeBaseline() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("xbase_fuzz_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  testdata::ZevoOptions options;
  options.write_csv = false;
  testdata::WriteZevoCustomers(dir.string(), kGeneratedCustomers, 1, options);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    Baseline()[entry.path().filename().string()] =
        Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  Baseline()["CLIENTES.CDX"] = Baseline()["INDCPFCL.CDX"];
}

void FuzzDbfHeader(std::span<const std::byte> in) {
  const auto length = xbase::decode::DbfHeaderLength(in);
  const auto header = xbase::decode::DecodeDbfHeader(in);
  if (!header) return;
  Check(length && *length.value == header.value->header_length, "header length agrees");
  Check(header.value->header_length <= in.size(), "header within the bytes given");
  std::uint32_t end = 1;
  for (const auto& f : header.value->fields) {
    Check(f.offset >= 1 && f.offset + f.length <= header.value->record_length, "field in record");
    end = std::max<std::uint32_t>(end, f.offset + f.length);
  }
}

void FuzzCdxHeader(std::span<const std::byte> in) {
  const auto header = xbase::decode::DecodeCdxHeader(in);
  if (!header) return;
  Check(header.value->key_length <= xbase::format::kCdxMaxKeyLength, "key length bounded");
}

void FuzzCdxPage(std::span<const std::byte> in) {
  if (in.size() < 3) return;
  const auto key_length = static_cast<std::uint16_t>(std::to_integer<unsigned>(in[0]) |
                                                     std::to_integer<unsigned>(in[1]) << 8);
  const auto trail = std::to_integer<std::uint8_t>(in[2]);
  const auto page = xbase::decode::DecodeCdxPage(in.subspan(3), key_length, trail);
  if (!page) return;
  const auto& p = *page.value;
  Check(p.keys.size() == std::size_t{p.count} * p.key_length, "keys match the count");
  Check(p.records.size() == p.count, "records match the count");
  Check(p.leaf || p.children.size() == p.count, "children match the count");
}

// Opens the directory's table, walks, searches and edits it.
void ExerciseTable(MemFileSystem& fs) {
  xbase::Environment env;
  xbase::Table table(env, fs);
  table.DatabaseName = kDir;
  table.TableName = "CLIENTES.dbf";
  table.ExtraIndexes = {"INDCODCL.CDX", "INDNOMCL.CDX", "INDCGCCL.CDX", "INDFATCL.CDX",
                        "INDCPFCL.CDX"};
  try {
    table.Open();
    table.First();
    const std::uint64_t limit = std::uint64_t{table.RecordCount()} + 2;
    std::uint64_t steps = 0;
    while (!table.Eof() && steps++ < limit) {
      (void)table.FieldByName("CPF_CLI").AsString();
      table.Next();
    }
    if (steps > limit) {
      // Tell a walk that never ends from one that visits records more than once.
      std::uint64_t more = 0;
      while (!table.Eof() && more < 1000000) {
        table.Next();
        ++more;
      }
      const std::uint64_t total = steps + more;
      std::fprintf(stderr, "walk of %u records: %s after %" PRIu64 " steps\n", table.RecordCount(),
                   table.Eof() ? "ended" : "still going", total);
    }
    Check(steps <= limit, "the walk ends within the record count");
    static constexpr const char* kSearches[][2] = {{"CPF_CLI", "52998224725"},
                                                   {"CGC_CLI", "11222333000181"},
                                                   {"CODIGO_CLI", "000200"},
                                                   {"NOME_CLI", "JOSÉ DA SILVA"},
                                                   {"EMAIL", "x@example.com"}};
    for (const auto& s : kSearches) {
      if (!table.Locate(s[0], s[1])) continue;
      const std::string read = table.FieldByName(s[0]).AsString();
      if (read != s[1])
        std::fprintf(stderr, "Locate(%s, %s) found \"%s\"\n", s[0], s[1], read.c_str());
      Check(read == s[1], "a found record reads back as the searched text");
    }
    if (table.RecNo() != 0) {
      // The header's count is the table's size: no record past it is ever written.
      Check(table.RecNo() <= table.RecordCount(), "the current record is within the count");
      const std::size_t size = fs.files["CLIENTES.dbf"]->size();
      table.Edit();
      (void)table.FieldByName("EMAIL").SetAsString("novo@example.com");
      table.Post();
      Check(fs.files["CLIENTES.dbf"]->size() == size, "a write stays inside the table");
    }
    table.Close();
  } catch (const xbase::DataError&) {
    // A damaged file is refused with its reason: the expected outcome.
  }
}

MemFileSystem BaselineFiles() {
  MemFileSystem fs;
  for (const auto& [name, bytes] : Baseline()) fs.files[name] = std::make_shared<Bytes>(bytes);
  return fs;
}

void FuzzDataDirectory(std::span<const std::byte> in) {
  if (in.empty()) return;
  const std::size_t which = std::to_integer<std::size_t>(in[0]) % std::size(kFiles);
  MemFileSystem fs = BaselineFiles();
  const auto payload = in.subspan(1);
  fs.files[kFiles[which]] = std::make_shared<Bytes>(
      reinterpret_cast<const std::uint8_t*>(payload.data()),
      reinterpret_cast<const std::uint8_t*>(payload.data()) + payload.size());
  ExerciseTable(fs);
}

// The generated table with its record count (4 bytes) and header length (2 bytes) taken
// from the input, and the file cut to the length the next 4 bytes give when they are
// shorter than it: counts larger, smaller or zero, files cut short, records that do not
// start where the header says.
void FuzzHeaderNumbers(std::span<const std::byte> in) {
  if (in.size() < 6) return;
  MemFileSystem fs = BaselineFiles();
  Bytes& dbf = *fs.files["CLIENTES.dbf"];
  const auto byte = [&](std::size_t i) { return std::to_integer<std::uint8_t>(in[i]); };
  for (std::size_t i = 0; i < 4; ++i) dbf[xbase::format::kDbfCountAt + i] = byte(i);
  for (std::size_t i = 0; i < 2; ++i) dbf[xbase::format::kDbfHeaderLengthAt + i] = byte(4 + i);
  if (in.size() >= 10) {
    std::uint32_t cut = 0;
    for (std::size_t i = 0; i < 4; ++i) cut |= std::uint32_t{byte(6 + i)} << (8 * i);
    if (cut < dbf.size()) dbf.resize(cut);
  }
  ExerciseTable(fs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeBaseline();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto in = std::as_bytes(std::span(data + 1, size - 1));
  switch (data[0] % kModes) {
    case kDbfHeader:
      FuzzDbfHeader(in);
      break;
    case kCdxHeader:
      FuzzCdxHeader(in);
      break;
    case kCdxPage:
      FuzzCdxPage(in);
      break;
    case kDataDirectory:
      FuzzDataDirectory(in);
      break;
    case kHeaderNumbers:
      FuzzHeaderNumbers(in);
      break;
    default:
      break;
  }
  return 0;
}
