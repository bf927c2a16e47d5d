// The command line on Windows: arguments taken from the wide command line and turned
// into UTF-8 (argv is in the ANSI code page, so a path outside it would arrive with '?'
// in place of its letters), and a console switched to UTF-8 output while the program
// runs, so accented messages do not show as pairs of OEM characters.
#include "win_api.h"

#include <shellapi.h>  // needs windows.h first

#include <cstdlib>

#include "win_utf16.h"

namespace os {
namespace {

UINT previous_output_code_page = 0;

void RestoreConsole() { SetConsoleOutputCP(previous_output_code_page); }

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {  // out of memory: the ANSI arguments are better than none
    if (argc > 1) args.assign(argv + 1, argv + argc);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(detail::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

void Utf8Console() {
  if (previous_output_code_page != 0) return;  // done already
  const UINT current = GetConsoleOutputCP();   // 0 without a console
  if (current == 0 || current == CP_UTF8) return;
  if (!SetConsoleOutputCP(CP_UTF8)) return;
  previous_output_code_page = current;
  std::atexit(RestoreConsole);  // the console outlives the program
}

}  // namespace os
