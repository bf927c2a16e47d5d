// Verdicts on the search tags, and the scan maps that answer for distrusted ones.
#include "tag_trust.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "digit_keys.h"
#include "format.h"

namespace xbase {
namespace {

// A tag is distrusted once this many searches met a record that does not carry the key
// the index gave for it, and such searches outnumber the hits. Another program changing
// a record between our read of the index and of the record makes an odd miss; an index
// of another table misses nearly every time.
constexpr int kMissesBeforeDistrust = 16;
// The first look at a tag checks the first key at or after each leading digit "0" to
// "9" against its record; more than half of them wrong distrusts the tag at once, before
// its answers are used.
constexpr char kProbeDigits[] = "0123456789";
// The scan map is built in blocks of this size, and not at all when it would pass this
// much memory (then each search reads the table, as without an index).
constexpr std::size_t kScanBlockBytes = std::size_t{256} * 1024;
constexpr std::size_t kScanMapMaxBytes = 96u << 20;

}  // namespace

struct TagTrust::Verdict {
  CdxTag* tag = nullptr;
  bool probed = false;
  bool distrusted = false;
  int hits = 0;
  int misses = 0;
};

struct TagTrust::ScanMap {
  std::uint32_t field_offset = 0;
  bool too_large = false;
  DigitKeyMap map;
};

TagTrust::TagTrust() = default;
TagTrust::~TagTrust() = default;

void TagTrust::ForgetTags() {
  verdicts_.clear();
  scan_maps_.clear();
}

void TagTrust::Clear() {
  ForgetTags();
  damaged_files_.clear();
}

TagTrust::Verdict& TagTrust::Of(CdxTag* tag) {
  for (const auto& v : verdicts_)
    if (v->tag == tag) return *v;
  verdicts_.push_back(std::make_unique<Verdict>());
  verdicts_.back()->tag = tag;
  return *verdicts_.back();
}

void TagTrust::Distrust(Verdict& v) {
  if (v.distrusted) return;
  v.distrusted = true;
  const std::string& path = v.tag->file->Path();
  if (std::find(damaged_files_.begin(), damaged_files_.end(), path) == damaged_files_.end())
    damaged_files_.push_back(path);
}

bool TagTrust::Distrusted(CdxTag* tag) const {
  for (const auto& v : verdicts_)
    if (v->tag == tag) return v->distrusted;
  return false;
}

bool TagTrust::Trusted(CdxTag* tag, const decode::DbfField& f, RecordFile& records) {
  Verdict& v = Of(tag);
  if (v.distrusted) return false;
  if (v.probed) return true;
  // Entries first, under the index lock; then their records.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> entries;
  try {
    IndexReadScope lock(*tag->file);
    TagCursor c(tag);
    std::vector<std::uint8_t> key(f.length, format::kBlank);
    for (const char digit : std::string_view(kProbeDigits)) {
      key[0] = static_cast<std::uint8_t>(digit);
      if (!c.LowerBound(key.data(), 0)) break;
      if (DigitKeyCode(c.Key(), f.length, tag->trail) == 0) continue;
      if (!entries.empty() && entries.back().first == c.Record()) continue;
      entries.emplace_back(c.Record(), std::vector<std::uint8_t>(c.Key(), c.Key() + f.length));
    }
  } catch (const IndexBusy&) {
    return true;  // looked at again by the next search; this one reads the table meanwhile
  } catch (const IndexError&) {
    Distrust(v);
    return false;
  }
  v.probed = true;
  std::size_t wrong = 0;
  for (const auto& [n, key] : entries) {
    const std::uint8_t* rec = records.ReadFrom(n, 1);
    if (!rec || std::memcmp(rec + f.offset, key.data(), f.length) != 0) ++wrong;
  }
  records.DropAhead();
  if (wrong * 2 > entries.size()) Distrust(v);
  return !v.distrusted;
}

void TagTrust::Damaged(CdxTag* tag) { Distrust(Of(tag)); }

void TagTrust::Searched(CdxTag* tag, bool hit, bool missed) {
  Verdict& v = Of(tag);
  if (hit) ++v.hits;
  if (missed) ++v.misses;
  if (v.misses >= kMissesBeforeDistrust && v.misses > v.hits) Distrust(v);
}

std::optional<std::uint32_t> TagTrust::FirstByScan(const decode::DbfField& f, std::uint64_t code,
                                                   RecordFile& records) {
  ScanMap* found = nullptr;
  for (const auto& s : scan_maps_)
    if (s->field_offset == f.offset) found = s.get();
  if (!found) {
    scan_maps_.push_back(std::make_unique<ScanMap>());
    ScanMap& v = *scan_maps_.back();
    found = &v;
    v.field_offset = f.offset;
    const std::uint32_t count = records.Count();
    v.too_large = DigitKeyMap::BytesFor(count) > kScanMapMaxBytes;
    if (!v.too_large) {
      const std::size_t per_block =
          std::max<std::size_t>(1, kScanBlockBytes / records.RecordLength());
      std::vector<std::uint8_t> block(per_block * records.RecordLength());
      DigitKeyMap map;
      map.Reserve(count);
      for (std::uint32_t n = 1; n <= count; n += static_cast<std::uint32_t>(per_block)) {
        const std::size_t got = records.ReadRecords(n, block);
        for (std::size_t i = 0; i < got; ++i) {
          const std::uint8_t* rec = block.data() + i * records.RecordLength();
          if (rec[0] == format::kDeletedMark) continue;
          if (const std::uint64_t c = DigitKeyCode(rec + f.offset, f.length, format::kBlank))
            map.Add(c, n + static_cast<std::uint32_t>(i));
        }
        if (got < per_block) break;
      }
      map.Seal();
      v.map = std::move(map);
    }
  }
  if (found->too_large) return std::nullopt;
  return found->map.First(code);
}

}  // namespace xbase
