// The table's image from its index files alone, for an import that reaches few of the
// records: each record's key codes from the search tags and its place from the controlling
// order, read whole in large blocks; a record's deleted mark and text print come later,
// when the records a plan reaches are read in runs of close records, each checked against
// what the index files said of it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "digit_keys.h"
#include "field_prints.h"
#include "format.h"
#include "table_image.h"

namespace xbase {

namespace {

using format::kDeletedMark;

// Record numbers as the image's walk keeps them (31 bits, beside the deleted mark).
constexpr std::uint32_t kAfterMask = 0x7FFFFFFF;
// An index that changes while it is read is read again this many times in all.
constexpr int kIndexReadTries = 3;

// Thrown out of a tag's walk that met a record appended since the count was read.
struct TableGrew {};

// Every record of the table met once by a tag's walk: false for a record number no record
// of the table has, or one met before; *grew when the number is past the count and the
// table now holds it (another program appended meanwhile).
class Meetings {
 public:
  Meetings(RecordFile& records, std::uint32_t count)
      : records_(records), count_(count), seen_(std::size_t{count} + 1, false) {}
  bool Meet(std::uint32_t n) {
    if (n > count_ && records_.Holds(n)) grew_ = true;
    if (n == 0 || n > count_ || seen_[n]) return false;
    seen_[n] = true;
    ++met_;
    return true;
  }
  bool All() const { return met_ == count_; }
  bool Grew() const { return grew_; }

 private:
  RecordFile& records_;
  std::uint32_t count_;
  std::vector<bool> seen_;
  std::uint32_t met_ = 0;
  bool grew_ = false;
};

}  // namespace

std::unique_ptr<TableImage> BuildIndexImage(const ImageSource& source) {
  RecordFile& records = source.records;
  // Every key code comes from a search tag: a field without one is searched by reading the
  // table, which only the table's own image does.
  if (!ImageCanStand(source, true)) return nullptr;

  try {
    records.Holds(records.Count() + 1);  // takes in records appended since the table opened
    const std::uint32_t count = records.Count();
    if (count >= kAfterMask) return nullptr;

    const std::vector<CdxFile*> files = ImageIndexFiles(source);
    std::uint64_t total = 0;
    for (const CdxFile* file : files) total += file->Size();
    ImageProgress progress(source, total);
    const auto advanced = [&](std::uint64_t bytes) { progress.Read(bytes); };

    auto image = std::make_unique<TableImage>();
    IndexImageParts::Describe(*image, source);
    std::vector<TableImage::Record>& recs = IndexImageParts::Records(*image);
    recs.assign(std::size_t{count} + 1, TableImage::Record{});
    IndexImageParts::Known(*image).assign(std::size_t{count} + 1, false);
    const bool order_keys = source.order && source.order->kind == KeyKind::Field;
    std::vector<std::uint64_t>& order_prints = IndexImageParts::OrderPrints(*image);
    if (order_keys) order_prints.assign(std::size_t{count} + 1, 0);

    // A search tag gives each record's code: every record once, equal keys in record order
    // (so that its first live record is the table's); anything else is damage, which the
    // table's own image finds and reports.
    const auto walk_search = [&](std::span<const std::byte> bytes, int which) {
      const CdxTag& tag = *source.search_tags[which];
      Meetings meetings(records, count);
      const std::size_t key_length = tag.header.key_length;
      std::vector<std::uint8_t> previous;
      std::uint32_t previous_record = 0;
      const bool whole = WalkTagBytes(bytes, tag, [&](const std::uint8_t* key, std::uint32_t n) {
        if (!meetings.Meet(n)) return false;
        if (!previous.empty() && std::memcmp(previous.data(), key, key_length) == 0 &&
            n < previous_record)
          return false;
        previous.assign(key, key + key_length);
        previous_record = n;
        recs[n].keys[which] = DigitKeyCode(key, key_length, tag.trail);
        return true;
      });
      if (meetings.Grew()) throw TableGrew{};
      return whole && meetings.All();
    };
    // The controlling order gives each record's place: every record once.
    const auto walk_order = [&](std::span<const std::byte> bytes) {
      const CdxTag& tag = *source.order->tag;
      const bool forward = !tag.header.descending;
      Meetings meetings(records, count);
      std::uint32_t previous = 0;
      const bool whole = WalkTagBytes(bytes, tag, [&](const std::uint8_t* key, std::uint32_t n) {
        if (!meetings.Meet(n)) return false;
        if (forward)
          recs[previous].after = n & kAfterMask;
        else
          recs[n].after = previous & kAfterMask;
        previous = n;
        if (order_keys) order_prints[n] = BytesPrint(key, tag.header.key_length);
        return true;
      });
      if (meetings.Grew()) throw TableGrew{};
      if (!whole || !meetings.All()) return false;
      if (forward)
        recs[previous].after = 0;
      else
        recs[0].after = previous & kAfterMask;
      return true;
    };

    std::vector<std::byte> bytes;
    for (CdxFile* file : files) {
      bool read = false;
      for (int attempt = 0; attempt < kIndexReadTries && !read; ++attempt) {
        if (attempt > 0) progress.ReadAgain(file->Size());
        read = file->ReadWhole(&bytes, advanced);
      }
      if (!read) return nullptr;  // a program that keeps changing it
      for (int which = 0; which < 2; ++which)
        if (source.search_tags[which]->file == file && !walk_search(bytes, which)) return nullptr;
      if (source.order && source.order->tag->file == file && !walk_order(bytes)) return nullptr;
      if (source.report) source.report->stamps.emplace_back(file, file->Stamp());
    }
    if (!source.order)
      for (std::uint32_t n = 0; n <= count; ++n)
        recs[n].after = (n < count ? n + 1 : 0) & kAfterMask;
    image->BuildSearches();
    return image;
  } catch (const TableGrew&) {
    if (source.report) source.report->grew = true;
    return nullptr;
  } catch (const IndexError&) {
    return nullptr;  // damage: the table's own image finds it and says so
  } catch (const DataError&) {
    return nullptr;  // a failed read: the row-by-row path meets it and says so
  }
}

bool FillIndexImage(const ImageSource& source, TableImage& image,
                    std::span<const std::uint32_t> wanted, std::uint64_t gap_bytes,
                    const std::function<void()>& before_read) {
  RecordFile& records = source.records;
  const decode::DbfHeader& header = records.Header();
  const std::size_t length = records.RecordLength();
  std::vector<TableImage::Record>& recs = IndexImageParts::Records(image);
  std::vector<bool>& known = IndexImageParts::Known(image);
  const std::vector<std::uint64_t>& order_prints = IndexImageParts::OrderPrints(image);
  const auto field = [&](int i) -> const decode::DbfField& {
    return header.fields[static_cast<std::size_t>(i)];
  };

  std::vector<std::uint32_t> todo;
  todo.reserve(wanted.size());
  for (const std::uint32_t n : wanted)
    if (n >= 1 && n < known.size() && !known[n]) todo.push_back(n);
  std::sort(todo.begin(), todo.end());
  todo.erase(std::unique(todo.begin(), todo.end()), todo.end());

  std::vector<std::uint8_t> run;
  std::vector<std::uint8_t> key;
  std::string scratch;
  for (std::size_t i = 0; i < todo.size();) {
    // One read for records whose gap costs less than another call, up to an image's block.
    std::size_t j = i + 1;
    while (j < todo.size() && std::uint64_t{todo[j] - todo[j - 1] - 1} * length <= gap_bytes &&
           std::uint64_t{todo[j] - todo[i] + 1} * length <= kImageReadBytes)
      ++j;
    const std::uint32_t from = todo[i];
    const std::uint32_t to = todo[j - 1];
    run.resize(std::size_t{to - from + 1} * length);
    if (before_read) before_read();
    const std::uint32_t got = records.ReadRecordsInto(from, run.data(), to - from + 1);
    if (got < to - from + 1)
      throw DataError("The table file ends before record " + std::to_string(from + got) +
                      ", which its header counts: the file was cut short.\rFile: " +
                      records.Name());
    for (std::uint32_t k = 0; k < got; ++k) {
      const std::uint32_t n = from + k;
      if (known[n]) continue;
      const std::uint8_t* rec = run.data() + std::size_t{k} * length;
      TableImage::Record& r = recs[n];
      // What the index files said of it must be what it carries.
      if (FieldCode(rec, field(source.key_fields[0])) != r.keys[0] ||
          FieldCode(rec, field(source.key_fields[1])) != r.keys[1])
        return false;
      if (!order_prints.empty()) {
        FormKey(*source.order, header, rec, &key);
        if (BytesPrint(key.data(), key.size()) != order_prints[n]) return false;
      }
      r.deleted = rec[0] == kDeletedMark ? 1 : 0;
      r.print = FieldPrint(rec, field(source.text_field), source.code_page, &scratch);
      known[n] = true;
    }
    i = j;
  }
  return true;
}

}  // namespace xbase
