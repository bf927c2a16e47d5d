// Test support: a loopback port that accepts connections and never answers, as a hung
// Firebird server does. The socket closes when the object dies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

class SilentListener {
 public:
  SilentListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The kernel accepts on our behalf; nobody ever reads.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::listen(socket_, 8) != 0) {
      if (socket_ >= 0) ::close(socket_);
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    for (const int client : clients_) ::close(client);
    ::close(socket_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int Port() const { return port_; }
  // A database on this "server", as the client library is given it.
  std::string Address(const std::string& path) const {
    return "127.0.0.1/" + std::to_string(port_) + ":" + path;
  }
  // Waits up to `limit` for a client to connect: then it waits for an answer that never
  // comes (its connection is kept open, never read). False when none came.
  bool WaitForClient(std::chrono::milliseconds limit) {
    pollfd ready{socket_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    const int client = ::accept(socket_, nullptr, nullptr);
    if (client < 0) return false;
    clients_.push_back(client);
    return true;
  }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::vector<int> clients_;  // connections taken by WaitForClient
};

}  // namespace test_support
