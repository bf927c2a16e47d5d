// Block updates: a plan's changes to a block of records, checked and written under one
// lock of the block's range.
#pragma once

#include <cstddef>
#include <span>

#include "record_file.h"
#include "text/codepage.h"
#include "xbase/image.h"

namespace xbase {

// The records one block of updates spans at most: kApplyBlockBytes of them.
constexpr std::size_t kApplyBlockBytes = std::size_t{1} << 20;

// Applies updates (by ascending record, all within kApplyBlockBytes of the first) and
// sets each one's outcome. The block's records are locked as one range; when another
// program holds any of them, each record is locked by itself with the usual wait, and
// a lock still refused throws the usual lock failure. A failed write is undone (the
// block's bytes as read under the lock are written back) and throws.
void ApplyBlock(RecordFile& records, const text::CodePage& code_page, const TableImage& image,
                std::span<const RecordUpdate> updates, std::span<UpdateOutcome> outcomes);

}  // namespace xbase
