// The index reader on its own: a walk of a whole tag with a tiny page cache gives the
// same keys as with a large one, re-reading pages instead of growing.
#include <gtest/gtest.h>

#include <algorithm>

#include "cdx.h"
#include "os/os.h"
#include "support.h"

namespace xbase_test {
namespace {

std::vector<std::uint32_t> Walk(xbase::CdxFile& file, bool forward) {
  xbase::CdxTag* tag = file.Tags().front().get();
  xbase::TagCursor c(tag);
  bool ok;
  {
    xbase::IndexReadScope lock(file);
    ok = forward ? c.Lowest() : c.Highest();
  }
  std::vector<std::uint32_t> records;
  for (; ok; ok = c.Step(forward)) records.push_back(c.Record());
  return records;
}

TEST(CdxFile, BoundedCacheWalksTheSameKeys) {
  const std::string path = FixtureDir("multitag") + "/INDNOMCL.CDX";
  xbase::IoStats big_stats, small_stats;
  auto open = [&](xbase::IoStats& stats) {
    auto f = os::RealFileSystem().Open(path, os::Access::ReadOnly, os::Share::DenyNone);
    return std::make_unique<xbase::CdxFile>(path, std::move(f.file), stats);
  };
  auto big = open(big_stats);
  auto small = open(small_stats);
  small->SetPageCacheLimit(4096);
  const auto expected = Walk(*big, true);
  ASSERT_EQ(expected.size(), 3022u);
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(Walk(*small, true), expected);
    EXPECT_LE(small->CachedBytes(), 4096u);
  }
  auto backwards = Walk(*small, false);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, expected);
  // The large cache read every page once; the small one again on every pass.
  const std::uint64_t once = big_stats.page_reads;
  EXPECT_EQ(Walk(*big, true), expected);
  EXPECT_EQ(big_stats.page_reads, once);
  EXPECT_GT(small_stats.page_reads, 3 * once);
}

}  // namespace
}  // namespace xbase_test
