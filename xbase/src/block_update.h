// Block updates: a plan's changes to a block of records, checked and written under one
// lock of the block's range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "record_file.h"
#include "text/codepage.h"
#include "xbase/image.h"

namespace xbase {

// A block's records stay locked while its updated records are read and written, and
// ZEVO's users who try one of them meanwhile are refused its lock: on a slow link a block
// spans fewer records, so that takes at most this long (microseconds).
constexpr double kLongestBlockHoldMicros = 250'000;

// The bytes of records one block spans on a link whose small call takes call_micros and
// which moves bytes_per_micro: kApplyBlockBytes where its four calls (lock, read, write,
// unlock) and reading and writing every record of it fit in kLongestBlockHoldMicros, as
// many whole records as fit otherwise, and never less than one record.
std::uint64_t BlockBytesForLink(double call_micros, double bytes_per_micro,
                                std::uint64_t record_length);

// Applies updates (by ascending record, all within one block's bytes of the first) and
// sets each one's result. The block's records are locked as one range; when another
// program holds any of them, each record is locked by itself with the usual wait, and a
// lock still refused throws the usual lock failure. Under the lock only the updated
// records are read and written, each in runs: two of them go in one call when the bytes
// between them are at most gap_bytes (the bytes that take as long as a call), and a write
// runs from the text field of its first record to that of its last, never past the end
// of the file as it is under the lock. An update is written only when its record, and
// each of its witnesses, is still what the image has of it (read under the same lock). A
// write that fails gets the bytes it replaced back and throws; the records written before
// it stay written. The hooks run as UpdateHooks says.
void ApplyBlock(RecordFile& records, const text::CodePage& code_page, const TableImage& image,
                std::span<const RecordUpdate> updates, std::span<UpdateResult> results,
                std::uint64_t gap_bytes, const UpdateHooks& hooks);

}  // namespace xbase
