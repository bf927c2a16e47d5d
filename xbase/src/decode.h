// Pure decoders of the on-disk structures: the DBF header with its field list, the
// 1024-byte CDX file and tag headers, and the 512-byte CDX leaf and interior pages.
// Each takes a byte span and returns a value or an error text; none touches a file,
// and none trusts a count, offset, length or bit width it has not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format.h"

namespace xbase::decode {

// A decoded value, or the reason the bytes could not be decoded.
template <class T>
struct Decoded {
  std::optional<T> value;
  std::string error;  // empty when value holds something
  explicit operator bool() const { return value.has_value(); }
  static Decoded Fail(std::string why) { return Decoded{std::nullopt, std::move(why)}; }
};

// ---- DBF --------------------------------------------------------------------------

struct DbfField {
  std::string name;  // as stored, upper case by convention
  char type = 'C';
  std::uint32_t offset = 0;  // in the record, counting the deleted mark at 0
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
};

struct DbfHeader {
  std::uint8_t version = 0;
  std::uint32_t record_count = 0;  // as the header says; may lag behind the file
  std::uint16_t header_length = 0;
  std::uint16_t record_length = 0;
  std::uint8_t table_flags = 0;
  std::uint8_t code_page_mark = 0;  // 0 when unmarked
  std::vector<DbfField> fields;
};

// The header length stored in the fixed part (bytes 8..9), to know how much to read.
Decoded<std::uint16_t> DbfHeaderLength(std::span<const std::byte> prefix);

// Decodes a whole header (at least header_length bytes). Accepts versions 0x03, 0x30,
// 0x31, 0x32, 0xF5 and 0x83, and only a field list that adds up to the record length.
// The record count, from the kDbfCountSize bytes at kDbfCountAt.
std::uint32_t DbfRecordCount(std::span<const std::byte, format::kDbfCountSize> count);

Decoded<DbfHeader> DecodeDbfHeader(std::span<const std::byte> header);

// ---- CDX --------------------------------------------------------------------------

// A file header (the tag directory's header) or a tag header.
struct CdxHeader {
  std::uint32_t root = 0;            // byte offset of the root node
  std::uint32_t free_list = 0;       // head of the free-page list
  std::uint32_t change_counter = 0;  // big-endian on disk; bumped by every writer
  std::uint16_t key_length = 0;
  std::uint8_t options = 0;
  bool descending = false;
  std::string key_expression;  // as the user wrote it, e.g. a field name or UPPER(name)
  std::string for_expression;  // empty when the tag holds every record
  bool unique() const { return (options & format::kCdxOptUnique) != 0; }
  bool has_for() const { return !for_expression.empty() || (options & format::kCdxOptFor) != 0; }
};

Decoded<CdxHeader> DecodeCdxHeader(std::span<const std::byte> bytes);

// One node of a tag's B-tree, with its keys expanded to full length.
struct CdxPage {
  bool leaf = false;
  bool root = false;
  std::uint32_t left = format::kCdxNoPage;
  std::uint32_t right = format::kCdxNoPage;
  std::uint16_t key_length = 0;
  std::uint16_t count = 0;
  std::vector<std::uint8_t> keys;       // count * key_length bytes, in key order
  std::vector<std::uint32_t> records;   // record number of each key
  std::vector<std::uint32_t> children;  // interior nodes: child node offset of each key
  const std::uint8_t* key(std::size_t i) const { return keys.data() + i * key_length; }
};

// Decodes a 512-byte node of a tag whose keys are key_length long; trail is the byte
// that the leaf compression drops from the end of keys (blank for character keys).
Decoded<CdxPage> DecodeCdxPage(std::span<const std::byte> page, std::uint16_t key_length,
                               std::uint8_t trail);

}  // namespace xbase::decode
