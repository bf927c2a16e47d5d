// A table's image and its block updates: reading the image (whole or from the index
// files), what it costs, the link's measure that sizes a block, and applying a block.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "table_impl.h"
#include "xbase/xbase.h"

namespace xbase {
namespace {

// A table that grows while its image is read is read again, at most this often in all.
constexpr int kImageTries = 3;

}  // namespace

// ---- the image and its block updates -----------------------------------------------------

ImageSource Table::Impl::SourceOf(
    Table& table, const ImageFields& fields,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
  ImageSource source{records, *code_page, {}, 0, {nullptr, nullptr}, nullptr, progress};
  for (int which = 0; which < 2; ++which) {
    table.FieldByName(fields.key_fields[which]);
    const int fi = table.FieldIndex(fields.key_fields[which]);
    source.key_fields[which] = fi;
    // A field whose tag is distrusted, or that has none, is searched as a scan searches.
    CdxTag* tag = SearchTag(fi);
    source.search_tags[which] = tag && !trust.Distrusted(tag) ? tag : nullptr;
  }
  table.FieldByName(fields.text_field);
  source.text_field = table.FieldIndex(fields.text_field);
  if (order >= 0) source.order = &Order();
  return source;
}

std::unique_ptr<TableImage> Table::Impl::BuildImage(
    ImageSource& source, std::unique_ptr<TableImage> (*build)(const ImageSource&)) {
  image_stamps.clear();
  // A table that grows while it is read (another program appending) is read again.
  for (int attempt = 0; attempt < kImageTries; ++attempt) {
    ImageReport report;
    source.report = &report;
    records.DropAhead();
    std::unique_ptr<TableImage> image = build(source);
    source.report = nullptr;
    for (CdxTag* tag : report.damaged) trust.Damaged(tag);
    if (image) image_stamps = std::move(report.stamps);
    if (image || !report.grew) return image;
  }
  return nullptr;
}

std::unique_ptr<TableImage> Table::ReadImage(
    const ImageFields& fields,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
  return ReadImageBy(fields, progress, &BuildTableImage);
}

std::unique_ptr<TableImage> Table::ReadIndexImage(
    const ImageFields& fields,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
  return ReadImageBy(fields, progress, &BuildIndexImage);
}

std::unique_ptr<TableImage> Table::ReadImageBy(
    const ImageFields& fields,
    const std::function<void(std::uint64_t done, std::uint64_t total)>& progress,
    std::unique_ptr<TableImage> (*build)(const ImageSource&)) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  ImageSource source = m.SourceOf(*this, fields, progress);
  return m.BuildImage(source, build);
}

bool Table::FillImage(TableImage& image, std::span<const std::uint32_t> records,
                      const std::function<void()>& before_read) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  if (!image.Partial()) return true;
  const ImageFields fields{{m.Header().fields[static_cast<std::size_t>(image.KeyField(0))].name,
                            m.Header().fields[static_cast<std::size_t>(image.KeyField(1))].name},
                           m.Header().fields[static_cast<std::size_t>(image.TextField())].name};
  const ImageSource source = m.SourceOf(*this, fields, {});
  m.records.DropAhead();
  return FillIndexImage(source, image, records, m.gap_bytes, before_read);
}

bool Table::ImageStands() {
  Impl& m = *impl_;
  m.CheckActive();
  for (const auto& [file, stamp] : m.image_stamps)
    if (!file->StampIs(stamp)) return false;
  return true;
}

Table::ImageCost Table::CostOfImage(const ImageFields& fields) const {
  const Impl& m = *impl_;
  ImageCost cost = CostOfIndexImage(fields);
  const std::uint64_t table = std::uint64_t{m.records.Count()} * m.RecordLength();
  cost.bytes += table;
  cost.calls += table / kImageReadBytes + 1;
  return cost;
}

Table::ImageCost Table::CostOfIndexImage(const ImageFields& fields) const {
  const Impl& m = *impl_;
  m.CheckActive();
  ImageCost cost;
  // Each index file read whole in blocks, each under its lock (lock, change stamp, read,
  // unlock), once.
  std::vector<const CdxFile*> files;
  const auto add = [&](const CdxTag* tag) {
    if (tag && std::find(files.begin(), files.end(), tag->file) == files.end())
      files.push_back(tag->file);
  };
  for (const std::string& field : fields.key_fields) {
    const int fi = FieldIndex(field);
    if (fi >= 0) add(m.SearchTag(fi));
  }
  if (m.order >= 0) add(m.Order().tag);
  for (const CdxFile* file : files) {
    cost.bytes += file->Size();
    cost.calls += 4 * (file->Size() / kWholeReadBytes + 1);
  }
  return cost;
}

Table::Link Table::MeasureLink() {
  Impl& m = *impl_;
  m.CheckActive();
  constexpr int kTimedReads = 3;
  Link link;
  link.call_micros = std::max(0.01, m.records.TimeSmallReads(kTimedReads));
  // The faster of two large reads: a read slowed by something else at the moment is not
  // the link.
  const double large =
      std::min(m.records.TimeLargeRead(kLinkReadBytes), m.records.TimeLargeRead(kLinkReadBytes));
  const std::uint64_t bytes =
      std::min<std::uint64_t>(kLinkReadBytes, std::uint64_t{m.records.Count()} * m.RecordLength());
  if (large > 0 && bytes >= kLinkReadBytes / 4)
    link.bytes_per_micro = static_cast<double>(bytes) / std::max(0.01, large - link.call_micros);
  m.gap_bytes =
      std::max(kLocalGapBytes, static_cast<std::uint64_t>(link.call_micros * link.bytes_per_micro));
  m.block_bytes = BlockBytesForLink(link.call_micros, link.bytes_per_micro, m.RecordLength());
  return link;
}

std::uint32_t Table::RecordsPerBlock() const {
  const std::size_t length = std::max<std::size_t>(1, impl_->RecordLength());
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, impl_->block_bytes / length));
}

void Table::ApplyUpdates(const TableImage& image, std::span<const RecordUpdate> updates,
                         std::span<UpdateResult> results, const UpdateHooks& hooks) {
  Impl& m = *impl_;
  m.CheckActive();
  if (m.editing) Post();
  if (m.read_only) throw DataError("Cannot modify a read-only table.");
  const int text = image.TextField();
  const decode::DbfField& f = m.Header().fields[static_cast<std::size_t>(text)];
  if (m.field_indexed[static_cast<std::size_t>(text)])
    throw DataError("Field " + f.name +
                    " is part of an index key or condition and cannot be changed.");
  if (updates.size() != results.size() ||
      (!updates.empty() && updates.back().record - updates.front().record >= RecordsPerBlock()))
    throw DataError("A block of updates spans more records than one block holds.");
  m.records.DropAhead();
  // The current record may be among those written: it is read again when next needed.
  m.cursor_synced = false;
  ApplyBlock(m.records, *m.code_page, image, updates, results, m.gap_bytes, hooks);
}

}  // namespace xbase
