// The table's image: built by reading the table and its index files in large blocks and
// walking the tags in memory, kept only when every tag entry matches its record, so that
// the image answers every search and every step of the walk as the tree would; and the
// block updates that write a plan's changes with few calls to the file.
#include "table_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decode.h"
#include "digit_keys.h"
#include "format.h"

namespace xbase {
namespace {

using format::kBlank;
using format::kDeletedMark;

// An index that changes while it is read is read again this many times in all.
constexpr int kIndexReadTries = 3;
// A tag entry's record not yet met in the walk.
constexpr std::uint64_t kNoEntry = ~std::uint64_t{0};

bool IsAscii(const std::uint8_t* bytes, std::size_t n) {
  std::uint8_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= bytes[i];
  return any < 0x80;
}

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

std::uint64_t BytesPrint(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t h = 0xCBF29CE484222325ull ^ n;  // FNV-1a, its length mixed in first
  for (std::size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 0x100000001B3ull;
  }
  return Mix(h);
}

// The print of a character field's text as the table reads it: without its trailing
// blanks, in UTF-8.
std::uint64_t FieldPrint(const std::uint8_t* rec, const decode::DbfField& f,
                         const text::CodePage& code_page, std::string* scratch) {
  const std::uint8_t* bytes = rec + f.offset;
  std::size_t n = f.length;
  while (n > 0 && bytes[n - 1] == kBlank) --n;
  if (IsAscii(bytes, n)) return BytesPrint(bytes, n);
  scratch->clear();
  code_page.Decode(bytes, n, scratch);
  return TextPrint(*scratch);
}

std::uint64_t FieldCode(const std::uint8_t* rec, const decode::DbfField& f) {
  return DigitKeyCode(rec + f.offset, f.length, kBlank);
}

// Walks a tag's leaves from left to right in the bytes of its file, giving each entry to
// take(key, record); false as soon as take does. Throws IndexError when a page does not
// decode or the walk meets more pages than the file has (a loop).
template <class Take>
bool WalkTagBytes(std::span<const std::byte> file, const CdxTag& tag, const Take& take) {
  const auto page_at = [&](std::uint32_t offset) {
    if (offset == format::kCdxNoPage || offset % format::kCdxPageSize != 0 ||
        std::uint64_t{offset} + format::kCdxPageSize > file.size())
      throw IndexError("Damaged index: page offset " + std::to_string(offset) +
                       " is invalid.\rFile: " + tag.file->Path());
    auto page = decode::DecodeCdxPage(file.subspan(offset, format::kCdxPageSize),
                                      tag.header.key_length, tag.trail);
    if (!page)
      throw IndexError(page.error + " (offset " + std::to_string(offset) +
                       ")\rFile: " + tag.file->Path());
    return std::move(*page.value);
  };
  // The tag's header as this version of the file holds it.
  auto header = decode::DecodeCdxHeader(file.subspan(tag.header_offset, format::kCdxHeaderSize));
  if (!header || header.value->key_length != tag.header.key_length)
    throw IndexError("Damaged index: tag " + tag.name + " has changed.\rFile: " + tag.file->Path());
  decode::CdxPage page = page_at(header.value->root);
  for (int depth = 0; !page.leaf; ++depth) {
    if (depth > kMaxTreeDepth || page.count == 0)
      throw IndexError("Damaged index: tag " + tag.name + " loops.\rFile: " + tag.file->Path());
    page = page_at(page.children[0]);
  }
  const std::uint64_t pages = file.size() / format::kCdxPageSize;
  for (std::uint64_t visited = 1;; ++visited) {
    for (std::size_t i = 0; i < page.count; ++i)
      if (!take(page.key(i), page.records[i])) return false;
    if (page.right == format::kCdxNoPage) return true;
    if (visited > pages)
      throw IndexError("Damaged index: tag " + tag.name + " loops.\rFile: " + tag.file->Path());
    page = page_at(page.right);
  }
}

// What the walks of the tags say each record must read as.
struct TagEntries {
  std::vector<std::uint64_t> codes[2];    // per record, the digit code of each search tag's entry
  std::vector<std::uint64_t> order_keys;  // per record, the print of its controlling key
};

}  // namespace

// ---- the image ------------------------------------------------------------------------

struct TableImage::Data {
  std::uint32_t records = 0;
  std::vector<std::uint8_t> deleted;   // by record number (0 unused)
  std::vector<std::uint64_t> keys[2];  // digit codes of the key fields
  int widths[2] = {0, 0};
  std::vector<std::uint64_t> prints;  // prints of the text field
  std::vector<std::uint32_t> after;   // the walk: after[0] is its first record
  DigitKeyImage first_live[2];        // the first live record of each key code
  int key_fields[2] = {-1, -1};
  int text_field = -1;
};

TableImage::TableImage() : data_(std::make_unique<Data>()) {}
TableImage::~TableImage() = default;

std::uint32_t TableImage::Records() const { return data_->records; }
bool TableImage::Deleted(std::uint32_t n) const { return data_->deleted[n] != 0; }
std::uint64_t TableImage::Key(int which, std::uint32_t n) const { return data_->keys[which][n]; }
int TableImage::KeyWidth(int which) const { return data_->widths[which]; }
int TableImage::TextField() const { return data_->text_field; }
std::uint64_t TableImage::Print(std::uint32_t n) const { return data_->prints[n]; }
void TableImage::SetPrint(std::uint32_t n, std::uint64_t print) { data_->prints[n] = print; }
std::uint32_t TableImage::FirstInOrder() const { return data_->after[0]; }
std::uint32_t TableImage::After(std::uint32_t n) const { return data_->after[n]; }
std::uint32_t TableImage::FirstWithKey(int which, std::uint64_t code) const {
  return code == 0 ? 0 : data_->first_live[which].First(code);
}
std::size_t TableImage::Bytes() const {
  const std::size_t n = std::size_t{data_->records} + 1;
  return n * (1 + 8 + 8 + 8 + 4) + 2 * DigitKeyImage::BytesFor(n);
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

std::unique_ptr<TableImage> ImageBuilder::Build(const ImageSource& source) {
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
    TableImage::Data& d = *image->data_;
    d.records = count;
    d.key_fields[0] = source.key_fields[0];
    d.key_fields[1] = source.key_fields[1];
    d.text_field = source.text_field;
    d.after.assign(std::size_t{count} + 1, 0);

    // The tags first: what each record must read as.
    TagEntries entries;
    std::vector<std::byte> bytes;
    std::vector<std::uint8_t> order_key;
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
        std::vector<std::uint64_t>& codes = entries.codes[which];
        codes.assign(std::size_t{count} + 1, kNoEntry);
        std::vector<std::uint8_t> previous;
        std::uint32_t previous_record = 0;
        const std::size_t key_length = tag->header.key_length;
        const bool whole = WalkTagBytes(bytes, *tag, [&](const std::uint8_t* key, std::uint32_t n) {
          if (n == 0 || n > count || codes[n] != kNoEntry) return false;
          // Equal keys name their records in record order, so that the first live one
          // in the tag is the first live one in the table.
          if (!previous.empty() && std::memcmp(previous.data(), key, key_length) == 0 &&
              n < previous_record)
            return false;
          previous.assign(key, key + key_length);
          previous_record = n;
          codes[n] = DigitKeyCode(key, key_length, tag->trail);
          return true;
        });
        if (!whole) return nullptr;
      }
      if (source.order && source.order->tag->file == file) {
        const CdxTag& tag = *source.order->tag;
        const bool forward = !tag.header.descending;
        const bool with_keys = source.order->kind == KeyKind::Field;
        if (with_keys) entries.order_keys.assign(std::size_t{count} + 1, kNoEntry);
        std::vector<bool> seen(std::size_t{count} + 1, false);
        std::uint32_t previous = 0;
        std::uint32_t met = 0;
        const bool whole = WalkTagBytes(bytes, tag, [&](const std::uint8_t* key, std::uint32_t n) {
          if (n == 0 || n > count || seen[n]) return false;
          seen[n] = true;
          ++met;
          if (forward)
            d.after[previous] = n;  // after[0]: the first
          else
            d.after[n] = previous;  // a descending walk goes the other way
          previous = n;
          if (with_keys) entries.order_keys[n] = BytesPrint(key, tag.header.key_length);
          return true;
        });
        if (!whole || met != count) return nullptr;  // the walk must meet every record
        if (forward)
          d.after[previous] = 0;
        else
          d.after[0] = previous;
      }
    }
    bytes.clear();
    bytes.shrink_to_fit();
    if (!source.order)
      for (std::uint32_t n = 0; n <= count; ++n) d.after[n] = n < count ? n + 1 : 0;

    // Then the records, each checked against what the tags say of it.
    for (int which = 0; which < 2; ++which) {
      d.keys[which].assign(std::size_t{count} + 1, 0);
      d.widths[which] = header.fields[static_cast<std::size_t>(source.key_fields[which])].length;
    }
    d.deleted.assign(std::size_t{count} + 1, 0);
    d.prints.assign(std::size_t{count} + 1, 0);
    const decode::DbfField& key0 = header.fields[static_cast<std::size_t>(source.key_fields[0])];
    const decode::DbfField& key1 = header.fields[static_cast<std::size_t>(source.key_fields[1])];
    const decode::DbfField& text = header.fields[static_cast<std::size_t>(source.text_field)];
    const std::size_t per_block = std::max<std::size_t>(1, kImageReadBytes / length);
    std::vector<std::uint8_t> block(per_block * length);
    std::string scratch;
    for (std::uint32_t first = 1; first <= count;) {
      const std::size_t got = records.ReadRecords(first, block);
      if (got == 0) return nullptr;
      for (std::size_t i = 0; i < got; ++i) {
        const std::uint32_t n = first + static_cast<std::uint32_t>(i);
        const std::uint8_t* rec = block.data() + i * length;
        d.deleted[n] = rec[0] == kDeletedMark;
        d.keys[0][n] = FieldCode(rec, key0);
        d.keys[1][n] = FieldCode(rec, key1);
        d.prints[n] = FieldPrint(rec, text, source.code_page, &scratch);
        for (int which = 0; which < 2; ++which)
          if (!entries.codes[which].empty() && entries.codes[which][n] != d.keys[which][n])
            return nullptr;
        if (!entries.order_keys.empty()) {
          FormKey(*source.order, header, rec, &order_key);
          if (entries.order_keys[n] != BytesPrint(order_key.data(), order_key.size()))
            return nullptr;
        }
      }
      first += static_cast<std::uint32_t>(got);
      advanced(got * length);
    }

    for (int which = 0; which < 2; ++which) {
      DigitKeyImage& first_live = d.first_live[which];
      first_live.Reserve(count);
      for (std::uint32_t n = 1; n <= count; ++n)
        if (!d.deleted[n] && d.keys[which][n] != 0) first_live.Add(d.keys[which][n], n);
      first_live.Seal();
    }
    return image;
  } catch (const DataError&) {
    return nullptr;  // damage or a failed read: the row-by-row path meets it and says so
  }
}

// ---- applying ---------------------------------------------------------------------------

namespace {

// Checks record rec against the update and, when it still is what the plan saw and does
// not hold the new text yet, puts the text's bytes into it.
UpdateOutcome Update(std::uint8_t* rec, const decode::DbfHeader& header, const TableImage::Data& d,
                     const text::CodePage& code_page, const RecordUpdate& u, std::string* scratch) {
  const auto field = [&](int i) -> const decode::DbfField& {
    return header.fields[static_cast<std::size_t>(i)];
  };
  if (rec[0] == kDeletedMark) return UpdateOutcome::Changed;
  if (FieldCode(rec, field(d.key_fields[0])) != u.key &&
      FieldCode(rec, field(d.key_fields[1])) != u.key)
    return UpdateOutcome::Changed;
  const decode::DbfField& text = field(d.text_field);
  if (FieldPrint(rec, text, code_page, scratch) != u.expected_print) return UpdateOutcome::Changed;
  scratch->clear();
  if (!code_page.Encode(u.text, scratch) || scratch->size() > text.length)
    return UpdateOutcome::Changed;  // the row-by-row path says why it cannot be stored
  scratch->resize(text.length, static_cast<char>(kBlank));
  if (std::memcmp(rec + text.offset, scratch->data(), text.length) == 0)
    return UpdateOutcome::AlreadyHeld;
  std::memcpy(rec + text.offset, scratch->data(), text.length);
  return UpdateOutcome::Written;
}

}  // namespace

void ImageBuilder::Apply(RecordFile& records, const text::CodePage& code_page,
                         const TableImage& image, std::span<const RecordUpdate> updates,
                         std::span<UpdateOutcome> outcomes) {
  if (updates.empty()) return;
  const TableImage::Data& d = *image.data_;
  const decode::DbfHeader& header = records.Header();
  const std::size_t length = records.RecordLength();
  const std::uint32_t first = updates.front().record;
  const std::uint32_t last = updates.back().record;
  std::string scratch;
  std::fill(outcomes.begin(), outcomes.end(), UpdateOutcome::Pending);

  if (records.TryLockRange(first, last) != os::LockResult::Locked) {
    // Another program holds a record of the block: each record on its own, as an edit
    // takes it, so that the held one delays no other beyond the usual wait.
    std::vector<std::uint8_t> rec(length);
    for (std::size_t i = 0; i < updates.size(); ++i) {
      const std::uint32_t n = updates[i].record;
      records.Lock(n);
      struct Unlock {
        RecordFile& records;
        std::uint32_t n;
        ~Unlock() { records.Unlock(n); }
      } unlock{records, n};
      records.DropAhead();
      const std::uint8_t* fresh = records.ReadFrom(n, 1);
      if (!fresh) {
        outcomes[i] = UpdateOutcome::Changed;
        continue;
      }
      std::memcpy(rec.data(), fresh, length);
      const UpdateOutcome outcome = Update(rec.data(), header, d, code_page, updates[i], &scratch);
      if (outcome == UpdateOutcome::Written) records.Write(n, rec.data());
      outcomes[i] = outcome;
    }
    return;
  }

  struct UnlockRange {
    RecordFile& records;
    std::uint32_t first, last;
    ~UnlockRange() { records.UnlockRange(first, last); }
  } unlock{records, first, last};
  std::vector<std::uint8_t> block(std::size_t{last - first + 1} * length);
  const std::size_t got = records.ReadRecords(first, block);
  const std::vector<std::uint8_t> as_read(
      block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * length));
  std::uint32_t low = last + 1;
  std::uint32_t high = 0;
  for (std::size_t i = 0; i < updates.size(); ++i) {
    const std::uint32_t n = updates[i].record;
    if (n - first >= got) {
      outcomes[i] = UpdateOutcome::Changed;  // past the records the table holds now
      continue;
    }
    outcomes[i] = Update(block.data() + std::size_t{n - first} * length, header, d, code_page,
                         updates[i], &scratch);
    if (outcomes[i] == UpdateOutcome::Written) {
      low = std::min(low, n);
      high = std::max(high, n);
    }
  }
  if (low > high) return;
  // One write from the first record written to the last: the records between them that
  // are not updated are written with the very bytes read under this lock.
  const std::size_t from = std::size_t{low - first} * length;
  try {
    records.WriteSpan(low, block.data() + from, high - low + 1);
  } catch (const DataError& failed) {
    for (UpdateOutcome& o : outcomes)
      if (o == UpdateOutcome::Written) o = UpdateOutcome::Pending;
    try {
      records.WriteSpan(low, as_read.data() + from, high - low + 1);
    } catch (const DataError&) {
      throw DataError(std::string(failed.what()) + "\rRecords " + std::to_string(low) + " to " +
                      std::to_string(high) +
                      " could not be written back as they were and may be damaged.");
    }
    throw;
  }
}

}  // namespace xbase
