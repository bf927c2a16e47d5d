// Decoding of DBF headers and CDX headers and pages from bytes, with every count,
// offset, length and bit width checked against the bytes actually given.
#include "decode.h"

#include <cstring>

namespace xbase::decode {

using namespace format;

namespace {

// U8 and the readers below index the span without a size check, so each caller must first check
// the span's size: against the header length, kCdxHeaderSize or kCdxPageSize.
std::uint8_t U8(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]);
}
// Little-endian: bytes 0x34 0x12 give 0x1234.
std::uint16_t U16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(U8(b, at) | (U8(b, at + 1) << 8));
}
std::uint32_t U32(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint32_t>(U8(b, at)) | (static_cast<std::uint32_t>(U8(b, at + 1)) << 8) |
         (static_cast<std::uint32_t>(U8(b, at + 2)) << 16) |
         (static_cast<std::uint32_t>(U8(b, at + 3)) << 24);
}
// Big-endian, as used for the CDX change counter and for the record and child numbers of interior
// nodes: bytes 00 00 01 02 give 258.
std::uint32_t BE32(std::span<const std::byte> b, std::size_t at) {
  return (static_cast<std::uint32_t>(U8(b, at)) << 24) |
         (static_cast<std::uint32_t>(U8(b, at + 1)) << 16) |
         (static_cast<std::uint32_t>(U8(b, at + 2)) << 8) |
         static_cast<std::uint32_t>(U8(b, at + 3));
}

// Formats the low byte of v as two upper-case hex digits after 0x, so 245 gives 0xF5; higher bits
// are dropped.
std::string Hex2(unsigned v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  s += digits[(v >> 4) & 0xF];
  s += digits[v & 0xF];
  return s;
}

// Any first byte outside these six versions rejects the table before the rest of the header is
// read.
bool KnownVersion(std::uint8_t v) {
  switch (v) {
    case kVersionPlain:
    case kVersionVisualFoxPro:
    case kVersionVfpAutoinc:
    case kVersionVfpVarchar:
    case kVersionFoxPro2:
    case kVersionDbaseMemo:
      return true;
    default:
      return false;
  }
}

// An expression from the pool at 512: pos and len relative to the pool, NUL-terminated
// within len.
bool PoolText(std::span<const std::byte> b, std::uint16_t pos, std::uint16_t len,
              std::string* out) {
  // The output is cleared first, so an empty or failed read leaves no earlier text in it.
  out->clear();
  if (len == 0) return true;
  // The sum is taken in size_t so that pos + len cannot wrap in 16 bits. For example, pos 500 with
  // len 20 ends at 520, which is past 512 and fails. A passing read stays below byte 1024, which
  // the caller has checked.
  if (static_cast<std::size_t>(pos) + len > kCdxPoolSize) return false;
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint8_t c = U8(b, kCdxPoolAt + pos + i);
    // The stored length counts the NUL, so the text stops at the first zero; a len with no NUL
    // takes all len bytes.
    if (c == 0) break;
    out->push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

Decoded<std::uint16_t> DbfHeaderLength(std::span<const std::byte> prefix) {
  // Only the 32-byte fixed part is needed, so a caller can learn how much more to read.
  if (prefix.size() < kDbfPrefixSize)
    return Decoded<std::uint16_t>::Fail("The table header is truncated.");
  const std::uint8_t version = U8(prefix, kDbfVersionAt);
  if (!KnownVersion(version))
    return Decoded<std::uint16_t>::Fail("Unsupported table version " + Hex2(version) + ".");
  const std::uint16_t length = U16(prefix, kDbfHeaderLengthAt);
  // The smallest header is 32 + 32 + 1 = 65 bytes: the fixed part, one field descriptor and the
  // end mark.
  if (length < kDbfPrefixSize + kFieldDescriptorSize + 1)
    return Decoded<std::uint16_t>::Fail("Damaged table header: header length " +
                                        std::to_string(length) + " is too small.");
  return Decoded<std::uint16_t>{length, {}};
}

// The fixed-extent span makes callers pass exactly kDbfCountSize bytes, so no size check is needed
// here.
std::uint32_t DbfRecordCount(std::span<const std::byte, format::kDbfCountSize> count) {
  return U32(count, 0);
}

Decoded<DbfHeader> DecodeDbfHeader(std::span<const std::byte> header) {
  using R = Decoded<DbfHeader>;
  // This repeats the version and minimum-length checks; the length it returns then bounds every
  // read below.
  auto length = DbfHeaderLength(header);
  if (!length) return R::Fail(length.error);
  if (header.size() < *length.value) return R::Fail("The table header is truncated.");
  DbfHeader h;
  h.version = U8(header, kDbfVersionAt);
  h.record_count = U32(header, kDbfCountAt);
  h.header_length = *length.value;
  h.record_length = U16(header, kDbfRecordLengthAt);
  h.table_flags = U8(header, kDbfFlagsAt);
  h.code_page_mark = U8(header, kDbfCodePageAt);

  // This holds the running sum of field lengths, so each field's offset is the sum of the lengths
  // before it. Fields of 10 and 8 bytes get offsets 1 and 11, and the sum ends at 19.
  std::uint32_t offset = 1;  // byte 0 of a record is the deleted mark
  std::size_t at = kDbfPrefixSize;
  bool ended = false;
  // The end mark is tested before the size check, so a 0x0D in the last byte of the header still
  // counts as the end.
  while (at < h.header_length) {
    if (U8(header, at) == kFieldListEnd) {
      ended = true;
      break;
    }
    // A descriptor that would cross header_length stops the loop without setting ended, so the
    // end-mark check below rejects the header.
    if (at + kFieldDescriptorSize > h.header_length) break;
    DbfField f;
    // A name may fill all 11 bytes with no NUL. The byte range 0x20..0x7E accepts printable ASCII
    // only.
    for (std::size_t i = 0; i < kFieldNameLength; ++i) {
      const std::uint8_t c = U8(header, at + i);
      if (c == 0) break;
      if (c < 0x20 || c > 0x7E)
        return R::Fail("Damaged table header: a field name holds a control byte.");
      f.name.push_back(static_cast<char>(c));
    }
    if (f.name.empty()) return R::Fail("Damaged table header: a field has no name.");
    f.type = static_cast<char>(U8(header, at + kFieldTypeAt));
    f.length = U8(header, at + kFieldLengthAt);
    f.decimals = U8(header, at + kFieldDecimalsAt);
    // A zero-length field is rejected, so every field takes at least one byte and no two fields
    // share an offset.
    if (f.length == 0) return R::Fail("Damaged table header: field " + f.name + " has length 0.");
    f.offset = offset;
    offset += f.length;
    h.fields.push_back(std::move(f));
    at += kFieldDescriptorSize;
  }
  if (!ended) return R::Fail("Damaged table header: the field list has no end mark.");
  if (h.fields.empty()) return R::Fail("Damaged table header: the table has no fields.");
  // The record length must equal the deleted mark plus all field lengths; in the example above it
  // must be 19.
  if (offset != h.record_length)
    return R::Fail("Damaged table header: record length " + std::to_string(h.record_length) +
                   " does not match its fields (" + std::to_string(offset) + ").");
  return R{std::move(h), {}};
}

Decoded<CdxHeader> DecodeCdxHeader(std::span<const std::byte> b) {
  using R = Decoded<CdxHeader>;
  if (b.size() < kCdxHeaderSize) return R::Fail("The index header is truncated.");
  CdxHeader h;
  h.root = U32(b, kCdxRootAt);
  h.free_list = U32(b, kCdxFreeAt);
  // The change counter is the only big-endian field here; it is kept as read and not checked.
  h.change_counter = BE32(b, kCdxCounterAt);
  h.key_length = U16(b, kCdxKeyLengthAt);
  h.options = U8(b, kCdxOptionsAt);
  // Any non-zero value counts as descending.
  h.descending = U16(b, kCdxDescendingAt) != 0;
  if (h.key_length == 0 || h.key_length > kCdxMaxKeyLength)
    return R::Fail("Damaged index header: key length " + std::to_string(h.key_length) + ".");
  // Only compact indexes decode; the leaf layout read by DecodeCdxPage assumes it.
  if ((h.options & kCdxOptCompact) == 0) return R::Fail("The index is not a compact index.");
  // The root must be a non-zero multiple of 512 and not the no-page mark: 1536 passes, 1000 fails.
  if (h.root == 0 || h.root == kCdxNoPage || h.root % kCdxPageSize != 0)
    return R::Fail("Damaged index header: root offset " + std::to_string(h.root) + ".");
  // Each expression's position and length come from the header, and both must lie inside the
  // 512-byte pool.
  if (!PoolText(b, U16(b, kCdxKeyPosAt), U16(b, kCdxKeyLenAt), &h.key_expression) ||
      !PoolText(b, U16(b, kCdxForPosAt), U16(b, kCdxForLenAt), &h.for_expression))
    return R::Fail("Damaged index header: an expression lies outside the header.");
  return R{std::move(h), {}};
}

Decoded<CdxPage> DecodeCdxPage(std::span<const std::byte> b, std::uint16_t key_length,
                               std::uint8_t trail) {
  using R = Decoded<CdxPage>;
  if (b.size() < kCdxPageSize) return R::Fail("The index page is truncated.");
  // Checked again here, because key_length comes from the caller and sizes every copy below.
  if (key_length == 0 || key_length > kCdxMaxKeyLength) return R::Fail("Invalid index key length.");
  CdxPage p;
  const std::uint16_t attr = U16(b, kNodeAttrAt);
  // Attributes 0 to 3 are accepted: branch, root, leaf, or a root that is also a leaf.
  if (attr > (kNodeAttrLeaf | kNodeAttrRoot))
    return R::Fail("Damaged index page: unknown node type.");
  p.leaf = (attr & kNodeAttrLeaf) != 0;
  p.root = (attr & kNodeAttrRoot) != 0;
  p.count = U16(b, kNodeCountAt);
  p.left = U32(b, kNodeLeftAt);
  p.right = U32(b, kNodeRightAt);
  p.key_length = key_length;
  const std::size_t n = p.count;

  if (!p.leaf) {
    // Each interior entry is the full key followed by two u32s. With a 10-byte key an entry is 18
    // bytes, and 12 + n * 18 ≤ 512 allows at most 27 keys.
    const std::size_t entry = static_cast<std::size_t>(key_length) + 8;
    if (kNodeHeaderSize + n * entry > kCdxPageSize)
      return R::Fail("Damaged index page: " + std::to_string(n) +
                     " keys do not fit in a branch page.");
    p.keys.resize(n * key_length);
    p.records.resize(n);
    p.children.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = kNodeHeaderSize + i * entry;
      std::memcpy(p.keys.data() + i * key_length, b.data() + at, key_length);
      p.records[i] = BE32(b, at + key_length);
      p.children[i] = BE32(b, at + key_length + 4);
    }
    return R{std::move(p), {}};
  }

  const std::uint32_t record_mask = U32(b, kLeafRecordMaskAt);
  const std::uint8_t dup_mask = U8(b, kLeafDupMaskAt);
  const std::uint8_t trail_mask = U8(b, kLeafTrailMaskAt);
  const unsigned record_bits = U8(b, kLeafRecordBitsAt);
  const unsigned dup_bits = U8(b, kLeafDupBitsAt);
  const unsigned trail_bits = U8(b, kLeafTrailBitsAt);
  const std::size_t per_entry = U8(b, kLeafBytesPerEntryAt);
  if (n > 0) {
    // An entry of at most 8 bytes fits the 64-bit e below, and a record of at most 32 bits fits
    // the mask. These checks apply only when keys exist, so an empty leaf decodes with any header
    // values.
    if (per_entry == 0 || per_entry > 8 || record_bits > 32 || dup_bits > 8 || trail_bits > 8 ||
        record_bits + dup_bits + trail_bits > per_entry * 8)
      return R::Fail("Damaged index page: invalid leaf bit widths.");
    if (kLeafHeaderSize + n * per_entry > kCdxPageSize)
      return R::Fail("Damaged index page: " + std::to_string(n) +
                     " keys do not fit in a leaf page.");
  }
  p.keys.resize(n * key_length);
  p.records.resize(n);
  // key_end falls as keys are taken and never drops below entries_end, because of the check
  // further down.
  std::size_t key_end = kCdxPageSize;  // keys are packed from the page end downwards
  const std::size_t entries_end = kLeafHeaderSize + n * per_entry;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t e = 0;
    for (std::size_t k = 0; k < per_entry; ++k)
      e |= static_cast<std::uint64_t>(U8(b, kLeafHeaderSize + i * per_entry + k)) << (8 * k);
    const std::uint32_t record = static_cast<std::uint32_t>(e & record_mask);
    std::size_t dup = static_cast<std::size_t>((e >> record_bits) & dup_mask);
    const std::size_t trailing =
        static_cast<std::size_t>((e >> (record_bits + dup_bits)) & trail_mask);
    // The first key has no previous key to share bytes with, so any duplicate count it carries is
    // ignored.
    if (i == 0) dup = 0;
    if (record == 0) return R::Fail("Damaged index page: a key names record 0.");
    // Checking these two bounds in this order keeps the stored count below from wrapping. With
    // key_length 10, dup 3 and trailing 4, stored is 3.
    if (dup > key_length || trailing > key_length - dup)
      return R::Fail(
          "Damaged index page: a key's shared and trailing counts exceed the key length.");
    const std::size_t stored = key_length - dup - trailing;
    // The key bytes must fit between the end of the entries and the keys already taken, or they
    // would overlap the entries.
    if (stored > key_end - entries_end)
      return R::Fail("Damaged index page: the packed keys overrun the entries.");
    key_end -= stored;
    std::uint8_t* k = p.keys.data() + i * key_length;
    // The shared prefix is copied from the previous key's expanded bytes, so keys must be expanded
    // in order.
    if (dup > 0) std::memcpy(k, k - key_length, dup);
    std::memcpy(k + dup, b.data() + key_end, stored);
    // Bytes dropped from the end are filled back with the trail byte, restoring the full
    // key_length.
    std::memset(k + dup + stored, trail, trailing);
    p.records[i] = record;
  }
  return R{std::move(p), {}};
}

}  // namespace xbase::decode
