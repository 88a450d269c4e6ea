/*
 * Starts the mailer in the constructor and then looks twice a second, from a timer, whether it has
 * ended. poll() turns the exit code, the captured error output or a passed deadline into a result,
 * and finish() stores it and emits done(). It all depends on a running event loop, which
 * waitPumping() supplies for callers that have none of their own.
 */
#include "desktop/common/report_mailer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEventLoop>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/common/local_path.h"
#include "desktop/common/system_services.h"
#include "platform/error.h"

namespace px {

namespace {

constexpr int kPollMs = 500;
constexpr std::size_t kKeptBytes = 4096;

// What the mailer said: its "fennock: " line when it wrote one, else all
// of it; on one line either way.
QString Said(int fd) {
  std::string text;
  char buf[1024];
  for (off_t at = 0; text.size() < kKeptBytes;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  // The last read can go past the limit, so the text is cut to 4096 bytes here.
  QString said = QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(text.size(), kKeptBytes)));
  for (const QString& line : said.split(u'\n')) {
    if (line.startsWith(u"fennock: ")) return line.trimmed();
  }
  return said.simplified();
}

}  // namespace

ReportMailer::ReportMailer(const QString& program, const QStringList& arguments, const QString& installDir,
                           QObject* parent)
    : QObject(parent) {
  std::vector<std::string> argv{toLocalPath(program)};
  for (const QString& a : arguments) argv.push_back(toLocalPath(a));
  StartOptions options;
  options.working_dir = toLocalPath(installDir);
  stderr_ = UnnamedTempFile();
  options.stderr_fd = stderr_;
  child_ = Process::start(argv, options);
  if (!child_) {
    const QString why = StartFailureText(last_error());
    LogCPError(fromLocalPath(module_path()) + QStringLiteral("     ") + fromLocalPath(join_command_line(argv)) +
               QStringLiteral("     ") + why);
    // done() is not emitted for a failed start, as nobody can be connected during construction;
    // callers see it from finished().
    finished_ = true;
    failure_ = program + QStringLiteral(" cannot be started: ") + why;
    return;
  }
  started_ = true;
  running_.start();
  connect(&poll_, &QTimer::timeout, this, &ReportMailer::poll);
  poll_.start(kPollMs);
}

ReportMailer::~ReportMailer() {
  if (stderr_ >= 0) ::close(stderr_);
}

void ReportMailer::poll() {
  if (child_.wait(0) == WaitResult::Timeout) {
    if (running_.elapsed() < kDeadlineMs) return;
    child_.terminate(1);
    // Gives the stopped child up to half a second to end.
    child_.wait(kPollMs);
    finish(false, QStringLiteral("the mailer did not end within %1 minutes and was stopped").arg(kDeadlineMs / 60000));
    return;
  }
  std::uint32_t code = 1;
  // An exit code that cannot be read counts as a failure, not as a mail sent.
  if (!child_.exit_code(&code)) code = 1;
  if (code == 0) {
    finish(true, QString());
    return;
  }
  const QString said = stderr_ >= 0 ? Said(stderr_) : QString();
  finish(false, said.isEmpty() ? QStringLiteral("the mailer ended with %1").arg(code) : said);
}

void ReportMailer::finish(bool sent, const QString& failure) {
  // The timer stops first and the fields are set before the signal, so a slot that runs its own
  // event loop cannot cause a second done() and already reads the final result.
  poll_.stop();
  finished_ = true;
  sent_ = sent;
  failure_ = failure;
  emit done();
}

void ReportMailer::waitPumping() {
  // done() will not come again after the end, so the loop below would never quit.
  if (finished_) return;
  QEventLoop loop;
  connect(this, &ReportMailer::done, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace px
