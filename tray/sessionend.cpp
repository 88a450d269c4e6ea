/*
 * Turns SIGTERM and the session manager's save request into ending() on the Qt side. The signal
 * handler writes a byte to a socket pair, whose notifier calls readSignal(); the save request goes
 * straight to report().
 */
#include "tray/sessionend.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

namespace px {

namespace {

int g_pipe[2] = {-1, -1};

// Runs in signal context, where write() is among the few calls allowed.
void OnTerminate(int) {
  const char c = 1;
  const ssize_t ignored = ::write(g_pipe[1], &c, 1);
  (void)ignored;
}

}  // namespace

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent) {
  // The pair is made once and kept for later watchers. Being non-blocking, it lets readSignal()
  // drain it without hanging.
  if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
  }
  if (g_pipe[0] >= 0) {
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SessionEndWatcher::readSignal);
    struct sigaction sa = {};
    sa.sa_handler = &OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { report(false); });
  }
}

SessionEndWatcher::~SessionEndWatcher() {
  if (notifier_ != nullptr) ::signal(SIGTERM, SIG_DFL);
}

void SessionEndWatcher::readSignal() {
  char buffer[16];
  while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
  }
  report(true);
}

void SessionEndWatcher::report(bool terminate) {
  // SIGTERM still passes after a save request, but not the reverse.
  if (reported_ && !terminate) return;
  reported_ = true;
  emit ending(terminate);
}

}  // namespace px
