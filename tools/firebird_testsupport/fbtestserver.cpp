// A private Firebird server for tests: its folder (configuration, security database, lock
// directory, links to the package's messages and plugins), started on a free loopback
// port and stopped with SIGTERM.
#include "fbtestserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fbtestdb.h"

#ifndef FIREBIRD_SERVER
#define FIREBIRD_SERVER "/usr/sbin/firebird"
#endif
#ifndef FIREBIRD_ROOT
#define FIREBIRD_ROOT "/usr/lib/x86_64-linux-gnu/firebird/3.0"
#endif

namespace firebird::testsupport {
namespace {

namespace fs = std::filesystem;

// What the server needs from the package's own folder, linked into the private one;
// the character sets' module is copied instead, since it is refused when its real path
// lies outside the server's folder ("CHARACTER SET WIN1252 is not installed").
constexpr const char* kPackageFiles[] = {"firebird.msg", "plugins", "lib", "UDF", "plugins.conf"};
constexpr const char* kCharacterSets = "intl";
constexpr int kReadyTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 3000;

// A port nobody listens on now (the kernel's choice for a socket bound to port 0).
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(s);
  return port;
}

bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

std::string Shell(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool TestServer::Available() {
  return ::access(FIREBIRD_SERVER, X_OK) == 0 && fs::exists(fs::path(FIREBIRD_ROOT) / "plugins");
}

TestServer::TestServer() {
  static int counter = 0;
  const fs::path folder = fs::temp_directory_path() / ("fbserver-" + std::to_string(::getpid()) +
                                                       "-" + std::to_string(++counter));
  fs::remove_all(folder);
  fs::create_directories(folder / "lock");
  fs::create_directories(folder / "dados");
  folder_ = (folder / "dados").string();
  for (const char* name : kPackageFiles)
    fs::create_symlink(fs::path(FIREBIRD_ROOT) / name, folder / name);
  fs::create_directories(folder / kCharacterSets);
  for (const auto& e : fs::directory_iterator(fs::path(FIREBIRD_ROOT) / kCharacterSets))
    fs::copy_file(fs::canonical(e.path()), folder / kCharacterSets / e.path().filename());
  port_ = FreePort();
  const std::string security = (folder / "security3.fdb").string();
  std::ofstream(folder / "firebird.conf")
      << "RemoteServicePort = " << port_
      << "\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = " << security
      << "\nServerMode = Super\n";
  // The server reads its configuration, and keeps its locks, in the private folder.
  const std::string environment =
      "FIREBIRD=" + Shell(folder.string()) + " FIREBIRD_LOCK=" + Shell((folder / "lock").string());
  RunIsql("CREATE DATABASE " + Quote(security) + " USER 'SYSDBA';\nCREATE USER SYSDBA PASSWORD " +
              Quote(kPassword) + ";\nCOMMIT;\n",
          environment);

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("FIREBIRD", folder.c_str(), 1);
    ::setenv("FIREBIRD_LOCK", (folder / "lock").c_str(), 1);
    std::freopen((folder / "server.log").c_str(), "w", stdout);
    std::freopen((folder / "server.log").c_str(), "a", stderr);
    ::execl(FIREBIRD_SERVER, FIREBIRD_SERVER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto start = std::chrono::steady_clock::now();
  while (!Accepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ ||
        std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kReadyTimeoutMs)) {
      Stop();
      throw IsqlError("the Firebird server did not start on port " + std::to_string(port_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TestServer::~TestServer() { Stop(); }

void TestServer::Stop() {
  if (pid_ > 0) {
    // The server ends on SIGTERM once its attachments are gone; it is not waited for
    // longer than that.
    ::kill(pid_, SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kStopTimeoutMs)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(fs::path(folder_).parent_path(), ignored);
    folder_.clear();
  }
}

std::string TestServer::Address(const std::string& path) const {
  return "127.0.0.1/" + std::to_string(port_) + ":" + path;
}

}  // namespace firebird::testsupport
