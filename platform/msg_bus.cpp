#include "platform/msg_bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "platform/error.h"
#include "platform/group_files.h"
#include "platform/lock_wait.h"
#include "platform/path_case.h"
#include "platform/sysroot.h"

namespace px {

namespace {

constexpr std::uint32_t kMagic = 0x424d5850;  // "PXMB"
enum Kind : std::uint32_t { kPost = 1, kSend = 2, kReply = 3 };

// One datagram: fixed size, native byte order (the bus never leaves the
// machine).
struct Wire {
  std::uint32_t magic = kMagic;
  std::uint32_t kind = 0;
  std::uint32_t id = 0;
  std::uint32_t index = 0;  // which listener a synchronous request went to
  std::int64_t wparam = 0;
  std::int64_t lparam = 0;
  std::uint64_t nonce = 0;  // ties answers to one synchronous broadcast
  std::int64_t result = 0;
};
static_assert(sizeof(Wire) == 48);

// How long a post waits for room in the queue of a listener that is behind
// before it counts the listener as hung and drops the message for it.
constexpr int kPostRoomWaitMs = 20;

constexpr const char* kNamesFile = "names";

std::uint64_t random64() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
  std::lock_guard<std::mutex> lock(mu);
  return gen();
}

std::uint64_t this_thread_key() { return static_cast<std::uint64_t>(::gettid()); }

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

bool ends_with(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

// A socket file name we made: "l-<pid>-<hex>.sock" or "s-<pid>-<hex>.sock".
bool is_socket_name(std::string_view n, char kind) {
  if (n.size() < 8 || n[0] != kind || n[1] != '-' || !ends_with(n, ".sock")) return false;
  return n.find('/') == std::string_view::npos;
}

// The bus directory of the current root, opened for the call.
class BusDir {
 public:
  bool open() {
    path_ = sysroot_path("msgbus");
    (void)make_group_folder(path_);  // what fails shows when it is opened
    fd_ = open_folder(path_);
    if (fd_ < 0) {
      set_last_error_from_errno();
      return false;
    }
    return true;
  }
  ~BusDir() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Address of a socket file in the directory. A path too long for a socket
  // address goes through this process's descriptor of the directory.
  socklen_t addr(const std::string& name, sockaddr_un* out) const { return make_addr(path_, fd_, name, out); }
  static socklen_t make_addr(const std::string& dir, int dir_fd, const std::string& name, sockaddr_un* out) {
    std::memset(out, 0, sizeof *out);
    out->sun_family = AF_UNIX;
    std::string full = dir + "/" + name;
    if (full.size() >= sizeof out->sun_path) full = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
    std::memcpy(out->sun_path, full.data(), std::min(full.size(), sizeof out->sun_path - 1));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + full.size() + 1);
  }

  std::vector<std::string> entries(char kind) const {
    std::vector<std::string> out;
    int dfd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return out;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
      ::close(dfd);
      return out;
    }
    // Sockets only: a link under a listener's name (which connecting would
    // follow) is no listener.
    while (struct dirent* e = ::readdir(d))
      if (is_socket_name(e->d_name, kind) && (e->d_type == DT_SOCK || e->d_type == DT_UNKNOWN))
        out.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  void remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

 private:
  std::string path_;
  int fd_ = -1;
};

// A datagram socket bound to `name` in the bus directory, mode 0660.
int bound_socket(const BusDir& bus, const std::string& name) {
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    set_last_error_from_errno();
    return -1;
  }
  sockaddr_un sa;
  socklen_t len = bus.addr(name, &sa);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    set_last_error_from_errno();
    ::close(s);
    return -1;
  }
  // The group rule (platform/group_files.h) on the socket just made, never
  // through a link put in its place.
  unsigned group = 0;
  if (named_product_group(&group) &&
      ::fchownat(bus.fd(), name.c_str(), static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW) != 0) {
    // not a member of that group: the socket keeps the folder's
  }
  if (::fchmodat(bus.fd(), name.c_str(), kGroupFileMode, AT_SYMLINK_NOFOLLOW) != 0) {
    // left as bind made it: the folder keeps others out
  }
  return s;
}

bool send_wire(int s, const BusDir& bus, const std::string& name, const Wire& w, int* err) {
  sockaddr_un sa;
  socklen_t len = bus.addr(name, &sa);
  if (::sendto(s, &w, sizeof w, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), len) ==
      static_cast<ssize_t>(sizeof w)) {
    *err = 0;
    return true;
  }
  *err = errno;
  return false;
}

// Whether a socket file has a live socket behind it.
bool is_live(const BusDir& bus, const std::string& name) {
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;
  sockaddr_un sa;
  socklen_t len = bus.addr(name, &sa);
  bool dead = ::connect(s, reinterpret_cast<sockaddr*>(&sa), len) != 0 && errno == ECONNREFUSED;
  ::close(s);
  return !dead;
}

bool gone(int err) { return err == ECONNREFUSED; }

// Listeners of this process, by socket path, so a thread that broadcasts can
// reach its own listeners without waiting on itself.
std::mutex g_local_mu;
std::map<std::string, MessageListener*> g_local;  // guarded by g_local_mu

}  // namespace

struct BusAccess {
  static MessageListener* local(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_local_mu);
    auto it = g_local.find(path);
    return it == g_local.end() ? nullptr : it->second;
  }
  static bool mine(const MessageListener* l) { return l->owner_thread_ == this_thread_key(); }
  static void call(MessageListener* l, const BusMessage& m) {
    if (l->handler_) l->handler_(m);
  }
  static int read_all(MessageListener* l, bool defer) { return l->read_all(defer); }
  static void requeue(MessageListener* l) { l->requeue_deferred(); }
};

// ---------------------------------------------------------------------------
// Registered message numbers: "<root>/msgbus/names", one "XXXX NAME" line per
// name, read and appended under an exclusive lock.

namespace {

struct NameEntry {
  std::uint32_t id;
  std::string name;
};

std::vector<NameEntry> parse_names(const std::string& text) {
  std::vector<NameEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a line cut short by a crash
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t sp = line.find(' ');
    if (sp == std::string::npos || sp == 0 || sp + 1 >= line.size()) continue;
    char* end = nullptr;
    unsigned long id = std::strtoul(line.c_str(), &end, 16);
    if (end != line.c_str() + sp || id < kFirstRegisteredMessage || id > kLastRegisteredMessage) continue;
    out.push_back({static_cast<std::uint32_t>(id), line.substr(sp + 1)});
  }
  return out;
}

bool read_fd(int fd, std::string* out) {
  out->clear();
  char buf[8192];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    off += n;
  }
}

class NamesFile {
 public:
  explicit NamesFile(int lock_op) {
    BusDir bus;
    if (!bus.open()) return;
    fd_ = open_in_folder(bus.fd(), kNamesFile, O_RDWR | O_CREAT | O_APPEND);
    if (fd_ < 0) return;
    // A process stopped while it holds the lock costs the others this
    // look-up, never their program (platform/lock_wait.h).
    const int fd = fd_;
    if (!take_lock_within([fd, lock_op] { return ::flock(fd, lock_op | LOCK_NB); },
                          [fd, lock_op] { return ::flock(fd, lock_op); }, kLockWaitMs)) {
      set_last_error_from_errno();  // ERROR_TIMEOUT at the bound
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~NamesFile() {
    if (fd_ >= 0) ::close(fd_);  // also drops the lock
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

std::uint32_t register_window_message(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.find_first_of("\r\n") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  NamesFile file(LOCK_EX);
  if (!file.ok()) return 0;
  std::string text;
  if (!read_fd(file.fd(), &text)) {
    set_last_error_from_errno();
    return 0;
  }
  std::uint32_t next = kFirstRegisteredMessage;
  for (const auto& e : parse_names(text)) {
    if (iequals(e.name, name)) {
      set_last_error(ERROR_SUCCESS);
      return e.id;
    }
    next = std::max(next, e.id + 1);
  }
  if (next > kLastRegisteredMessage) {
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // A line left incomplete by a crashed writer is cut off first, so the
  // new entry starts on a line of its own. Closed off, it would come to
  // read as an entry, and a name it holds would change its number.
  if (!text.empty() && text.back() != '\n') {
    const std::size_t last_end = text.rfind('\n');
    if (::ftruncate(file.fd(), last_end == std::string::npos ? 0 : static_cast<off_t>(last_end + 1)) != 0) {
      set_last_error_from_errno();
      return 0;
    }
  }
  std::string line;
  char idbuf[8];
  std::snprintf(idbuf, sizeof idbuf, "%04X", next);
  line += idbuf;
  line += ' ';
  line += name;
  line += '\n';
  if (::write(file.fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      ::fdatasync(file.fd()) != 0) {
    set_last_error_from_errno();
    return 0;
  }
  set_last_error(ERROR_SUCCESS);
  return next;
}

std::string registered_message_name(std::uint32_t id) {
  NamesFile file(LOCK_SH);
  std::string text;
  if (!file.ok() || !read_fd(file.fd(), &text)) return {};
  for (const auto& e : parse_names(text))
    if (e.id == id) return e.name;
  return {};
}

// ---------------------------------------------------------------------------
// Listener

std::unique_ptr<MessageListener> MessageListener::create(Handler handler) {
  BusDir bus;
  if (!bus.open()) return nullptr;
  // Sweep the sockets that crashed programs left behind.
  for (char kind : {'l', 's'})
    for (const auto& n : bus.entries(kind))
      if (!is_live(bus, n)) bus.remove(n);

  std::unique_ptr<MessageListener> l(new MessageListener);
  l->name_ = "l-" + std::to_string(::getpid()) + "-" + hex(random64()) + ".sock";
  l->fd_ = bound_socket(bus, l->name_);
  if (l->fd_ < 0) return nullptr;
  l->dir_ = bus.path();
  l->dir_fd_ = ::fcntl(bus.fd(), F_DUPFD_CLOEXEC, 0);
  l->handler_ = std::move(handler);
  l->owner_thread_ = this_thread_key();
  std::lock_guard<std::mutex> lock(g_local_mu);
  g_local[l->socket_path()] = l.get();
  return l;
}

MessageListener::~MessageListener() {
  {
    std::lock_guard<std::mutex> lock(g_local_mu);
    g_local.erase(socket_path());
  }
  if (fd_ >= 0) {
    ::unlinkat(dir_fd_, name_.c_str(), 0);
    ::close(fd_);
  }
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void MessageListener::set_handler(Handler handler) { handler_ = std::move(handler); }

std::string MessageListener::socket_path() const { return dir_ + "/" + name_; }

bool MessageListener::handle(const unsigned char* buf, long len, const std::string& from, bool defer_posts) {
  Wire w;
  if (len != static_cast<long>(sizeof w)) return false;
  std::memcpy(&w, buf, sizeof w);
  if (w.magic != kMagic || (w.kind != kPost && w.kind != kSend)) return false;
  BusMessage m{w.id, w.wparam, w.lparam, w.kind == kSend};
  if (!m.sent && defer_posts) {
    deferred_.push_back(m);
    return false;
  }
  std::int64_t result = handler_ ? handler_(m) : 0;
  if (m.sent) {
    // Answer over the sender's own socket, by its name in our directory.
    std::string name = from.substr(from.rfind('/') + 1);
    if (is_socket_name(name, 's')) {
      Wire reply = w;
      reply.kind = kReply;
      reply.result = result;
      sockaddr_un sa;
      socklen_t alen = BusDir::make_addr(dir_, dir_fd_, name, &sa);
      ::sendto(fd_, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), alen);
    }
  }
  return true;
}

int MessageListener::read_all(bool defer_posts) {
  int ran = 0;
  for (;;) {
    unsigned char buf[sizeof(Wire) + 16];
    sockaddr_un from;
    socklen_t flen = sizeof from;
    std::memset(&from, 0, sizeof from);
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::string sender;
    if (flen > offsetof(sockaddr_un, sun_path))
      sender.assign(from.sun_path, strnlen(from.sun_path, flen - offsetof(sockaddr_un, sun_path)));
    if (handle(buf, n, sender, defer_posts)) ++ran;
  }
  return ran;
}

void MessageListener::requeue_deferred() {
  // Posts read while this thread was sending go back into the queue, so the
  // fd turns readable again for whatever loop watches it.
  std::vector<BusMessage> keep;
  for (const auto& m : deferred_) {
    Wire w;
    w.kind = kPost;
    w.id = m.id;
    w.wparam = m.wparam;
    w.lparam = m.lparam;
    sockaddr_un sa;
    socklen_t alen = BusDir::make_addr(dir_, dir_fd_, name_, &sa);
    if (::sendto(fd_, &w, sizeof w, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), alen) !=
        static_cast<ssize_t>(sizeof w))
      keep.push_back(m);
  }
  deferred_ = std::move(keep);
}

int MessageListener::dispatch_pending() {
  int ran = 0;
  if (!deferred_.empty()) {
    auto pending = std::move(deferred_);
    deferred_.clear();
    for (const auto& m : pending) {
      if (handler_) handler_(m);
      ++ran;
    }
  }
  return ran + read_all(false);
}

int MessageListener::wait_and_dispatch(int timeout_ms) {
  if (!deferred_.empty()) return dispatch_pending();
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0 ? dispatch_pending() : 0;
}

// ---------------------------------------------------------------------------
// Broadcasts

int post_broadcast(std::uint32_t id, std::int64_t wparam, std::int64_t lparam) {
  BusDir bus;
  if (!bus.open()) return -1;
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    set_last_error_from_errno();
    return -1;
  }
  Wire w;
  w.kind = kPost;
  w.id = id;
  w.wparam = wparam;
  w.lparam = lparam;
  int queued = 0;
  for (const auto& name : bus.entries('l')) {
    sockaddr_un sa;
    socklen_t len = bus.addr(name, &sa);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
      if (gone(errno)) bus.remove(name);
      continue;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (::send(s, &w, sizeof w, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof w)) {
        ++queued;
        break;
      }
      if (gone(errno)) {
        bus.remove(name);
        break;
      }
      if (errno != EAGAIN || attempt == 1) break;
      // Queue full: give a busy listener a moment, never a hung one more.
      pollfd p{s, POLLOUT, 0};
      if (::poll(&p, 1, kPostRoomWaitMs) <= 0) break;
    }
  }
  ::close(s);
  set_last_error(ERROR_SUCCESS);
  return queued;
}

int send_broadcast(std::uint32_t id, std::int64_t wparam, std::int64_t lparam, std::uint32_t timeout_ms) {
  BusDir bus;
  if (!bus.open()) return -1;
  const std::string reply_name = "s-" + std::to_string(::getpid()) + "-" + hex(random64()) + ".sock";
  int s = bound_socket(bus, reply_name);
  if (s < 0) return -1;

  Wire w;
  w.kind = kSend;
  w.id = id;
  w.wparam = wparam;
  w.lparam = lparam;
  w.nonce = random64();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::set<std::uint32_t> waiting;
  std::vector<std::string> own;  // this thread's listeners: called directly
  int answered = 0;
  std::vector<std::string> names = bus.entries('l');
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const std::string path = bus.path() + "/" + names[i];
    if (MessageListener* l = BusAccess::local(path); l && BusAccess::mine(l)) {
      own.push_back(path);
      continue;
    }
    w.index = i;
    int err = 0;
    if (send_wire(s, bus, names[i], w, &err)) {
      waiting.insert(i);
    } else if (gone(err)) {
      bus.remove(names[i]);
    }
    // EAGAIN: its queue is full, the program is not reading: hung.
  }

  const BusMessage msg{id, wparam, lparam, true};
  for (const auto& path : own) {
    // Looked up afresh: a handler may have closed another listener.
    if (MessageListener* l = BusAccess::local(path)) {
      BusAccess::call(l, msg);
      ++answered;
    }
  }

  while (!waiting.empty()) {
    int wait_ms = -1;
    if (timeout_ms != 0xFFFFFFFFu) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    std::vector<pollfd> fds{{s, POLLIN, 0}};
    std::vector<std::string> served;
    for (const auto& path : own)
      if (MessageListener* l = BusAccess::local(path)) {
        fds.push_back({l->fd(), POLLIN, 0});
        served.push_back(path);
      }
    int r = ::poll(fds.data(), fds.size(), wait_ms);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    // Synchronous messages other programs send us meanwhile are answered now
    // (two programs broadcasting at once would otherwise wait on each other).
    for (size_t k = 1; k < fds.size(); ++k)
      if (fds[k].revents & POLLIN)
        if (MessageListener* l = BusAccess::local(served[k - 1])) BusAccess::read_all(l, true);
    if (fds[0].revents & POLLIN) {
      Wire reply;
      ssize_t n;
      while ((n = ::recv(s, &reply, sizeof reply, MSG_DONTWAIT)) >= 0) {
        if (n == static_cast<ssize_t>(sizeof reply) && reply.magic == kMagic && reply.kind == kReply &&
            reply.nonce == w.nonce && waiting.erase(reply.index))
          ++answered;
      }
    }
  }

  for (const auto& path : own)
    if (MessageListener* l = BusAccess::local(path)) BusAccess::requeue(l);
  bus.remove(reply_name);
  ::close(s);
  set_last_error(ERROR_SUCCESS);
  return answered;
}

int live_listener_count() {
  BusDir bus;
  if (!bus.open()) return -1;
  int live = 0;
  for (const auto& n : bus.entries('l')) {
    if (is_live(bus, n))
      ++live;
    else
      bus.remove(n);
  }
  for (const auto& n : bus.entries('s'))
    if (!is_live(bus, n)) bus.remove(n);
  return live;
}

}  // namespace px
