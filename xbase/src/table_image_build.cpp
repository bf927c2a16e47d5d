// The table's image, built by reading the table and its index files in large blocks and
// walking the tags in memory, kept only when every tag entry matches its record, so that
// the image answers every search and every step of the walk as the tree would.
#include <algorithm>
#include <cstring>
#include <vector>

#include "decode.h"
#include "digit_keys.h"
#include "field_prints.h"
#include "format.h"
#include "table_image.h"

namespace xbase {
namespace {

using format::kBlank;
using format::kDeletedMark;

// An index that changes while it is read is read again this many times in all.
constexpr int kIndexReadTries = 3;

// Walks a tag's leaves from left to right in the bytes of its file, giving each entry to
// take(key, record); false as soon as take does. Throws IndexError when the tag's header
// has changed in this version of the file or its pages are damaged (LeafWalker's checks).
template <class Take>
bool WalkTagBytes(std::span<const std::byte> file, const CdxTag& tag, const Take& take) {
  // The tag's header as this version of the file holds it.
  if (std::uint64_t{tag.header_offset} + format::kCdxHeaderSize > file.size())
    throw IndexError("Damaged index: tag " + tag.name + " has changed.\rFile: " + tag.file->Path());
  auto header = decode::DecodeCdxHeader(file.subspan(tag.header_offset, format::kCdxHeaderSize));
  if (!header || header.value->key_length != tag.header.key_length)
    throw IndexError("Damaged index: tag " + tag.name + " has changed.\rFile: " + tag.file->Path());
  CdxTag as_read = tag;
  as_read.header = *header.value;
  WholeFilePages pages(file, tag.file->Path());
  LeafWalker walker(&pages, &as_read);
  std::uint32_t offset = 0;
  for (PagePtr page = walker.Edge(true, &offset); page;
       page = walker.Sibling(*page, &offset, true)) {
    for (std::size_t i = 0; i < page->count; ++i)
      if (!take(page->key(i), page->records[i])) return false;
  }
  return true;
}

}  // namespace

// ---- the image ------------------------------------------------------------------------

struct TableImage::Searches {
  DigitKeyMap first_live[2];
};

TableImage::TableImage() : searches_(std::make_unique<Searches>()) {}
TableImage::~TableImage() = default;

std::uint32_t TableImage::FirstWithKey(int which, std::uint64_t code) const {
  return code == 0 ? 0 : searches_->first_live[which].First(code);
}
void TableImage::DropSearches() { searches_ = std::make_unique<Searches>(); }

std::uint64_t DigitsCode(std::string_view digits, int width) {
  if (digits.empty() || width <= 0 || digits.size() > static_cast<std::size_t>(width) ||
      digits.size() > kDigitKeyMaxDigits)
    return 0;
  std::uint8_t key[kDigitKeyMaxDigits];
  std::memcpy(key, digits.data(), digits.size());
  return DigitKeyCode(key, digits.size(), kBlank);
}

std::uint64_t TextPrint(std::string_view utf8) {
  return BytesPrint(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
}

// ---- building --------------------------------------------------------------------------

std::unique_ptr<TableImage> BuildTableImage(const ImageSource& source) {
  RecordFile& records = source.records;
  const decode::DbfHeader& header = records.Header();
  for (const int k : source.key_fields) {
    const decode::DbfField& f = header.fields[static_cast<std::size_t>(k)];
    if (f.type != 'C' || f.length > kDigitKeyMaxDigits) return nullptr;
  }
  if (header.fields[static_cast<std::size_t>(source.text_field)].type != 'C') return nullptr;
  for (const CdxTag* tag : source.search_tags)
    if (tag && tag->header.descending) return nullptr;

  try {
    records.Holds(records.Count() + 1);  // takes in records appended since the table opened
    const std::uint32_t count = records.Count();
    const std::size_t length = records.RecordLength();

    // The index files to read, each once.
    std::vector<CdxFile*> files;
    const auto add_file = [&](const CdxTag* tag) {
      if (tag && std::find(files.begin(), files.end(), tag->file) == files.end())
        files.push_back(tag->file);
    };
    for (const CdxTag* tag : source.search_tags) add_file(tag);
    if (source.order) add_file(source.order->tag);
    std::uint64_t total = std::uint64_t{count} * length;
    for (const CdxFile* file : files) total += file->Size();
    std::uint64_t done = 0;
    const auto advanced = [&](std::uint64_t bytes) {
      done += bytes;
      if (source.progress) source.progress(std::min(done, total), total);
    };

    auto image = std::make_unique<TableImage>();
    std::vector<TableImage::Record>& recs = image->records_;
    image->key_fields_[0] = source.key_fields[0];
    image->key_fields_[1] = source.key_fields[1];
    image->text_field_ = source.text_field;
    recs.assign(std::size_t{count} + 1, TableImage::Record{});

    // The records first.
    for (int which = 0; which < 2; ++which)
      image->widths_[which] =
          header.fields[static_cast<std::size_t>(source.key_fields[which])].length;
    const decode::DbfField& key0 = header.fields[static_cast<std::size_t>(source.key_fields[0])];
    const decode::DbfField& key1 = header.fields[static_cast<std::size_t>(source.key_fields[1])];
    const decode::DbfField& text = header.fields[static_cast<std::size_t>(source.text_field)];
    // The controlling key of each record, when the engine forms it, for checking the
    // order's entries against.
    const bool order_keys = source.order && source.order->kind == KeyKind::Field;
    std::vector<std::uint64_t> order_key_prints(order_keys ? std::size_t{count} + 1 : 0);
    std::vector<std::uint8_t> order_key;
    {
      const std::size_t per_block = std::max<std::size_t>(1, kImageReadBytes / length);
      std::vector<std::uint8_t> block(per_block * length);
      std::string scratch;
      for (std::uint32_t first = 1; first <= count;) {
        const std::size_t got = records.ReadRecords(first, block);
        if (got == 0) return nullptr;
        for (std::size_t i = 0; i < got; ++i) {
          const std::uint32_t n = first + static_cast<std::uint32_t>(i);
          const std::uint8_t* rec = block.data() + i * length;
          TableImage::Record& r = recs[n];
          r.deleted = rec[0] == kDeletedMark;
          r.keys[0] = FieldCode(rec, key0);
          r.keys[1] = FieldCode(rec, key1);
          r.print = FieldPrint(rec, text, source.code_page, &scratch);
          if (order_keys) {
            FormKey(*source.order, header, rec, &order_key);
            order_key_prints[n] = BytesPrint(order_key.data(), order_key.size());
          }
        }
        first += static_cast<std::uint32_t>(got);
        advanced(got * length);
      }
    }

    // Then the tags, each entry checked against its record: a search tag must hold each
    // record once under the record's key, equal keys in record order; the controlling
    // order each record once, under its key when the engine forms it.
    std::vector<std::byte> bytes;
    std::vector<bool> seen;
    for (CdxFile* file : files) {
      bool read = false;
      for (int attempt = 0; attempt < kIndexReadTries && !read; ++attempt) {
        if (attempt > 0) done -= std::min<std::uint64_t>(done, file->Size());
        read = file->ReadWhole(&bytes, advanced);
      }
      if (!read) return nullptr;  // a program that keeps changing the index
      for (int which = 0; which < 2; ++which) {
        const CdxTag* tag = source.search_tags[which];
        if (!tag || tag->file != file) continue;
        seen.assign(std::size_t{count} + 1, false);
        std::uint32_t met = 0;
        std::vector<std::uint8_t> previous;
        std::uint32_t previous_record = 0;
        const std::size_t key_length = tag->header.key_length;
        const bool whole = WalkTagBytes(bytes, *tag, [&](const std::uint8_t* key, std::uint32_t n) {
          if (n == 0 || n > count || seen[n]) return false;
          seen[n] = true;
          ++met;
          // Equal keys name their records in record order, so that the first live one
          // in the tag is the first live one in the table.
          if (!previous.empty() && std::memcmp(previous.data(), key, key_length) == 0 &&
              n < previous_record)
            return false;
          previous.assign(key, key + key_length);
          previous_record = n;
          return DigitKeyCode(key, key_length, tag->trail) == recs[n].keys[which];
        });
        if (!whole || met != count) return nullptr;
      }
      if (source.order && source.order->tag->file == file) {
        const CdxTag& tag = *source.order->tag;
        const bool forward = !tag.header.descending;
        seen.assign(std::size_t{count} + 1, false);
        std::uint32_t previous = 0;
        std::uint32_t met = 0;
        const bool whole = WalkTagBytes(bytes, tag, [&](const std::uint8_t* key, std::uint32_t n) {
          if (n == 0 || n > count || seen[n]) return false;
          seen[n] = true;
          ++met;
          if (forward)
            recs[previous].after = n;  // recs[0].after: the first
          else
            recs[n].after = previous;  // a descending walk goes the other way
          previous = n;
          return !order_keys || order_key_prints[n] == BytesPrint(key, tag.header.key_length);
        });
        if (!whole || met != count) return nullptr;  // the walk must meet every record
        if (forward)
          recs[previous].after = 0;
        else
          recs[0].after = previous;
      }
    }
    bytes.clear();
    bytes.shrink_to_fit();
    if (!source.order)
      for (std::uint32_t n = 0; n <= count; ++n) recs[n].after = n < count ? n + 1 : 0;

    for (int which = 0; which < 2; ++which) {
      DigitKeyMap& first_live = image->searches_->first_live[which];
      std::size_t keys = 0;
      for (std::uint32_t n = 1; n <= count; ++n) keys += !recs[n].deleted && recs[n].keys[which];
      first_live.Reserve(keys);
      for (std::uint32_t n = 1; n <= count; ++n)
        if (!recs[n].deleted && recs[n].keys[which] != 0) first_live.Add(recs[n].keys[which], n);
      first_live.Seal();
    }
    return image;
  } catch (const DataError&) {
    return nullptr;  // damage or a failed read: the row-by-row path meets it and says so
  }
}

}  // namespace xbase
