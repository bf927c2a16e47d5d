// Canonical composition (NFC) of UTF-8 text, for the characters of the code pages: a
// letter followed by combining marks (as some keyboards and systems write an accent)
// becomes the one character that stands for them, so it converts to a code page that
// has that character. Compositions whose result no code page holds are left as they are.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends utf8 in composed form to out; false when utf8 is not valid UTF-8 (out then
// holds an unspecified prefix). ASCII text is appended as it is.
bool AppendComposed(std::string_view utf8, std::string* out);

// True when AppendComposed may give something other than utf8 itself (it holds a byte
// outside ASCII).
bool MayCompose(std::string_view utf8);

}  // namespace text
