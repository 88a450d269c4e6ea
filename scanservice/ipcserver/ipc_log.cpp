#include "scanservice/ipcserver/ipc_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "abi/scan_protocol.h"
#include "platform/named.h"
#include "scanservice/common/helper.h"

namespace pxscan {

namespace {
std::mutex g_mu;
std::string g_path;
std::uint32_t g_level = 0;
std::shared_ptr<px::NamedMutex> g_mutex;
// Detail lines are asked for several times per request by every worker: the
// level is kept here too so that an unwanted line takes no lock.
std::atomic<std::uint32_t> g_level_fast{0};
// How long a line waits for "TbnIPCLogMutex"; whether the last wait ran out.
constexpr std::uint32_t kLogLockWaitMs = 1000;
std::atomic<bool> g_lock_stuck{false};

enum class Kind { Error, Detail, Milestone, Below8 };

bool Wanted(Kind k, std::uint32_t level) {
  switch (k) {
    case Kind::Error:
      return true;
    case Kind::Detail:
      return level >= 2 && level <= 7;
    case Kind::Milestone:
      return level <= 1;
    case Kind::Below8:
      return level < 8;
  }
  return false;
}

void Emit(Kind kind, const char* fmt, va_list ap) {
  if (!Wanted(kind, g_level_fast.load(std::memory_order_relaxed))) return;
  std::shared_ptr<px::NamedMutex> m;
  std::string path;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_mutex || g_path.empty() || !Wanted(kind, g_level)) return;
    m = g_mutex;
    path = g_path;
  }
  std::string line = IpcLog::Format(fmt, ap);
  // The lock is the layer's own, but any process of the product may open
  // it: one that holds it and does not let go costs one bounded wait, and
  // lines go on without it (each is one append) until it is free again.
  const px::WaitResult r = m->wait(g_lock_stuck.load() ? 0 : kLogLockWaitMs);
  const bool locked = r == px::WaitResult::Signaled || r == px::WaitResult::Abandoned;
  g_lock_stuck.store(r == px::WaitResult::Timeout);
  int fd = OpenSharedLogFile(path);
  if (fd >= 0) {
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
  }
  if (locked) m->release();
}
}  // namespace

void IpcLog::Configure(std::string path, std::uint32_t level) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_path = std::move(path);
  g_level = level;
  g_level_fast.store(level, std::memory_order_relaxed);
}

std::uint32_t IpcLog::level() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_level;
}

bool IpcLog::Open(bool* existed) {
  auto m = px::NamedMutex::create(kIpcLogMutexName, false, existed);
  if (!m) return false;
  std::lock_guard<std::mutex> lk(g_mu);
  g_mutex = std::shared_ptr<px::NamedMutex>(std::move(m));
  return true;
}

void IpcLog::Close() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_mutex.reset();
}

std::string IpcLog::Format(const char* fmt, va_list ap) {
  std::time_t now = std::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  char t[16], d[16];
  std::strftime(t, sizeof t, "%H:%M:%S", &tm);
  std::strftime(d, sizeof d, "%m/%d/%y", &tm);
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "%s  %s  [PID: 0x%08x ] [TID: 0x%08x ] -  ", t, d,
                static_cast<unsigned>(::getpid()), static_cast<unsigned>(::syscall(SYS_gettid)));
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  return std::string(prefix) + text + "\r\n";
}

#define PX_IPC_LOG_FN(NAME, KIND)           \
  void IpcLog::NAME(const char* fmt, ...) { \
    va_list ap;                             \
    va_start(ap, fmt);                      \
    Emit(KIND, fmt, ap);                    \
    va_end(ap);                             \
  }
PX_IPC_LOG_FN(Error, Kind::Error)
PX_IPC_LOG_FN(Detail, Kind::Detail)
PX_IPC_LOG_FN(Milestone, Kind::Milestone)
PX_IPC_LOG_FN(Below8, Kind::Below8)
#undef PX_IPC_LOG_FN

}  // namespace pxscan
