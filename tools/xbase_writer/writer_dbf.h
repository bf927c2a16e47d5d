// What the table writer and the index builder share: code-page marks, a table's layout
// as the engine's header decoder reads it, and buffered sequential writing through the
// OS boundary. The format facts themselves are in format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "os/os.h"

namespace xbase::writer_detail {

// The code-page mark (header byte 29) for a code page: 0 for code page 0 (unmarked),
// -1 when the code page has no mark.
int CodePageMark(int code_page);
int CodePageFromMark(int mark);  // 0 when the mark names no code page

struct DbfLayout {
  decode::DbfHeader header;
  std::uint32_t count = 0;  // whole records in the file, at most the header's count
  int code_page = 0;        // 0 when the table is unmarked
};

// Reads the header and field list of an open table through the engine's decoder;
// throws DataError("Not a valid table (why): " + path) when they do not add up or the
// code-page mark names no code page.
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
