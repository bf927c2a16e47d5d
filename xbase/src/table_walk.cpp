// Walking a table: the controlling order's cursor, kept on the current record or found
// again when the index changed, the successor map in the tree's place, and record order.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "table_impl.h"
#include "xbase/xbase.h"

namespace xbase {

// Puts the cursor of the controlling order on the current record, or on the entry
// that follows it in the walk when the record is not in the tag as it is now.
void Table::Impl::SyncCursor() {
  const TagUse& use = Order();
  const bool forward = !use.tag->header.descending;
  cursor.Reset(use.tag);
  cursor_synced = true;
  cursor_at_next = false;
  std::vector<std::uint8_t>& key = sync_key;
  const bool formed = FormKey(use, Header(), record.data(), &key);
  const auto on_record = [&] {
    return cursor.LowerBound(key.data(), recno) && cursor.Record() == recno &&
           std::memcmp(cursor.Key(), key.data(), key.size()) == 0;
  };
  // The record's entry found in the pages in memory, while the index stands, needs no lock.
  bool there = false;
  if (formed && use.tag->file->FromCache([&] { there = on_record(); }) && there) return;
  cursor.Reset(use.tag);
  IndexReadScope lock(*use.tag->file);
  if (formed && on_record()) return;
  if (!formed || use.kind == KeyKind::UpperField) {
    // A key this engine cannot form (or whose UPPER of letters beyond ASCII follows the
    // writer's rules): find the record's entry by walking the tag.
    bool ok = forward ? cursor.Lowest() : cursor.Highest();
    while (ok && cursor.Record() != recno) ok = cursor.Step(forward);
    if (ok) return;
    if (!formed) {
      cursor_at_next = true;  // not in the tag: the walk has nothing after it
      return;
    }
  }
  // The record is not in the tag as it is now: the walk goes on from where its key
  // would stand.
  cursor_at_next = true;
  const bool found = cursor.LowerBound(key.data(), recno);
  if (!forward) {
    if (found)
      cursor.Step(false);
    else
      cursor.Highest();
  }
}

// Whether the leaf the cursor stands in still is the controlling order as the index file
// holds it: another program that re-keyed a record since changed the file's change stamp
// (one small read, without the lock). A step inside a leaf reads nothing itself.
bool Table::Impl::CursorStands() {
  CdxFile& file = *Order().tag->file;
  return cursor.Generation() == file.Generation() && file.StampStands();
}

// Next when the cursor does not stand on the current record: the record after it in
// the walk from the successor map, while the map stands for the index.
// True with *found set when the map answered and the record it names is visible; false
// when the walk must find the current record down the tree.
bool Table::Impl::NextByMap(bool* found) {
  const std::optional<std::uint32_t> next = caches.After(Order(), recno, record.data());
  if (!next) return false;
  if (*next == TagCaches::kEndOfOrder) {
    *found = false;
    return true;
  }
  const std::uint8_t* rec = records.Peek(*next);
  if (!rec || Hidden(rec)) return false;  // the walk skips it as it does down the tree
  SetCurrent(*next, rec);
  *found = true;
  return true;
}

// In one reading of the index (the cursor seeks its place again whenever the index
// changes) a walk meets at most one entry per record: more means a damaged tag that
// names records twice, whose walk would visit them again.
void Table::Impl::CheckWalkLength() {
  if (cursor.StepsSinceSeek() <= walk_records) return;
  walk_records = records.Count();  // the table may have grown since it was last counted
  if (cursor.StepsSinceSeek() > walk_records)
    throw IndexError(
        "Damaged index: tag " + cursor.Tag()->name +
        " has more keys than the table has records.\rFile: " + cursor.Tag()->file->Path());
}

// Moves to the first visible record at or after the cursor in the walk.
bool Table::Impl::SettleOnCursor(bool ok, bool forward) {
  for (; ok; ok = cursor.Step(forward)) {
    CheckWalkLength();
    const std::uint8_t* rec = records.Peek(cursor.Record());
    if (rec && !Hidden(rec)) {
      SetCurrent(cursor.Record(), rec);
      return true;
    }
  }
  return false;
}

bool Table::Impl::SettleInRecordOrder(std::uint32_t n) {
  for (;; ++n) {
    const std::uint8_t* rec = records.Peek(n);
    if (!rec) return false;
    if (!Hidden(rec)) {
      SetCurrent(n, rec);
      return true;
    }
  }
}

void Table::First() {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  m.records.DropAhead();
  m.eof = false;
  bool found;
  if (m.order >= 0) {
    CdxTag* tag = m.Order().tag;
    const bool forward = !tag->header.descending;
    bool ok;
    {
      IndexReadScope lock(*tag->file);
      m.cursor.Reset(tag);
      ok = forward ? m.cursor.Lowest() : m.cursor.Highest();
    }
    found = m.SettleOnCursor(ok, forward);
    m.cursor_synced = true;
    m.cursor_at_next = false;
  } else {
    found = m.SettleInRecordOrder(1);
  }
  if (!found) {
    m.BlankCurrent();
    m.eof = true;
  }
}

void Table::Next() {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  if (m.recno == 0) {
    m.eof = true;
    return;
  }
  bool found;
  if (m.order >= 0) {
    const bool forward = !m.Descending();
    // A walk that goes on from where the last step left it follows the order as it is now,
    // not as its leaf was read: a changed index sends it to find its place again.
    if (m.cursor_synced && !m.CursorStands()) m.cursor_synced = false;
    if (m.cursor_synced || !m.NextByMap(&found)) {
      if (!m.cursor_synced) m.SyncCursor();
      const bool ok = m.cursor_at_next ? m.cursor.Valid() : m.cursor.Step(forward);
      m.cursor_at_next = false;
      found = m.SettleOnCursor(ok, forward);
    }
  } else {
    found = m.SettleInRecordOrder(m.recno + 1);
  }
  if (!found) m.eof = true;  // the last record stays current
}

bool Table::Eof() const { return impl_->eof; }

void Table::Go(std::uint32_t n) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  m.records.DropAhead();
  const std::uint8_t* rec = n == 0 ? nullptr : m.records.ReadFrom(n, 1);
  if (!rec)
    throw DataError("Record " + std::to_string(n) + " does not exist.\rFile: " + m.records.Name());
  m.SetCurrent(n, rec);
  m.eof = false;
  m.cursor_synced = false;
  m.cursor_at_next = false;
}

}  // namespace xbase
