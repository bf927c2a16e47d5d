// Internal to the Windows boundary: UTF-8 <-> UTF-16 for the wide Windows calls (paths,
// the command line, error texts).
#pragma once

#include <string>
#include <string_view>

namespace os::detail {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace os::detail
