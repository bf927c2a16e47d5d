// UTF-8 <-> 8-bit code page translation for table text (437, 850, 852, 866, 1252 and the
// other DOS and Windows code pages that xBase tables mark).
#include "codepage.h"

#include <map>
#include <memory>
#include <mutex>

#include "codepage_tables.h"
#include "xbase/xbase.h"

namespace xbase {
namespace {

void AppendUtf8(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads one code point of UTF-8 at *i; false on a malformed, overlong or surrogate sequence.
bool NextUtf8(std::string_view s, std::size_t* i, std::uint32_t* cp) {
  const auto b0 = static_cast<std::uint8_t>(s[*i]);
  int extra;
  std::uint32_t value;
  std::uint32_t minimum;
  if (b0 < 0x80) {
    *cp = b0;
    ++*i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    extra = 1, value = b0 & 0x1Fu, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, value = b0 & 0x0Fu, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, value = b0 & 0x07u, minimum = 0x10000;
  } else {
    return false;
  }
  if (s.size() - *i <= static_cast<std::size_t>(extra)) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<std::uint8_t>(s[*i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *i += static_cast<std::size_t>(extra) + 1;
  *cp = value;
  return true;
}

}  // namespace

CodePage::CodePage(int number) : number_(number) {
  const codepage_tables::HighHalf* table = nullptr;
  for (const auto& t : codepage_tables::kTables)
    if (t.code_page == number) table = &t;
  for (std::size_t i = 0; i < 128; ++i) {
    // An undefined byte (or Latin-1 when the code page is unknown) stands for the code
    // point of the same value, so text always survives a read and a write unchanged.
    std::uint16_t point = table ? table->points[i] : 0;
    if (point == 0) point = static_cast<std::uint16_t>(0x80 + i);
    high_[i] = point;
    back_.emplace(point, static_cast<std::uint8_t>(0x80 + i));
  }
}

const CodePage& CodePage::Get(int code_page) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<CodePage>> pages;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = pages[code_page];
  if (!slot) slot.reset(new CodePage(code_page));
  return *slot;
}

void CodePage::Decode(const std::uint8_t* bytes, std::size_t n, std::string* out) const {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80)
      out->push_back(static_cast<char>(b));
    else
      AppendUtf8(high_[b - 0x80], out);
  }
}

bool CodePage::Encode(std::string_view utf8, std::string* out) const {
  // ASCII is the same in every code page: the leading run of it goes across at once.
  std::size_t i = 0;
  while (i < utf8.size() && static_cast<std::uint8_t>(utf8[i]) < 0x80) ++i;
  out->append(utf8.data(), i);
  while (i < utf8.size()) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::uint32_t cp;
    if (!NextUtf8(utf8, &i, &cp)) return false;
    const auto it = back_.find(cp);
    if (it == back_.end()) return false;
    out->push_back(static_cast<char>(it->second));
  }
  return true;
}

std::string FromCodePage(int code_page, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  CodePage::Get(code_page).Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &out);
  return out;
}

bool ToCodePage(int code_page, std::string_view utf8, std::string* bytes) {
  std::string out;
  out.reserve(utf8.size());
  if (!CodePage::Get(code_page).Encode(utf8, &out)) return false;
  *bytes = std::move(out);
  return true;
}

}  // namespace xbase
