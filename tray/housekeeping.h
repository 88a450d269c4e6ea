#pragma once
// The housekeeping tick of the tray monitor: the icon refresh, the
// quarantine size limit, the day report folder with its reports and mail
// (made by the report generator and sent by the report mailer, whose
// failures the tray writes to "AutoFtp.log"), and the fail-safe mover that
// moves stuck mail past the scanner.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "desktop/common/report_mailer.h"

namespace px {
class WindowTimer;
}  // namespace px

namespace px::lanter {

class TrayHost;

class Housekeeping {
 public:
  Housekeeping(TrayHost& host, WindowTimer& lanterchk);

  // [General] SendReportsAtStartup as read at start.
  void setReportsAtStartup(int value) { reportsAtStartup_ = value; }

  // The tick (timer `lanterchk`).
  void lanterchkTimer();
  // The start-up variant of the day folder run.
  void callcopyandreport();
  // The day folder run; `mail`: mail the report texts afterwards.
  void createlogdir(bool mail);
  // Empties "quarant" when its files add up to more than `limit` KB. False
  // when the limit is no number.
  bool Flushquarantine(const QString& limit);
  // The fail-safe mover.
  void movesmtpfiles(int trigger);
  // Moves `source` to `destination` (never over another file).
  bool myMoveFile(const QString& source, const QString& destination);

  // The oldest time stamp the fail-safe saw at its last tick (0: none).
  std::int64_t failsafeOldest() const { return failsafeOldest_; }

 private:
  // Moves every file of the log directory matching `pattern` into
  // `folder`; true when one of them was "REPORT.LOG" (any case), and
  // `reportLog` then gets where it went.
  bool moveLogs(const QString& pattern, const QString& folder, QString* reportLog);
  bool moveWithRetries(const QString& source, const QString& destination);
  // Says in "AutoFtp.log" what the report generator's exit status `code`
  // on `folder` means when it is not 0: it could not be started, it passed
  // over lines of a damaged report log, or it failed.
  void noteGenerator(int code, const QString& folder);
  // Starts the report mailer with its six arguments; when the mail does not
  // go, "AutoFtp.log" says why.
  void mailReports(const QStringList& arguments);

  TrayHost& host_;
  WindowTimer& lanterchk_;
  int reportsAtStartup_ = 0;
  std::int64_t failsafeOldest_ = 0;
  std::vector<std::unique_ptr<ReportMailer>> mailers_;  // the runs still watched
};

}  // namespace px::lanter
