// The text library: UTF-8 checking, ASCII case folding, and the code page tables checked
// byte by byte against an independent converter (iconv of the C library, where it
// knows the code page).
#include <gtest/gtest.h>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define HAVE_ICONV 1
#endif

#include <string>

#include "text/ascii.h"
#include "text/codepage.h"
#include "text/compose.h"
#include "text/utf8.h"

namespace {

struct Utf8Case {
  const char* bytes;
  bool valid;
};

constexpr Utf8Case kUtf8[] = {
    {"", true},
    {"Jos\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // 2-, 3- and 4-byte forms
    {"Jos\xE9", false},                                   // WIN1252 é
    {"\xC3", false},                                      // cut short
    {"\xC3\x28", false},                                  // continuation missing
    {"\xC0\xAF", false},                                  // overlong '/'
    {"\xE0\x80\xAF", false},                              // overlong, three bytes
    {"\xED\xA0\x80", false},                              // a surrogate
    {"\xF4\x90\x80\x80", false},                          // past U+10FFFF
    {"\x80", false},                                      // a lone continuation byte
};

TEST(Utf8, RecognisesWellFormedText) {
  for (const auto& c : kUtf8) EXPECT_EQ(text::IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(text::AsciiUpper("cpf_cli 9z\xC3\xA9"), "CPF_CLI 9Z\xC3\xA9");
  EXPECT_TRUE(text::EqualNoCase("IndCpfCl.cdx", "INDCPFCL.CDX"));
  EXPECT_FALSE(text::EqualNoCase("\xC3\xA9", "\xC3\x89"));  // é and É: beyond ASCII
  EXPECT_FALSE(text::EqualNoCase("EMAIL", "EMAIL "));
  EXPECT_TRUE(text::StartsWithNoCase("interbase.ClientLibrary=x", "InterBase.ClientLibrary="));
  EXPECT_FALSE(text::StartsWithNoCase("Inter", "InterBase"));
}

TEST(CodePages, UnknownCodePageHasNoTable) {
  EXPECT_EQ(text::CodePage::Find(0), nullptr);
  EXPECT_EQ(text::CodePage::Find(65001), nullptr);
  ASSERT_NE(text::CodePage::Find(850), nullptr);
  EXPECT_EQ(text::CodePage::Find(850)->Number(), 850);
}

#ifdef HAVE_ICONV
// Every byte 0x80..0xFF of each code page decodes to what iconv makes of it, and its
// character encodes back to it; a byte iconv refuses is one the page leaves undefined,
// which stands for the code point of the same value.
TEST(CodePages, AgreeWithIconvOnEveryByte) {
  for (int number : {437, 737, 850, 852, 857, 861, 863, 865, 866, 874, 1250, 1251, 1252, 1253, 1254,
                     1255, 1256, 1257}) {
    const text::CodePage* page = text::CodePage::Find(number);
    ASSERT_NE(page, nullptr) << number;
    const std::string name = "CP" + std::to_string(number);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      ADD_FAILURE() << "iconv does not know " << name;
      continue;
    }
    for (int b = 0x80; b < 0x100; ++b) {
      char in[1] = {static_cast<char>(b)};
      char out[8] = {};
      char* inp = in;
      char* outp = out;
      std::size_t inleft = 1, outleft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      bool converted = iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<std::size_t>(-1);
      // Some converters (CP1255) hold a letter back until they know no mark follows.
      if (converted)
        converted = iconv(cd, nullptr, nullptr, &outp, &outleft) != static_cast<std::size_t>(-1);
      const auto byte = static_cast<std::uint8_t>(b);
      std::string ours;
      page->Decode(&byte, 1, &ours);
      std::string expected;
      if (converted)
        expected.assign(out, static_cast<std::size_t>(outp - out));
      else
        text::AppendUtf8(static_cast<char32_t>(b), expected);
      EXPECT_EQ(ours, expected) << name << " byte " << b << (converted ? "" : " (undefined)");
      // And back: the page gives the same byte for the character it decoded it to. (An
      // undefined byte may stand for a character the page holds elsewhere.)
      if (!converted) continue;
      std::string back;
      ASSERT_TRUE(page->Encode(ours, &back)) << name << " byte " << b;
      EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << name << " byte " << b;
    }
    iconv_close(cd);
  }
}
#endif

// Composition before conversion: a letter and combining marks become the character the
// code pages hold; what no code page holds, and marks out of canonical order, stay as
// they are.
TEST(Compose, LettersAndCombiningMarksBecomeTheCodePagesCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"joao@x.com", "joao@x.com"},
      {"jose\xCC\x81@x", "jos\xC3\xA9@x"},  // e + acute: é
      {"conceic\xCC\xA7"
       "a\xCC\x83o",
       "concei\xC3\xA7\xC3\xA3o"},                // c + cedilla, a + tilde
      {"A\xCC\x8A", "\xC3\x85"},                  // A + ring above: Å
      {"\xE2\x84\xAB", "\xC3\x85"},               // ANGSTROM SIGN: Å
      {"o\xCC\x8B", "\xC5\x91"},                  // o + double acute: ő (code page 852)
      {"a\xCC\x88\xCC\x81", "\xC3\xA4\xCC\x81"},  // ä, then an acute no page adds to it
      {"x\xCC\x81", "x\xCC\x81"},                 // no code page has x with acute
      {"\xCC\x81"
       "a",
       "\xCC\x81"
       "a"},                                         // a mark with no letter before it
      {"\xC3\xA9", "\xC3\xA9"},                      // already composed
      {"\xF0\x9F\x98\x80@x", "\xF0\x9F\x98\x80@x"},  // outside the BMP, copied
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(text::AppendComposed(c.in, &out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  EXPECT_FALSE(text::AppendComposed("a\xC3", &out));  // cut short
  // Composed text converts to the table's code page.
  std::string composed, cp850;
  ASSERT_TRUE(text::AppendComposed("jose\xCC\x81", &composed));
  EXPECT_TRUE(text::CodePage::Find(850)->Encode(composed, &cp850));
  EXPECT_EQ(cp850, "jos\x82");
}

}  // namespace
