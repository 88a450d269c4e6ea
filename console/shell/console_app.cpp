#include "console/shell/console_app.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include "console/shell/main_window.h"
#include "desktop/common/input_rule.h"

namespace px {

namespace {

int g_termPipe[2] = {-1, -1};

void onTerm(int) {
  const char byte = 1;
  // Nothing more can be done about a full pipe: one byte is enough.
  [[maybe_unused]] const ssize_t n = ::write(g_termPipe[1], &byte, 1);
}

}  // namespace

int RunQuarvel(int argc, char** argv, const ConsoleUnits& units) {
  QApplication app(argc, argv);
  GuardEveryEdit(&app);
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();

  // SIGTERM ends the session: a dialog of the start-up (the prompt, the
  // first-run dialog) closes as the user's close would; once the main
  // window stands, it hands the ini files over and the program ends at
  // once, whatever question a page may be asking (nobody answers it).
  TAdmin* window = nullptr;
  std::unique_ptr<QSocketNotifier> term;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termPipe) == 0) {
    term = std::make_unique<QSocketNotifier>(g_termPipe[0], QSocketNotifier::Read);
    QObject::connect(term.get(), &QSocketNotifier::activated, &app, [&window] {
      char byte = 0;
      [[maybe_unused]] const ssize_t n = ::read(g_termPipe[0], &byte, 1);
      if (window != nullptr) {
        window->endSession();
        QCoreApplication::exit(0);
      } else if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
      }
    });
    struct sigaction sa {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
  }
  TAdmin admin(units, arguments);
  if (admin.terminated()) return 0;
  window = &admin;
  admin.show();
  return app.exec();
}

}  // namespace px
