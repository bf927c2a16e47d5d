// Opening a table: paths and aliases, the header, the index files and the roles of
// their tags, and the controlling order.
#include "table_open.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "format.h"
#include "record_file.h"
#include "text/ascii.h"

namespace xbase {
namespace {

// The identifiers an index expression mentions (field names, possibly alias-qualified).
std::vector<std::string> Identifiers(std::string_view expr) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto ident_start = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  while (i < expr.size()) {
    if (expr[i] == '"' || expr[i] == '\'') {  // a string literal mentions no field
      const char q = expr[i++];
      while (i < expr.size() && expr[i] != q) ++i;
      ++i;
    } else if (ident_start(expr[i])) {
      std::size_t j = i;
      while (j < expr.size() && (ident_start(expr[j]) || (expr[j] >= '0' && expr[j] <= '9'))) ++j;
      out.push_back(text::AsciiUpper(expr.substr(i, j - i)));
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

std::string LastPart(std::string_view path) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (os::IsPathSeparator(path[i])) cut = i + 1;
  return std::string(path.substr(cut));
}

std::string DirPart(const std::string& path) {
  return path.substr(0, path.size() - LastPart(path).size());
}

std::string Stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The directory of the table, ending in a separator: DatabaseName is a directory when it
// holds a path character, an alias otherwise; the current directory when it names none.
std::string TableDirectory(const OpenRequest& request) {
  std::string dir;
  const std::string_view database = request.database_name;
  if (database.find_first_of("\\:./") != std::string_view::npos) {
    dir = database;
  } else if (!database.empty()) {
    const Database* db = request.environment.Find(database);
    if (!db) throw DataError("Unknown database alias: " + std::string(database));
    dir = db->DataPath;
  }
  if (dir.empty()) {
    const std::u8string cwd = std::filesystem::current_path().u8string();
    dir.assign(cwd.begin(), cwd.end());
  }
  if (!os::IsPathSeparator(dir.back())) dir += os::PathSeparator();
  return dir;
}

// The error of a file of the table that could not be opened, with why: a file this user may
// not open for writing is opened once more only to read, which tells whether it is read-only
// for them or not readable at all.
FileOpenError Unopened(os::FileSystem& fs, const std::string& path, std::string text,
                       const os::OpenResult& failed, os::Access access, os::Share share) {
  using Reason = FileOpenError::Reason;
  Reason why = Reason::Other;
  switch (os::WhyNotOpened(failed)) {
    case os::OpenFailure::InUse:
      why = Reason::InUse;
      break;
    case os::OpenFailure::ReadOnlyMedium:
      why = Reason::ReadOnlyDisk;
      break;
    case os::OpenFailure::NoPermission:
      why = access == os::Access::ReadWrite && fs.Open(path, os::Access::ReadOnly, share).file
                ? Reason::NoWritePermission
                : Reason::Unreadable;
      break;
    case os::OpenFailure::Other:
      break;
  }
  return FileOpenError(std::move(text), path, why);
}

// A header that does not add up is refused before anything is believed: the file must
// hold every record the header counts, and the first and the last of them must start
// with a deleted mark where the header says records start. Writers differ in what they
// put between the field list and the records (a 0x00, a 263-byte backlink), so the
// header length itself is not judged, only where it leads.
void CheckRecordsWhereTheHeaderSays(os::File& file, const decode::DbfHeader& h,
                                    const std::string& full) {
  const std::uint64_t needed = h.header_length + std::uint64_t{h.record_count} * h.record_length;
  const std::optional<std::uint64_t> size = file.Size();
  if (!size || *size < needed)
    throw DataError(
        "The table file is shorter than its header says: " + std::to_string(h.record_count) +
        " records of " + std::to_string(h.record_length) + " bytes after a header of " +
        std::to_string(h.header_length) + " need " + std::to_string(needed) +
        " bytes, the file has " + (size ? std::to_string(*size) : std::string("an unknown size")) +
        ".\rFile: " + full);
  if (h.record_count == 0) return;
  for (const std::uint32_t n : {std::uint32_t{1}, h.record_count}) {
    std::byte mark{};
    const os::IoResult r = file.ReadAt(h.header_length + std::uint64_t{n - 1} * h.record_length,
                                       std::span<std::byte>(&mark, 1));
    if (!r.ok() || r.bytes != 1)
      throw DataError("Unable to read record " + std::to_string(n) + " (error " +
                      std::to_string(r.error) + ").\rFile: " + full);
    if (!format::StartsRecord(static_cast<std::uint8_t>(mark))) throw MisplacedRecord(n, full);
  }
}

// The header of an open table file, checked before anything else is believed.
decode::DbfHeader ReadHeader(os::File& file, const std::string& full) {
  std::vector<std::byte> prefix(format::kDbfPrefixSize);
  os::IoResult r = file.ReadAt(0, prefix);
  if (!r.ok() || r.bytes != prefix.size())
    throw DataError("The table header is truncated.\rFile: " + full);
  auto length = decode::DbfHeaderLength(prefix);
  if (!length) throw DataError(length.error + "\rFile: " + full);
  std::vector<std::byte> head(*length.value);
  r = file.ReadAt(0, head);
  if (!r.ok() || r.bytes != head.size())
    throw DataError("The table header is truncated.\rFile: " + full);
  auto header = decode::DecodeDbfHeader(head);
  if (!header) throw DataError(header.error + "\rFile: " + full);
  CheckRecordsWhereTheHeaderSays(file, *header.value, full);
  return std::move(*header.value);
}

// How each tag's key is formed, and which fields keys and conditions mention.
void ClassifyTags(OpenedFiles& t) {
  t.tags.clear();
  t.field_indexed.assign(t.header.fields.size(), false);
  for (const auto& file : t.indexes) {
    for (const auto& tag : file->Tags()) {
      TagUse use{tag.get()};
      std::string expr = text::AsciiUpper(text::TrimBlanks(tag->header.key_expression));
      const bool upper = expr.size() > 7 && expr.rfind("UPPER(", 0) == 0 && expr.back() == ')';
      if (upper) expr = std::string(text::TrimBlanks(expr.substr(6, expr.size() - 7)));
      const int field = FindField(t.header, expr);
      const std::vector<std::string> names = Identifiers(expr);
      use.unreadable =
          std::any_of(expr.begin(), expr.end(), [](char c) { return c < 0x20 || c > 0x7E; }) ||
          (field < 0 && names.size() == 1 && names.front() == expr);
      if (field >= 0) {
        const char type = t.header.fields[static_cast<std::size_t>(field)].type;
        use.field = field;
        if (!upper) use.kind = KeyKind::Field;
        if (upper && type == 'C') use.kind = KeyKind::UpperField;
        // Character keys drop trailing blanks; other keys (numbers, dates) trailing NULs.
        tag->trail = type == 'C' ? format::kBlank : 0;
        if (type != 'C') use.kind = KeyKind::Other;
      }
      for (const std::string& id :
           Identifiers(tag->header.key_expression + " " + tag->header.for_expression)) {
        const int f = FindField(t.header, id);
        if (f >= 0) t.field_indexed[static_cast<std::size_t>(f)] = true;
      }
      t.tags.push_back(use);
    }
  }
}

// The controlling order: a tag of the structural index named by IndexName; otherwise
// the first tag of the first extra index file, whose full path IndexName then takes.
void ChooseOrder(OpenedFiles& t, std::size_t structural_files,
                 const std::string& first_extra_path) {
  t.order = -1;
  std::size_t tag_number = 0;
  for (std::size_t i = 0; i < structural_files; ++i)
    for (const auto& tag : t.indexes[i]->Tags()) {
      if (!t.index_name.empty() && text::EqualNoCase(tag->name, text::TrimBlanks(t.index_name)))
        t.order = static_cast<int>(tag_number);
      ++tag_number;
    }
  if (t.order >= 0 || first_extra_path.empty()) return;
  std::size_t first = 0;
  while (first < t.tags.size() && t.tags[first].tag->file->Path() != first_extra_path) ++first;
  if (first == t.tags.size()) return;
  t.order = static_cast<int>(first);
  // Of a file with several tags, the one named like the file leads.
  const std::string stem = text::AsciiUpper(Stem(LastPart(first_extra_path)));
  for (std::size_t i = first; i < t.tags.size() && t.tags[i].tag->file == t.tags[first].tag->file;
       ++i)
    if (t.tags[i].tag->name == stem) t.order = static_cast<int>(i);
  t.index_name = first_extra_path;
}

}  // namespace

bool FormKey(const TagUse& use, const decode::DbfHeader& header, const std::uint8_t* record,
             std::vector<std::uint8_t>* key) {
  if (use.kind == KeyKind::Other) return false;
  const decode::DbfField& f = header.fields[static_cast<std::size_t>(use.field)];
  const std::size_t n = use.tag->header.key_length;
  key->assign(n, use.tag->trail);
  std::memcpy(key->data(), record + f.offset, std::min<std::size_t>(n, f.length));
  if (use.kind == KeyKind::UpperField)
    for (auto& c : *key)
      if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
  return true;
}

int FindField(const decode::DbfHeader& header, std::string_view name) {
  const std::string_view wanted = text::TrimBlanks(name);
  for (std::size_t i = 0; i < header.fields.size(); ++i)
    if (text::EqualNoCase(header.fields[i].name, wanted)) return static_cast<int>(i);
  return -1;
}

OpenedFiles OpenTableFiles(const OpenRequest& request) {
  os::FileSystem& fs = request.fs;
  const std::string dir = TableDirectory(request);
  const std::string name = LastPart(request.table_name);
  const std::string full = dir + name;
  const std::optional<std::string> real = os::FindNoCase(fs, dir, name);
  if (!real || fs.Probe(dir + *real) == os::PathKind::Directory)
    throw DataError("Table, file or directory does not exist.\rFile: " + full);

  const os::Access access = request.read_only ? os::Access::ReadOnly : os::Access::ReadWrite;
  const os::Share share = request.exclusive ? os::Share::Exclusive : os::Share::DenyNone;
  os::OpenResult opened = fs.Open(dir + *real, access, share);
  if (!opened.file)
    throw Unopened(fs, dir + *real, "Unable to open table: " + full, opened, access, share);

  OpenedFiles t;
  t.header = ReadHeader(*opened.file, full);

  auto open_index = [&](const std::string& path) {
    // One descriptor per file: on Linux closing a second one would drop our locks.
    for (const auto& open : t.indexes)
      if (open->Path() == path) return;
    os::OpenResult f = fs.Open(path, os::Access::ReadOnly, share);
    if (!f.file)
      throw Unopened(fs, path, "Unable to open index: " + path, f, os::Access::ReadOnly, share);
    t.indexes.push_back(std::make_unique<CdxFile>(path, std::move(f.file)));
  };
  if (t.header.table_flags & format::kTableFlagStructuralCdx) {
    const std::string cdx_name = Stem(*real) + ".CDX";
    const auto found = os::FindNoCase(fs, dir, cdx_name);
    if (!found)
      throw DataError("The table's structural index does not exist.\rFile: " + dir + cdx_name);
    open_index(dir + *found);
  }
  const std::size_t structural_files = t.indexes.size();
  std::string first_extra_path;
  for (const std::string& entry : request.extra_indexes) {
    if (text::TrimBlanks(entry).empty()) continue;
    std::string path = entry;
    if (LastPart(path) == path) path = dir + path;
    if (LastPart(path).find('.') == std::string::npos) path += ".CDX";
    const std::string in_dir = DirPart(path);
    const auto found = os::FindNoCase(fs, in_dir, LastPart(path));
    if (!found) throw DataError("Invalid IndexName value : " + entry);
    open_index(in_dir + *found);
    if (first_extra_path.empty()) first_extra_path = in_dir + *found;
  }

  t.full_name = full;
  t.dbf = std::move(opened.file);
  t.index_name = std::string(request.index_name);
  ClassifyTags(t);
  ChooseOrder(t, structural_files, first_extra_path);
  return t;
}

}  // namespace xbase
