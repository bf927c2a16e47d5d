// Helpers of the table writer tests (see writer_support.h).
#include "writer_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>

#include <sys/wait.h>
#include <unistd.h>

namespace writer_test {

namespace fs = std::filesystem;
using namespace xbase::decode;
using namespace xbase::format;

// Helpers for the writer tests. They read whole files, find the reference fixtures under
// FIXTURES_DIR, and walk CDX files with the engine's decoders. ReadTags decodes the file header at
// offset 0 and walks its tag directory, which is itself a tree whose keys are tag names and whose
// record values are tag header offsets. For each tag it decodes that header and walks its tree
// with Walk, collecting keys, record numbers and depth. Span bounds every page read, and
// RunCdxCheck runs the Python checker through popen, capturing both output streams.
std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Fixture(const std::string& set, const std::string& name) {
  const fs::path dir = fs::path(FIXTURES_DIR) / set;
  // An empty name returns the set's directory itself, which the read-back test opens as a
  // database.
  return name.empty() ? dir.string() : (dir / name).string();
}

// The small set's table alone serves as the marker that the fixtures are installed.
bool FixturesPresent() { return fs::exists(fs::path(FIXTURES_DIR) / "small" / "CLIENTES.dbf"); }

namespace {

std::span<const std::byte> Span(const std::vector<unsigned char>& file, std::uint64_t offset,
                                std::size_t size) {
  // An out-of-range request gives an empty span instead of reading past the buffer. The 64-bit
  // offset keeps offset + size from wrapping.
  if (offset + size > file.size()) return {};
  return std::as_bytes(std::span(file)).subspan(static_cast<std::size_t>(offset), size);
}

// Keys of a tree in order: down the first children to a leaf, then right along leaves.
std::vector<std::pair<std::string, std::uint32_t>> Walk(const std::vector<unsigned char>& file,
                                                        std::uint32_t root,
                                                        std::uint16_t key_length, int* levels) {
  std::vector<std::pair<std::string, std::uint32_t>> keys;
  std::uint32_t offset = root;
  *levels = 1;
  for (;;) {
    const auto page = DecodeCdxPage(Span(file, offset, kCdxPageSize), key_length, ' ');
    if (!page) {
      ADD_FAILURE() << "page " << offset << ": " << page.error;
      return keys;
    }
    if (page.value->leaf) break;
    if (page.value->children.empty()) {
      ADD_FAILURE() << "empty interior page " << offset;
      return keys;
    }
    offset = page.value->children.front();
    ++*levels;
  }
  std::size_t pages = 0;
  // Visits at most as many leaves as the file has pages, so a cycle in the right links ends the
  // loop instead of spinning. It ends silently, keeping the keys read so far.
  while (offset != kCdxNoPage && ++pages <= file.size() / kCdxPageSize) {
    const auto page = DecodeCdxPage(Span(file, offset, kCdxPageSize), key_length, ' ');
    if (!page || !page.value->leaf) {
      ADD_FAILURE() << "leaf " << offset << ": " << page.error;
      return keys;
    }
    // Each key is copied as all key_length bytes, trailing padding included.
    for (std::size_t i = 0; i < page.value->count; ++i)
      keys.emplace_back(std::string(reinterpret_cast<const char*>(page.value->key(i)), key_length),
                        page.value->records[i]);
    offset = page.value->right;
  }
  return keys;
}

}  // namespace

std::map<std::string, TagContents> ReadTags(const std::string& cdx_path) {
  const std::vector<unsigned char> file = ReadBytes(cdx_path);
  std::map<std::string, TagContents> tags;
  const auto directory = DecodeCdxHeader(Span(file, 0, kCdxHeaderSize));
  if (!directory) {
    ADD_FAILURE() << cdx_path << ": " << directory.error;
    return tags;
  }
  // The depth of the tag directory itself is not kept.
  int levels = 0;
  for (const auto& [name, header_offset] :
       Walk(file, directory.value->root, directory.value->key_length, &levels)) {
    const auto header = DecodeCdxHeader(Span(file, header_offset, kCdxHeaderSize));
    if (!header) {
      ADD_FAILURE() << cdx_path << " tag " << name << ": " << header.error;
      // A tag whose header does not decode is reported and skipped, and the remaining tags are
      // still read.
      continue;
    }
    // Trailing blanks are trimmed from the name. For an all-blank name, find_last_not_of returns
    // npos, and npos + 1 is 0, so the key is the empty string.
    TagContents& tag = tags[name.substr(0, name.find_last_not_of(' ') + 1)];
    tag.header = *header.value;
    tag.keys = Walk(file, header.value->root, header.value->key_length, &tag.levels);
  }
  return tags;
}

bool CdxCheckAvailable() {
  // An empty PYTHON3 means no interpreter was configured at build time.
  return std::string(PYTHON3).size() > 0 && fs::exists(PYTHON3) && fs::exists(CDXCHECK);
}

CdxCheck RunCdxCheck(const std::string& dir) {
  CdxCheck result;
  // The directory is wrapped in single quotes for the shell, and 2>&1 folds stderr into the
  // captured output.
  const std::string command = std::string(PYTHON3) + " " + CDXCHECK + " '" + dir + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // If the pipe cannot be opened, status stays -1 and output stays empty.
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A child ended by a signal, rather than by exiting, reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace writer_test
