// The table: its environment of database aliases, opening and closing, and what it tells
// of itself. Walking is in table_walk.cpp, searching in table_search.cpp, fields in
// table_fields.cpp, editing in table_edit.cpp, the image and its block updates in
// table_blocks.cpp; the files are opened in table_open.cpp, records read, written and
// locked in record_file.cpp, and a tag's caches kept in tag_caches.cpp.
#include <string>
#include <utility>

#include "codepage.h"
#include "os/os.h"
#include "table_impl.h"
#include "text/ascii.h"
#include "xbase/xbase.h"

namespace xbase {
namespace {

using format::kBlank;
using format::kDeletedMark;

// Text of tables opened without OEM translation is in the Windows Latin-1 code page.
constexpr int kAnsiCodePage = 1252;

}  // namespace

// ---- environment ----------------------------------------------------------------------

void Environment::Register(Database* database) { databases_.push_back(database); }

const Database* Environment::Find(std::string_view alias) const {
  for (const Database* d : databases_)
    if (d && text::EqualNoCase(d->DataPathAlias, alias)) return d;
  return nullptr;
}

// ---- table state -----------------------------------------------------------------------

void Table::Impl::Release() {
  image_stamps.clear();
  gap_bytes = kLocalGapBytes;
  block_bytes = kApplyBlockBytes;
  cursor.Reset(nullptr);
  caches.Clear();
  trust.ForgetTags();
  tags.clear();
  indexes.clear();
  records.Detach();
  active = false;
}

// ---- table ------------------------------------------------------------------------------

Table::Table(Environment& environment) : Table(environment, os::RealFileSystem()) {}

Table::Table(Environment& environment, os::FileSystem& fs)
    : impl_(std::make_unique<Impl>(environment, fs)) {}

Table::~Table() {
  try {
    Close();
  } catch (const DataError&) {
    // A destructor cannot report a failed flush; Close reports it when called directly.
  }
}

bool Table::Active() const { return impl_->active; }

void Table::Open() {
  Impl& m = *impl_;
  if (m.active) return;
  OpenedFiles opened = OpenTableFiles(OpenRequest{m.env, m.fs, DatabaseName, TableName,
                                                  ExtraIndexes, IndexName, ReadOnly, Exclusive});
  const text::CodePage& code_page = CodePageOf(OEMTranslate ? os::OemCodePage() : kAnsiCodePage);

  // Everything read: now the table takes the new state.
  m.records.Attach(std::move(opened.dbf), std::move(opened.header), std::move(opened.full_name));
  m.read_only = ReadOnly;
  m.code_page = &code_page;
  m.indexes = std::move(opened.indexes);
  m.tags = std::move(opened.tags);
  m.order = opened.order;
  m.field_indexed = std::move(opened.field_indexed);
  IndexName = std::move(opened.index_name);

  m.record.assign(m.RecordLength(), kBlank);
  m.saved.clear();
  m.editing = m.modified = m.fell_back = false;
  m.cursor.Reset(nullptr);
  m.cursor_synced = false;
  m.walk_records = 0;
  m.caches.Clear();
  m.trust.Clear();
  for (const TagUse& use : m.tags)
    if (use.unreadable) m.trust.Damaged(use.tag);
  m.active = true;
  try {
    First();
  } catch (const DataError&) {
    m.Release();
    throw;
  }
}

void Table::Close() {
  Impl& m = *impl_;
  if (!m.active) return;
  if (m.editing) Cancel();
  m.ReleaseHeld();  // never written on closing: only CommitHeld writes them
  m.hold_writes = false;
  const bool flushed = m.records.Flush();
  const std::string name = m.records.Name();
  m.Release();
  m.BlankCurrent();
  m.eof = true;
  if (!flushed) throw DataError("Unable to flush the table to disk.\rFile: " + name);
}

bool Table::Editing() const { return impl_->editing; }
std::uint32_t Table::RecNo() const { return impl_->recno; }
bool Table::IsDeleted() const { return impl_->recno != 0 && impl_->record[0] == kDeletedMark; }

std::uint32_t Table::RecordCount() const { return impl_->active ? impl_->records.Count() : 0; }
std::uint32_t Table::RecordLength() const {
  return impl_->active ? static_cast<std::uint32_t>(impl_->RecordLength()) : 0;
}

int Table::CodePage() const {
  return impl_->code_page ? impl_->code_page->Number() : os::OemCodePage();
}
bool Table::IndexFellBack() const { return impl_->fell_back; }
const std::vector<std::string>& Table::DamagedIndexes() const {
  return impl_->trust.DamagedFiles();
}

}  // namespace xbase
