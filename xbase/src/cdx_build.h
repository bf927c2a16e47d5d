// Compact compound index (CDX) layout as the index builder writes it: page and header
// offsets, option bits, and the bottom-up tree writer shared by tags and the directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xbase::cdx_build {

// Every header (the file's and each tag's) is 1024 bytes, every node 512; all pointers
// are byte offsets in the file.
constexpr int kHeaderSize = 1024;
constexpr int kPageSize = 512;
constexpr std::uint32_t kNoPage = 0xFFFFFFFF;  // no sibling

// Header fields.
constexpr int kHeaderRoot = 0;         // u32 LE root node
constexpr int kHeaderFreeList = 4;     // u32 LE first free page, 0 when none
constexpr int kHeaderCounter = 8;      // u32 BE change counter (file header)
constexpr int kHeaderKeyLength = 12;   // u16 LE
constexpr int kHeaderOptions = 14;     // option bits below
constexpr int kHeaderSignature = 15;   // kIndexSignature
constexpr int kHeaderHeaderSize = 16;  // u16 LE header size, as peers write it
constexpr int kHeaderPageSize = 18;    // u16 LE page size, as peers write it
constexpr int kHeaderDescending = 502; // u16 LE, 1 = walk the tag backwards
constexpr int kHeaderForPos = 504;     // u16 LE FOR expression offset in the pool
constexpr int kHeaderForLen = 506;     // u16 LE its length with the NUL
constexpr int kHeaderKeyPos = 508;     // u16 LE key expression offset in the pool
constexpr int kHeaderKeyLen = 510;     // u16 LE its length with the NUL
constexpr int kHeaderPool = 512;       // expression pool, up to the end of the header
constexpr std::uint8_t kIndexSignature = 0x01;

constexpr std::uint8_t kOptionUnique = 0x01;
constexpr std::uint8_t kOptionFor = 0x08;
constexpr std::uint8_t kOptionCompact = 0x20;
constexpr std::uint8_t kOptionCompound = 0x40;
constexpr std::uint8_t kOptionStructure = 0x80;  // the tag directory

// Node header, common to leaves and interior nodes.
constexpr int kNodeAttr = 0;   // u16 LE attribute bits below
constexpr int kNodeCount = 2;  // u16 LE keys in the node
constexpr int kNodeLeft = 4;   // u32 LE left sibling or kNoPage
constexpr int kNodeRight = 8;  // u32 LE right sibling or kNoPage
constexpr int kNodeHeaderSize = 12;
constexpr unsigned kAttrBranch = 0;
constexpr unsigned kAttrRoot = 1;
constexpr unsigned kAttrLeaf = 2;

// Leaf header after the common part; entries (record, duplicate, trailing counts in one
// little-endian integer) follow it, key bytes are packed from the page end downwards.
constexpr int kLeafFree = 12;        // u16 LE unused bytes
constexpr int kLeafRecMask = 14;     // u32 LE
constexpr int kLeafDupMask = 18;
constexpr int kLeafTrailMask = 19;
constexpr int kLeafRecBits = 20;
constexpr int kLeafDupBits = 21;
constexpr int kLeafTrailBits = 22;
constexpr int kLeafEntryBytes = 23;
constexpr int kLeafHeaderSize = 24;
constexpr int kMinEntryBytes = 3;

constexpr int kTagNameLength = 10;  // directory keys: tag names blank padded

struct LeafBits {
  int rec_bits;
  int dup_bits;  // also the trailing-count width
  int entry_bytes;
};
// Duplicate and trailing counts get the bits of the key length; the record number the
// rest of the smallest entry (at least 3 bytes) that holds max_rec.
LeafBits ChooseLeafBits(int key_length, std::uint32_t max_rec);

struct KeyRef {
  const unsigned char* key;  // key_length bytes
  std::uint32_t rec;         // record number, or a tag header offset in the directory
};

// Appends the tree of keys (already in order) to out, whose first byte is at file
// offset base: full leaves, then interior levels up to one root. Returns the root.
std::uint32_t WriteTree(std::vector<unsigned char>& out, std::uint32_t base,
                        const std::vector<KeyRef>& keys, int key_length, unsigned char pad);

// Fills a 1024-byte header (a tag's, or the file's with its directory root).
void WriteHeader(unsigned char* header, std::uint32_t root, int key_length,
                 std::uint8_t options, bool descending, const std::string& key_expr,
                 const std::string& for_expr);

}  // namespace xbase::cdx_build
