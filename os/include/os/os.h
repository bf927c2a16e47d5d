// The thin operating-system boundary: files read and written at offsets, byte-range
// locks, DOS-style share modes, path tests and loading a library by name. One Linux and
// one Windows implementation; tests wrap the real one to inject faults (a failing write,
// a refused lock). No other folder of the product includes a platform header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace os {

// Outcome of a positioned read or write: the bytes moved, or the platform's error code.
struct IoResult {
  std::size_t bytes = 0;
  int error = 0;  // errno on Linux, GetLastError() on Windows; 0 when it worked
  bool ok() const { return error == 0; }
};

enum class LockKind { Shared, Exclusive };
enum class LockResult { Locked, Refused, Failed };  // Refused: another holder has it

// One open file. Each file is open through exactly one File at a time in this process:
// on Linux closing any descriptor of a file drops all of the process's locks on it.
class File {
 public:
  virtual ~File() = default;
  virtual IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) = 0;
  virtual IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) = 0;
  virtual std::optional<std::uint64_t> Size() = 0;  // nullopt when it cannot be read
  // Byte-range locks never wait: a range held by another process is Refused at once.
  virtual LockResult TryLock(std::uint64_t offset, std::uint64_t length, LockKind kind) = 0;
  virtual bool Unlock(std::uint64_t offset, std::uint64_t length) = 0;
  virtual bool Sync() = 0;  // flush written data to stable storage
  virtual bool Truncate(std::uint64_t size) = 0;
};

enum class Access { ReadOnly, ReadWrite };
// DOS share modes, emulated on Linux with flock() on the whole file as xBase peers do.
enum class Share { DenyNone, Exclusive };

struct OpenResult {
  std::unique_ptr<File> file;    // null on failure
  int error = 0;                 // platform error code when file is null
  bool share_violation = false;  // another program holds the file in a conflicting mode
  bool exists = false;           // CreateNew: the name is already taken
};

// Why a file could not be opened, in the terms the operator is told.
enum class OpenFailure {
  Other,           // missing, not a disk file, or a reason of its own
  NoPermission,    // this user may not open it this way (a read-only file, another user's)
  ReadOnlyMedium,  // the disk or share holding it is read-only
  InUse,           // another program holds it in a mode that does not share it
};
OpenFailure WhyNotOpened(const OpenResult& failed);

// What a path names, following links. Inaccessible: the attributes could not be read
// for a reason other than absence (for example access denied): callers treat it as
// existing.
enum class PathKind { Missing, Directory, File, Inaccessible };

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual OpenResult Open(const std::string& utf8_path, Access access, Share share) = 0;
  // Creates or truncates a file for writing, exclusively (used by the table writer).
  virtual OpenResult Create(const std::string& utf8_path) = 0;
  // Creates a file that does not exist yet, for writing, exclusively, in one step: of two
  // programs creating one name at once, exactly one gets it, and the other gets exists.
  virtual OpenResult CreateNew(const std::string& utf8_path) = 0;
  virtual PathKind Probe(const std::string& utf8_path) = 0;
  // The names (not paths) in a directory; empty when it cannot be listed.
  virtual std::vector<std::string> List(const std::string& utf8_dir) = 0;
  // Creates a directory and any parents it lacks; true when it exists afterwards.
  virtual bool MakeDirectories(const std::string& utf8_dir) = 0;
  // Removes a file; false with nothing removed when it cannot.
  virtual bool Remove(const std::string& utf8_path) = 0;
};

// The process-wide real file system of this platform.
FileSystem& RealFileSystem();

// A file that passes every call on to another one. Fault-injecting and counting file
// systems derive from it and override only the calls they change.
class ForwardingFile : public File {
 public:
  explicit ForwardingFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  IoResult ReadAt(std::uint64_t offset, std::span<std::byte> out) override {
    return inner_->ReadAt(offset, out);
  }
  IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> in) override {
    return inner_->WriteAt(offset, in);
  }
  std::optional<std::uint64_t> Size() override { return inner_->Size(); }
  LockResult TryLock(std::uint64_t offset, std::uint64_t length, LockKind kind) override {
    return inner_->TryLock(offset, length, kind);
  }
  bool Unlock(std::uint64_t offset, std::uint64_t length) override {
    return inner_->Unlock(offset, length);
  }
  bool Sync() override { return inner_->Sync(); }
  bool Truncate(std::uint64_t size) override { return inner_->Truncate(size); }

 protected:
  File& Inner() { return *inner_; }

 private:
  std::unique_ptr<File> inner_;
};

// A file system that passes every call on to the real one.
class ForwardingFileSystem : public FileSystem {
 public:
  OpenResult Open(const std::string& utf8_path, Access access, Share share) override {
    return RealFileSystem().Open(utf8_path, access, share);
  }
  OpenResult Create(const std::string& utf8_path) override {
    return RealFileSystem().Create(utf8_path);
  }
  OpenResult CreateNew(const std::string& utf8_path) override {
    return RealFileSystem().CreateNew(utf8_path);
  }
  PathKind Probe(const std::string& utf8_path) override {
    return RealFileSystem().Probe(utf8_path);
  }
  std::vector<std::string> List(const std::string& utf8_dir) override {
    return RealFileSystem().List(utf8_dir);
  }
  bool MakeDirectories(const std::string& utf8_dir) override {
    return RealFileSystem().MakeDirectories(utf8_dir);
  }
  bool Remove(const std::string& utf8_path) override { return RealFileSystem().Remove(utf8_path); }
};

// The entry of dir whose name equals name without regard to ASCII case, preferring an
// exact match; nullopt when there is none. On Windows names already match that way.
std::optional<std::string> FindNoCase(FileSystem& fs, const std::string& dir,
                                      const std::string& name);

// The folder where this user's programs keep state of their own on this computer: Linux
// $XDG_STATE_HOME (or ~/.local/state), Windows %LOCALAPPDATA%. "" when neither is known.
std::string UserStateDirectory();

// The platform's directory separator: '\\' on Windows, '/' elsewhere.
char PathSeparator();
bool IsPathSeparator(char c);  // '/' everywhere, and '\\' on Windows

// The code page in which xBase tables store text: the system's OEM code page on
// Windows (GetOEMCP), 850 (the Brazilian DOS code page) elsewhere.
int OemCodePage();

// A shared library loaded by name at run time.
class Library {
 public:
  virtual ~Library() = default;
  virtual void* Symbol(const char* name) = 0;  // null when the library lacks it
};
// Loads a library by file name or path; null with the platform's text in *error.
// The name must not be empty (on Linux dlopen("") would return the program itself).
std::unique_ptr<Library> LoadLibrary(const std::string& utf8_name, std::string* error);

// Seconds since 1970-01-01 UTC, now.
std::int64_t UnixSeconds();
// A moment (seconds since 1970 UTC) in this computer's local time, as strftime formats it.
std::string FormatLocalTime(std::int64_t seconds, const char* format);

// Milliseconds since an arbitrary start, for retry loops and progress pacing.
std::uint64_t MonotonicMillis();
void SleepMillis(unsigned ms);
// Nanoseconds since the same start, for timing a call to a file.
std::uint64_t MonotonicNanos();

// The clock those three read and wait on: the machine's steady clock, unless a test has
// put a clock of its own in its place (a simulated file system, on which a wait costs no
// real time and the same run repeats call for call).
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t Nanos() = 0;  // since an arbitrary start, never going back
  virtual void Sleep(std::uint64_t nanos) = 0;
};
// Puts clock in the machine's place (null: the machine's again) and gives the one it
// replaced. Tests only, with no other thread reading the clock meanwhile.
Clock* ReplaceClock(Clock* clock);

// How a progress line may be redrawn in place on standard error.
enum class ProgressLine {
  None,            // a file, a pipe or a device: no progress line at all
  Escapes,         // a terminal (or a Windows console with virtual-terminal processing,
                   // turned on here when the console grants it): "\r" and erase-line
  CarriageReturn,  // a Windows console without it: "\r" and blanks over the old line
};
ProgressLine StandardErrorProgressLine();

// A window program started from a console writes its --version there (Windows: a GUI
// program has no standard output of its own, so it attaches to its parent's console).
void StandardOutputToParentConsole();

// Which standard descriptors (input, output, error) the process was started without.
struct ClosedStandardStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};
// Opens each standard descriptor that is closed on the null device, so that a file a
// library opens later (the Firebird client's lock and trace files) can never take the
// number 0, 1 or 2 and receive the program's own output. Call it first in main, before
// any library is loaded. Ends the process with status 4 when the null device cannot be
// opened. Windows: nothing to do (the client library uses handles, not these numbers),
// and a program without a console gets the handles a window program gets.
ClosedStandardStreams OpenClosedStandardStreams();

// From now on a write past the file-size limit or into a closed pipe fails with an error
// code the program handles, instead of ending the process (Linux: SIGXFSZ and SIGPIPE
// ignored). Nothing to do on Windows, where such writes only fail.
void WriteFailuresAsErrors();

// While an object of this class lives, the calling thread's C library works in UTF-8
// (Linux: a UTF-8 LC_CTYPE through uselocale unless the locale is UTF-8 already; the
// process locale and other threads are untouched), so a library that turns file names
// into the locale's character set passes UTF-8 names on unchanged. Nothing to do on
// Windows, whose libraries take file names as UTF-16 or as declared UTF-8.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale();
  ~Utf8ThreadLocale();
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  void* utf8_ = nullptr;      // the locale made for this scope (a locale_t on Linux)
  void* previous_ = nullptr;  // the thread's locale before it
};

// Termination requests: SIGINT (Ctrl+C) and SIGTERM on Linux; Ctrl+C, Ctrl+Break and
// closing the console on Windows.
enum class TerminationRequest { None, Interrupt, Terminate };  // Interrupt: Ctrl+C

// Installs the program's own handling of termination requests. Outside a deferral a
// request ends the process at once, as it would by default. While a DeferTermination
// lives, the first request is only recorded, for the program to stop at its next safe
// point; a second request ends the process at once.
void InstallTerminationHandlers();
class DeferTermination {
 public:
  DeferTermination();
  ~DeferTermination();
  DeferTermination(const DeferTermination&) = delete;
  DeferTermination& operator=(const DeferTermination&) = delete;
};
// The request recorded during a deferral, if any.
TerminationRequest TerminationRequested();
void ClearTerminationRequest();

// Keeps the process's dispositions of SIGINT and SIGTERM across calls into a library that
// installs handlers of its own when first used (the Firebird client library does): they
// are saved when the object is made and put back when it goes. Nothing on Windows.
class KeepTerminationHandlers {
 public:
  KeepTerminationHandlers();
  ~KeepTerminationHandlers();
  KeepTerminationHandlers(const KeepTerminationHandlers&) = delete;
  KeepTerminationHandlers& operator=(const KeepTerminationHandlers&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// The program's arguments after its name, in UTF-8. On Windows they come from the wide
// command line: argv holds them in the ANSI code page, which cannot hold every path.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Lets a console show the UTF-8 text the program writes on standard output and error
// (Windows: the console's output code page is UTF-8 until the program ends).
void Utf8Console();

}  // namespace os
