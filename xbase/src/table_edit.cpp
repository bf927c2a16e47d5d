// Editing a table's records: Edit locks and reloads the current record, Post writes it
// and Cancel drops the edit; writes held back are committed together by CommitHeld.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "table_impl.h"
#include "xbase/xbase.h"

namespace xbase {

// ---- editing ------------------------------------------------------------------------------
// Edit locks the current record and reloads it: what another program wrote before we got
// the lock is what we change. Post writes it whole and unlocks; Cancel only unlocks.

void Table::Edit(const std::function<void()>& before_waiting) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) return;
  if (m.read_only) throw DataError("Cannot modify a read-only table.");
  if (m.recno == 0) throw DataError("The table has no current record to edit.");
  if (const auto h = m.held_at.find(m.recno); h != m.held_at.end()) {
    // Held: locked already, and nobody else has changed it since.
    m.record.assign(m.HeldAfter(h->second), m.HeldAfter(h->second) + m.RecordLength());
    m.saved = m.record;
    m.editing = m.editing_held = true;
    m.modified = false;
    return;
  }
  m.records.DropAhead();
  m.records.Lock(m.recno, before_waiting);
  // The records read with it stay in the read-ahead block, which Post keeps up to date.
  const std::uint8_t* fresh = nullptr;
  try {
    fresh = m.records.ReadFrom(m.recno, kHitReadAheadRecords);
  } catch (const DataError&) {
    m.records.Unlock(m.recno);
    throw;
  }
  if (!fresh) {
    m.records.Unlock(m.recno);
    throw DataError("Record " + std::to_string(m.recno) +
                    " no longer exists.\rFile: " + m.records.Name());
  }
  m.record.assign(fresh, fresh + m.RecordLength());
  m.saved.assign(fresh, fresh + m.RecordLength());
  m.editing = true;
  m.editing_held = false;
  m.modified = false;
}

void Table::Post(const UpdateHooks& hooks) {
  Impl& m = *impl_;
  m.CheckActive();
  if (!m.editing) throw DataError("The table is not in edit mode.");
  const bool modified = m.modified;
  const bool held = m.editing_held;
  m.editing = m.editing_held = false;
  m.modified = false;
  if (held) {
    if (modified) std::copy(m.record.begin(), m.record.end(), m.HeldAfter(m.held_at.at(m.recno)));
    return;  // its lock stays with the held writes
  }
  if (modified && m.hold_writes) {
    m.held_at.emplace(m.recno, m.held.size());
    m.held.push_back(m.recno);
    m.held_bytes.insert(m.held_bytes.end(), m.saved.begin(), m.saved.end());
    m.held_bytes.insert(m.held_bytes.end(), m.record.begin(), m.record.end());
    return;
  }
  if (modified) {
    try {
      if (hooks.before_write) {
        const FieldWrite w{m.recno, m.saved, m.record};
        hooks.before_write(std::span<const FieldWrite>(&w, 1));
      }
      m.records.Write(m.recno, m.record.data(), m.saved.data());
    } catch (...) {  // what was written is put back; the lock goes and the edit with it
      m.records.Unlock(m.recno);
      m.record = m.saved;
      throw;
    }
  }
  m.records.Unlock(m.recno);
}

void Table::Cancel() {
  Impl& m = *impl_;
  if (!m.editing) return;
  m.record = m.saved;
  if (!m.editing_held) m.records.Unlock(m.recno);
  m.editing = m.editing_held = false;
  m.modified = false;
}

void Table::HoldWrites(bool hold) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  m.hold_writes = hold;
}

std::size_t Table::HeldWrites() const { return impl_->held.size(); }

void Table::CommitHeld(const UpdateHooks& hooks, std::size_t* written) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  *written = 0;
  // Every lock goes, whatever happens (each written record's right after its write); what
  // was not written stays as it was in the file.
  struct Release {
    Impl& m;
    std::size_t& written;
    ~Release() { m.ReleaseHeld(written); }
  } release{m, *written};
  if (m.held.empty()) return;
  if (hooks.before_write) {
    std::vector<FieldWrite> writes;
    writes.reserve(m.held.size());
    const std::size_t length = m.RecordLength();
    for (std::size_t i = 0; i < m.held.size(); ++i)
      writes.push_back({m.held[i], {m.HeldBefore(i), length}, {m.HeldAfter(i), length}});
    hooks.before_write(writes);
  }
  for (std::size_t i = 0; i < m.held.size(); ++i) {
    if (hooks.before_call) hooks.before_call();
    m.records.Write(m.held[i], m.HeldAfter(i), m.HeldBefore(i));
    m.records.Unlock(m.held[i]);
    ++*written;
  }
}

}  // namespace xbase
