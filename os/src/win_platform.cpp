// Facts about the running process on Windows that the command line needs: whether
// standard error is a console and how it redraws a line, and the parent's console for a
// window program's --version.
#include <cstdio>
#include <cstdlib>

#include "win_api.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004  // Windows 10 consoles: ANSI escapes
#endif

namespace os {
namespace {

HANDLE console_error = nullptr;  // the console whose mode was changed, restored at exit
DWORD previous_error_mode = 0;

void RestoreErrorMode() { SetConsoleMode(console_error, previous_error_mode); }

}  // namespace

ProgressLine StandardErrorProgressLine() {
  // Only a console has a console mode: files, pipes and NUL (which _isatty takes for a
  // terminal) get no progress line.
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode))
    return ProgressLine::None;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return ProgressLine::Escapes;
  if (!SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    return ProgressLine::CarriageReturn;  // older consoles refuse it
  if (console_error == nullptr) {
    console_error = error;
    previous_error_mode = mode;
    std::atexit(RestoreErrorMode);  // the console outlives the program
  }
  return ProgressLine::Escapes;
}

void StandardOutputToParentConsole() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;  // redirected or a console already
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;          // started from Explorer
  std::FILE* reopened = std::freopen("CONOUT$", "w", stdout);
  (void)reopened;
}

// The client library opens its files as handles, never on the C runtime's descriptor
// numbers, and a program without a console simply has no standard handles: nothing to
// open in their place.
ClosedStandardStreams OpenClosedStandardStreams() { return {}; }

void WriteFailuresAsErrors() {}

}  // namespace os
