// The on-disk facts of the files the engine shares with other xBase programs, in one
// place: the DBF header and field descriptors, the FPT memo header, the compact compound
// CDX header, tag directory and page layout, the record-lock offsets of both schemes and
// the bytes of the index read protocol. The reader, the record access and the writers
// all take them from here; docs/formats.md explains each with where it is used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xbase::format {

// ---- DBF table --------------------------------------------------------------------------
// A 32-byte fixed header, then 32-byte field descriptors up to a 0x0D terminator, then
// (after any padding the header length covers) the records.
constexpr std::size_t kDbfPrefixSize = 32;
constexpr std::size_t kDbfVersionAt = 0;  // version byte, below
constexpr std::size_t kDbfDateAt = 1;   // last update: year - 1900 (mod 100 as written), month, day
constexpr std::size_t kDbfCountAt = 4;  // u32 LE record count
constexpr std::size_t kDbfCountSize = 4;
constexpr std::size_t kDbfHeaderLengthAt = 8;   // u16 LE header length (where records start)
constexpr std::size_t kDbfRecordLengthAt = 10;  // u16 LE record length, deleted mark included
constexpr std::size_t kDbfFlagsAt = 28;         // table flags, below
constexpr std::size_t kDbfCodePageAt = 29;      // code-page mark (kCodePageMarks)

constexpr std::uint8_t kVersionPlain = 0x03;         // dBase III, no memo
constexpr std::uint8_t kVersionDbaseMemo = 0x83;     // dBase III with DBT memo
constexpr std::uint8_t kVersionFoxPro2 = 0xF5;       // FoxPro 2 with FPT memo
constexpr std::uint8_t kVersionVisualFoxPro = 0x30;  // Visual FoxPro
constexpr std::uint8_t kVersionVfpAutoinc = 0x31;    // Visual FoxPro with auto-increment fields
constexpr std::uint8_t kVersionVfpVarchar = 0x32;    // Visual FoxPro with variable-length fields

constexpr std::uint8_t kTableFlagStructuralCdx =
    0x01;                                      // the table has its own CDX (and its lock scheme)
constexpr std::uint8_t kTableFlagMemo = 0x02;  // the table has a memo file

// Field descriptors. Byte 17 is the count of decimals for every type: the FoxPro and
// Visual FoxPro formats limit a character field to 254 bytes, so byte 16 alone is its
// length, and a character field carries 0 there.
constexpr std::size_t kFieldDescriptorSize = 32;
constexpr std::size_t kFieldNameLength = 11;  // bytes 0..10, NUL padded
constexpr std::size_t kFieldTypeAt = 11;      // 'C', 'N', 'F', 'D', 'L', 'M', ...
constexpr std::size_t kFieldOffsetAt = 12;    // u32 LE offset in the record (Visual FoxPro only)
constexpr std::size_t kFieldLengthAt = 16;
constexpr std::size_t kFieldDecimalsAt = 17;
constexpr std::size_t kFieldNameMax = 10;      // characters of a name, leaving its NUL
constexpr std::uint8_t kFieldListEnd = 0x0D;   // ends the field descriptors
constexpr std::uint8_t kDbfEndOfFile = 0x1A;   // after the last record
constexpr std::size_t kVfpBacklinkSize = 263;  // database container path after the field list

// Records: the deleted mark, then the fields in descriptor order.
constexpr std::uint8_t kDeletedMark = '*';
constexpr std::uint8_t kLiveMark = ' ';
constexpr std::uint8_t kBlank = ' ';  // pads character fields
// Every record starts with one of the two marks; anything else there means the records
// do not start where the header says, or the table is damaged.
constexpr bool StartsRecord(std::uint8_t first) {
  return first == kLiveMark || first == kDeletedMark;
}

// Memo pointers in the record: FoxPro 2 writes the block number as right-justified
// digits, Visual FoxPro as a u32 LE.
constexpr int kFoxProMemoWidth = 10;
constexpr int kVfpMemoWidth = 4;

// Code-page marks (header byte 29) and the code pages they name; 0 leaves it unmarked.
struct CodePageMark {
  int code_page;
  std::uint8_t mark;
};
constexpr CodePageMark kCodePageMarks[] = {
    {437, 0x01}, {850, 0x02}, {1252, 0x03}, {852, 0x64}, {866, 0x65},
};

// ---- FPT memo ---------------------------------------------------------------------------
// A 512-byte header (next free block u32 BE at 0, block size u16 BE at 6), then blocks of
// (type u32 BE, length u32 BE, text), each memo padded to whole blocks.
constexpr int kFptHeaderSize = 512;
constexpr int kFptNextFreeAt = 0;
constexpr int kFptBlockSizeAt = 6;
constexpr int kFptBlockSize = 64;
constexpr std::uint32_t kFptTextType = 1;

// ---- record locks -----------------------------------------------------------------------
// One byte per record far past the end of the file, so that other programs can still
// read a locked record. The structural-index flag selects the scheme.
constexpr std::uint64_t kRecordLockBase = 0x40000000;     // + header + (n - 1) * record length
constexpr std::uint64_t kStructuralLockTop = 0x7FFFFFFE;  // record n locks top - n
// The header (append) lock is the byte just above record 1's: kRecordLockBase, or
// kStructuralLockTop with a structural index. Appending programs hold it while they add
// a record and rewrite the count at kDbfCountAt.

// ---- CDX index --------------------------------------------------------------------------
// Every header (the file's, which heads the tag directory, and each tag's) is 1024 bytes,
// every B-tree node 512; all pointers are byte offsets in the file.
constexpr std::size_t kCdxHeaderSize = 1024;
constexpr std::size_t kCdxPageSize = 512;
constexpr std::uint32_t kCdxNoPage = 0xFFFFFFFF;  // no sibling
constexpr std::size_t kCdxMaxKeyLength = 240;     // a leaf must hold at least two keys

// Header fields.
constexpr std::size_t kCdxRootAt = 0;          // u32 LE root node
constexpr std::size_t kCdxFreeAt = 4;          // u32 LE first free page, 0 when none
constexpr std::size_t kCdxCounterAt = 8;       // u32 BE change counter (file header)
constexpr std::size_t kCdxKeyLengthAt = 12;    // u16 LE
constexpr std::size_t kCdxOptionsAt = 14;      // option bits below
constexpr std::size_t kCdxSignatureAt = 15;    // kCdxSignature
constexpr std::size_t kCdxHeaderSizeAt = 16;   // u16 LE header size, as writers fill it in
constexpr std::size_t kCdxPageSizeAt = 18;     // u16 LE page size, as writers fill it in
constexpr std::size_t kCdxDescendingAt = 502;  // u16 LE, 1 = walk the tag backwards
constexpr std::size_t kCdxForPosAt = 504;      // u16 LE FOR expression offset in the pool
constexpr std::size_t kCdxForLenAt = 506;      // u16 LE its length with the NUL
constexpr std::size_t kCdxKeyPosAt = 508;      // u16 LE key expression offset in the pool
constexpr std::size_t kCdxKeyLenAt = 510;      // u16 LE its length with the NUL
constexpr std::size_t kCdxPoolAt = 512;        // expression pool, up to the end of the header
constexpr std::size_t kCdxPoolSize = 512;
constexpr std::uint8_t kCdxSignature = 0x01;

constexpr std::uint8_t kCdxOptUnique = 0x01;
constexpr std::uint8_t kCdxOptFor = 0x08;
constexpr std::uint8_t kCdxOptCompact = 0x20;
constexpr std::uint8_t kCdxOptCompound = 0x40;
constexpr std::uint8_t kCdxOptStructure = 0x80;  // the tag directory

// The tag directory is a tag of its own: keys are tag names blank padded to this length,
// "record numbers" the offsets of the tags' headers.
constexpr std::size_t kCdxTagNameLength = 10;

// Node header, common to leaves and interior nodes.
constexpr std::size_t kNodeAttrAt = 0;   // u16 LE attribute bits below
constexpr std::size_t kNodeCountAt = 2;  // u16 LE keys in the node
constexpr std::size_t kNodeLeftAt = 4;   // u32 LE left sibling or kCdxNoPage
constexpr std::size_t kNodeRightAt = 8;  // u32 LE right sibling or kCdxNoPage
constexpr std::size_t kNodeHeaderSize = 12;
constexpr std::uint16_t kNodeAttrBranch = 0x00;
constexpr std::uint16_t kNodeAttrRoot = 0x01;
constexpr std::uint16_t kNodeAttrLeaf = 0x02;
// Interior nodes: after the header, per key the full key then u32 BE record and u32 BE
// child offset.

// Leaf header after the common part; entries (record, duplicate and trailing counts in
// one little-endian integer) follow it, key bytes are packed from the page end down.
constexpr std::size_t kLeafFreeAt = 12;        // u16 LE unused bytes
constexpr std::size_t kLeafRecordMaskAt = 14;  // u32 LE
constexpr std::size_t kLeafDupMaskAt = 18;
constexpr std::size_t kLeafTrailMaskAt = 19;
constexpr std::size_t kLeafRecordBitsAt = 20;
constexpr std::size_t kLeafDupBitsAt = 21;
constexpr std::size_t kLeafTrailBitsAt = 22;
constexpr std::size_t kLeafBytesPerEntryAt = 23;
constexpr std::size_t kLeafHeaderSize = 24;
constexpr std::size_t kLeafMinEntryBytes = 3;

// ---- index read protocol ----------------------------------------------------------------
// Readers take this byte of a CDX file shared while they read pages; writers take it
// exclusively while they change the tree, and bump the change stamp (the free-list head
// and the change counter, 8 bytes from offset 4 of the file header) before unlocking.
constexpr std::uint64_t kIndexLockByte = 0x7FFFFFFE;
constexpr std::uint64_t kCdxStampOffset = kCdxFreeAt;
constexpr std::size_t kCdxStampSize = 8;

}  // namespace xbase::format
