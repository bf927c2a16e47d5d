// The index reader on its own: a walk of a whole tag with a tiny page cache gives the
// same keys as with a large one, re-reading pages instead of growing; and the image of
// a tag's digit keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "cdx.h"
#include "counting_file_system.h"
#include "digit_keys.h"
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
  SKIP_WITHOUT_FIXTURES();
  const std::string path = FixtureDir("multitag") + "/INDNOMCL.CDX";
  test_support::CountingFileSystem big_counted, small_counted;
  auto open = [&](test_support::CountingFileSystem& counted) {
    auto f = counted.Open(path, os::Access::ReadOnly, os::Share::DenyNone);
    return std::make_unique<xbase::CdxFile>(path, std::move(f.file));
  };
  auto big = open(big_counted);
  auto small = open(small_counted);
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
  const std::uint64_t once = big_counted.On().page_reads;
  EXPECT_EQ(Walk(*big, true), expected);
  EXPECT_EQ(big_counted.On().page_reads, once);
  EXPECT_GT(small_counted.On().page_reads, 3 * once);
}

// Only keys of digits then trail bytes have a code; equal digits of another length differ.
TEST(DigitKeys, CodesOnlyKeysOfDigitsFollowedByTrailBytes) {
  struct Case {
    const char* key;
    std::uint8_t trail;
    bool coded;
  };
  for (const Case& c : {Case{"28675419481", ' ', true}, Case{"2867541948 ", ' ', true},
                        Case{"0          ", ' ', true}, Case{"           ", ' ', false},
                        Case{" 4813270883", ' ', false}, Case{"123.456.789", ' ', false},
                        Case{"12345 78901", ' ', false}, Case{"1234567890x", ' ', false},
                        Case{"12345678901234567   ", ' ', true},
                        Case{"123456789012345678  ", ' ', false}, Case{"714", 0, true}}) {
    const std::string key = c.key;
    const auto code =
        xbase::DigitKeyCode(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), c.trail);
    EXPECT_EQ(code != 0, c.coded) << '"' << key << '"';
  }
  const auto code = [](const std::string& key) {
    return xbase::DigitKeyCode(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), ' ');
  };
  EXPECT_NE(code("0123 "), code("123  "));
  EXPECT_NE(code("10   "), code("010  "));
  EXPECT_EQ(code("123  "), code("123       "));
}

// The first record added for a key stays, through collisions in a table grown for many.
TEST(DigitKeys, ImageKeepsTheFirstRecordOfEveryKey) {
  xbase::DigitKeyMap image;
  std::vector<std::uint64_t> codes;
  for (std::uint32_t i = 0; i < 50000; ++i) {
    const std::string key = std::to_string(10000000000ull + 7919ull * i);
    codes.push_back(
        xbase::DigitKeyCode(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), ' '));
    image.Add(codes.back(), i + 1);
    if (i % 3 == 0) image.Add(codes.back(), 900000 + i);  // the same key again, later in the order
  }
  image.Seal();
  for (std::uint32_t i = 0; i < codes.size(); ++i) ASSERT_EQ(image.First(codes[i]), i + 1);
  const std::string absent = "99999999999";
  EXPECT_EQ(image.First(xbase::DigitKeyCode(reinterpret_cast<const std::uint8_t*>(absent.data()),
                                            absent.size(), ' ')),
            0u);
  EXPECT_EQ(image.First(0), 0u);
  EXPECT_EQ(xbase::DigitKeyMap().First(codes[0]), 0u);  // nothing sealed, nothing found
}

}  // namespace
}  // namespace xbase_test
