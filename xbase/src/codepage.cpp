// The engine's use of the text library's code pages: which one a table's text is in, and
// the public UTF-8 <-> code page translation.
#include "codepage.h"

#include <string>

#include "xbase/xbase.h"

namespace xbase {

const text::CodePage& CodePageOf(int code_page) {
  if (code_page == 0) return text::CodePage::Latin1();
  const text::CodePage* page = text::CodePage::Find(code_page);
  if (!page) throw DataError("Code page " + std::to_string(code_page) + " is not supported.");
  return *page;
}

std::string FromCodePage(int code_page, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  CodePageOf(code_page).Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                               &out);
  return out;
}

bool ToCodePage(int code_page, std::string_view utf8, std::string* bytes) {
  std::string out;
  out.reserve(utf8.size());
  if (!CodePageOf(code_page).Encode(utf8, &out)) return false;
  *bytes = std::move(out);
  return true;
}

}  // namespace xbase
