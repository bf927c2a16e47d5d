// The index builder's tree writer, shared by tags and the tag directory: leaf bit widths
// and the bottom-up packing of sorted keys into pages. The layout is in format.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xbase::cdx_build {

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
void WriteHeader(unsigned char* header, std::uint32_t root, int key_length, std::uint8_t options,
                 bool descending, const std::string& key_expr, const std::string& for_expr);

}  // namespace xbase::cdx_build
