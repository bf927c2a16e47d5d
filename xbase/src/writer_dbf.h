// DBF and FPT layout shared by the table writer and the index builder: header offsets,
// version bytes and code-page marks, a reader of the field list of a table file, and
// buffered sequential writing through the OS boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/os.h"

namespace xbase::writer_detail {

// Table header (32 bytes), then 32-byte field descriptors up to a 0x0D terminator.
constexpr int kDbfHeaderSize = 32;
constexpr int kDbfDescriptorSize = 32;
constexpr int kDbfCountOffset = 4;         // u32 LE record count
constexpr int kDbfHeaderLengthOffset = 8;  // u16 LE header length
constexpr int kDbfRecordLengthOffset = 10; // u16 LE record length
constexpr int kDbfFlagsOffset = 28;        // table flags
constexpr int kDbfCodePageOffset = 29;     // code-page mark
constexpr std::uint8_t kDbfTerminator = 0x0D;
constexpr std::uint8_t kDbfEndOfFile = 0x1A;
constexpr int kVfpBacklinkSize = 263;      // database container path after the field list

constexpr std::uint8_t kVersionPlain = 0x03;
constexpr std::uint8_t kVersionFoxPro2 = 0xF5;
constexpr std::uint8_t kVersionVisualFoxPro = 0x30;

constexpr std::uint8_t kFlagStructuralCdx = 0x01;
constexpr std::uint8_t kFlagMemo = 0x02;

// Memo file: 512-byte header (next free block u32 BE at 0, block size u16 BE at 6), then
// blocks of (type u32 BE, length u32 BE, text), each memo padded to whole blocks.
constexpr int kFptHeaderSize = 512;
constexpr int kFptBlockSize = 64;
constexpr std::uint32_t kFptTextType = 1;

// The code-page mark byte 29 for a code page; -1 when the code page has no mark.
int CodePageMark(int code_page);
int CodePageFromMark(int mark);  // 0 when the mark names no code page

struct DbfField {
  std::string name;  // as stored, upper case
  char type;
  int offset;  // in the record, after the deleted flag
  int length;
};

struct DbfLayout {
  std::uint8_t version = 0;
  std::uint32_t count = 0;  // whole records in the file
  int header_length = 0;
  int record_length = 0;
  int code_page = 0;
  std::vector<DbfField> fields;
};

// Reads the header and field list of an open table; throws DataError naming path when
// they do not add up.
DbfLayout ReadLayout(os::File& file, const std::string& path);

// Creates (truncates) a file for writing, holding it exclusively so that a file another
// program has open is never truncated; throws DataError naming path.
std::unique_ptr<os::File> CreateFile(os::FileSystem& fs, const std::string& path);

// Writes a file front to back through a buffer; remembers whether any write failed.
class OutFile {
 public:
  static constexpr std::size_t kBufferSize = 1 << 20;
  explicit OutFile(std::unique_ptr<os::File> file) : file_(std::move(file)) {}
  void Append(const void* data, std::size_t size);
  void PutAt(std::uint64_t offset, const void* data, std::size_t size);  // flushes first
  std::uint64_t Size() const { return written_ + buffer_.size(); }
  bool Close();  // flushes and releases the file; false when any write failed
  bool Open() const { return file_ != nullptr; }

 private:
  void Flush();
  std::unique_ptr<os::File> file_;
  std::vector<unsigned char> buffer_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace xbase::writer_detail
