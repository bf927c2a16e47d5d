// Support for the Windows tests: paths, scratch directories and the second process.
#include "apoio.h"

#include <windows.h>

#include <shellapi.h>  // needs windows.h first

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace janelas_teste {
namespace fs = std::filesystem;

// The bytes are handed over as char8_t so the path constructor reads them as UTF-8 instead of
// converting from the ANSI code page; no bytes are checked or changed here.
fs::path Caminho(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The inverse of Caminho: the path's UTF-8 form, copied byte for byte into a plain std::string.
std::string Utf8(const fs::path& caminho) {
  const std::u8string texto = caminho.u8string();
  return std::string(reinterpret_cast<const char*>(texto.data()), texto.size());
}

// Draws up to 100 random names; create_directory returns false when the name already exists, so a
// clash just draws again. Only after 100 clashes does the constructor throw, and caminho_ then
// stays empty.
Pasta::Pasta(const std::string& sufixo) {
  std::random_device aleatorio;
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    const fs::path p =
        fs::temp_directory_path() / Caminho("atualiza-win-" + std::to_string(aleatorio()) + sufixo);
    if (fs::create_directory(p)) {
      caminho_ = Utf8(p);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

// The error_code overload keeps a destructor from throwing when something, such as a file another
// program still holds, cannot be removed.
Pasta::~Pasta() {
  std::error_code ec;
  fs::remove_all(Caminho(caminho_), ec);
}

// Only the small set's CLIENTES.dbf is checked, taken as the sign that the reference tables are
// there.
bool ReferenciaPresente() { return fs::exists(fs::path(FIXTURES_DIR) / "small" / "CLIENTES.dbf"); }

// directory_iterator throws when the set's folder is missing; overwrite_existing lets the same set
// be copied twice into one folder.
void CopiaReferencia(const std::string& conjunto, const Pasta& pasta) {
  for (const auto& e : fs::directory_iterator(fs::path(FIXTURES_DIR) / conjunto)) {
    const fs::path copia = Caminho(pasta.caminho()) / e.path().filename();
    fs::copy_file(e.path(), copia, fs::copy_options::overwrite_existing);
    // The reference files are read-only; Windows would copy that attribute along.
    fs::permissions(copia, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  }
}

void EscreveArquivo(const std::string& caminho, const std::string& texto) {
  // trunc empties an existing file, so the result holds only texto.
  std::ofstream out(Caminho(caminho), std::ios::binary | std::ios::trunc);
  out << texto;
  // The stream's state covers both a failed open and a failed write, since writing to an unopened
  // stream sets failbit.
  if (!out) throw std::runtime_error("cannot write " + caminho);
}

// Reads the first 12 bytes and takes two little-endian 16-bit values: bytes 8-9 and 10-11. For
// example, 0x41 at 8 and 0x01 at 9 give 0x0141 = 321. A file shorter than 12 bytes throws.
Medidas MedidasDaTabela(const std::string& dbf) {
  std::ifstream in(Caminho(dbf), std::ios::binary);
  unsigned char head[12] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (!in) throw std::runtime_error("cannot read " + dbf);
  return {static_cast<std::uint16_t>(head[8] | head[9] << 8),
          static_cast<std::uint16_t>(head[10] | head[11] << 8)};
}

namespace {

// UTF-8 to UTF-16 through the path; on Windows wchar_t is 16 bits, so each code unit is copied
// unchanged.
std::wstring Largo(const std::string& utf8) {
  const std::u16string wide = Caminho(utf8).u16string();
  return std::wstring(wide.begin(), wide.end());
}

std::wstring ProgramaAtual() {
  std::wstring name(32768, L'\0');
  // GetModuleFileNameW returns the count written, so resizing trims the unused zeros; it returns 0
  // on failure, which leaves an empty name.
  const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  name.resize(n);
  return name;
}

// Quoted as the C runtime and CommandLineToArgvW read it: backslashes are literal
// except before a quote, where they are doubled (and a quote itself is escaped).
std::wstring Aspas(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // A quote gets each pending backslash doubled plus one more to escape it: a\"b becomes
    // "a\\\"b". Before any other character the backslashes stay as they were.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

}  // namespace

OutroPrograma::OutroPrograma(const std::vector<std::string>& argumentos) {
  // Both pipes are created inheritable; the two lines below then take inheritance off our own
  // ends, so the child gets only its stdin read end and stdout write end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0)) throw std::runtime_error("CreatePipe");
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) throw std::runtime_error("CreatePipe");
  // If the child inherited in_write, its own copy would keep its stdin open, and its wait for end
  // of input would never finish.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = ProgramaAtual();
  // Putting kOrdem right after the program makes main send the child to ExecutaOrdem.
  std::wstring command = Aspas(program) + L" " + Largo(kOrdem);
  for (const std::string& a : argumentos) command += L" " + Aspas(Largo(a));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in_read;
  start.hStdOutput = out_write;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &start, &info);
  // Our copies of the child's ends are closed. Without closing out_write, the read below would
  // never see end of pipe if the child ended without a newline.
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (!started) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  }
  CloseHandle(info.hThread);
  processo_ = info.hProcess;
  entrada_ = in_write;
  char c;
  DWORD got;
  while (ReadFile(out_read, &c, 1, &got, nullptr) && got == 1 && c != '\n') resposta_ += c;
  CloseHandle(out_read);
  // The C runtime's text-mode stdout writes "\r\n", so the "\r" is dropped to leave just the
  // answer.
  if (!resposta_.empty() && resposta_.back() == '\r') resposta_.pop_back();
}

OutroPrograma::~OutroPrograma() {
  // Closing its stdin first is what lets a holding child leave its read loop. Waiting before
  // closing would spend the whole 30 seconds.
  CloseHandle(entrada_);
  WaitForSingleObject(processo_, 30000);
  CloseHandle(processo_);
}

std::string TentaTravar(const std::string& caminho, std::uint64_t inicio, std::uint64_t tamanho) {
  // A "tenta" child unlocks and exits without waiting for input, so the destructor returns at
  // once.
  OutroPrograma outro({"tenta", caminho, std::to_string(inicio), std::to_string(tamanho)});
  return outro.resposta();
}

Execucao ExecutaPrograma(const std::string& programa, const std::vector<std::string>& argumentos) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) throw std::runtime_error("CreatePipe");
  // Stdout and stderr share one pipe (see below), so the text holds both streams in the order they
  // were written.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  const std::wstring program = Largo(programa);
  std::wstring command = Aspas(program);
  for (const std::string& a : argumentos) command += L" " + Aspas(Largo(a));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nullptr;
  start.hStdOutput = out_write;
  start.hStdError = out_write;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &start, &info);
  // With our write end closed, ReadFile fails once the child and its inherited handles end, which
  // ends the loop.
  CloseHandle(out_write);
  if (!started) {
    CloseHandle(out_read);
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  }
  Execucao r;
  char buffer[4096];
  DWORD got;
  // The pipe is drained before waiting, so a child that fills the pipe cannot block while we wait
  // for it to exit.
  while (ReadFile(out_read, buffer, sizeof buffer, &got, nullptr) && got > 0)
    r.texto.append(buffer, got);
  CloseHandle(out_read);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  r.status = status;
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return r;
}

int ExecutaOrdem() {
  int argc = 0;
  // The command line is parsed in wide form so paths keep their Unicode: argv[1] is kOrdem,
  // argv[2] the order, argv[3] the path. Fewer than four entries returns 2.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 4) return 2;
  const std::wstring order = argv[2];
  const bool exclusive = order == L"exclusivo";
  // Only "exclusivo" opens with share 0; every other order, "trava" and "tenta" included, shares
  // reading and writing.
  HANDLE h = CreateFileW(argv[3], GENERIC_READ | GENERIC_WRITE,
                         exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string answer = "pronto";
  bool hold = true;
  if (h == INVALID_HANDLE_VALUE) {
    answer = "erro " + std::to_string(GetLastError());
  } else if ((order == L"trava" || order == L"tenta") && argc >= 6) {
    const std::uint64_t offset = std::stoull(argv[4]);
    const std::uint64_t length = std::stoull(argv[5]);
    OVERLAPPED at{};
    // A 64-bit offset is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1. The
    // length is split the same way.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // LOCKFILE_FAIL_IMMEDIATELY returns at once instead of waiting; a range already held fails
    // with ERROR_LOCK_VIOLATION.
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at)) {
      answer = order == L"tenta" ? "livre" : "pronto";
      if (order == L"tenta")
        UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at);
    } else {
      const DWORD error = GetLastError();
      answer = error == ERROR_LOCK_VIOLATION ? "recusada" : "erro " + std::to_string(error);
    }
    // Among the lock orders, only "trava" keeps holding. A failed open leaves hold true, so that
    // child also waits for its input to close.
    hold = order == L"trava";
  }
  std::printf("%s\n", answer.c_str());
  // A pipe makes stdout fully buffered; without the flush, the parent's one-line read would block.
  std::fflush(stdout);
  if (hold) {
    // Reads until EOF, which comes when the parent's OutroPrograma closes entrada_.
    while (std::fgetc(stdin) != EOF) {
    }
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  LocalFree(argv);
  return 0;
}

}  // namespace janelas_teste
