// A Firebird server for tests: the server program of this machine's Firebird package,
// run with a configuration, a security database and a lock directory of its own in a
// temporary folder, listening on the loopback address only, on a free port, and stopped
// when the object goes. Nothing of the machine's own server installation is touched.
#pragma once

#include <sys/types.h>
#include <string>

namespace firebird::testsupport {

class TestServer {
 public:
  // The server program and its files are installed on this machine.
  static bool Available();

  // Starts the server and waits until it accepts connections; throws IsqlError when it
  // cannot be made ready.
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }  // the server process, for tests that stop it (SIGSTOP)
  static constexpr const char* kPassword = "Srv-Teste1";  // SYSDBA's on this server
  // A folder of the server's where its databases may be created.
  const std::string& Folder() const { return folder_; }
  // The connection string for a database file of this server: "127.0.0.1/<port>:<path>".
  std::string Address(const std::string& path) const;

 private:
  void Stop();  // stops the server and removes its folder
  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace firebird::testsupport
