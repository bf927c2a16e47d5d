// Fingerprints and digit codes of a record's fields, as the table's image keeps them and as
// a block update checks them again under the lock: one definition for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode.h"
#include "text/codepage.h"

namespace xbase {

// A 64-bit fingerprint of n bytes (FNV-1a with the length mixed in, then scrambled).
std::uint64_t BytesPrint(const std::uint8_t* bytes, std::size_t n);

// The print of a character field's text as the table reads it: without its trailing
// blanks, in UTF-8 (TextPrint of that text).
std::uint64_t FieldPrint(const std::uint8_t* rec, const decode::DbfField& f,
                         const text::CodePage& code_page, std::string* scratch);

// The digit key code of a character field (DigitKeyCode of its bytes, blank padded).
std::uint64_t FieldCode(const std::uint8_t* rec, const decode::DbfField& f);

}  // namespace xbase
