// The table writer: creates a DBF table (FoxPro 2 with FPT memo, Visual FoxPro, or plain
// dBase) and appends records converted from UTF-8 to the table's code page. Used for
// tests, benchmarks and demo data, never on a running system's files.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "format.h"
#include "text/ascii.h"
#include "writer_dbf.h"
#include "xbase/writer.h"
#include "xbase/xbase.h"

namespace xbase {
namespace writer_detail {

namespace {

// True only when the read succeeds and fills out completely; a short read counts as failure.
bool ReadFully(os::File& file, std::uint64_t offset, std::vector<std::byte>& out) {
  const os::IoResult r = file.ReadAt(offset, out);
  return r.ok() && r.bytes == out.size();
}

}  // namespace

// Looks the code page up in format::kCodePageMarks. 0 passes through as unmarked, and -1 tells
// callers the code page cannot be recorded in a table.
int CodePageMark(int code_page) {
  if (code_page == 0) return 0;
  for (const auto& entry : format::kCodePageMarks)
    if (entry.code_page == code_page) return entry.mark;
  return -1;
}

// Reverse lookup, where the first matching entry wins. Mark 0 and an unknown mark both give 0;
// ReadLayout tells them apart by checking the mark itself.
int CodePageFromMark(int mark) {
  for (const auto& entry : format::kCodePageMarks)
    if (entry.mark == mark) return entry.code_page;
  return 0;
}

// Reads in two steps: the fixed prefix yields the header length, then the whole header with its
// field descriptors is read and decoded.
DbfLayout ReadLayout(os::File& file, const std::string& path) {
  const auto fail = [&path](const std::string& why) {
    return DataError("Not a valid table (" + why + "): " + path);
  };
  const std::optional<std::uint64_t> size = file.Size();
  if (!size) throw fail("cannot read");
  std::vector<std::byte> head(format::kDbfPrefixSize);
  // The file must hold at least one byte beyond the prefix before anything is decoded.
  if (*size < format::kDbfPrefixSize + 1 || !ReadFully(file, 0, head)) throw fail("too short");
  const auto length = decode::DbfHeaderLength(head);
  if (!length) throw fail(length.error);
  // The header may not claim more bytes than the file has.
  if (*length.value > *size) throw fail("header length or record length");
  head.resize(*length.value);
  if (!ReadFully(file, 0, head)) throw fail("field list");
  auto header = decode::DecodeDbfHeader(head);
  if (!header) throw fail(header.error);
  DbfLayout layout;
  layout.header = std::move(*header.value);
  const int mark = layout.header.code_page_mark;
  layout.code_page = CodePageFromMark(mark);
  if (mark != 0 && layout.code_page == 0)
    throw fail("unknown code-page mark " + std::to_string(mark));
  // Count is the smaller of the header's count and the whole records the body holds. A 1000-byte
  // file with a 200-byte header, 100-byte records and a count of 10 gives 8.
  const std::uint64_t body = *size - layout.header.header_length;
  layout.count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(layout.header.record_count, body / layout.header.record_length));
  return layout;
}

// share_violation separates a file held by another program from other failures, so the message
// says which.
std::unique_ptr<os::File> CreateFile(os::FileSystem& fs, const std::string& path) {
  os::OpenResult created = fs.Create(path);
  if (created.file) return std::move(created.file);
  if (created.share_violation) throw DataError("File is in use by another program: " + path);
  throw DataError("Cannot create file: " + path);
}

// Data that would overflow the buffer flushes it first. Data at least as large as the buffer is
// written straight through at the end of what was already written, which keeps the order.
void OutFile::Append(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (buffer_.size() + size > kBufferSize) Flush();
  if (size >= kBufferSize) {
    PutAt(written_, bytes, size);
    written_ += size;
    return;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

// A partial write is continued from where it stopped. A failed or zero-byte write sets failed_,
// which ends the loop and turns every later PutAt into a no-op.
void OutFile::PutAt(std::uint64_t offset, const void* data, std::size_t size) {
  // Buffered bytes go out first, so a later flush cannot overwrite what is written here.
  Flush();
  const auto* bytes = static_cast<const std::byte*>(data);
  while (size > 0 && !failed_) {
    const os::IoResult r = file_->WriteAt(offset, std::span(bytes, size));
    if (!r.ok() || r.bytes == 0) {
      failed_ = true;
      break;
    }
    offset += r.bytes;
    bytes += r.bytes;
    size -= r.bytes;
  }
}

void OutFile::Flush() {
  if (buffer_.empty()) return;
  // The swap empties buffer_ before PutAt runs, so PutAt's own Flush returns at once instead of
  // recursing.
  std::vector<unsigned char> pending;
  pending.swap(buffer_);
  PutAt(written_, pending.data(), pending.size());
  written_ += pending.size();
  // Swapping back returns the cleared vector, with its capacity, to buffer_.
  pending.clear();
  buffer_.swap(pending);  // keep the capacity
}

bool OutFile::Close() {
  // A second Close returns the same result without writing.
  if (file_ == nullptr) return !failed_;
  Flush();
  file_.reset();
  return !failed_;
}

}  // namespace writer_detail

using namespace writer_detail;

namespace {

using format::kFoxProMemoWidth;
using format::kFptBlockSize;
using format::kFptHeaderSize;
using format::kVfpMemoWidth;

void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU32BE(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void PutU16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// A letter first, then letters, digits or underscores, at most kFieldNameMax characters.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > format::kFieldNameMax) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

// Keeps state between calls: the validated fields and their offsets, the open output files, and
// the counters that WriteHeaders turns into the final headers.
struct TableWriter::Impl {
  Impl(os::FileSystem& file_system, const std::string& path, TableFlavor table_flavor, int page,
       bool structural_flag)
      : fs(file_system),
        dbf_path(path),
        flavor(table_flavor),
        code_page(page),
        structural(structural_flag) {}

  os::FileSystem& fs;

  std::string dbf_path;
  std::string fpt_path;
  TableFlavor flavor;
  std::vector<FieldDef> fields;  // names upper case, memo width set by the flavour
  // Byte offset of each field in a record, parallel to fields. The first is 1 because byte 0 is
  // the deletion mark, which is also why record_length starts at 1.
  std::vector<int> offsets;
  int code_page;
  bool structural;
  int header_length = 0;
  int record_length = 1;
  std::unique_ptr<OutFile> dbf;
  std::unique_ptr<OutFile> fpt;  // only with a memo field
  std::uint32_t count = 0;
  // Memo blocks are numbered from the file start, so the first free block is the first one after
  // the FPT header.
  std::uint32_t next_block = kFptHeaderSize / kFptBlockSize;
  std::uint64_t fpt_end = kFptHeaderSize;  // bytes written to the memo file
  // Record buffer reused by every Append.
  std::string record;
  std::string bytes;  // scratch for code-page text
  bool failed = false;

  bool HasMemo() const {
    return std::any_of(fields.begin(), fields.end(),
                       [](const FieldDef& f) { return f.type == 'M'; });
  }
  std::uint8_t Version() const {
    switch (flavor) {
      case TableFlavor::FoxPro2:
        return format::kVersionFoxPro2;
      case TableFlavor::VisualFoxPro:
        return format::kVersionVisualFoxPro;
      case TableFlavor::Plain:
        break;
    }
    return format::kVersionPlain;
  }

  std::uint32_t WriteMemo(const std::string& text, const FieldDef& field);
  void WriteHeaders();
  void Finish();
};

TableWriter::TableWriter(const std::string& dbf_path, TableFlavor flavor,
                         std::vector<FieldDef> fields, int code_page, bool structural_cdx_flag)
    : TableWriter(os::RealFileSystem(), dbf_path, flavor, std::move(fields), code_page,
                  structural_cdx_flag) {}

TableWriter::TableWriter(os::FileSystem& fs, const std::string& dbf_path, TableFlavor flavor,
                         std::vector<FieldDef> fields, int code_page, bool structural_cdx_flag)
    : impl_(new Impl(fs, dbf_path, flavor, code_page, structural_cdx_flag)) {
  Impl& t = *impl_;
  // A throwing constructor never runs the destructor, so reject frees impl_ itself and nulls it
  // before the error leaves.
  const auto reject = [this](const std::string& why) {
    delete impl_;
    impl_ = nullptr;
    return DataError(why);
  };
  if (fields.empty()) throw reject("A table needs at least one field");
  if (CodePageMark(code_page) < 0)
    throw reject("Code page " + std::to_string(code_page) + " has no table mark");
  for (FieldDef& f : fields) {
    f.name = text::AsciiUpper(f.name);
    const std::string what = "Field " + f.name + ": ";
    if (!ValidName(f.name)) throw reject(what + "invalid name");
    for (const FieldDef& seen : t.fields)
      if (seen.name == f.name) throw reject(what + "duplicate name");
    bool ok = true;
    switch (f.type) {
      case 'C':
        ok = f.length >= 1 && f.length <= 254 && f.decimals == 0;
        break;
      case 'N':
      case 'F':
        // Decimals must leave room for at least one digit and the point: length 5 allows up to 3
        // decimals.
        ok = f.length >= 1 && f.length <= 20 && f.decimals >= 0 &&
             (f.decimals == 0 || f.decimals <= f.length - 2);
        break;
      case 'D':
        ok = f.length == 8;
        break;
      case 'L':
        ok = f.length == 1;
        break;
      case 'M':
        if (flavor == TableFlavor::Plain) throw reject(what + "a plain table has no memo file");
        // The memo width comes from the flavour; any given length is replaced.
        f.length = flavor == TableFlavor::VisualFoxPro ? kVfpMemoWidth : kFoxProMemoWidth;
        f.decimals = 0;
        break;
      default:
        ok = false;
    }
    if (!ok) throw reject(what + "invalid type, length or decimals");
    // Offsets accumulate from 1: fields C10 then N5 sit at 1 and 11, giving record_length 16.
    t.offsets.push_back(t.record_length);
    t.record_length += f.length;
    t.fields.push_back(f);
  }
  // The header stores the record length in 16 bits.
  if (t.record_length > 65535) throw reject("Record too long");
  // One descriptor per field after the fixed prefix; the + 1 below is the terminator byte.
  const int descriptors =
      static_cast<int>(format::kDbfPrefixSize + format::kFieldDescriptorSize * t.fields.size());
  // FoxPro 2 tables carry one zero byte after the terminator, Visual FoxPro tables the
  // backlink to their database container.
  t.header_length = descriptors + 1;
  if (flavor == TableFlavor::FoxPro2) t.header_length += 1;
  if (flavor == TableFlavor::VisualFoxPro)
    t.header_length += static_cast<int>(format::kVfpBacklinkSize);
  t.record.assign(static_cast<std::size_t>(t.record_length), ' ');

  std::unique_ptr<os::File> dbf_file;
  std::unique_ptr<os::File> fpt_file;
  try {
    dbf_file = CreateFile(fs, dbf_path);
  } catch (const DataError& e) {
    throw reject(e.what());
  }
  if (t.HasMemo()) {
    // A dot counts as an extension only when it comes after the last slash or backslash, so
    // dir.v1/table keeps its whole name as the stem.
    const std::size_t dot = dbf_path.find_last_of('.');
    const std::size_t slash = dbf_path.find_last_of("/\\");
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = has_ext ? dbf_path.substr(0, dot) : dbf_path;
    // The memo file's extension follows the case of the table's name (CLIENTES.FPT).
    const auto letter = std::find_if(stem.rbegin(), stem.rend(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) != 0;
    });
    // The last letter of the stem decides: data/Clientes gives data/Clientes.fpt, CLIENTES.DBF
    // gives CLIENTES.FPT, and a stem with no letter gets .FPT.
    const bool lower = letter != stem.rend() && std::islower(static_cast<unsigned char>(*letter));
    t.fpt_path = stem + (lower ? ".fpt" : ".FPT");
    try {
      // dbf_file is a local unique_ptr, so the table file is released if this throws.
      fpt_file = CreateFile(fs, t.fpt_path);
    } catch (const DataError& e) {
      throw reject(e.what());
    }
  }
  t.dbf = std::make_unique<OutFile>(std::move(dbf_file));
  if (fpt_file) t.fpt = std::make_unique<OutFile>(std::move(fpt_file));
  // Space for the headers; they are written with their final values at Close.
  const std::vector<unsigned char> zeros(
      static_cast<std::size_t>(std::max(t.header_length, kFptHeaderSize)));
  // Placeholders put the first record at its final offset. zeros is sized for the larger of the
  // two headers, so one buffer serves both.
  t.dbf->Append(zeros.data(), static_cast<std::size_t>(t.header_length));
  if (t.fpt) t.fpt->Append(zeros.data(), kFptHeaderSize);
}

TableWriter::~TableWriter() {
  if (impl_ == nullptr) return;
  // Destroyed without Close (an exception unwound past it): finish the files as far as
  // they go; only Close reports failures.
  impl_->Finish();
  delete impl_;
}

std::uint32_t TableWriter::Impl::WriteMemo(const std::string& text, const FieldDef& field) {
  if (!ToCodePage(code_page, text, &bytes))
    throw DataError("Field " + field.name + ": text not in code page " + std::to_string(code_page));
  // A memo's pointer is the block where its header starts, after any padding below.
  const std::uint32_t block = next_block;
  unsigned char head[8];
  PutU32BE(head, format::kFptTextType);
  PutU32BE(head + 4, static_cast<std::uint32_t>(bytes.size()));
  // The previous memo ends mid-block: fill up to this memo's block. The last memo is
  // not padded, so the file ends right after its text, as peers leave it.
  static constexpr char kPad[kFptBlockSize] = {};
  // Pads up to the next block boundary: 10 bytes past a boundary gives kFptBlockSize - 10 bytes of
  // pad, and exactly on a boundary gives 0.
  const std::size_t pad =
      fpt_end % kFptBlockSize == 0 ? 0 : kFptBlockSize - fpt_end % kFptBlockSize;
  const std::size_t used = sizeof head + bytes.size();
  fpt->Append(kPad, pad);
  fpt->Append(head, sizeof head);
  fpt->Append(bytes.data(), bytes.size());
  fpt_end += pad + used;
  // Used blocks round up, so header plus text filling 1.5 blocks advances next_block by 2,
  // matching the padding the next memo adds.
  next_block += static_cast<std::uint32_t>((used + kFptBlockSize - 1) / kFptBlockSize);
  return block;
}

void TableWriter::Append(const std::vector<std::string>& values, bool deleted) {
  Impl& t = *impl_;
  // Finish resets dbf, so this refuses appends after Close.
  if (!t.dbf) throw DataError("Table already closed: " + t.dbf_path);
  if (values.size() != t.fields.size())
    throw DataError("Expected " + std::to_string(t.fields.size()) + " values, got " +
                    std::to_string(values.size()));
  std::string& rec = t.record;
  // Every field starts blank, so shorter values end up padded with no further work.
  std::fill(rec.begin(), rec.end(), ' ');
  rec[0] = static_cast<char>(deleted ? format::kDeletedMark : format::kLiveMark);
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    const FieldDef& f = t.fields[i];
    const std::string& v = values[i];
    char* out = rec.data() + t.offsets[i];
    const auto width = static_cast<std::size_t>(f.length);
    const auto bad = [&f](const std::string& why) {
      return DataError("Field " + f.name + ": " + why);
    };
    switch (f.type) {
      case 'C':
        // Text is converted to the code page first, so the width check counts stored bytes, not
        // UTF-8 bytes.
        if (!ToCodePage(t.code_page, v, &t.bytes))
          throw bad("text not in code page " + std::to_string(t.code_page));
        if (t.bytes.size() > width) throw bad("text longer than the field");
        std::memcpy(out, t.bytes.data(), t.bytes.size());
        break;
      case 'N':
      case 'F':
        if (v.size() > width) throw bad("number wider than the field");
        if (v.find_first_not_of("0123456789+-. ") != std::string::npos)
          throw bad("not a number: " + v);
        // Numbers are right-aligned, with blanks on the left.
        std::memcpy(out + (width - v.size()), v.data(), v.size());
        break;
      case 'D':
        // An empty date leaves the field blank.
        if (!v.empty() && (v.size() != 8 || v.find_first_not_of("0123456789") != std::string::npos))
          throw bad("date must be YYYYMMDD: " + v);
        std::memcpy(out, v.data(), v.size());
        break;
      case 'L':
        if (v.size() > 1 ||
            (v.size() == 1 && std::string_view("TtFfYyNn?").find(v[0]) == std::string_view::npos))
          throw bad("logical must be T, F, Y, N or ?: " + v);
        // Stored upper case; an empty value stays blank.
        if (!v.empty()) *out = text::AsciiUpper(v[0]);
        break;
      case 'M': {
        // Visual FoxPro pointers are binary, so an empty memo is a zero pointer rather than
        // blanks.
        if (t.flavor == TableFlavor::VisualFoxPro) std::memset(out, 0, width);
        if (v.empty()) break;
        const std::uint32_t block = t.WriteMemo(v, f);
        if (t.flavor == TableFlavor::VisualFoxPro) {
          PutU32(reinterpret_cast<unsigned char*>(out), block);
        } else {
          const std::string digits = std::to_string(block);
          // FoxPro 2 pointers are the block number as right-aligned decimal text.
          std::memcpy(out + (width - digits.size()), digits.data(), digits.size());
        }
        break;
      }
      default:
        break;
    }
  }
  // The record reaches the file only after every field is accepted, so a refused value appends no
  // record.
  t.dbf->Append(rec.data(), rec.size());
  ++t.count;
}

void TableWriter::Impl::WriteHeaders() {
  std::vector<unsigned char> h(static_cast<std::size_t>(header_length), 0);
  h[format::kDbfVersionAt] = Version();
  // Only the last-update date (year modulo 100, month and day) comes from the clock.
  const auto today = std::chrono::year_month_day{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  h[format::kDbfDateAt] = static_cast<unsigned char>(static_cast<int>(today.year()) % 100);
  h[format::kDbfDateAt + 1] = static_cast<unsigned char>(static_cast<unsigned>(today.month()));
  h[format::kDbfDateAt + 2] = static_cast<unsigned char>(static_cast<unsigned>(today.day()));
  // Count, header length and record length are little-endian.
  PutU32(h.data() + format::kDbfCountAt, count);
  PutU16(h.data() + format::kDbfHeaderLengthAt, header_length);
  PutU16(h.data() + format::kDbfRecordLengthAt, record_length);
  std::uint8_t flags = structural ? format::kTableFlagStructuralCdx : 0;
  if (flavor == TableFlavor::VisualFoxPro && HasMemo()) flags |= format::kTableFlagMemo;
  h[format::kDbfFlagsAt] = flags;
  h[format::kDbfCodePageAt] = static_cast<unsigned char>(CodePageMark(code_page));
  unsigned char* d = h.data() + format::kDbfPrefixSize;
  for (std::size_t i = 0; i < fields.size(); ++i, d += format::kFieldDescriptorSize) {
    std::memcpy(d, fields[i].name.data(), fields[i].name.size());
    d[format::kFieldTypeAt] = static_cast<unsigned char>(fields[i].type);
    // Only Visual FoxPro descriptors carry the field's offset within the record.
    if (flavor == TableFlavor::VisualFoxPro)
      PutU32(d + format::kFieldOffsetAt, static_cast<std::uint32_t>(offsets[i]));
    d[format::kFieldLengthAt] = static_cast<unsigned char>(fields[i].length);
    d[format::kFieldDecimalsAt] = static_cast<unsigned char>(fields[i].decimals);
  }
  *d = format::kFieldListEnd;
  // PutAt flushes buffered records first, then overwrites the zero placeholder at offset 0.
  dbf->PutAt(0, h.data(), h.size());
  if (fpt != nullptr) {
    unsigned char fh[8] = {};
    // The FPT header holds the next free block and the block size, both big-endian.
    PutU32BE(fh + format::kFptNextFreeAt, next_block);
    fh[format::kFptBlockSizeAt] = static_cast<unsigned char>(kFptBlockSize >> 8);
    fh[format::kFptBlockSizeAt + 1] = static_cast<unsigned char>(kFptBlockSize & 0xFF);
    fpt->PutAt(0, fh, sizeof fh);
  }
}

// A second call finds dbf null and returns, so Close followed by the destructor does not finish
// twice.
void TableWriter::Impl::Finish() {
  if (!dbf) return;
  const unsigned char end_of_file = format::kDbfEndOfFile;
  // The end-of-file byte follows the last record before the headers overwrite the start.
  dbf->Append(&end_of_file, 1);
  WriteHeaders();
  if (!dbf->Close()) failed = true;
  dbf.reset();
  if (fpt && !fpt->Close()) failed = true;
  fpt.reset();
}

void TableWriter::Close() {
  if (!impl_->dbf) return;
  impl_->Finish();
  // The files are closed before this throws, so a failed write never leaves them open.
  if (impl_->failed) throw DataError("Cannot write table: " + impl_->dbf_path);
}

}  // namespace xbase
