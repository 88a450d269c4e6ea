/*
 * Does the tray's periodic upkeep with settings read anew at each tick, so an edited ini file
 * counts without a restart. One tick adjusts its own timer, shows whether the dispatcher runs,
 * then trims the quarantine, makes the day folder and moves stuck mail, in that order; an interval
 * or quarantine limit that is no number ends it early. The day folder run, shared with the
 * start-up path, moves the logs, has reports made from them and mails these. The oldest spool time
 * stamp and the running mailers carry over between ticks.
 */
#include "tray/housekeeping.h"

#include <QLocale>

#include "desktop/common/clock.h"
#include "desktop/common/local_path.h"
#include "desktop/common/program_runner.h"
#include "desktop/common/report_mailer.h"
#include "desktop/common/system_services.h"
#include "desktop/common/window_timer.h"
#include "platform/files.h"
#include "platform/msg_bus.h"
#include "platform/process.h"
#include "platform/report_generator.h"
#include "tray/tray_host.h"
#include "tray/tray_texts.h"
#include "utility/setting_catalogue.h"
#include "utility/spool_claim.h"

namespace px::lanter {

namespace {

// Five tries have four pauses between them, so a file that stays held costs about 400 ms.
constexpr int kMoveTries = 5;
constexpr int kMovePauseMs = 100;
constexpr int kAfterReportMs = 1000;

// A spool directory of smtp.ini: relative ones lie in the install directory.
QString SpoolDirectory(const QString& installDir, QString value) {
  // Backslashes go first, so that "\spool\in" is seen as absolute. `installDir` must end with "/":
  // "in" under "/opt/px/" becomes "/opt/px/in".
  value.replace(u'\\', u'/');
  return value.startsWith(u'/') ? value : installDir + value;
}

}  // namespace

Housekeeping::Housekeeping(TrayHost& host, WindowTimer& lanterchk) : host_(host), lanterchk_(lanterchk) {}

void Housekeeping::lanterchkTimer() {
  namespace general = keys::general;
  const QString alive = host_.setting(general::kLanterAliveCheck);
  const QString quarantineLimit = host_.setting(general::kMaxQuarantineSize);
  const SettingFiles files = host_.settings();
  const std::int64_t maxReportSize = ReadNumber(general::kMaxReportSize, files.Reader());
  const std::int64_t failsafe = ReadNumber(general::kFailsafeenabled, files.Reader());
  const std::int64_t trigger = ReadNumber(general::kTriggerfilecount, files.Reader());
  const bool mail = host_.setting(general::kReporttoAdmin) == u"1";

  // An empty setting leaves the timer alone and the tick goes on; "half an hour" ends the tick
  // before even the icon is refreshed.
  if (!alive.isEmpty()) {
    const std::optional<int> minutes = WholeNumber(alive);
    if (!minutes) return;  // an error of the tick: the rest waits for the next one
    lanterchk_.setInterval(MinutesToMs(*minutes));
  }

  const bool running = host_.dispatcherRuns();
  host_.setIcon(running);
  host_.setShownRunning(running);
  host_.updateTimer().setEnabled(running);

  if (quarantineLimit != u"0" && !Flushquarantine(quarantineLimit)) return;
  // Left out when the reports are made at start-up or a maximum report size is set.
  if (reportsAtStartup_ == 0 && maxReportSize == 0) createlogdir(mail);
  if (failsafe == 1) movesmtpfiles(static_cast<int>(trigger));
}

// Makes no check of reportsAtStartup_ itself: createlogdir takes any hour when that is 1 and
// otherwise still waits for hour 23.
void Housekeeping::callcopyandreport() {
  const std::int64_t maxReportSize = ReadNumber(keys::general::kMaxReportSize, host_.settings().Reader());
  const bool mail = host_.setting(keys::general::kReporttoAdmin) == u"1";
  if (maxReportSize == 0) createlogdir(mail);
}

bool Housekeeping::moveWithRetries(const QString& source, const QString& destination) {
  for (int attempt = 1; attempt <= kMoveTries; ++attempt) {
    if (myMoveFile(source, destination)) return true;
    if (attempt < kMoveTries) TraySleep(kMovePauseMs);
  }
  return false;
}

bool Housekeeping::moveLogs(const QString& pattern, const QString& folder, QString* reportLog) {
  const QString logDir = host_.logDirectory();
  bool found = false;
  for (const FindData& entry : list_directory(toLocalPath(logDir + pattern))) {
    const QString name = fromLocalPath(entry.name);
    const bool isReportLog = name.compare(u"REPORT.LOG", Qt::CaseInsensitive) == 0;
    // Set before the move is tried: a REPORT.LOG that cannot be moved still counts as found, and
    // the mail then names it in its old place.
    if (isReportLog) found = true;
    if (entry.is_directory) continue;
    const QString source = logDir + name;
    const QString target = folder + u'/' + name;
    if (moveWithRetries(source, target)) {
      if (isReportLog && reportLog != nullptr) *reportLog = target;
    } else {
      host_.Updatelog(QStringLiteral("Unable to Move file ") + source);
    }
  }
  return found;
}

void Housekeeping::createlogdir(bool mail) {
  namespace general = keys::general;
  // Read once, so the folder name and the date in the subject agree even when the run passes
  // midnight.
  const QDateTime now = px::now();
  if (now.time().hour() != 23 && reportsAtStartup_ != 1) return;
  const QLocale english = QLocale::c();
  const QString folderName = now.date().toString(QStringLiteral("dd-MM-yyyy"));
  const QString longDate = english.toString(now.date(), QStringLiteral("dddd, MMMM d, yyyy"));
  const QString logDir = host_.logDirectory();
  const QString folder = logDir + folderName;
  // The folder itself marks the day as done: later ticks of the hour, or a second start that day,
  // stop here and leave new logs in place.
  if (directory_exists(toLocalPath(folder))) return;
  create_directory(toLocalPath(folder));

  // The SMTP server closes its log before it moves.
  if (const std::uint32_t id = register_window_message("MOVE_SMTP_LOG_FILE"); id != 0) send_broadcast(id);

  // Where REPORT.LOG went; where it stays when it could not be moved.
  QString reportLog = logDir + QStringLiteral("report.log");
  // The pattern takes the tray's own AutoFtp.log along, so a generator failure noted further down
  // starts a new log.
  const bool reportLogFound = moveLogs(QStringLiteral("*.log"), folder, &reportLog);
  moveLogs(QStringLiteral("*.rep"), folder, nullptr);
  moveWithRetries(logDir + QStringLiteral("report.txt"), folder + QStringLiteral("/report.txt"));

  const QString installDir = host_.context().appDir;
  const QString generator = fromLocalPath(join_command_line({toLocalPath(installDir + QStringLiteral("Report.exe"))}));
  const QString location = fromLocalPath(join_command_line({toLocalPath(folder + u'/')}));
  // The generator must end before the mailer starts, since the mail attaches the texts it writes.
  // Its failure is logged but does not stop the mail.
  noteGenerator(RunAndWaitPumping(generator, location, installDir, 1, true), folder);
  TraySleep(kAfterReportMs);

  QString sender = host_.setting(general::kWarningMailsFromUser);
  const QString localDomain = host_.setting(general::kLocalDomain);
  if (!sender.contains(u'@')) sender += u'@' + localDomain;
  QString recipient = host_.setting(general::kEmailIdforReports);
  if (recipient.isEmpty()) recipient = host_.setting(general::kAdminEmailID);

  // Checked only now, so the folder and the reports are made even when mailing is off.
  if (!mail || !reportLogFound) return;
  const QString subject = QStringLiteral("Parcelox Report files from ") + localDomain + QStringLiteral(" -") + longDate;
  const QString in = folder + u'/';
  const QString attachments = in + QStringLiteral("RepDailyAnalysis.txt,") + in + QStringLiteral("RepMailsRecvd.txt,") +
                              in + QStringLiteral("RepMailsSent.txt,") + in +
                              QStringLiteral("RepRecvdBylocalUsers.txt");
  mailReports({sender, recipient, subject, QString(), reportLog, attachments});
}

void Housekeeping::noteGenerator(int code, const QString& folder) {
  if (code == 0) return;
  // This code stands for a start that failed, not for a generator still at work.
  if (code == kStillActive) {
    // How the start failed is in the process-start error log.
    host_.Updatelog(QStringLiteral("Unable to start the report generator on ") + folder +
                    QStringLiteral(": the day's reports are not made"));
  } else if (code == kReportLinesPassedOver) {
    host_.Updatelog(QStringLiteral("The report generator passed over lines of the report log in ") + folder +
                    QStringLiteral(" that could not be read whole (a damaged log): the day's reports leave out what "
                                   "they said"));
  } else {
    // arg() applies to this last literal alone, so a "%1" in the folder's path is left as it is.
    host_.Updatelog(QStringLiteral("The report generator failed on ") + folder +
                    QStringLiteral(" (exit status %1): the day's reports may be missing or incomplete").arg(code));
  }
}

void Housekeeping::mailReports(const QStringList& arguments) {
  // Mailers of earlier days that have finished are let go.
  std::erase_if(mailers_, [](const std::unique_ptr<ReportMailer>& m) { return m->finished(); });
  auto mailer =
      std::make_unique<ReportMailer>(host_.inInstall(QStringLiteral("Fennock.exe")), arguments, host_.context().appDir);
  ReportMailer* m = mailer.get();
  auto report = [this, m] {
    if (!m->sent()) host_.Updatelog(QStringLiteral("Unable to mail the day's reports: ") + m->failure());
  };
  // A mailer whose program cannot be started is finished already, before anything is connected to
  // `done`. Its failure is logged at once, and it goes away with this function.
  if (m->finished()) {
    report();
    return;
  }
  // As context, `m` ends the connection with itself. A finished mailer stays in mailers_ until the
  // next call, so it is not destroyed inside its own signal.
  QObject::connect(m, &ReportMailer::done, m, report);
  mailers_.push_back(std::move(mailer));
}

bool Housekeeping::Flushquarantine(const QString& limit) {
  const std::optional<int> kilobytes = WholeNumber(limit);
  if (!kilobytes) return false;
  if (*kilobytes == 0) return true;
  const QString quarantine = host_.inInstall(QStringLiteral("quarant/"));
  const std::vector<FindData> entries = list_directory(toLocalPath(quarantine + QStringLiteral("*.*")));
  std::int64_t total = 0;
  for (const FindData& e : entries) {
    if (!e.is_directory) total += e.size;
  }
  // The cast avoids int overflow, which would begin at 2097152 KB. A limit of 5000 allows 5120000
  // bytes: exactly that much stays, one byte more empties the folder of files.
  if (total <= static_cast<std::int64_t>(*kilobytes) * 1024) return true;
  for (const FindData& e : entries) {
    if (!e.is_directory) delete_file(toLocalPath(quarantine) + e.name);
  }
  return true;
}

bool Housekeeping::myMoveFile(const QString& source, const QString& destination) {
  return move_file(toLocalPath(source), toLocalPath(destination));
}

void Housekeeping::movesmtpfiles(int trigger) {
  namespace smtp = keys::smtp_config;
  if (!ReadOn(keys::win_ini::kParceloxSmtp, host_.settings().Reader())) return;
  if (!file_exists(toLocalPath(host_.inInstall(QStringLiteral("smtp.ini"))))) return;
  const QString installDir = host_.context().appDir;
  // The keys cross over: what smtp.ini calls the out directory is the input here, and its in
  // directory gets the delivered mail.
  const QString input = SpoolDirectory(installDir, host_.setting(smtp::kOutDir)) + u'/';
  const QString output = SpoolDirectory(installDir, host_.setting(smtp::kInDir)) + u'/';

  std::vector<FindData> entries;
  int count = 0;
  std::int64_t oldest = 0;
  FileFinder finder;
  FindData e;
  for (bool more = finder.first(toLocalPath(input + QStringLiteral("*.*")), &e); more; more = finder.next(&e)) {
    // Counted before the dot entries are skipped, so "." and ".." count, as do subdirectories.
    // With a trigger of 250, 248 files make 250 entries and do nothing; one more file goes over.
    ++count;
    if (e.name == "." || e.name == "..") continue;
    if (oldest == 0 || e.mtime_ns < oldest) oldest = e.mtime_ns;
    entries.push_back(e);
  }
  if (count <= trigger) return;
  // Mail counts as stuck when two ticks over the trigger see the same oldest time stamp. A first
  // sight or a changed stamp is only remembered, so a moving queue is left alone. A directory with
  // nothing but the dot entries has oldest 0 and also stops here.
  if (failsafeOldest_ == 0 || failsafeOldest_ != oldest) {
    failsafeOldest_ = oldest;
    return;
  }
  host_.Updatelog(host_.texts().logFailSafeTriggered);
  for (const FindData& f : entries) {
    if (f.is_directory) continue;
    const QString name = fromLocalPath(f.name);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot).toUpper();
    // A name without a dot has an empty extension and is passed over, so left(dot) never gets -1.
    // Both accepted kinds arrive as .MSG: "m1003.MS$" becomes "m1003.MSG".
    if (extension != u".MSG" && extension != u".MS$") continue;
    const QString delivered = output + name.left(dot) + QStringLiteral(".MSG");
    // A message an engine works on is its claim's: it goes on as the
    // engine hands it on (or keeps it back), never past it.
    const auto claim = ClaimSpoolFile(f.name, nullptr);
    if (!claim) continue;
    // Only a spool file goes on: a link or a second name (what it leads to
    // may be anybody's) stays for the engine to set aside.
    if (SpoolEntryOddity(toLocalPath(input + name))) {
      claim->release();
      continue;
    }
    // A message already waiting under that name keeps it; this one gets a
    // fresh one beside it.
    move_file_unique(toLocalPath(input + name), toLocalPath(delivered));
    // Released only after the move, so the claim covers both the check of the file and its move.
    claim->release();
  }
}

}  // namespace px::lanter
