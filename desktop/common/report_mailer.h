#pragma once
// A run of the report mailer "fennock" (the tray monitor's day reports, the
// debug collector's archive): started from its argument vector in the
// install directory, watched from the event loop without blocking it, and
// what it says on standard error kept, so the caller can show or log why a
// mail did not go. A start that fails is also written to "CPERROR.LOG", as
// RunAndWait writes it.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "platform/process.h"

namespace px {

class ReportMailer : public QObject {
  Q_OBJECT

 public:
  // The longest a mailer may run before it is stopped and given up; its own
  // limits on the SMTP dialogue lie far below.
  static constexpr int kDeadlineMs = 15 * 60 * 1000;

  // Starts `program` (a path; found ignoring case) with `arguments` in
  // `installDir`.
  ReportMailer(const QString& program, const QStringList& arguments, const QString& installDir,
               QObject* parent = nullptr);
  ~ReportMailer() override;
  ReportMailer(const ReportMailer&) = delete;
  ReportMailer& operator=(const ReportMailer&) = delete;

  bool started() const { return started_; }
  // It has ended (or could not start, or was given up).
  bool finished() const { return finished_; }
  // The mail went: the mailer ended with 0.
  bool sent() const { return sent_; }
  // Why it did not go: the mailer's own words, or that it could not be
  // started or did not end in time. Empty while it runs and when it went.
  QString failure() const { return failure_; }

  // Runs the event loop until the mailer has finished.
  void waitPumping();

 signals:
  // Once, when the mailer has finished.
  void done();

 private:
  void poll();
  void finish(bool sent, const QString& failure);

  Process child_;
  int stderr_ = -1;  // an unnamed file the mailer writes its standard error to
  QTimer poll_;
  QElapsedTimer running_;
  bool started_ = false;
  bool finished_ = false;
  bool sent_ = false;
  QString failure_;
};

}  // namespace px
