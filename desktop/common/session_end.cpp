/*
 * Carries SIGTERM and SIGHUP from a signal handler to the Qt event loop through a pipe. The
 * handler writes one byte, and the notifier on the read end drains the pipe and emits ending.
 */
#include "desktop/common/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace px {

namespace {

int g_pipe[2] = {-1, -1};

constexpr int kEndSignals[] = {SIGTERM, SIGHUP};

void onEndSignal(int) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char c = 1;
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &c, 1);
  errno = saved;
}

}  // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
  // The pipe belongs to the process and is reused by a later object. If it cannot be made, the
  // signals keep the action they had.
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buf[64];
    bool any = false;
    while (::read(g_pipe[0], buf, sizeof buf) > 0) any = true;
    if (any) emit ending();
  });
  struct sigaction sa {};
  sa.sa_handler = onEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int signal : kEndSignals) ::sigaction(signal, &sa, nullptr);
}

SessionEnd::~SessionEnd() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (const int signal : kEndSignals) ::sigaction(signal, &sa, nullptr);
}

}  // namespace px
