// The decoders on real headers and pages, and on damaged copies of them: each damage is
// an error with a reason, never a crash or a read outside the bytes given.
#include <gtest/gtest.h>

#include <functional>

#include "decode.h"
#include "support.h"

namespace xbase_test {
namespace {

using xbase::decode::DecodeCdxHeader;
using xbase::decode::DecodeCdxPage;
using xbase::decode::DecodeDbfHeader;

// Views the vector's bytes as the std::byte span the decoders take, without copying them.
std::span<const std::byte> Bytes(const std::vector<std::uint8_t>& v) {
  return std::as_bytes(std::span<const std::uint8_t>(v));
}

// Copies the n bytes starting at `at`; Slice(cdx, 0x600, 1024) gives the 1024-byte tag header that
// starts at offset 0x600.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
  return std::vector<std::uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(at),
                                   v.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(Decode, ReadsTheReferenceHeaders) {
  SKIP_WITHOUT_FIXTURES();
  const auto dbf = ReadFile(FixtureDir("vfp") + "/CLIENTES.dbf");
  auto h = DecodeDbfHeader(Bytes(dbf));
  ASSERT_TRUE(h) << h.error;
  EXPECT_EQ(h.value->version, 0x30);
  EXPECT_EQ(h.value->header_length, 712);
  EXPECT_EQ(h.value->record_length, 229);
  ASSERT_EQ(h.value->fields.size(), 13u);
  EXPECT_EQ(h.value->fields[3].name, "CPF_CLI");
  // The offset counts the one-byte deletion mark ahead of the first field, then the 6, 40 and 30
  // bytes of the three fields before CPF_CLI: 1 + 6 + 40 + 30 = 77.
  EXPECT_EQ(h.value->fields[3].offset, 1u + 6 + 40 + 30);

  const auto cdx = ReadFile(FixtureDir("forfilt") + "/INDCGCCL.CDX");
  auto tag = DecodeCdxHeader(Bytes(Slice(cdx, 0x600, 1024)));
  ASSERT_TRUE(tag) << tag.error;
  EXPECT_EQ(tag.value->key_length, 14);
  EXPECT_EQ(tag.value->key_expression, "CGC_CLI");
  EXPECT_EQ(tag.value->for_expression, "!EMPTY(CGC_CLI)");
  EXPECT_TRUE(tag.value->has_for());

  const auto small = ReadFile(FixtureDir("small") + "/INDCPFCL.CDX");
  // The leaf page is decoded with the tag's key length, 11, and a blank pad byte. Keys are
  // compared as padded bytes, so a blank CPF of eleven spaces sorts first and is key 0.
  auto leaf = DecodeCdxPage(Bytes(Slice(small, 0xA00, 512)), 11, ' ');
  ASSERT_TRUE(leaf) << leaf.error;
  EXPECT_TRUE(leaf.value->leaf);
  EXPECT_EQ(leaf.value->count, 22);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(leaf.value->key(0)), 11), "           ");
}

// Descriptor byte 17 is the count of decimals for every field type: the tables another
// xBase engine wrote carry 0 there for every character field, whose length is byte 16
// alone; a character field with a nonzero byte 17 keeps the length of byte 16.
TEST(Decode, CharacterFieldLengthIsByte16Alone) {
  // Every fixture set must show the same rule: a character field has a decimals byte of 0, and its
  // length equals byte 16.
  for (const char* set : {"small", "vfp", "forfilt", "multitag", "descend"}) {
    SCOPED_TRACE(set);
    const auto dbf = ReadFile(FixtureDir(set) + "/CLIENTES.dbf");
    auto h = DecodeDbfHeader(Bytes(dbf));
    ASSERT_TRUE(h) << h.error;
    for (std::size_t i = 0; i < h.value->fields.size(); ++i) {
      // Start of field i's descriptor: the fixed prefix, then one fixed-size descriptor per
      // earlier field.
      const std::size_t at =
          xbase::format::kDbfPrefixSize + i * xbase::format::kFieldDescriptorSize;
      if (h.value->fields[i].type != 'C') continue;
      EXPECT_EQ(dbf[at + xbase::format::kFieldDecimalsAt], 0) << h.value->fields[i].name;
      EXPECT_EQ(h.value->fields[i].length, dbf[at + xbase::format::kFieldLengthAt]);
    }
  }
  auto dbf = ReadFile(FixtureDir("small") + "/CLIENTES.dbf");
  auto h = DecodeDbfHeader(Bytes(dbf));
  ASSERT_TRUE(h) << h.error;
  ASSERT_EQ(h.value->fields[0].type, 'C');
  // Field 0 is a character field. Giving it a nonzero decimals byte must change neither its length
  // nor the record length, while the decimals are still reported.
  dbf[xbase::format::kDbfPrefixSize + xbase::format::kFieldDecimalsAt] = 1;
  auto patched = DecodeDbfHeader(Bytes(dbf));
  ASSERT_TRUE(patched) << patched.error;
  EXPECT_EQ(patched.value->fields[0].length, h.value->fields[0].length);
  EXPECT_EQ(patched.value->fields[0].decimals, 1);
  EXPECT_EQ(patched.value->record_length, h.value->record_length);
}

// A damage applied to a copy of good bytes, and the words its error must contain.
struct Damage {
  // Names the case in failure messages.
  const char* what;
  std::function<void(std::vector<std::uint8_t>&)> apply;
  // Only this substring is checked, so the rest of the error text may change freely.
  const char* error;
};

TEST(Decode, RefusesDamagedTableHeaders) {
  SKIP_WITHOUT_FIXTURES();
  const auto good = ReadFile(FixtureDir("small") + "/CLIENTES.dbf");
  // Header offsets used: byte 0 is the version, bytes 8 and 9 the little-endian header length,
  // byte 10 the low byte of the record length, 32 + 16 the first descriptor's length byte, and 33
  // a byte of the first field's name.
  const Damage cases[] = {
      {"version", [](auto& b) { b[0] = 0x04; }, "Unsupported table version 0x04"},
      {"dBase IV", [](auto& b) { b[0] = 0x8B; }, "Unsupported table version 0x8B"},
      {"record length", [](auto& b) { b[10] = 200; }, "does not match its fields"},
      {"header too small", [](auto& b) { b[8] = 40, b[9] = 0; }, "too small"},
      {"no end mark", [](auto& b) { b[448] = 'X'; }, "no end mark"},
      {"header longer than file", [](auto& b) { b.resize(300); }, "truncated"},
      {"empty", [](auto& b) { b.clear(); }, "truncated"},
      {"zero-length field", [](auto& b) { b[32 + 16] = 0; }, "length 0"},
      {"control byte in name", [](auto& b) { b[33] = 0x07; }, "control byte"},
  };
  for (const Damage& d : cases) {
    // Each case damages a fresh copy, so damages never add up across cases.
    auto bytes = good;
    d.apply(bytes);
    auto h = DecodeDbfHeader(Bytes(bytes));
    EXPECT_FALSE(h) << d.what;
    EXPECT_NE(h.error.find(d.error), std::string::npos) << d.what << ": " << h.error;
  }
}

TEST(Decode, RefusesDamagedIndexHeadersAndPages) {
  SKIP_WITHOUT_FIXTURES();
  const auto cdx = ReadFile(FixtureDir("small") + "/INDCPFCL.CDX");
  const auto header = Slice(cdx, 0x600, 1024);
  // Bytes 0 to 3 hold the root page offset, bytes 12 and 13 the little-endian key length (0x12C is
  // 300), and byte 14 the options.
  const Damage headers[] = {
      {"key length 0", [](auto& b) { b[12] = 0, b[13] = 0; }, "key length"},
      {"key length 300", [](auto& b) { b[12] = 0x2C, b[13] = 1; }, "key length"},
      {"root 0", [](auto& b) { b[0] = b[1] = b[2] = b[3] = 0; }, "root"},
      {"root misaligned", [](auto& b) { b[0] = 7; }, "root"},
      {"not compact", [](auto& b) { b[14] = 0x40; }, "compact"},
      {"expression outside", [](auto& b) { b[508] = 0xFF, b[509] = 0x01; }, "expression"},
      {"truncated", [](auto& b) { b.resize(1000); }, "truncated"},
  };
  for (const Damage& d : headers) {
    auto bytes = header;
    d.apply(bytes);
    auto h = DecodeCdxHeader(Bytes(bytes));
    EXPECT_FALSE(h) << d.what;
    EXPECT_NE(h.error.find(d.error), std::string::npos) << d.what << ": " << h.error;
  }

  const auto leaf = Slice(cdx, 0xA00, 512);
  // In the page, byte 0 is the node type, bytes 2 and 3 the key count, bytes 20 and 21 the bit
  // widths, and byte 23 the bytes per entry. On a branch page (type 1), 30 entries of 11 + 8 bytes
  // each take 570 bytes, which is more than the page holds after its 12-byte header.
  const Damage pages[] = {
      {"node type", [](auto& b) { b[0] = 9; }, "node type"},
      {"too many leaf keys", [](auto& b) { b[2] = 0xFF; }, "do not fit"},
      {"too many branch keys", [](auto& b) { b[0] = 1, b[2] = 30; }, "do not fit"},
      {"bytes per entry 0", [](auto& b) { b[23] = 0; }, "bit widths"},
      {"bytes per entry 9", [](auto& b) { b[23] = 9; }, "bit widths"},
      {"record bits", [](auto& b) { b[20] = 40; }, "bit widths"},
      {"bit widths over entry", [](auto& b) { b[20] = 20, b[21] = 4; }, "bit widths"},
      {"trailing over key", [](auto& b) { b[26] = 0xF0; }, "exceed the key length"},
      {"record 0", [](auto& b) { b[24] = 0, b[25] = 0; }, "record 0"},
      {"truncated", [](auto& b) { b.resize(100); }, "truncated"},
  };
  for (const Damage& d : pages) {
    auto bytes = leaf;
    d.apply(bytes);
    auto p = DecodeCdxPage(Bytes(bytes), 11, ' ');
    EXPECT_FALSE(p) << d.what;
    EXPECT_NE(p.error.find(d.error), std::string::npos) << d.what << ": " << p.error;
  }
}

// Keys packed past the entries: every page of a sample, with each count raised until the
// packed keys no longer fit, decodes to an error, never beyond the page.
TEST(Decode, KeyBytesNeverOverrunTheEntries) {
  SKIP_WITHOUT_FIXTURES();
  const auto cdx = ReadFile(FixtureDir("multitag") + "/INDNOMCL.CDX");
  std::size_t refused = 0;
  // Walks every whole 512-byte page after the headers, stopping before a partial page at the end
  // of the file.
  for (std::size_t at = 0x800; at + 512 <= cdx.size(); at += 512) {
    auto page = Slice(cdx, at, 512);
    // Bit 2 of the node type marks a leaf; branch pages are skipped.
    if (!(page[0] & 2)) continue;
    for (int extra = 1; extra < 200; extra += 7) {
      auto bytes = page;
      // The count is little-endian in bytes 2 and 3. It is raised by 1, 8, 15 and so on up to 197,
      // which is 29 raises per leaf.
      const unsigned count =
          static_cast<unsigned>(page[2] | (page[3] << 8)) + static_cast<unsigned>(extra);
      bytes[2] = static_cast<std::uint8_t>(count & 0xFF);
      bytes[3] = static_cast<std::uint8_t>(count >> 8);
      // 40 is the key length given for this tag. A count that still fits may decode, so only the
      // refusals are counted.
      if (!DecodeCdxPage(Bytes(bytes), 40, ' ')) ++refused;
    }
  }
  // A small raise may still fit in the page's free space, so the test asks for a floor of refusals
  // rather than one per raise.
  EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace xbase_test
