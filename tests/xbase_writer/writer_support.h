// Helpers of the table writer tests: temporary directories, whole-file reads, a walk of
// every tag of a CDX file through the engine's page decoders, and the independent
// Python CDX reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "entrada.h"
#include "temp_dir.h"

#include "decode.h"

namespace writer_test {

using test_support::TempDir;

std::vector<unsigned char> ReadBytes(const std::string& path);
std::string Fixture(const std::string& set, const std::string& name = "");
bool FixturesPresent();

struct TagContents {
  xbase::decode::CdxHeader header;
  std::vector<std::pair<std::string, std::uint32_t>> keys;  // in stored order
  int levels = 0;
};
// Every tag of a CDX file by name, walked down to the leftmost leaf and then along the
// right siblings; fails the current test on any page that does not decode.
std::map<std::string, TagContents> ReadTags(const std::string& cdx_path);

// Runs the independent reader on a directory: its exit status and output.
struct CdxCheck {
  int status = -1;
  std::string output;
};
bool CdxCheckAvailable();
CdxCheck RunCdxCheck(const std::string& dir);

}  // namespace writer_test

// Ends the test when the independent reader cannot run: a failure under CI, a skip with
// the reason otherwise, as for every other input; its check is never left out quietly.
#define REQUIRE_CDX_READER() \
  REQUIRE_INPUT(::writer_test::CdxCheckAvailable(), "python3 and " << CDXCHECK)
