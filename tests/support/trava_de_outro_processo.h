// Test support: another program holding record locks of CLIENTES.dbf, as ZEVO does while
// a user edits a customer. The locks go when the object dies.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "espera.h"

namespace test_support {

// Holds the locks of `quantos` records from `registro` on, from a process of its own (the
// VFP scheme of a table without a structural index: one byte per record, far past the end
// of the file), so the import meets them as it would meet ZEVO's.
class TravaDeOutroProcesso {
 public:
  TravaDeOutroProcesso(const std::string& dbf, std::uint32_t registro,
                       const std::filesystem::path& pronto, std::uint32_t quantos = 1) {
    const std::string script =
        "import fcntl,os,struct,sys\n"
        "f=open(sys.argv[1],'r+b'); h=f.read(12)\n"
        "hl,rl=struct.unpack('<HH',h[8:12])\n"
        "fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB, int(sys.argv[4]),"
        " 0x40000000+hl+(int(sys.argv[2])-1)*rl, 0)\n"
        "open(sys.argv[3],'w').close()\n"
        "sys.stdin.read()\n";
    processo_ = ::popen(
        ("python3 -c '" + Escapa(script) + "' '" + Escapa(dbf) + "' " + std::to_string(registro) +
         " '" + Escapa(pronto.string()) + "' " + std::to_string(quantos))
            .c_str(),
        "w");
    // Until the other process says it holds the locks (the caller checks Pronta).
    EsperaAte([&] { return std::filesystem::exists(pronto); });
  }
  ~TravaDeOutroProcesso() {
    if (processo_) ::pclose(processo_);
  }
  TravaDeOutroProcesso(const TravaDeOutroProcesso&) = delete;
  TravaDeOutroProcesso& operator=(const TravaDeOutroProcesso&) = delete;

  static bool Pronta(const std::filesystem::path& pronto) {
    return std::filesystem::exists(pronto);
  }

 private:
  static std::string Escapa(const std::string& s) {
    std::string r;
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r;
  }
  FILE* processo_ = nullptr;
};

}  // namespace test_support
