/*
 * Sends one request per connection to a Unix socket under the system root and reads back a status
 * and, on status 0, a block of known length. device_io_control gets the socket's path from
 * device_path, connects without blocking, then hands one deadline, fixed before the connect, to
 * send_all and recv_all. Both wait in wait_ready before each transfer, so the time-out bounds the
 * whole exchange, not each step. The outcome is left in the thread's last error.
 */
#include "platform/device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/error.h"
#include "platform/sysroot.h"

namespace px {

namespace {

// Lowest byte first whatever the host's order: 0x83000030 goes out as 30 00 00 83.
void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_le32(const char* p) {
  std::uint32_t v = 0;
  // Without the unsigned char step a byte such as 0x83 could sign-extend and set the bits above
  // it.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew each round, so an interrupted poll does not restart the time-out. Less than
    // a whole millisecond left rounds to 0 and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      // Back to wait_ready, not straight to send, so that retries stay within the deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly n bytes; false on end of stream, error or time-out.
bool recv_all(int fd, char* buf, std::size_t n, Clock::time_point deadline, bool* timed_out) {
  std::size_t done = 0;
  while (done < n) {
    if (!wait_ready(fd, POLLIN, deadline)) {
      *timed_out = true;
      return false;
    }
    const ssize_t r = ::recv(fd, buf + done, n - done, 0);
    // The peer closed early: timed_out stays false, which the caller reports as
    // ERROR_INVALID_DATA.
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::string device_path(std::string_view device_name) {
  std::string_view name = device_name;
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  // With both separators and the two dot names refused, the name can only be a single entry of the
  // devices folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos) {
    return {};
  }
  return sysroot_path("devices/" + std::string(name));
}

bool device_io_control(std::string_view device_name, std::uint32_t code, std::string_view in, std::size_t out_length,
                       std::string* out, std::uint32_t timeout_ms) {
  const std::string path = device_path(device_name);
  sockaddr_un addr{};
  // The path must be shorter than sun_path, as the copy below takes its closing NUL too.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    set_last_error(ERROR_FILE_NOT_FOUND);
    return false;
  }
  Fd s;
  s.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) {
      // No stand-in listening counts as a missing device.
      set_last_error(ERROR_FILE_NOT_FOUND);
      return false;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT tells only that the connect has ended; SO_ERROR tells whether it succeeded.
    if (!wait_ready(s.fd, POLLOUT, deadline) || ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      set_last_error(ERROR_FILE_NOT_FOUND);
      return false;
    }
  }
  std::string request;
  put_le32(request, code);
  put_le32(request, static_cast<std::uint32_t>(in.size()));
  request.append(in);
  if (!send_all(s.fd, request, deadline)) {
    // send_all gives no reason for failing, so the clock decides which code is set.
    set_last_error(Clock::now() >= deadline ? ERROR_TIMEOUT : ERROR_INVALID_DATA);
    return false;
  }
  char status_bytes[4];
  bool timed_out = false;
  if (!recv_all(s.fd, status_bytes, 4, deadline, &timed_out)) {
    set_last_error(timed_out ? ERROR_TIMEOUT : ERROR_INVALID_DATA);
    return false;
  }
  const std::uint32_t status = get_le32(status_bytes);
  if (status != 0) {
    set_last_error(status);
    return false;
  }
  // Filled aside and moved to the caller at the end, so a short answer leaves `out` untouched.
  std::string block(out_length, '\0');
  if (out_length > 0 && !recv_all(s.fd, block.data(), out_length, deadline, &timed_out)) {
    set_last_error(timed_out ? ERROR_TIMEOUT : ERROR_INVALID_DATA);
    return false;
  }
  if (out != nullptr) *out = std::move(block);
  set_last_error(ERROR_SUCCESS);
  return true;
}

}  // namespace px
