// The DBF/CDX engine: an environment, a database that names a data directory under an
// alias, and a table opened shared with the running xBase system, searched through its
// CDX indexes and updated record by record under the record lock. No index file is
// ever written. Text crosses this boundary as UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbase/image.h"

namespace os {
class FileSystem;
}

namespace xbase {

// Every failure of the table carries the text the operator will see.
class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A table or index file that could not be opened: what() is the engine's text ("Unable to
// open table: ...", "Unable to open index: ..."), and the file and the reason say why, for
// a line of the operator's own.
class FileOpenError : public DataError {
 public:
  enum class Reason {
    Other,
    NoWritePermission,  // it can be read but not written: marked read-only, another user's
    ReadOnlyDisk,       // the disk or share it is on is read-only
    InUse,              // another program holds it without sharing it
    Unreadable,         // this user may not even read it
  };
  FileOpenError(const std::string& what, std::string path, Reason reason)
      : DataError(what), path_(std::move(path)), reason_(reason) {}
  const std::string& Path() const { return path_; }
  Reason Why() const { return reason_; }

 private:
  std::string path_;
  Reason reason_;
};

// A record lock another program held past the wait: what() is the engine's lock failure
// text; Record() names the record.
class RecordLockError : public DataError {
 public:
  explicit RecordLockError(std::uint32_t record);
  std::uint32_t Record() const { return record_; }

 private:
  std::uint32_t record_;
};

// Outcome of writing a text into a field: only Stored changed the record.
enum class Fit { Stored, TooLong, NotInCodePage };

// A data directory known under an alias (compared without regard to case).
struct Database {
  std::string DataPathAlias;
  std::string DataPath;  // the directory as typed; the current directory when empty
};

// Settings that apply to every table opened locally, and the databases tables may name.
class Environment {
 public:
  bool Deleted = true;  // records marked deleted are skipped by First, Next and Locate

  void Register(Database* database);  // the table looks its DatabaseName up here
  const Database* Find(std::string_view alias) const;

 private:
  std::vector<Database*> databases_;
};

class Table;

// A field of the current record, as FieldByName gives it.
class Field {
 public:
  std::string AsString() const;            // UTF-8, without trailing blanks
  Fit SetAsString(std::string_view utf8);  // only while editing; reports what does not fit
  Fit Fits(std::string_view utf8) const;   // what SetAsString would report, changing nothing
  // The field's bytes as stored (its whole width, in the table's code page), and setting
  // them back while editing: shorter bytes are padded with blanks, longer ones throw.
  std::string AsBytes() const;
  void SetBytes(std::string_view bytes);
  const std::string& Name() const;
  int Width() const;

 private:
  friend class Table;
  Field(Table* table, int index) : table_(table), index_(index) {}
  Table* table_;
  int index_;
};

class Table {
 public:
  explicit Table(Environment& environment);
  Table(Environment& environment, os::FileSystem& fs);  // tests inject a faulty one
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Settings, read at Open.
  std::string DatabaseName;               // an alias, or a directory when it holds \ : . or /
  std::string TableName;                  // the .dbf file, found without regard to case
  std::vector<std::string> ExtraIndexes;  // index files opened with the table, in order
  std::string IndexName;                  // order tag to make controlling; set by Open
  bool OEMTranslate = true;               // translate text to and from the OEM code page
  bool Exclusive = false;
  bool ReadOnly = false;

  // Opens the table with its indexes; throws DataError with the operator's text
  // (FileOpenError for a file that exists but could not be opened).
  void Open();
  void Close();  // flushes once if anything was written; releases every lock
  bool Active() const;

  // Navigation in the controlling order (record order when there is none), skipping
  // deleted records while the environment's Deleted is on.
  void First();
  void Next();  // on the last record the table stays there and sets Eof
  bool Eof() const;
  // Makes record n current (deleted or not), read from the file as it is now; throws
  // DataError when the table holds no such record. Next then follows the controlling
  // order from it.
  void Go(std::uint32_t n);

  // The first record, in the order of the index on that field, whose field text equals
  // text exactly (whole value, case-sensitive). Leaves the controlling order alone; on
  // no match the current record stays. The empty text and a text longer than the field
  // find nothing. For Editing, the record is locked before it is read when no other
  // program holds it (one try, without waiting) and then found in edit, as Edit leaves it
  // (Editing): an update reads it once, under its lock. Held by another program, it is
  // read without the lock, and Edit waits for it as usual.
  enum class LocateFor { Reading, Editing };
  bool Locate(std::string_view field, std::string_view text,
              LocateFor purpose = LocateFor::Reading);

  Field FieldByName(std::string_view name);     // throws DataError for an unknown name
  int FieldIndex(std::string_view name) const;  // -1 when unknown
  Field Fields(int index);
  int FieldCount() const;

  // Locks the current record (retrying briefly) and reloads it from the file; throws
  // RecordLockError("Record Lock Failure. May be locked by another user or task.").
  // before_waiting runs once when another program holds the lock, before the wait: a
  // caller holding other records' locks (HoldWrites) lets them go there, so that the two
  // programs never wait on each other.
  void Edit(const std::function<void()>& before_waiting = {});
  // Writes the whole record in one write and releases the lock. hooks.before_write runs
  // first with the record's bytes as reloaded by Edit and as they are to be written (the
  // whole record); a throw writes nothing and drops the edit, as Cancel does.
  void Post(const UpdateHooks& hooks = {});
  void Cancel();  // drops the changes and releases the lock
  bool Editing() const;

  // Writes held back, so that a caller that keeps an account of them (the import's
  // ledger) makes that durable once for many records instead of once for each. While
  // held, Post keeps each record it would write locked, its new bytes in memory, instead
  // of writing them; the current record reads as it is to be written, and Edit of a held
  // record takes it from there without locking it again. Turned off, Post writes at once
  // again. REQUIRES: nothing held when it is turned off.
  void HoldWrites(bool hold);
  std::size_t HeldWrites() const;  // records held
  // Runs hooks.before_write once with every held record (its bytes as first reloaded and as
  // to be written, in the order first posted), then writes them one by one (before_call
  // before each), each record's lock released after its write. *written tells how many of
  // them, in that order, reached the file, also when it throws: a throw of a hook writes
  // none; a failed write throws DataError as Post does, the record put back, and writes no
  // later one. Every held lock is released either way. Close releases the held records
  // without writing them.
  void CommitHeld(const UpdateHooks& hooks, std::size_t* written);

  // The table read whole into memory (xbase/image.h), as it stands now; null when no image
  // can stand for it (BuildTableImage says when). A search or order tag whose entries are
  // not the records' keys is counted among DamagedIndexes and the image answers from the
  // records. progress(done, total) follows the bytes read and may throw to stop. Throws
  // DataError for a field the table lacks.
  std::unique_ptr<TableImage> ReadImage(
      const ImageFields& fields,
      const std::function<void(std::uint64_t done, std::uint64_t total)>& progress);
  // The image read from the index files alone: every record's key codes and its place
  // in the controlling order, from the search tags and the order read whole, and nothing of
  // the records themselves until FillImage reads them (TableImage::Known), for a plan that
  // reaches few records of a large table. Null where ReadImage's would be, and also when a
  // key field has no search tag that can be trusted or a tag does not name every record
  // once (damage, which ReadImage tells and works around).
  std::unique_ptr<TableImage> ReadIndexImage(
      const ImageFields& fields,
      const std::function<void(std::uint64_t done, std::uint64_t total)>& progress);
  // Reads records of an image from the index files (their deleted marks and text
  // prints), in runs of records that lie close enough that the bytes between them cost
  // less than another call on the link last measured (those are taken in too). False as
  // soon as a record does not carry what the index files said of it (stale, damaged, or
  // being changed by another program meanwhile: only an image of the whole table tells
  // which). Throws DataError for a record the table holds that cannot be read.
  // before_read runs before each read, and may throw to stop.
  bool FillImage(TableImage& image, std::span<const std::uint32_t> records,
                 const std::function<void()>& before_read = {});
  // Whether the index files the last image was read from are as they were then (their
  // change stamps, one small read each): another program that changed a document, the
  // order or appended a record since has changed them.
  bool ImageStands();
  // The calls to the table's files, and the bytes, that reading an image of fields takes:
  // the table and the index files of its search tags and of the controlling order.
  struct ImageCost {
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
  };
  ImageCost CostOfImage(const ImageFields& fields) const;
  // The same for an image from the index files alone (ReadIndexImage), records apart.
  ImageCost CostOfIndexImage(const ImageFields& fields) const;
  // The link to the table's files as measured now: how long a small read takes (the middle
  // of a few at places apart, in microseconds; a local disk answers from memory in about
  // one, a file server in a round trip) and how many bytes a microsecond the faster of two
  // large reads moves.
  struct Link {
    double call_micros = 1;
    double bytes_per_micro = 4096;
  };
  Link MeasureLink();
  // Records that one call of ApplyUpdates may span, from its first record to its last:
  // kApplyBlockBytes of them, fewer where the link last measured would keep them locked for more
  // than about a quarter of a second.
  std::uint32_t RecordsPerBlock() const;
  // Writes the image's text field of a block of records (updates by ascending record, all
  // within RecordsPerBlock of the first), each only while its record, and the deleted
  // records the plan passed over for it (its witnesses), still are what the image saw of
  // them, and sets each update's result (xbase/image.h). The block is locked as
  // one range and only its updated records are read and written, gaps between them
  // included where reading or writing them costs less than another call on the link last
  // measured; when another program holds one of its records, each record is taken on its
  // own with the usual wait. Throws DataError for a lock refused past that wait or a
  // failed write (undone: nothing is half-written); results then say which updates
  // reached the file. hooks run as UpdateHooks says.
  void ApplyUpdates(const TableImage& image, std::span<const RecordUpdate> updates,
                    std::span<UpdateResult> results, const UpdateHooks& hooks = {});

  std::uint32_t RecNo() const;         // 1-based; 0 when the table is empty
  bool IsDeleted() const;              // the current record's deleted mark
  std::uint32_t RecordCount() const;   // the header's record count, as last read; 0 when closed
  std::uint32_t RecordLength() const;  // bytes of a record, its deleted mark included
  int CodePage() const;                // the code page text is translated from

  bool IndexFellBack() const;  // a search had to scan because an index was unusable
  // The index files found damaged or foreign (their keys name records that do not carry
  // them) since the table was last opened: searches of their fields read the table
  // instead, and the running xBase system should rebuild them. Kept after Close.
  const std::vector<std::string>& DamagedIndexes() const;

 private:
  friend class Field;
  struct Impl;
  // An image of fields as build makes it.
  std::unique_ptr<TableImage> ReadImageBy(
      const ImageFields& fields,
      const std::function<void(std::uint64_t done, std::uint64_t total)>& progress,
      std::unique_ptr<TableImage> (*build)(const ImageSource&));
  std::unique_ptr<Impl> impl_;
};

// UTF-8 <-> 8-bit code page translation (437, 850, 852, 866, 1252 and the rest that
// xBase tables mark). ToCodePage reports characters the code page lacks. Code page 0 is
// an unmarked table's, read byte for byte as Latin-1; any other code page without a
// table throws DataError("Code page N is not supported.").
std::string FromCodePage(int code_page, std::string_view bytes);
bool ToCodePage(int code_page, std::string_view utf8, std::string* bytes);

}  // namespace xbase
