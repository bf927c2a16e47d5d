// The code page a table's text is stored in, for the engine: a code page the text
// library knows, or a DataError naming it.
#pragma once

#include "text/codepage.h"

namespace xbase {

// The translator of code_page; 0 stands for an unmarked table, whose bytes are read and
// written as Latin-1. Throws DataError("Code page N is not supported.") for any code
// page without a table, rather than reading its text as another code page's.
const text::CodePage& CodePageOf(int code_page);

}  // namespace xbase
