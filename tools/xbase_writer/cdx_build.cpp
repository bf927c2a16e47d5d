// The index builder: writes compound compact CDX files from scratch from a table's
// records. Each tag's keys are sorted once and packed bottom-up into full leaf pages
// (compact encoding), then interior levels up to a single root, every level linked to
// its siblings; a tag directory (itself a one-page tree) lists the tags.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <span>

#include "cdx_build.h"
#include "format.h"
#include "text/ascii.h"
#include "writer_dbf.h"
#include "xbase/writer.h"
#include "xbase/xbase.h"

namespace xbase {
namespace cdx_build {

namespace {

// Little-endian 16-bit store, low byte first, so 0x1234 is written as 34 12; bits above the low 16
// of v are dropped.
void PutU16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Big-endian store, most significant byte first; interior entries and the header counter use this
// order, while page headers and leaf fields go through PutU32.
void PutU32BE(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Bits needed to write v in binary (0 for 0).
int BitWidth(std::uint64_t v) {
  // Counts shifts until v is zero: 10 (binary 1010) gives 4, 240 gives 8, 1000 gives 10.
  int bits = 0;
  while (v != 0) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

// Where a level of the tree is written: pages are appended to out, whose first byte
// sits at file offset base.
struct Sink {
  std::vector<unsigned char>& out;
  std::uint32_t base;
  // Records the new page's file offset before out grows, zero-fills one page and returns its
  // start. The pointer is good only until the next NewPage, because the resize may move the
  // buffer; later passes therefore go back through At with the saved offset.
  unsigned char* NewPage(std::uint32_t* offset) {
    *offset = base + static_cast<std::uint32_t>(out.size());
    out.resize(out.size() + format::kCdxPageSize, 0);
    return out.data() + out.size() - format::kCdxPageSize;
  }
  // offset must be one that NewPage returned on this sink; subtracting base turns the file offset
  // back into an index into out.
  unsigned char* At(std::uint32_t offset) { return out.data() + (offset - base); }
};

struct NodeRef {  // a written page and the highest (key, record) it holds
  std::uint32_t offset;
  // Points into the caller's key storage, not into out, so it stays valid while pages are added.
  const unsigned char* key;
  std::uint32_t rec;
};

// Each page of a level gets its neighbours' offsets. The first page's left link and the last
// page's right link hold kCdxNoPage, so a lone page has both links empty.
void LinkSiblings(Sink& sink, const std::vector<NodeRef>& level) {
  for (std::size_t i = 0; i < level.size(); ++i) {
    unsigned char* page = sink.At(level[i].offset);
    PutU32(page + format::kNodeLeftAt, i == 0 ? format::kCdxNoPage : level[i - 1].offset);
    PutU32(page + format::kNodeRightAt,
           i + 1 == level.size() ? format::kCdxNoPage : level[i + 1].offset);
  }
}

}  // namespace

LeafBits ChooseLeafBits(int key_length, std::uint32_t max_rec) {
  LeafBits bits;
  bits.dup_bits = BitWidth(static_cast<std::uint64_t>(key_length));
  // For key_length 10 and max_rec 1000: dup_bits is 4 and needed = 2*4 + 10 = 18 bits. That rounds
  // up to 3 bytes, so unless kLeafMinEntryBytes is larger, rec_bits = 24 - 8 = 16. max(1, ...)
  // keeps one record bit when every record number is 0.
  const int needed = 2 * bits.dup_bits + std::max(1, BitWidth(max_rec));
  bits.entry_bytes = std::max(static_cast<int>(format::kLeafMinEntryBytes), (needed + 7) / 8);
  bits.rec_bits = 8 * bits.entry_bytes - 2 * bits.dup_bits;
  if (bits.rec_bits > 32) {
    // The record mask is 32 bits wide: spend the spare bits on nothing.
    bits.rec_bits = 32;
  }
  return bits;
}

std::uint32_t WriteTree(std::vector<unsigned char>& out, std::uint32_t base,
                        const std::vector<KeyRef>& keys, int key_length, unsigned char pad) {
  Sink sink{out, base};
  std::uint32_t max_rec = 0;
  // The widest record number decides the entry size, so it is found before any page is written;
  // with no keys max_rec stays 0.
  for (const KeyRef& k : keys) max_rec = std::max(max_rec, k.rec);
  const LeafBits bits = ChooseLeafBits(key_length, max_rec);
  const auto klen = static_cast<std::size_t>(key_length);
  // dup_bits low ones, 0x0F for 4 bits; one value serves as both duplicate and trailing mask
  // because both counts share one width.
  const std::uint64_t mask = (std::uint64_t{1} << bits.dup_bits) - 1;

  // Leaves.
  std::vector<NodeRef> level;
  unsigned char* page = nullptr;
  std::uint32_t offset = 0;
  // State of the leaf being filled: its entry count, the bytes of key text packed from the page
  // end, and the previous key and record, which become the leaf's highest key when it is closed.
  int count = 0;
  std::size_t key_bytes = 0;
  const unsigned char* prev = nullptr;
  std::uint32_t prev_rec = 0;
  // Free space is what remains after the entries growing down from the header and the key text
  // growing up from the page end.
  const auto finish_leaf = [&] {
    PutU16(page + format::kNodeCountAt, static_cast<unsigned>(count));
    PutU16(page + format::kLeafFreeAt,
           static_cast<unsigned>(format::kCdxPageSize - format::kLeafHeaderSize -
                                 static_cast<std::size_t>(count) * bits.entry_bytes - key_bytes));
  };
  const auto start_leaf = [&] {
    page = sink.NewPage(&offset);
    PutU16(page + format::kNodeAttrAt, format::kNodeAttrLeaf);
    // Shifting a 32-bit value by 32 is undefined in C++, so the full-width mask is written out
    // instead.
    PutU32(page + format::kLeafRecordMaskAt,
           bits.rec_bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits.rec_bits) - 1);
    page[format::kLeafDupMaskAt] = static_cast<unsigned char>(mask);
    page[format::kLeafTrailMaskAt] = static_cast<unsigned char>(mask);
    page[format::kLeafRecordBitsAt] = static_cast<unsigned char>(bits.rec_bits);
    page[format::kLeafDupBitsAt] = static_cast<unsigned char>(bits.dup_bits);
    page[format::kLeafTrailBitsAt] = static_cast<unsigned char>(bits.dup_bits);
    page[format::kLeafBytesPerEntryAt] = static_cast<unsigned char>(bits.entry_bytes);
    count = 0;
    key_bytes = 0;
    // prev is cleared so the first key of a fresh leaf is stored whole rather than leaning on a
    // key in another page.
    prev = nullptr;
  };
  start_leaf();
  for (const KeyRef& k : keys) {
    // trail counts pad bytes at the key's end; they are not stored, only counted in the entry.
    std::size_t trail = 0;
    while (trail < klen && k.key[klen - 1 - trail] == pad) ++trail;
    // Shared prefix with the previous key, limited to the bytes before the trailing pad so dup +
    // trail never exceeds klen and stored never underflows. With klen 10, previous SMITH plus 5
    // blanks and this key SMYTHE plus 4 blanks give trail 4 and dup 2, so only YTHE is stored.
    const auto shared = [&](const unsigned char* before) {
      std::size_t dup = 0;
      const std::size_t limit = klen - trail;
      while (dup < limit && before[dup] == k.key[dup]) ++dup;
      return dup;
    };
    std::size_t dup = prev == nullptr ? 0 : shared(prev);
    std::size_t stored = klen - dup - trail;
    // Checks whether one more entry and its stored bytes still fit between header and key text. If
    // not, the full leaf is closed with the previous key as its highest, and this key starts an
    // empty leaf.
    if (format::kLeafHeaderSize + static_cast<std::size_t>(count + 1) * bits.entry_bytes +
            key_bytes + stored >
        format::kCdxPageSize) {
      finish_leaf();
      // Must run before start_leaf, which clears prev.
      level.push_back({offset, prev, prev_rec});
      start_leaf();
      // A key that starts a leaf shares nothing, so dup goes to 0 and the stored part grows to
      // everything but the trailing pad.
      dup = 0;
      stored = klen - trail;
    }
    // Packed low to high: record number, then duplicate count, then trailing count. For rec_bits
    // 16 and dup_bits 4, record 7 with dup 2 and trail 4 gives 7 | 2<<16 | 4<<20 = 0x420007,
    // written as entry_bytes little-endian bytes.
    const std::uint64_t entry = std::uint64_t{k.rec} | std::uint64_t{dup} << bits.rec_bits |
                                std::uint64_t{trail} << (bits.rec_bits + bits.dup_bits);
    unsigned char* e =
        page + format::kLeafHeaderSize + static_cast<std::ptrdiff_t>(count) * bits.entry_bytes;
    for (int i = 0; i < bits.entry_bytes; ++i) e[i] = static_cast<unsigned char>(entry >> (8 * i));
    key_bytes += stored;
    // Key text fills the page from its end backwards; key_bytes has already grown, so the copy
    // lands just below the previous key.
    std::memcpy(page + format::kCdxPageSize - key_bytes, k.key + dup, stored);
    ++count;
    prev = k.key;
    prev_rec = k.rec;
  }
  // The last leaf is closed even when keys is empty, so every tree has at least one leaf.
  finish_leaf();
  level.push_back({offset, prev, prev_rec});
  LinkSiblings(sink, level);

  // Interior levels: each entry is the highest (key, record) of its child.
  const std::size_t per_page = (format::kCdxPageSize - format::kNodeHeaderSize) / (klen + 8);
  // Each pass puts up to per_page consecutive children under one new page, then repeats with the
  // parents until one page is left. A single leaf skips the loop and is itself the root.
  while (level.size() > 1) {
    std::vector<NodeRef> parents;
    for (std::size_t first = 0; first < level.size(); first += per_page) {
      const std::size_t n = std::min(per_page, level.size() - first);
      unsigned char* node = sink.NewPage(&offset);
      PutU16(node + format::kNodeAttrAt, format::kNodeAttrBranch);
      PutU16(node + format::kNodeCountAt, static_cast<unsigned>(n));
      for (std::size_t i = 0; i < n; ++i) {
        const NodeRef& child = level[first + i];
        unsigned char* e = node + format::kNodeHeaderSize + i * (klen + 8);
        if (child.key != nullptr) std::memcpy(e, child.key, klen);
        PutU32BE(e + klen, child.rec);
        PutU32BE(e + klen + 4, child.offset);
      }
      // A parent's highest key and record are those of its last child, since the children are in
      // order.
      parents.push_back({offset, level[first + n - 1].key, level[first + n - 1].rec});
    }
    LinkSiblings(sink, parents);
    level = std::move(parents);
  }
  // The root keeps its leaf or branch bit and gains the root bit; At is used because earlier page
  // pointers may have moved.
  unsigned char* root = sink.At(level[0].offset);
  PutU16(root + format::kNodeAttrAt,
         static_cast<unsigned>(root[format::kNodeAttrAt] | format::kNodeAttrRoot));
  return level[0].offset;
}

void WriteHeader(unsigned char* header, std::uint32_t root, int key_length, std::uint8_t options,
                 bool descending, const std::string& key_expr, const std::string& for_expr) {
  // Zeroing first leaves every field not set below, including the unused rest of the pool, at
  // zero.
  std::memset(header, 0, format::kCdxHeaderSize);
  PutU32(header + format::kCdxRootAt, root);
  PutU32(header + format::kCdxFreeAt, 0);
  PutU32BE(header + format::kCdxCounterAt, 0);
  PutU16(header + format::kCdxKeyLengthAt, static_cast<unsigned>(key_length));
  header[format::kCdxOptionsAt] = options;
  header[format::kCdxSignatureAt] = format::kCdxSignature;
  PutU16(header + format::kCdxHeaderSizeAt, format::kCdxHeaderSize);
  PutU16(header + format::kCdxPageSizeAt, format::kCdxPageSize);
  PutU16(header + format::kCdxDescendingAt, descending ? 1 : 0);
  // Expression pool: the key expression, then the FOR expression, each NUL terminated.
  unsigned char* pool = header + format::kCdxPoolAt;
  // Sizes include the terminating NUL. Key UPPER(NAME) gives key_size 12, so the FOR text starts
  // at pool offset 12; an empty FOR expression still takes 1 byte.
  const std::size_t key_size = key_expr.size() + 1;
  const std::size_t for_size = for_expr.size() + 1;
  std::memcpy(pool, key_expr.c_str(), key_size);
  std::memcpy(pool + key_size, for_expr.c_str(), for_size);
  PutU16(header + format::kCdxForPosAt, static_cast<unsigned>(key_size));
  PutU16(header + format::kCdxForLenAt, static_cast<unsigned>(for_size));
  PutU16(header + format::kCdxKeyPosAt, 0);
  PutU16(header + format::kCdxKeyLenAt, static_cast<unsigned>(key_size));
}

}  // namespace cdx_build

using namespace cdx_build;
using namespace writer_detail;

namespace {

constexpr std::size_t kExpressionMax = 220;  // both expressions share a 512-byte pool
// Records are read about 1 MiB at a time.
constexpr std::size_t kReadChunk = 1 << 20;

// Upper case of code page 850 bytes: ASCII letters and the accented letters that have
// an upper-case form in the code page.
std::array<unsigned char, 256> UpperTable(int code_page) {
  // Starts as the identity, so bytes without an upper-case form map to themselves; only code page
  // 850 adds mappings beyond ASCII a to z.
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 'A');
  if (code_page == 850) {
    static constexpr unsigned char kPairs[][2] = {
        {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7},
        {0x86, 0x8F}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
        {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA},
        {0x97, 0xEB}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9},
        {0xA4, 0xA5}, {0xC6, 0xC7}, {0xD0, 0xD1}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED}};
    for (const auto& p : kPairs) t[p[0]] = p[1];
  }
  return t;
}

std::string Squeeze(const std::string& s) {  // upper case, without blanks
  std::string out;
  // Only spaces are removed and only ASCII letters change case, so names and expressions compare
  // regardless of blanks and letter case.
  for (char c : s)
    if (c != ' ') out.push_back(text::AsciiUpper(c));
  return out;
}

// "NAME(arg)" -> arg when the squeezed text has that form.
bool Call(const std::string& squeezed, const std::string& name, std::string* arg) {
  // The size test demands at least one character between the parentheses. For UPPER(NAME) with
  // name UPPER, size 11 > 7, and the argument is the 4 bytes from position 6: NAME.
  if (squeezed.size() <= name.size() + 2 || squeezed.compare(0, name.size(), name) != 0 ||
      squeezed[name.size()] != '(' || squeezed.back() != ')')
    return false;
  *arg = squeezed.substr(name.size() + 1, squeezed.size() - name.size() - 2);
  return true;
}

// Callers pass name already squeezed; the first field whose squeezed name matches wins, and null
// means none does.
const decode::DbfField* FindField(const DbfLayout& layout, const std::string& name) {
  for (const decode::DbfField& f : layout.header.fields)
    if (Squeeze(f.name) == name) return &f;
  return nullptr;
}

// One tag while its keys are gathered.
struct TagBuild {
  TagDef def;
  std::string name;  // upper case, blank padded to the directory key length
  // Points into layout.header.fields, so the layout must outlive the TagBuild.
  const decode::DbfField* key_field = nullptr;
  bool upper = false;
  const decode::DbfField* for_field = nullptr;
  bool for_empty = false;  // the condition is EMPTY(field) rather than !EMPTY(field)
  std::uint8_t options = format::kCdxOptCompact | format::kCdxOptCompound;
  std::vector<unsigned char> keys;  // key_length bytes per gathered record
  // Parallel to keys: recs[i] belongs to the key at keys[i * key_length].
  std::vector<std::uint32_t> recs;
};

// Decides once which field feeds the key, whether it is upper-cased, and which field the FOR
// condition tests, so the gathering pass only copies bytes. Throws DataError naming the tag on any
// rule broken.
TagBuild PrepareTag(const TagDef& def, const DbfLayout& layout, const std::string& cdx_path) {
  const auto bad = [&](const std::string& why) {
    return DataError("Tag " + def.name + " of " + cdx_path + ": " + why);
  };
  TagBuild tag;
  tag.def = def;
  const std::string name = Squeeze(def.name);
  // A size change after Squeeze means the name had blanks, which are refused; lower-case letters
  // pass because Squeeze upper-cases them.
  if (name.empty() || name.size() > static_cast<std::size_t>(format::kCdxTagNameLength) ||
      name.size() != def.name.size() || !std::isalpha(static_cast<unsigned char>(name[0])) ||
      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
    throw bad("invalid tag name");
  // Blank padding to kCdxTagNameLength gives directory keys one fixed width, so the duplicate
  // check and the directory sort compare whole names.
  tag.name = name + std::string(format::kCdxTagNameLength - name.size(), ' ');
  if (def.key.size() > kExpressionMax || def.for_condition.size() > kExpressionMax)
    throw bad("expression too long");

  std::string field = Squeeze(def.key);
  std::string arg;
  // Only field or UPPER(field) is accepted; any other form names no field and fails below.
  if (Call(field, "UPPER", &arg)) {
    tag.upper = true;
    field = arg;
  }
  tag.key_field = FindField(layout, field);
  if (tag.key_field == nullptr) throw bad("key expression names no field of the table: " + def.key);
  if (tag.key_field->type != 'C') throw bad("only character fields can be keys: " + def.key);
  if (tag.key_field->length > format::kCdxMaxKeyLength) throw bad("key longer than 240 bytes");

  if (!def.for_condition.empty()) {
    const std::string cond = Squeeze(def.for_condition);
    // Both spellings of negation select records whose field is not empty.
    if (Call(cond, "!EMPTY", &arg) || Call(cond, ".NOT.EMPTY", &arg)) {
      tag.for_empty = false;
    } else if (Call(cond, "EMPTY", &arg)) {
      tag.for_empty = true;
    } else {
      throw bad("unsupported FOR condition: " + def.for_condition);
    }
    tag.for_field = FindField(layout, arg);
    if (tag.for_field == nullptr) throw bad("FOR condition names no field of the table");
    tag.options |= format::kCdxOptFor;
  }
  if (def.unique) tag.options |= format::kCdxOptUnique;
  return tag;
}

// EMPTY() of a field's stored bytes: blanks, or zero for numbers, or false for logicals.
bool IsEmpty(const decode::DbfField& field, const unsigned char* rec) {
  const unsigned char* p = rec + field.offset;
  const auto n = static_cast<std::size_t>(field.length);
  switch (field.type) {
    case 'N':
    case 'F':
      // A number is empty when it has no digit 1 to 9, so blanks, 0 and 0.00 all count as empty.
      for (std::size_t i = 0; i < n; ++i)
        if (p[i] >= '1' && p[i] <= '9') return false;
      return true;
    case 'L':
      // Only the first byte counts: blank, F, N or ?, in either case, make the logical empty.
      return p[0] == ' ' || p[0] == 'F' || p[0] == 'f' || p[0] == 'N' || p[0] == 'n' || p[0] == '?';
    default:
      // Other types are empty when every byte is a blank or NUL.
      for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0) return false;
      return true;
  }
}

// Sorts a tag's keys by (key bytes, record number), comparing an 8-byte big-endian
// prefix first so that most comparisons are one integer compare.
std::vector<KeyRef> SortedKeys(const TagBuild& tag) {
  const auto klen = static_cast<std::size_t>(tag.key_field->length);
  struct Item {
    std::uint64_t prefix;
    std::uint32_t index;
  };
  std::vector<Item> items(tag.recs.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const unsigned char* k = tag.keys.data() + i * klen;
    std::uint64_t prefix = 0;
    // Big-endian packing makes integer order equal byte order over the first 8 bytes. Keys shorter
    // than 8 bytes are padded with zeros, which every key of the tag shares.
    for (std::size_t b = 0; b < 8; ++b) prefix = prefix << 8 | (b < klen ? k[b] : 0);
    items[i] = {prefix, static_cast<std::uint32_t>(i)};
  }
  const unsigned char* base = tag.keys.data();
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // The rest of the key is compared only when the prefixes are equal.
    if (klen > 8) {
      const int c = std::memcmp(base + a.index * klen + 8, base + b.index * klen + 8, klen - 8);
      if (c != 0) return c < 0;
    }
    return a.index < b.index;  // records were gathered in record order
  });
  std::vector<KeyRef> out;
  out.reserve(items.size());
  for (const Item& item : items) {
    const unsigned char* k = base + item.index * klen;
    // Equal keys are adjacent after sorting, so for a unique tag keeping the first keeps the
    // lowest record number.
    if (tag.def.unique && !out.empty() && std::memcmp(out.back().key, k, klen) == 0) continue;
    // KeyRef points into tag.keys, which must stay alive until WriteTree has copied the bytes.
    out.push_back({k, tag.recs[item.index]});
  }
  return out;
}

void WriteFile(os::FileSystem& fs, const std::string& path,
               const std::vector<unsigned char>& bytes) {
  // The whole index is built in memory and written with one PutAt at offset 0; Close reports
  // whether any write failed.
  OutFile out(CreateFile(fs, path));
  out.PutAt(0, bytes.data(), bytes.size());
  if (!out.Close()) throw DataError("Cannot write index: " + path);
}

void BuildOne(os::FileSystem& fs, os::File& dbf, const DbfLayout& layout,
              const IndexFileDef& file) {
  if (file.tags.empty()) throw DataError("An index file needs at least one tag: " + file.cdx_path);
  std::vector<TagBuild> tags;
  for (const TagDef& def : file.tags) {
    tags.push_back(PrepareTag(def, layout, file.cdx_path));
    // Names are compared padded and upper-cased, so Name and NAME clash.
    for (std::size_t i = 0; i + 1 < tags.size(); ++i)
      if (tags[i].name == tags.back().name)
        throw DataError("Tag " + def.name + " of " + file.cdx_path + ": duplicate tag name");
  }

  // Gather the keys in one pass over the records.
  const auto rec_len = static_cast<std::size_t>(layout.header.record_length);
  const std::array<unsigned char, 256> upper = UpperTable(layout.code_page);
  for (TagBuild& tag : tags) {
    // Room for every record is reserved up front; a FOR condition only leaves the vectors shorter.
    tag.keys.reserve(layout.count * static_cast<std::size_t>(tag.key_field->length));
    tag.recs.reserve(layout.count);
  }
  // Whole records per read, at least one even when a record is longer than the chunk; 100-byte
  // records give 10485 per read.
  const std::size_t per_chunk = std::max<std::size_t>(1, kReadChunk / rec_len);
  std::vector<unsigned char> chunk(per_chunk * rec_len);
  // Records are read in order from header_length onward; a short or failed read aborts the build.
  for (std::uint32_t done = 0; done < layout.count;) {
    const std::size_t n = std::min<std::size_t>(per_chunk, layout.count - done);
    const std::uint64_t from =
        static_cast<std::uint64_t>(layout.header.header_length) + std::uint64_t{done} * rec_len;
    const os::IoResult read =
        dbf.ReadAt(from, std::as_writable_bytes(std::span(chunk.data(), n * rec_len)));
    if (!read.ok() || read.bytes != n * rec_len)
      throw DataError("Cannot read table records: " + file.cdx_path);
    for (std::size_t r = 0; r < n; ++r) {
      const unsigned char* rec = chunk.data() + r * rec_len;
      // Record numbers are 1-based: the first record of the first chunk is 1.
      const std::uint32_t recno = done + static_cast<std::uint32_t>(r) + 1;
      for (TagBuild& tag : tags) {
        // A FOR tag keeps a record only when the emptiness of its FOR field matches for_empty.
        if (tag.for_field != nullptr && IsEmpty(*tag.for_field, rec) != tag.for_empty) continue;
        const unsigned char* k = rec + tag.key_field->offset;
        const std::size_t at = tag.keys.size();
        tag.keys.insert(tag.keys.end(), k, k + tag.key_field->length);
        // Upper-casing runs on the copied bytes only, so the chunk read from the table is
        // unchanged.
        if (tag.upper)
          for (std::size_t i = at; i < tag.keys.size(); ++i) tag.keys[i] = upper[tag.keys[i]];
        tag.recs.push_back(recno);
      }
    }
    done += static_cast<std::uint32_t>(n);
  }

  // File header and the directory page first, then each tag's header and pages.
  std::vector<unsigned char> out(format::kCdxHeaderSize + format::kCdxPageSize, 0);
  // out already holds the file header and one directory page, zeroed until they are filled after
  // the tags. directory collects each tag's padded name and header offset.
  std::vector<KeyRef> directory;
  for (TagBuild& tag : tags) {
    // out starts at file offset 0, so its size is this tag header's offset. WriteTree gets base 0
    // for the same reason and places the tag's pages right after this header.
    const auto header_at = static_cast<std::uint32_t>(out.size());
    out.resize(out.size() + format::kCdxHeaderSize, 0);
    const std::vector<KeyRef> keys = SortedKeys(tag);
    const std::uint32_t root = WriteTree(out, 0, keys, tag.key_field->length, ' ');
    WriteHeader(out.data() + header_at, root, tag.key_field->length, tag.options,
                tag.def.descending, tag.def.key, tag.def.for_condition);
    directory.push_back({reinterpret_cast<const unsigned char*>(tag.name.data()), header_at});
    std::vector<unsigned char>().swap(tag.keys);  // the pages hold copies now
    std::vector<std::uint32_t>().swap(tag.recs);
  }
  // The directory is a tree like any tag, so its keys must be in ascending name order.
  std::sort(directory.begin(), directory.end(), [](const KeyRef& a, const KeyRef& b) {
    return std::memcmp(a.key, b.key, format::kCdxTagNameLength) < 0;
  });
  std::vector<unsigned char> dir_page;
  // Built in its own buffer with base kCdxHeaderSize because it is copied into the page reserved
  // right after the file header; a directory needing more than one page would not fit there.
  const std::uint32_t dir_root =
      WriteTree(dir_page, format::kCdxHeaderSize, directory, format::kCdxTagNameLength, ' ');
  if (dir_page.size() != format::kCdxPageSize)
    throw DataError("Too many tags for one index file: " + file.cdx_path);
  std::memcpy(out.data() + format::kCdxHeaderSize, dir_page.data(), format::kCdxPageSize);
  // The file header describes the directory: its key length is the tag-name width, its expressions
  // are empty, and it sets the structure option.
  WriteHeader(out.data(), dir_root, format::kCdxTagNameLength,
              format::kCdxOptCompact | format::kCdxOptCompound | format::kCdxOptStructure, false,
              "", "");
  WriteFile(fs, file.cdx_path, out);
}

}  // namespace

void BuildIndexes(os::FileSystem& fs, const std::string& dbf_path,
                  const std::vector<IndexFileDef>& files) {
  // Opened read-only and denying no sharing, so the table may stay open elsewhere during the
  // build.
  const os::OpenResult dbf = fs.Open(dbf_path, os::Access::ReadOnly, os::Share::DenyNone);
  if (!dbf.file) throw DataError("Cannot open table: " + dbf_path);
  // The layout is read once and shared; each BuildOne reads the records itself.
  const DbfLayout layout = ReadLayout(*dbf.file, dbf_path);
  for (const IndexFileDef& file : files) BuildOne(fs, *dbf.file, layout, file);
}

void BuildIndexes(const std::string& dbf_path, const std::vector<IndexFileDef>& files) {
  // Runs on the real file system.
  BuildIndexes(os::RealFileSystem(), dbf_path, files);
}

void BuildIndex(const std::string& dbf_path, const std::string& cdx_path,
                const std::vector<TagDef>& tags) {
  // A single index file holding the given tags.
  BuildIndexes(dbf_path, {IndexFileDef{cdx_path, tags}});
}

}  // namespace xbase
