// UTF-8 <-> single-byte code page translation over the tables of codepage_tables.h.
#include "text/codepage.h"

#include <map>
#include <memory>
#include <mutex>

#include "codepage_tables.h"
#include "text/utf8.h"

namespace text {

CodePage::CodePage(int number, const std::uint16_t* points) : number_(number) {
  // A defined byte is the one a character is written as, even when an undefined byte
  // elsewhere stands for the same code point (CP857 leaves 0xD5 undefined and puts Õ,
  // U+00D5, at 0xE5).
  for (std::size_t i = 0; i < 128; ++i) {
    high_[i] = points ? points[i] : 0;
    if (high_[i] != 0) back_.emplace(high_[i], static_cast<std::uint8_t>(0x80 + i));
  }
  // An undefined byte stands for the code point of the same value, so that it survives a
  // read and a write unchanged unless the page holds that character elsewhere.
  for (std::size_t i = 0; i < 128; ++i) {
    if (high_[i] != 0) continue;
    high_[i] = static_cast<std::uint16_t>(0x80 + i);
    back_.emplace(high_[i], static_cast<std::uint8_t>(0x80 + i));
  }
}

const CodePage* CodePage::Find(int code_page) {
  const codepage_tables::HighHalf* table = nullptr;
  for (const auto& t : codepage_tables::kTables)
    if (t.code_page == code_page) table = &t;
  if (!table) return nullptr;
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<CodePage>> pages;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = pages[code_page];
  if (!slot) slot.reset(new CodePage(code_page, table->points));
  return slot.get();
}

const CodePage& CodePage::Latin1() {
  static const CodePage latin1(28591, nullptr);
  return latin1;
}

void CodePage::Decode(const std::uint8_t* bytes, std::size_t n, std::string* out) const {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80)
      out->push_back(static_cast<char>(b));
    else
      AppendUtf8(high_[b - 0x80], *out);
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
    char32_t cp;
    if (!NextUtf8(utf8, &i, &cp)) return false;
    const auto it = back_.find(cp);
    if (it == back_.end()) return false;
    out->push_back(static_cast<char>(it->second));
  }
  return true;
}

}  // namespace text
