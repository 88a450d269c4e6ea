#pragma once
// A recording stand-in of a driver device for tests (protocol: device.h).
// It listens on the device's socket in a thread of its own, records every
// request and answers each with the status set by the test and, on status
// 0, the request's own block (the buffer comes back as the driver leaves
// it). Header only.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"

namespace px::test {

class FakeDevice {
 public:
  struct Request {
    std::uint32_t code = 0;
    std::string block;
  };

  // Listens on device_path(name); ok() tells whether that worked.
  explicit FakeDevice(const std::string& name) : path_(device_path(name)) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) return;
    ok_ = true;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDevice() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  bool ok() const { return ok_; }
  // Status of the answers from now on (0 = done).
  void set_status(std::uint32_t status) { status_ = status; }
  // Answers with fewer bytes than asked for (a broken driver).
  void set_short_answer(bool s) { short_ = s; }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  static bool read_n(int fd, char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::recv(fd, buf + done, n - done, 0);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }
  static std::uint32_t le32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char head[8];
      Request req;
      if (read_n(c, head, 8)) {
        req.code = le32(head);
        req.block.resize(le32(head + 4));
        if (read_n(c, req.block.data(), req.block.size())) {
          {
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(req);
          }
          std::string answer;
          const std::uint32_t st = status_;
          for (int i = 0; i < 4; ++i) answer += static_cast<char>((st >> (8 * i)) & 0xFF);
          if (st == 0) answer += short_ ? req.block.substr(0, req.block.size() / 2) : req.block;
          std::size_t done = 0;
          while (done < answer.size()) {
            const ssize_t n = ::send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
          }
        }
      }
      ::close(c);
    }
  }

  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> status_{0};
  std::atomic<bool> short_{false};
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace px::test
