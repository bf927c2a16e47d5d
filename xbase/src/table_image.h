// Building a table's image from its files: the whole table read in large blocks, its
// index files read whole and their tags walked in memory, each checked against the
// records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "cdx.h"
#include "record_file.h"
#include "table_open.h"
#include "text/codepage.h"
#include "xbase/image.h"

namespace xbase {

// What building an image found beside the image itself.
struct ImageReport {
  // Tags that proved stale or damaged (their entries are not the records' keys, or their
  // pages do not decode): the image answers from the records instead.
  std::vector<CdxTag*> damaged;
  // The change stamp of each index file as its entries were read.
  std::vector<std::pair<CdxFile*, std::uint64_t>> stamps;
  // No image because the table grew while it was read (another program appended).
  bool grew = false;
};

// Where the image comes from: the table's records, its code page, the fields it keeps
// (indexes in the header), the search tag of each key field (null when a scan answers
// its searches), and the controlling order (null for record order).
struct ImageSource {
  RecordFile& records;
  const text::CodePage& code_page;
  int key_fields[2];
  int text_field;
  CdxTag* search_tags[2];
  const TagUse* order;
  // Told of the bytes read so far of the bytes to read in all, after each read; may throw
  // to stop the building.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  ImageReport* report = nullptr;  // filled when given
};

// Whether the fields and tags of source can make an image at all: key fields that are
// character fields of at most kDigitKeyMaxDigits bytes, a character text field, no descending
// search tag (when needs_tags, a search tag for each key field), an order without a FOR condition.
bool ImageCanStand(const ImageSource& source, bool needs_tags);
// The index files an image of source reads: those of its search tags and of the
// controlling order, each once.
std::vector<CdxFile*> ImageIndexFiles(const ImageSource& source);

// The bytes an image has read, told to source.progress with those it reads in all.
class ImageProgress {
 public:
  ImageProgress(const ImageSource& source, std::uint64_t total) : source_(source), total_(total) {}
  void Read(std::uint64_t bytes) {
    done_ += bytes;
    if (source_.progress) source_.progress(std::min(done_, total_), total_);
  }
  void ReadAgain(std::uint64_t bytes) { done_ -= std::min(done_, bytes); }

 private:
  const ImageSource& source_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
};

// What the builders of an image set in it beyond what its readers see.
struct IndexImageParts {
  static std::vector<TableImage::Record>& Records(TableImage& image) { return image.records_; }
  static std::vector<bool>& Known(TableImage& image) { return image.known_; }
  static std::vector<std::uint64_t>& OrderPrints(TableImage& image) { return image.order_prints_; }
  // The fields the image keeps, from source.
  static void Describe(TableImage& image, const ImageSource& source) {
    const decode::DbfHeader& header = source.records.Header();
    for (int which = 0; which < 2; ++which) {
      image.key_fields_[which] = source.key_fields[which];
      image.widths_[which] =
          header.fields[static_cast<std::size_t>(source.key_fields[which])].length;
    }
    image.text_field_ = source.text_field;
  }
};

// The image, or null when none can stand for the table as it is: a key field that is no
// character field of at most kDigitKeyMaxDigits bytes, a descending search tag, an order that
// leaves records out, an index that kept changing, a table that grew while it was read, or a record
// that could not be read. A tag whose entries are not the records' keys (stale, damaged, another
// table's) is reported instead, and the image answers from the records; so is an entry that
// disagrees with its record until the record, read again, agrees (another program changing it
// meanwhile).
std::unique_ptr<TableImage> BuildTableImage(const ImageSource& source);

// An image of the table from its index files alone (the search tags and the controlling
// order, each file read whole in blocks under the index read protocol): every record's
// key codes and its place in the walk, no record read yet (TableImage::Known). Null when
// none can stand for the table as BuildTableImage says, and also for a key field without
// a search tag, and for a tag that does not name every record once or whose equal keys
// are out of record order (damage, which only the table's own image tells apart from a
// change).
std::unique_ptr<TableImage> BuildIndexImage(const ImageSource& source);

// Reads the records wanted of an image from the index files, and with them every record
// between two of them that lie at most gap_bytes apart (one read for each such run, of at
// most kImageReadBytes):
// their deleted marks and text prints. False as soon as a record does not carry the key
// codes or the order key the index files gave it (stale, damaged, or being changed by
// another program: only the table's own image can tell). Throws DataError for a record the
// table holds that cannot be read. before_read runs before each read and may throw to stop.
bool FillIndexImage(const ImageSource& source, TableImage& image,
                    std::span<const std::uint32_t> wanted, std::uint64_t gap_bytes,
                    const std::function<void()>& before_read);

// The table is read for an image in blocks of this size.
constexpr std::size_t kImageReadBytes = std::size_t{2} << 20;

}  // namespace xbase
