// The table's image, built by reading the table and its index files in large blocks and
// walking the tags in memory, kept only when every tag entry matches its record, so that
// the image answers every search and every step of the walk as the tree would.
#include <algorithm>
#include <cstring>
#include <numeric>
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

// Record numbers as the image's walk keeps them (31 bits, beside the deleted mark).
constexpr std::uint32_t kAfterMask = 0x7FFFFFFF;
// An index that changes while it is read is read again this many times in all.
constexpr int kIndexReadTries = 3;
// An entry that does not match its record may be a change another program is making (the
// record written, the index not yet): its record is read again, after this pause once
// more, before the index is taken for stale. More mismatches than this (and than a
// thousandth of the records) are no such change: the index is another table's or stale.
constexpr unsigned kChangePauseMillis = 200;
constexpr std::size_t kMismatchesChecked = 64;

}  // namespace

// ---- the image ------------------------------------------------------------------------

struct TableImage::Searches {
  DigitKeyMap first_live[2];
  // In an image that does not know every record: per key field, the records holding a
  // code, by (code, record), codes and records side by side.
  struct Holding {
    std::vector<std::uint64_t> codes;
    std::vector<std::uint32_t> records;
  };
  Holding holding[2];
};

TableImage::TableImage() : searches_(std::make_unique<Searches>()) {}
TableImage::~TableImage() = default;

std::span<const std::uint32_t> TableImage::Holders(int which, std::uint64_t code) const {
  const Searches::Holding& h = searches_->holding[which];
  if (code == 0) return {};
  const auto [from, to] = std::equal_range(h.codes.begin(), h.codes.end(), code);
  return std::span<const std::uint32_t>(h.records).subspan(
      static_cast<std::size_t>(from - h.codes.begin()), static_cast<std::size_t>(to - from));
}

std::uint32_t TableImage::FirstWithKey(int which, std::uint64_t code) const {
  if (code == 0) return 0;
  if (!Partial()) return searches_->first_live[which].First(code);
  for (const std::uint32_t n : Holders(which, code))
    if (!Known(n) || records_[n].deleted == 0) return n;
  return 0;
}
bool TableImage::KeyRepeated(int which, std::uint64_t code) const {
  if (code == 0) return false;
  if (!Partial()) return searches_->first_live[which].Repeated(code);
  // A record not read yet may be live.
  int live = 0;
  for (const std::uint32_t n : Holders(which, code))
    if (!Known(n) || records_[n].deleted == 0) ++live;
  return live > 1;
}
void TableImage::DropSearches() { searches_ = std::make_unique<Searches>(); }

void TableImage::BuildSearches() {
  searches_ = std::make_unique<Searches>();
  const auto count = static_cast<std::uint32_t>(records_.size() - 1);
  if (Partial()) {
    // Every record of a code, deleted or not: whether it is deleted is known only once it
    // is read.
    for (int which = 0; which < 2; ++which) {
      std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
      for (std::uint32_t n = 1; n <= count; ++n) {
        const std::uint64_t code = records_[n].keys[which];  // a copy: the record is packed
        if (code != 0) pairs.emplace_back(code, n);
      }
      std::sort(pairs.begin(), pairs.end());
      Searches::Holding& h = searches_->holding[which];
      h.codes.reserve(pairs.size());
      h.records.reserve(pairs.size());
      for (const auto& [code, n] : pairs) {
        h.codes.push_back(code);
        h.records.push_back(n);
      }
    }
    return;
  }
  for (int which = 0; which < 2; ++which) {
    DigitKeyMap& first_live = searches_->first_live[which];
    std::size_t keys = 0;
    for (std::uint32_t n = 1; n <= count; ++n)
      keys += records_[n].deleted == 0 && records_[n].keys[which] != 0;
    first_live.Reserve(keys);
    for (std::uint32_t n = 1; n <= count; ++n)
      if (records_[n].deleted == 0 && records_[n].keys[which] != 0)
        first_live.Add(records_[n].keys[which], n);
    first_live.Seal();
  }
}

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

namespace {

// Entries of a tag that disagree with their records: the record, and what the entry has
// for it (a digit code, or a print of the order key); too_many when there were more than
// are worth reading records again for.
struct Mismatches {
  struct Entry {
    std::uint32_t record;
    std::uint64_t entry;
  };
  std::vector<Entry> list;
  bool too_many = false;
  bool grew = false;  // an entry names a record past the table's count: appended meanwhile
  void Add(std::uint32_t record, std::uint64_t entry, std::size_t limit) {
    if (list.size() < limit)
      list.push_back({record, entry});
    else
      too_many = true;
  }
  bool empty() const { return list.empty(); }
};

// An image being built: the records as read, and what is needed to check the tags
// against them.
class Builder {
 public:
  Builder(const ImageSource& source, TableImage::Record* recs, std::uint32_t count)
      : source_(source),
        header_(source.records.Header()),
        recs_(recs),
        count_(count),
        order_keys_(source.order && source.order->kind == KeyKind::Field),
        order_key_prints_(order_keys_ ? std::size_t{count} + 1 : 0),
        mismatch_limit_(std::max<std::size_t>(kMismatchesChecked, count / 1000)) {}

  bool OrderKeys() const { return order_keys_; }

  // Takes record n's bytes into the image.
  void Take(std::uint32_t n, const std::uint8_t* rec) {
    TableImage::Record& r = recs_[n];
    r.deleted = rec[0] == kDeletedMark ? 1 : 0;
    r.keys[0] = FieldCode(rec, Field(source_.key_fields[0]));
    r.keys[1] = FieldCode(rec, Field(source_.key_fields[1]));
    r.print = FieldPrint(rec, Field(source_.text_field), source_.code_page, &scratch_);
    if (order_keys_) order_key_prints_[n] = BytesPrint(OrderKey(rec).data(), key_.size());
  }

  // The entries of the search tag which (in file bytes) each checked against its record:
  // the records whose keys the entries give otherwise, or nullopt when the tag is damaged
  // in a way no change to a record explains (a record missing or twice, a page that does
  // not decode, equal keys out of record order).
  std::optional<Mismatches> CheckSearchTag(std::span<const std::byte> bytes, int which) {
    const CdxTag& tag = *source_.search_tags[which];
    std::vector<bool> seen(std::size_t{count_} + 1, false);
    Mismatches mismatched;
    std::uint32_t met = 0;
    std::vector<std::uint8_t> previous;
    std::uint32_t previous_record = 0;
    const std::size_t key_length = tag.header.key_length;
    try {
      const bool whole = WalkTagBytes(bytes, tag, [&](const std::uint8_t* key, std::uint32_t n) {
        if (!Meets(n, &seen, &met, &mismatched)) return false;
        // Equal keys name their records in record order, so that the first live one in
        // the tag is the first live one in the table.
        if (!previous.empty() && std::memcmp(previous.data(), key, key_length) == 0 &&
            n < previous_record)
          return false;
        previous.assign(key, key + key_length);
        previous_record = n;
        const std::uint64_t code = DigitKeyCode(key, key_length, tag.trail);
        if (code != recs_[n].keys[which]) mismatched.Add(n, code, mismatch_limit_);
        return true;
      });
      if (mismatched.grew) return mismatched;
      if (!whole || met != count_) return std::nullopt;
    } catch (const IndexError&) {
      return std::nullopt;
    }
    return mismatched;
  }

  // The walk of the controlling order in file bytes, each entry checked against its
  // record when the engine forms the key: the records whose keys the entries give
  // otherwise, or nullopt when the walk does not meet every record once (or its pages
  // are damaged). Sets the image's walk as the tag gives it.
  std::optional<Mismatches> WalkOrder(std::span<const std::byte> bytes) {
    const CdxTag& tag = *source_.order->tag;
    const bool forward = !tag.header.descending;
    std::vector<bool> seen(std::size_t{count_} + 1, false);
    Mismatches mismatched;
    std::uint32_t previous = 0;
    std::uint32_t met = 0;
    try {
      const bool whole = WalkTagBytes(bytes, tag, [&](const std::uint8_t* key, std::uint32_t n) {
        if (!Meets(n, &seen, &met, &mismatched)) return false;
        if (forward)
          recs_[previous].after = n & kAfterMask;  // recs_[0].after: the first
        else
          recs_[n].after = previous & kAfterMask;  // a descending walk goes the other way
        previous = n;
        if (order_keys_) {
          const std::uint64_t print = BytesPrint(key, tag.header.key_length);
          if (print != order_key_prints_[n]) mismatched.Add(n, print, mismatch_limit_);
        }
        return true;
      });
      if (mismatched.grew) return mismatched;
      if (!whole || met != count_) return std::nullopt;
    } catch (const IndexError&) {
      return std::nullopt;
    }
    if (forward)
      recs_[previous].after = 0;
    else
      recs_[0].after = previous & kAfterMask;
    return mismatched;
  }

  // Whether the index, whose entries disagree with a few records, only showed another
  // program's change in progress: each record read again now, and after a pause once
  // more, is taken into the image; true when then no record disagrees any more with what
  // the index has for it (check(record, entry) tells).
  template <class Check>
  bool ChangedMeanwhile(const Mismatches& m, const Check& check) {
    if (m.too_many) return false;
    std::vector<std::uint8_t> rec(source_.records.RecordLength());
    for (int look = 0; look < 2; ++look) {
      if (look > 0) os::SleepMillis(kChangePauseMillis);
      bool all = true;
      for (const Mismatches::Entry& e : m.list) {
        if (source_.records.ReadRecordsInto(e.record, rec.data(), 1) == 1)
          Take(e.record, rec.data());
        all = all && check(e.record, e.entry);
      }
      if (all) return true;
    }
    return false;
  }

  // The walk of the controlling order from the records themselves, by their keys (equal
  // keys in record order), for an order tag that does not stand for them.
  void OrderFromRecords() {
    const CdxTag& tag = *source_.order->tag;
    const std::size_t key_length = tag.header.key_length;
    std::vector<std::uint8_t> keys(std::size_t{count_} * key_length);
    const std::size_t length = source_.records.RecordLength();
    const std::size_t per_block =
        std::clamp<std::size_t>(kImageReadBytes / length, 1, std::max<std::uint32_t>(count_, 1));
    std::vector<std::uint8_t> block(per_block * length);
    for (std::uint32_t first = 1; first <= count_;) {
      const std::size_t got = source_.records.ReadRecords(first, block);
      if (got == 0) throw DataError("The table cannot be read again.");
      for (std::size_t i = 0; i < got; ++i) {
        const std::uint32_t n = first + static_cast<std::uint32_t>(i);
        const std::vector<std::uint8_t>& key = OrderKey(block.data() + i * length);
        std::memcpy(keys.data() + std::size_t{n - 1} * key_length, key.data(), key_length);
      }
      first += static_cast<std::uint32_t>(got);
    }
    std::vector<std::uint32_t> order(count_);
    std::iota(order.begin(), order.end(), 1u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::memcmp(keys.data() + std::size_t{a - 1} * key_length,
                         keys.data() + std::size_t{b - 1} * key_length, key_length) < 0;
    });
    if (tag.header.descending) std::reverse(order.begin(), order.end());
    std::uint32_t previous = 0;
    for (const std::uint32_t n : order) {
      recs_[previous].after = n & kAfterMask;
      previous = n;
    }
    recs_[previous].after = 0;
  }

  std::uint64_t OrderKeyPrint(std::uint32_t n) const { return order_key_prints_[n]; }

 private:
  // A tag's walk meets record n: false when no record n of the table can be there (none,
  // or one already met); one past the table's count may have been appended meanwhile.
  bool Meets(std::uint32_t n, std::vector<bool>* seen, std::uint32_t* met, Mismatches* m) {
    if (n > count_ && source_.records.Holds(n)) m->grew = true;
    if (n == 0 || n > count_ || (*seen)[n]) return false;
    (*seen)[n] = true;
    ++*met;
    return true;
  }
  const decode::DbfField& Field(int i) const { return header_.fields[static_cast<std::size_t>(i)]; }
  const std::vector<std::uint8_t>& OrderKey(const std::uint8_t* rec) {
    FormKey(*source_.order, header_, rec, &key_);
    return key_;
  }

  const ImageSource& source_;
  const decode::DbfHeader& header_;
  TableImage::Record* recs_;
  std::uint32_t count_;
  bool order_keys_;
  std::vector<std::uint64_t> order_key_prints_;  // the controlling key's print, by record
  std::size_t mismatch_limit_;
  std::vector<std::uint8_t> key_;
  std::string scratch_;
};

// No image of a table that grew while it was read: the caller reads it again.
std::unique_ptr<TableImage> Grew(const ImageSource& source) {
  if (source.report) source.report->grew = true;
  return nullptr;
}

}  // namespace

bool ImageCanStand(const ImageSource& source, bool needs_tags) {
  const decode::DbfHeader& header = source.records.Header();
  for (const int k : source.key_fields) {
    const decode::DbfField& f = header.fields[static_cast<std::size_t>(k)];
    if (f.type != 'C' || f.length > kDigitKeyMaxDigits) return false;
  }
  if (header.fields[static_cast<std::size_t>(source.text_field)].type != 'C') return false;
  for (const CdxTag* tag : source.search_tags)
    if (tag ? tag->header.descending : needs_tags) return false;
  // An order whose tag leaves records out (a FOR condition) is walked only through it.
  return !source.order || !source.order->tag->header.has_for();
}

std::vector<CdxFile*> ImageIndexFiles(const ImageSource& source) {
  std::vector<CdxFile*> files;
  const auto add_file = [&](const CdxTag* tag) {
    if (tag && std::find(files.begin(), files.end(), tag->file) == files.end())
      files.push_back(tag->file);
  };
  for (const CdxTag* tag : source.search_tags) add_file(tag);
  if (source.order) add_file(source.order->tag);
  return files;
}

std::unique_ptr<TableImage> BuildTableImage(const ImageSource& source) {
  RecordFile& records = source.records;
  if (!ImageCanStand(source, false)) return nullptr;

  try {
    records.Holds(records.Count() + 1);  // takes in records appended since the table opened
    const std::uint32_t count = records.Count();
    if (count >= kAfterMask) return nullptr;
    const std::size_t length = records.RecordLength();

    const std::vector<CdxFile*> files = ImageIndexFiles(source);
    std::uint64_t total = std::uint64_t{count} * length;
    for (const CdxFile* file : files) total += file->Size();
    ImageProgress progress(source, total);
    const auto advanced = [&](std::uint64_t bytes) { progress.Read(bytes); };

    auto image = std::make_unique<TableImage>();
    std::vector<TableImage::Record>& recs = image->records_;
    IndexImageParts::Describe(*image, source);
    recs.assign(std::size_t{count} + 1, TableImage::Record{});
    Builder builder(source, recs.data(), count);

    // The records first.
    {
      // A block of records at a time, no larger than the table.
      const std::size_t per_block =
          std::clamp<std::size_t>(kImageReadBytes / length, 1, std::max<std::uint32_t>(count, 1));
      std::vector<std::uint8_t> block(per_block * length);
      for (std::uint32_t first = 1; first <= count;) {
        const std::size_t got = records.ReadRecords(first, block);
        if (got == 0) return nullptr;
        for (std::size_t i = 0; i < got; ++i)
          builder.Take(first + static_cast<std::uint32_t>(i), block.data() + i * length);
        first += static_cast<std::uint32_t>(got);
        advanced(got * length);
      }
    }

    // Then the tags, each entry checked against its record: a search tag must hold each
    // record once under the record's key, equal keys in record order; the controlling
    // order each record once, under its key when the engine forms it. A tag that does not
    // is stale or damaged: it is reported, and the image answers from the records (the
    // searches always do; the walk then follows the records' own keys).
    const auto damaged = [&](CdxTag* tag) {
      if (source.report) source.report->damaged.push_back(tag);
    };
    std::vector<std::byte> bytes;
    bool order_from_records = false;  // the order's file is read last
    for (CdxFile* file : files) {
      std::vector<CdxTag*> found_damaged;  // in this file, as its last reading shows
      for (int attempt = 0;; ++attempt) {
        if (attempt == kIndexReadTries) return nullptr;  // a program that keeps changing it
        if (attempt > 0) progress.ReadAgain(file->Size());
        if (!file->ReadWhole(&bytes, advanced)) continue;
        found_damaged.clear();
        if (source.order && source.order->tag->file == file) order_from_records = false;
        bool again = false;
        // A mismatch that no change in progress explains: the index is stale, unless it
        // changed since it was read, and is then read again.
        const auto stale = [&]() {
          if (file->StampStands()) return true;
          again = true;
          return false;
        };
        for (int which = 0; which < 2 && !again; ++which) {
          CdxTag* tag = source.search_tags[which];
          if (!tag || tag->file != file) continue;
          const std::optional<Mismatches> mismatched = builder.CheckSearchTag(bytes, which);
          if (mismatched && mismatched->grew) return Grew(source);
          // Damaged in a way no change explains, or disagreeing with records that, read
          // again, still disagree with an index that has not changed since.
          if (!mismatched || (!mismatched->empty() &&
                              !builder.ChangedMeanwhile(*mismatched,
                                                        [&](std::uint32_t n, std::uint64_t code) {
                                                          return recs[n].keys[which] == code;
                                                        }) &&
                              stale()))
            found_damaged.push_back(tag);
        }
        if (!again && source.order && source.order->tag->file == file) {
          const std::optional<Mismatches> mismatched = builder.WalkOrder(bytes);
          if (mismatched && mismatched->grew) return Grew(source);
          if (!mismatched || (!mismatched->empty() &&
                              !builder.ChangedMeanwhile(*mismatched,
                                                        [&](std::uint32_t n, std::uint64_t print) {
                                                          return builder.OrderKeyPrint(n) == print;
                                                        }) &&
                              stale()))
            order_from_records = true;
        }
        if (!again) break;
      }
      for (CdxTag* tag : found_damaged) damaged(tag);
      if (source.report) source.report->stamps.emplace_back(file, file->Stamp());
    }
    bytes.clear();
    bytes.shrink_to_fit();
    if (order_from_records) {
      if (!builder.OrderKeys()) return nullptr;  // a key this engine cannot form
      damaged(source.order->tag);
      builder.OrderFromRecords();
    }
    if (!source.order)
      for (std::uint32_t n = 0; n <= count; ++n)
        recs[n].after = (n < count ? n + 1 : 0) & kAfterMask;
    image->BuildSearches();
    return image;
  } catch (const DataError&) {
    return nullptr;  // a failed read: the row-by-row path meets it and says so
  }
}

}  // namespace xbase
