// Loading a DLL by name on Windows: the UTF-8 name becomes UTF-16 for LoadLibraryW, so
// paths outside the ANSI code page load too.
#include <string>

#include "win_api.h"
#include "win_utf16.h"

namespace os {
namespace {

// Owns the module handle and frees it when destroyed; copying is deleted so that two objects never
// free the same handle.
class WinLibrary final : public Library {
 public:
  explicit WinLibrary(HMODULE module) : module_(module) {}
  ~WinLibrary() override { FreeLibrary(module_); }
  WinLibrary(const WinLibrary&) = delete;
  WinLibrary& operator=(const WinLibrary&) = delete;

  void* Symbol(const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;
};

// FormatMessageW allocates the buffer itself, which is why it takes the pointer's address and why
// LocalFree follows. Trailing line breaks are trimmed, and a code with no system text becomes
// "error " and its number.
std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = detail::Narrow(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace

// An empty name is refused before any conversion. The error text is optional, and every failure
// returns null.
std::unique_ptr<Library> LoadLibrary(const std::string& utf8_name, std::string* error) {
  if (utf8_name.empty()) {
    if (error != nullptr) *error = "empty library name";
    return nullptr;
  }
  const std::wstring wide = detail::Widen(utf8_name);
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) {
    if (error != nullptr) *error = ErrorText(GetLastError());
    return nullptr;
  }
  return std::make_unique<WinLibrary>(module);
}

}  // namespace os
