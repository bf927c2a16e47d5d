// Code page translation: each supported page maps its characters both ways, and text
// outside the page or not valid UTF-8 is reported, never cut or replaced.
#include <gtest/gtest.h>

#include "xbase/xbase.h"

namespace {

struct CodePageCase {
  int code_page;
  const char* bytes;
  const char* utf8;
};
constexpr CodePageCase kCases[] = {
    {850, "\x90\x80\xC6\x87\xA2\xE3", "ÉÇãçóÒ"},
    {850, "abc 123", "abc 123"},
    {437, "\x80\x87\xE1\xB0", "Ççß░"},
    {852, "\xA5\xE4\x9F", "ąńč"},
    {866, "\x80\xA0\xEF", "Аая"},
    {1252, "\x80\xE9\xC7", "€éÇ"},
};

TEST(CodePage, TranslatesBothWays) {
  for (const CodePageCase& c : kCases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(xbase::FromCodePage(c.code_page, c.bytes), c.utf8);
    std::string back;
    ASSERT_TRUE(xbase::ToCodePage(c.code_page, c.utf8, &back));
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(CodePage, EveryByteOfEveryPageSurvivesARoundTrip) {
  for (int cp : {437, 850, 852, 866, 1252}) {
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string back;
    ASSERT_TRUE(xbase::ToCodePage(cp, xbase::FromCodePage(cp, all), &back)) << cp;
    EXPECT_EQ(back, all) << cp;
  }
}

TEST(CodePage, ReportsWhatCannotBeStored) {
  const char* refused[] = {"€", "日本", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\xFF"};
  for (const char* text : refused) {
    std::string out = "unchanged";
    EXPECT_FALSE(xbase::ToCodePage(850, text, &out)) << text;
    EXPECT_EQ(out, "unchanged");
  }
}

}  // namespace

namespace {

// A code page without a table is refused by name rather than read as another page's;
// 0 is an unmarked table's, read byte for byte.
TEST(CodePage, UnknownCodePageIsRefused) {
  try {
    xbase::FromCodePage(65001, "abc");
    FAIL() << "no error";
  } catch (const xbase::DataError& e) {
    EXPECT_STREQ(e.what(), "Code page 65001 is not supported.");
  }
  std::string out;
  EXPECT_THROW(xbase::ToCodePage(9999, "abc", &out), xbase::DataError);
  EXPECT_EQ(xbase::FromCodePage(0, "\xE9"), "\xC3\xA9");
}

}  // namespace
