#include "console/shell/console_app.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <string>

#include "console/shell/main_window.h"
#include "desktop/common/display.h"
#include "desktop/common/input_rule.h"
#include "desktop/common/local_path.h"
#include "utility/setting_catalogue.h"
#include "utility/setting_keys.h"

namespace px {

namespace {

int g_termPipe[2] = {-1, -1};

void onTerm(int) {
  const char byte = 1;
  // Nothing more can be done about a full pipe: one byte is enough.
  [[maybe_unused]] const ssize_t n = ::write(g_termPipe[1], &byte, 1);
}

// What the first-run dialog asks, as the pxini commands that write the
// same keys (and the converters that hand them on, as the console does when
// it closes), for a set-up that has nobody to ask.
void SayWhatTheFirstRunNeeds(const std::string& dir) {
  std::fprintf(stderr,
               "quarvel: no display: the first-run questions (the primary domain, the mail server that receives\n"
               "the scanned mail, the DNS servers) cannot be asked. The default settings are written in %s.\n"
               "Give the answers with pxini (example.org, 192.0.2.10 and 192.0.2.53 stand for yours; a mail\n"
               "server port other than 25 follows its address as \":2525\"), then hand the files on:\n",
               dir.c_str());
  // The tools lie beside the console, not on the search path: each is
  // named with its directory, so that the lines run as they stand.
  const char* d = dir.c_str();
  std::fprintf(stderr,
               "  %spxini set %ssmtp.ini Config ThisDomain example.org\n"
               "  %spxini set %ssmtp.ini LocalDomains example.org \"#\"\n"
               "  %spxini set %ssmtp.ini SMTP DnsServers \"192.0.2.53\"\n"
               "  %spxini set %smxcache.ini Domains example.org \"2020 1 14 10 10 48;192.0.2.10\"\n"
               "  %spxini set %sParcelox.ini General AdminEmailId Postmaster@example.org\n"
               "  for f in Parcelox.ini smtp.ini mxcache.ini; do %swelbrin %s$f; done; %sbrinmore\n",
               d, d, d, d, d, d, d, d, d, d, d, d, d);
}

}  // namespace

int RunQuarvel(int argc, char** argv, const ConsoleUnits& units) {
  // Nobody can answer a window here: the set-up ("/a") writes what needs no
  // answer and says what is missing; every other start needs a display.
  const bool headless = !SomeoneCanAnswer();
  const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (headless && first == u"/l") return 0;  // a splash nobody sees
  if (headless && first != u"/a") {
    std::fprintf(stderr,
                 "quarvel: no display: the console needs one (DISPLAY or WAYLAND_DISPLAY; over SSH, ssh -X).\n"
                 "Without one, \"quarvel /a\" writes the default settings and pxini sets single values.\n");
    return 1;
  }
  ConsoleUnits setUp = units;
  if (headless) {
    StartWithoutDisplay();
    setUp.splash = nullptr;
    setUp.firstRun = nullptr;
  }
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
  TAdmin admin(headless ? setUp : units, arguments);
  if (headless) {
    // The set-up ran without its questions: what they would have recorded
    // is still missing while smtp.ini names no domain.
    const SettingFiles files(toLocalPath(admin.Apppath));
    if (!ReadText(keys::smtp_config::kThisDomain, files.Reader()).empty()) return 0;
    SayWhatTheFirstRunNeeds(toLocalPath(admin.Apppath));
    return 1;
  }
  if (admin.terminated()) return 0;
  window = &admin;
  admin.show();
  return app.exec();
}

}  // namespace px
