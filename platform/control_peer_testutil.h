#pragma once
// A server's side of a connection for the tests and fuzz targets of the
// FTP and HTTP clients: a listener on loopback that hands the one client it
// accepts fixed bytes (in pieces of `piece` bytes, each sent on its own),
// then ends its side and reads until the client closes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace px::test {

class ControlPeer {
 public:
  ControlPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
  }
  ~ControlPeer() { ::close(fd_); }
  ControlPeer(const ControlPeer&) = delete;
  ControlPeer& operator=(const ControlPeer&) = delete;

  int port() const { return port_; }

  // Serves the next connection on a thread of its own; join it once the
  // client has closed.
  std::thread serve(std::string bytes, std::size_t piece = 0) {
    return std::thread([this, bytes = std::move(bytes), piece] {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      const int one = 1;
      (void)::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const std::size_t n = piece == 0 ? bytes.size() - sent : std::min(piece, bytes.size() - sent);
        const ssize_t w = ::send(c, bytes.data() + sent, n, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
      }
      ::shutdown(c, SHUT_WR);
      char buf[4096];
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    });
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace px::test
