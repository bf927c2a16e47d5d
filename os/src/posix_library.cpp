// Loading a shared library by name on Linux: dlopen with every symbol resolved at once
// and kept local to the library, so two client libraries can be loaded side by side.
#include <dlfcn.h>

#include "os/os.h"

namespace os {
namespace {

class PosixLibrary final : public Library {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { dlclose(handle_); }
  PosixLibrary(const PosixLibrary&) = delete;
  PosixLibrary& operator=(const PosixLibrary&) = delete;

  void* Symbol(const char* name) override { return dlsym(handle_, name); }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<Library> LoadLibrary(const std::string& utf8_name, std::string* error) {
  if (utf8_name.empty()) {
    // dlopen("") hands back the program itself, which is never what a caller means.
    if (error != nullptr) *error = "empty library name";
    return nullptr;
  }
  void* handle = dlopen(utf8_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* text = dlerror();
      *error = text != nullptr ? text : "dlopen failed";
    }
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
}

}  // namespace os
