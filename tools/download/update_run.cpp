// UpdateRun: the update downloader's run.
#include "tools/download/update_run.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "desktop/common/clock.h"
#include "desktop/common/ftp_sites.h"
#include "desktop/common/local_path.h"
#include "desktop/common/program_runner.h"
#include "desktop/common/window_state.h"
#include "platform/error.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "utility/general.h"
#include "utility/secrets.h"
#include "utility/setting_catalogue.h"
#include "utility/text_file.h"

namespace px::download {

namespace {

namespace config = keys::config;
namespace ftpkeys = keys::ftp;
namespace httpkeys = keys::http;
namespace general = keys::general;

// How often a SOCKS server's 530 repeats the login before the run gives up.
constexpr int kMaxRelogins = 3;

// A text from outside (a remote name, a list record) as it may stand in
// one log line: control characters shown as "\xNN".
QString LogSafe(const QString& text) {
  // A line break in a remote name (0x0A) comes out as the four characters "\x0a", so one record
  // cannot start a second log line. Ordinary letters, accented ones included, pass unchanged.
  QString out;
  for (QChar c : text) {
    // The category test also catches the control characters from 0x80 to 0x9F, which the two
    // number tests leave out.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control) {
      out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

// A directory named in the settings, as a path of this system.
QString NativeDirectory(const QString& dir) {
  // Trailing slashes are cut one at a time while more than one character is left, so "/data/in//"
  // becomes "/data/in" and the root "/" stays as it is.
  QString d = fromLocalPath(to_native_separators(toLocalPath(dir)));
  while (d.size() > 1 && d.endsWith(u'/')) d.chop(1);
  return d;
}

// An empty setting counts as no directory, without the file system being asked.
bool IsDirectory(const QString& dir) { return !dir.isEmpty() && directory_exists(toLocalPath(dir)); }

// A code with no text of its own still gives a usable message, its number, so the log line is
// never left without a reason.
QString SystemMessage(std::uint32_t code) {
  const char* text = SystemMessageText(code);
  return text != nullptr ? QString::fromLocal8Bit(text).trimmed() : QStringLiteral("System error %1").arg(code);
}

// Copies a file of the network directory into Tempdir: the target opened
// without following a link in its place, the copy stopped once it passes
// the size the listing gave.
bool CopyToTempdir(const QString& from, const QString& to, qint64 limit) {
  // False can leave a partial file at the target; CopyFilesFromUNCPath deletes it. True means the
  // source was read to its end, which may be shorter than the limit, so the caller compares the
  // length as well.
  File in = File::open(toLocalPath(from), GENERIC_READ, FILE_SHARE_READ, Disposition::OpenExisting);
  if (!in) return false;
  File out = OpenDownloadTarget(to, false);
  if (!out) return false;
  std::vector<char> buf(256 * 1024);
  qint64 copied = 0;
  for (;;) {
    const std::int64_t n = in.read(buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) return true;
    copied += n;
    // The count is tested before the write, so the block that crosses the limit is not written.
    // With a limit of 1000 bytes, a source that has grown to 1001 fails here.
    if (copied > limit || !out.write(buf.data(), static_cast<std::size_t>(n))) return false;
  }
}

// 'dd-mmm-yyyy"  "h:mm AM/PM' in English.
QString LastUpdateText(const QDateTime& t) {
  // The month names are fixed here, because a name taken from the locale would change the stored
  // text from one system to the next. The date must be valid: QDate gives month 0 for an invalid
  // one, which would index before the table.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Hours 0 and 12 both show as 12, and 13 to 23 lose twelve. So 5 March 2024, 14:07 becomes
  // "05-Mar-2024  2:07 PM", and 00:30 becomes "12:30 AM".
  const int hour = t.time().hour() % 12 == 0 ? 12 : t.time().hour() % 12;
  return QStringLiteral("%1-%2-%3  %4:%5 %6")
      .arg(t.date().day(), 2, 10, QLatin1Char('0'))
      .arg(QString::fromLatin1(kMonths[t.date().month() - 1]))
      .arg(t.date().year(), 4, 10, QLatin1Char('0'))
      .arg(hour)
      .arg(t.time().minute(), 2, 10, QLatin1Char('0'))
      .arg(t.time().hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

}  // namespace

// Without a view the run talks to its own none_ object, so the calls through view_ need no null
// test. The clients and timers are children of this object, which deletes them with itself.
UpdateRun::UpdateRun(const DesktopContext& ctx, const QStringList& args, RunView* view, QObject* parent)
    : QObject(parent), ctx_(ctx), args_(args), view_(view != nullptr ? view : &none_), files_(toLocalPath(ctx.appDir)) {
  myftp = new FtpClient(this);
  myftp->setObjectName(QStringLiteral("myftp"));
  myftp->TimeoutMs = ClientWaitMs(TestScaled(kInactivityMs));
  myftp->QuitWaitMs = TestScaled(kSyncCallMs);
  HttpDwnload = new HttpClient(this);
  HttpDwnload->setObjectName(QStringLiteral("HttpDwnload"));
  HttpDwnload->TimeoutMs = ClientWaitMs(TestScaled(kInactivityMs));
  Timer1 = new WindowTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // Stays off until startFinishStep enables it; its tick runs Timer1Timer, which ends the run.
  Timer1->setEnabled(false);
  // The finish step waits for nothing on this side: it follows the end of a
  // transfer at the next turn of the event loop, not a fixed pause later.
  Timer1->setInterval(1);
  timeout = new WindowTimer(this);
  timeout->setObjectName(QStringLiteral("timeout"));
  timeout->setInterval(TestScaled(kInactivityMs));
  runafter = new WindowTimer(this);
  runafter->setObjectName(QStringLiteral("runafter"));
  runafter->setEnabled(false);

  connect(Timer1, &WindowTimer::timeout, this, &UpdateRun::Timer1Timer);
  connect(timeout, &WindowTimer::timeout, this, &UpdateRun::timeoutTimer);
  connect(runafter, &WindowTimer::timeout, this, &UpdateRun::runafterTimer);
  // Only the display and progress signals are connected here. RequestDone and SessionClosed, which
  // drive the steps, are connected when a transfer starts, in connecttoproxy and startHttp.
  connect(myftp, &FtpClient::Display, this, &UpdateRun::myftpDisplay);
  connect(myftp, &FtpClient::Progress, this, &UpdateRun::myftpProgress);
  connect(HttpDwnload, &HttpClient::DocData, this, &UpdateRun::HttpDwnloadDocData);
}

UpdateRun::~UpdateRun() {
  // Every worker thread is asked to end before any is waited for, so their
  // ends overlap.
  myftp->EndThread();
  HttpDwnload->EndThread();
  if (worker_) worker_->stopSoon();
}

// Exactly these four spellings count. FormCreate and readNetworkSettings test the first argument
// with it.
bool IsSwitch(const QString& arg) { return arg == u"/a" || arg == u"/A" || arg == u"/b" || arg == u"/B"; }

// ---------------------------------------------------------------------------
// Start

void UpdateRun::FormCreate() {
  // Relative names from the settings then resolve against the program's folder, not against the
  // folder the run was started from.
  set_current_directory(toLocalPath(ctx_.appDir));
  LoadDownloadTexts();
  // A log line written before Readini has chosen the configured folder goes here.
  logDir_ = ctx_.appDir;

  // The handle stays open in lock_ while the run works. It shares reading but not writing, so a
  // second run's open for writing fails with ERROR_SHARING_VIOLATION, which is how that run learns
  // of this one.
  lock_ = File::open(toLocalPath(ctx_.inAppDir(QStringLiteral("download.lck"))), GENERIC_WRITE, FILE_SHARE_READ,
                     Disposition::CreateAlways);
  if (!lock_) {
    // Read at once, before another call can replace the error code.
    const std::uint32_t code = last_error();
    freemem();
    if (code != ERROR_SHARING_VIOLATION) {
      // Not another run: what stands under the name (a link, a folder) or
      // the folder itself refuses it. Said, or no run would ever start and
      // nobody would know why.
      informationBox(resolvedPath(ctx_.inAppDir(QStringLiteral("download.lck"))) + QStringLiteral(" cannot be made: ") +
                     SystemMessage(code));
    } else if (!(!args_.isEmpty() && IsSwitch(args_[0]))) {
      // Another run holds the lock. Someone who started the program by hand is told so; a start
      // with one of the switches ends without a word.
      informationBox(texts_.DownLoadRunning);
    }
    endProgram(1);
    return;
  }
  // On false the run has already ended through endProgram, so there is nothing left to clean up
  // here.
  if (!Readini()) return;

  if (automatic()) {
    view_->hideWindow();
  } else {
    view_->showWindow();
  }
  if (!aborted_ && !ended_) startdownload();
}

void UpdateRun::LoadDownloadTexts() {
  // The namespace must be written out: unqualified, the name would find this member, which takes
  // no argument.
  texts_ = download::LoadDownloadTexts(ctx_.languageFile);
  view_->showTexts(texts_);
}

// Values come back trimmed, so a setting that holds nothing but blanks counts as empty in the
// tests of the read methods.
QString UpdateRun::iniText(const SettingKey& key) const {
  return QString::fromStdString(ReadText(key, files_.Reader())).trimmed();
}

void UpdateRun::updateinifile(const SettingKey& key, const QString& value) {
  // A value that cannot be written leaves the old one; the run goes on,
  // and the log says which value and why.
  if (!WriteText(key, files_.Writer(), value.trimmed().toStdString())) unwrittenlog(key);
}

// Writes the values together through PutAll, so the file does not end up with some of them new and
// others old when the write is refused.
void UpdateRun::updateinifile(std::initializer_list<std::pair<const SettingKey*, QString>> values) {
  std::vector<SettingFiles::Value> all;
  for (const auto& [key, value] : values) all.push_back({key, value.trimmed().toStdString()});
  if (files_.PutAll(all)) return;
  // On this error the values are tried one by one: one that is refused does not hold back the
  // others, and it gets its own log line. After a different error the whole set is logged as
  // unwritten.
  if (last_error() == ERROR_INVALID_PARAMETER) {
    for (const auto& [key, value] : values) updateinifile(*key, value);
    return;
  }
  for (const auto& [key, value] : values) unwrittenlog(*key);
}

void UpdateRun::unwrittenlog(const SettingKey& key) {
  // The path is resolved to its real spelling first, so the reason and the log line speak of the
  // file that is really there.
  const std::string path = resolve_case(files_.PathOf(key.file));
  const std::string why = WriteFailureText(path);
  updatelog(
      fmt(texts_.LogErrorOccured, {LogSafe(QStringLiteral("cannot write [%1] %2 into %3: %4")
                                               .arg(QString::fromUtf8(key.section), QString::fromUtf8(key.name),
                                                    QString::fromStdString(path), QString::fromStdString(why)))}));
}

// Takes the configured folder if it exists, then tries to make it, and otherwise falls back to the
// program's folder. There is no failure result, because later errors need somewhere to be logged.
QString UpdateRun::logDirectory(const QString& configured) const {
  const QString dir = NativeDirectory(configured);
  if (IsDirectory(dir)) return dir;
  if (!dir.isEmpty() && create_directory(toLocalPath(dir)) && IsDirectory(dir)) return dir;
  return ctx_.appDir;
}

// The caller's text is replaced by its native form, so tempDir_ and destDir_ hold a cleaned path
// from here on. False means the run has ended.
bool UpdateRun::directoryRule(QString& dir, const QString& logLine, const QString& boxText) {
  dir = NativeDirectory(dir);
  if (IsDirectory(dir)) return true;
  // Made the product group's (2770), so that the next member's run fetches
  // into it; a name put there (a link, say) is never written through.
  if (!dir.isEmpty() && create_directory(toLocalPath(dir)) && IsDirectory(dir)) return true;
  updatelog(logLine);
  // updatelog ends the run itself when the log cannot be written, and has then shown its own box;
  // a second one would follow without this test.
  if (ended_) return false;
  errorBox(boxText);
  freemem();
  endProgram(1);
  return false;
}

bool UpdateRun::automatic() const { return IsAutomatic(args_); }

bool UpdateRun::Readini() {
  fileList_ = ctx_.inAppDir(QStringLiteral("filelist.lst"));
  list_.clear();
  listsFreed_ = false;
  const QString type = iniText(config::kDownloadType);
  // Any other text, an empty one included, means no mode. Such a run passes the checks, starts no
  // transfer, and is ended by the inactivity time-out.
  mode_ = type == u"1" ? Mode::Ftp : type == u"2" ? Mode::Http : type == u"3" ? Mode::Network : Mode::None;
  // The threads of the mode start now, while the settings are read and
  // checked.
  if (mode_ == Mode::Ftp) myftp->StartThread();
  // Just the client the mode uses gets its thread; a network copy needs neither client, only the
  // worker.
  if (mode_ == Mode::Http) HttpDwnload->StartThread();
  if (mode_ != Mode::None) startWorker();
  // Also with no mode, so the time-out's lines have a place.
  logDir_ = logDirectory(iniText(config::kLogFilePath));

  bool ok = true;
  switch (mode_) {
    case Mode::Http:
      ok = readHttpSettings();
      break;
    case Mode::Ftp:
      ok = readFtpSettings();
      break;
    case Mode::Network:
      ok = readNetworkSettings();
      break;
    case Mode::None:
      break;
  }
  // The read methods end the program themselves before they return false; ended_ also covers a log
  // that failed on the way.
  if (!ok || ended_) return false;

  index_ = 0;
  count_ = 0;
  QString lastUpdate = iniText(config::kLastUpdate);
  if (lastUpdate.isEmpty()) lastUpdate = QStringLiteral("Not Available");
  // The stamp moves to oldlastver (FTP) and Lastver is emptied, in one write.
  if (!lastVer_.isEmpty() && mode_ == Mode::Ftp) {
    // If this run is cut off, Lastver stays empty and the stamp survives in oldlastver.
    // readFtpSettings falls back to it and can still recognise a download to resume. A successful
    // run puts the stamp back into Lastver in Timer1Timer.
    updateinifile({{&config::kOldlastver, lastVer_}, {&config::kLastver, QString()}});
  } else if (!lastVer_.isEmpty()) {
    updateinifile(config::kLastver, QString());
  }
  view_->showLastUpdate(fmt(texts_.CapLastUpdate, {lastUpdate}));
  return true;
}

bool UpdateRun::readHttpSettings() {
  setCaption(texts_.CapParceloxHTTPUpdate);
  httpHost_ = iniText(config::kHTTPHost);
  sourceUrl_ = iniText(config::kSourceURL);
  httpProxyUser_ = iniText(httpkeys::kHTTPProxyUserName);
  httpProxyPassword_ = iniText(httpkeys::kHTTPProxyPassword);
  httpProxyServer_ = iniText(httpkeys::kHTTPProxyServer);
  httpProxyPort_ = iniText(httpkeys::kHTTPProxyPort);
  tempDir_ = iniText(config::kTempDir);
  destDir_ = iniText(config::kDestDir);
  // Checked before the session header is logged, so a run with an unusable folder leaves just the
  // error line.
  if (!directoryRule(tempDir_, texts_.LogInvalidTempDir, texts_.InvalidTempDir)) return false;
  if (!directoryRule(destDir_, texts_.LogInvalidTargetDir, texts_.InvalidTargetDir)) return false;
  viaProxy_ = ReadOn(config::kConnectViaProxy, files_.Reader());
  lastVer_ = iniText(config::kLastver);
  // Server and port are required once the proxy is switched on; user name and password may be
  // empty, as for a proxy without a login. The error is logged without a box.
  if (viaProxy_ && (httpProxyServer_.isEmpty() || httpProxyPort_.isEmpty())) {
    updatelog(texts_.LogInvalidProxySettings);
    freemem();
    endProgram(1);
    return false;
  }
  updatelog(QString(79, u'*'));
  updatelog(QStringLiteral("Automatic HTTP Downloader Ver 1.0."));
  updatelog(QString(79, u'-'));
  updatelog(fmt(automatic() ? texts_.LogHTTPAutoSession : texts_.LogHTTPManualSession,
                {stamp(), LogAddress(sourceUrl_).toLower()}));
  return !ended_;
}

bool UpdateRun::readFtpSettings() {
  ftpHost_ = iniText(config::kFTPHost);
  ftpPort_ = iniText(config::kFTPPort);
  sourceDir_ = iniText(config::kSourceDir);
  addPortToHost_ = ReadOn(config::kAddPortToHost, files_.Reader());
  ftpProxyUser_ = iniText(ftpkeys::kFTPProxyUserName);
  ftpProxyServer_ = iniText(ftpkeys::kFTPProxyServer);
  ftpProxyPort_ = iniText(ftpkeys::kFTPProxyPort);
  proxyLogonType_ = iniText(ftpkeys::kProxyLogonType);
  socksVersion_ = iniText(ftpkeys::kSocksVersion);
  socksUser_ = iniText(ftpkeys::kSocksUserName);
  socksPassword_ = iniText(ftpkeys::kSocksPassword);
  userName_ = iniText(config::kUserName);
  password_ = iniText(config::kPassword);
  tempDir_ = iniText(config::kTempDir);
  destDir_ = iniText(config::kDestDir);

  if (ftpHost_.isEmpty()) {
    updatelog(texts_.LogInvalidFTPHostIneUpdateIni);
    if (ended_) return false;
    errorBox(texts_.InvalidHostName);
    freemem();
    endProgram(1);
    return false;
  }
  bool portOk = false;
  // Only whether the text is a number is tested; the client is given the text itself. An empty
  // port fails too.
  ftpPort_.toInt(&portOk);
  if (!portOk) {
    updatelog(texts_.LogInvalidFTPportInParceloxIni);
    if (ended_) return false;
    errorBox(texts_.InvalidFTPport);
    freemem();
    endProgram(1);
    return false;
  }
  if (!directoryRule(tempDir_, texts_.LogInvalidTempDir, texts_.InvalidTempDir)) return false;
  if (!directoryRule(destDir_, texts_.LogInvalidTargetDir, texts_.InvalidTargetDir)) return false;

  viaProxy_ = ReadOn(config::kConnectViaProxy, files_.Reader());
  if (viaProxy_) {
    bool typeOk = false;
    const int type = proxyLogonType_.toInt(&typeOk);
    // The SOCKS version matters for logon type 4 alone. Type "4" with version "5" passes, type "4"
    // with an empty version is refused, and type "2" passes whatever the version says.
    const bool socksOk = proxyLogonType_ != u"4" || socksVersion_ == u"4" || socksVersion_ == u"4a" ||
                         socksVersion_ == u"4A" || socksVersion_ == u"5";
    // Logon types 1 to 4 are accepted, each of them with a proxy user, server and port. Type 0
    // parses as a number but is refused like a missing setting.
    if (!typeOk || type < 0 || type > 4 || ftpProxyUser_.isEmpty() || ftpProxyServer_.isEmpty() ||
        ftpProxyPort_.isEmpty() || proxyLogonType_ == u"0" || !socksOk) {
      updatelog(texts_.LogInvalidProxySettings);
      freemem();
      endProgram(1);
      return false;
    }
  }
  updatelog(QString(74, u'*'));
  updatelog(QStringLiteral("Automatic FTP Downloader Ver 1.0."));
  updatelog(QString(74, u'-'));
  updatelog(fmt(automatic() ? texts_.LogFTPAutoSession : texts_.LogFTPManualSession,
                {stamp(), LogAddress(ftpHost_).toLower()}));
  if (ended_) return false;

  lastVer_ = iniText(config::kLastver);
  const QString currentVer = iniText(config::kCurrentver);
  // A stamp read here is written to oldlastver with the emptied Lastver
  // (Readini).
  const QString oldLastVer = lastVer_.isEmpty() ? iniText(config::kOldlastver) : lastVer_;
  // The stamp of the last known update is compared with the one an interrupted run left in
  // Currentver. When resuming is possible, ftpTransfer continues partial files in Tempdir instead
  // of fetching them anew.
  resume_ = ToResumeDownload(oldLastVer, currentVer, tempDir_);
  if (resume_) {
    // Builds on the caption set earlier, which is why setCaption keeps its text in caption_.
    setCaption(fmt(texts_.CapResumeDownLoad, {caption_}));
    updatelog(texts_.LogLoclVerMathchesRemtVer);
  }
  return !ended_;
}

bool UpdateRun::readNetworkSettings() {
  sourceUncPath_ = iniText(config::kSourceUNCpath);
  tempDir_ = iniText(config::kTempDir);
  destDir_ = iniText(config::kDestDir);
  if (!directoryRule(tempDir_, texts_.LogInvalidTempDir, texts_.InvalidTempDir)) return false;
  if (!directoryRule(destDir_, texts_.LogInvalidTargetDir, texts_.InvalidTargetDir)) return false;
  const bool automaticCopy = !args_.isEmpty() && IsSwitch(args_[0]);
  updatelog(fmt(automaticCopy ? texts_.LogAutoCopySession : texts_.LogManualCopySession,
                {stamp(), sourceUncPath_.toLower()}));
  if (sourceUncPath_.isEmpty()) updatelog(texts_.LogInvalidUNCPath);
  return !ended_;
}

void UpdateRun::startdownload() {
  // freemem has run, so the run is ending and no new transfer may start.
  if (listsFreed_) return;
  // Started before the mode is looked at, so a run that never hears from a server, or has no mode,
  // still comes to an end.
  restartTimeout();
  switch (mode_) {
    case Mode::Network:
      startNetworkCopy();
      break;
    case Mode::Http:
      startHttp();
      break;
    case Mode::Ftp:
      connecttoproxy();
      break;
    case Mode::None:
      break;
  }
}

// ---------------------------------------------------------------------------
// FTP

void UpdateRun::connecttoproxy() {
  // Qt::UniqueConnection keeps a second call from connecting the slots twice; each answer would
  // then be handled twice and two next requests started.
  connect(myftp, &FtpClient::RequestDone, this, &UpdateRun::myftpRequestDone, Qt::UniqueConnection);
  connect(myftp, &FtpClient::SessionClosed, this, &UpdateRun::myftpSessionClosed, Qt::UniqueConnection);
  // Chooses how the session begins. ConnectAsync reports one Connect, after which ftpStep goes
  // straight to changing the directory. OpenAsync reports Open, and ftpStep then sends the user
  // name and password as requests of their own.
  const QString sourceText = ftpHost_.toLower() + sourceDir_;
  auto toSite = [&] {
    myftp->HostName = ftpHost_;
    myftp->Port = ftpPort_;
  };
  auto showSite = [&] {
    view_->showSource(sourceText);
    status(fmt(texts_.CapCtngServer, {ftpHost_}));
  };
  myftp->UserName = userName_;
  myftp->PassWord = password_;
  if (!viaProxy_) {
    toSite();
    updatelog(texts_.LogConnectingFTPDirect);
    showSite();
    // The log call above may have ended the run, and no connection should be opened after that.
    // The other branches test for the same reason.
    if (!ended_) myftp->ConnectAsync();
    return;
  }
  if (proxyLogonType_ == u"1") {
    myftp->HostName = ftpProxyServer_;
    myftp->Port = ftpProxyPort_;
    // The proxy learns the site from the user name. User "joe" at host "files" gives "joe@files",
    // or "joe@files:21" when the port is to be added. The password stays the site's.
    myftp->UserName = userName_ + u'@' + ftpHost_ + (addPortToHost_ ? u':' + ftpPort_ : QString());
    updatelog(fmt(texts_.LogUserAtHostName, {LogAddress(ftpProxyServer_)}));
    status(texts_.CapCtngProxyServer);
    if (!ended_) myftp->OpenAsync();
  } else if (proxyLogonType_ == u"2") {
    myftp->HostName = ftpProxyServer_;
    myftp->Port = ftpProxyPort_;
    myftp->OwnControl = true;
    // While this is set, answers go to opensiteRequestDone instead of the ordinary steps. It must
    // be set before OpenAsync, whose answer is the first one to be routed.
    openSitePhase_ = true;
    updatelog(fmt(texts_.LogOpenSite, {LogAddress(ftpProxyServer_)}));
    status(texts_.CapCtngProxyServer);
    if (!ended_) myftp->OpenAsync();
  } else if (proxyLogonType_ == u"3") {
    toSite();
    myftp->Passive = true;
    updatelog(texts_.LogPassiveModeEnabled);
    showSite();
    if (!ended_) myftp->ConnectAsync();
  } else {
    toSite();
    // Both "4a" and "4A" reach the last case. For logon type 4, readFtpSettings has already
    // refused versions other than these, "4" and "5".
    myftp->Socks = socksVersion_ == u"4" ? SocksLevel::V4 : socksVersion_ == u"5" ? SocksLevel::V5 : SocksLevel::V4A;
    myftp->SocksServer = ftpProxyServer_;
    myftp->SocksPort = ftpProxyPort_;
    myftp->SocksUsercode = socksUser_;
    myftp->SocksPassword = socksPassword_;
    myftp->Passive = true;
    updatelog(texts_.LogSocksModeEnabled);
    showSite();
    if (!ended_) myftp->OpenAsync();
  }
}

void UpdateRun::myftpDisplay(const QString&) {
  // Each line of the session starts the wait again, so the time-out measures silence, not the
  // length of the whole run.
  if (!ended_) restartTimeout();
}

void UpdateRun::myftpProgress(qint64 position) {
  // The listing also moves bytes, but there is no file on the gauge yet; showTransfer sets the
  // flag together with the scale.
  if (ended_ || !transferStarted_) return;
  // Uses the shift showTransfer chose for the file's total, so position and maximum are on the
  // same scale.
  view_->showProgress(static_cast<int>(position >> gaugeShift_));
  restartTimeout();
}

// Runs the first part of a session through a proxy that is told the site with OPEN: connect, send
// the user name, send OPEN with the host, then start the login again for the site itself.
void UpdateRun::opensiteRequestDone(FtpRequest request, int error) {
  // A 220 greeting is no error. A proxy that answers the user name with 550 or 501 is tolerated,
  // and the OPEN command is sent all the same.
  const bool good = error == 0 || error == 220 || (request == FtpRequest::User && (error == 550 || error == 501));
  if (!good) {
    if (aborted_) return;
    ftpFatal();
    return;
  }
  switch (request) {
    case FtpRequest::Open:
      myftp->UserAsync();
      break;
    case FtpRequest::User:
      view_->showSource(ftpHost_.toLower() + sourceDir_);
      status(fmt(texts_.CapCtngServer, {ftpHost_}));
      myftp->QuoteAsync(QStringLiteral("OPEN ") + ftpHost_);
      break;
    case FtpRequest::Quote:
      // The connection stays the proxy's; from here on it speaks for the site.
      myftp->HostName = ftpHost_;
      myftp->Port = ftpPort_;
      myftp->Passive = false;
      myftp->UserName = userName_;
      myftp->PassWord = password_;
      // Cleared before the next request, so the answer to this second user name goes through
      // myftpRequestDone and the session continues with the password.
      openSitePhase_ = false;
      myftp->UserAsync();
      break;
    default:
      break;
  }
}

// Handles each finished FTP request: special cases first, then real errors, and what is left goes
// to ftpStep, which starts the next request. The order matters, since a 530 to be retried or a
// time-out would otherwise end in ftpFatal.
void UpdateRun::myftpRequestDone(FtpRequest request, int error) {
  if (ended_) return;
  if (openSitePhase_) {
    opensiteRequestDone(request, error);
    return;
  }
  // With kMaxRelogins at 3 there are at most four attempts: the first login and three repeats. The
  // same request is repeated, and a further 530 is treated as an error like others.
  if (error == 530 && proxyLogonType_ == u"4" && relogins_ < kMaxRelogins &&
      (request == FtpRequest::Open || request == FtpRequest::Connect)) {
    ++relogins_;
    if (request == FtpRequest::Open) {
      myftp->OpenAsync();
    } else {
      myftp->ConnectAsync();
    }
    return;
  }
  // The client gave up waiting for the server: the run's time-out, only
  // a little later.
  if (error == kTransferTimedOut && !aborted_) {
    timeoutTimer();
    return;
  }
  // Some servers do not answer a size request for a file. That is no reason to stop: the file is
  // fetched without a known size.
  const bool sizeRefused = request == FtpRequest::Size && (error == 550 || error == 501);
  if (error != 0 && error != 220 && !sizeRefused) {
    if (aborted_) return;
    ftpFatal();
    return;
  }
  if (request == FtpRequest::Size) {
    RemoteFile& f = list_[index_];
    f.size = error == 0 ? myftp->SizeResult() : 0;
    // A size of 0 counts as not announced, just like a refused one. Such a file is fetched without
    // a limit, and arrivedWhole then only asks whether it exists.
    f.announced = error == 0 && myftp->SizeResult() > 0;
  }
  ftpStep(request);
}

// Each case starts the request whose answer brings the run back here: login, directory, listing,
// type, one size per file, one fetch per file, then Quit. Success is not decided here but in
// myftpSessionClosed, when the connection has closed.
void UpdateRun::ftpStep(FtpRequest request) {
  switch (request) {
    case FtpRequest::Open:
      if (proxyLogonType_ == u"1" && viaProxy_) {
        view_->showSource(ftpHost_.toLower() + sourceDir_);
        status(fmt(texts_.CapCtngServer, {ftpHost_}));
      }
      myftp->UserAsync();
      break;
    case FtpRequest::User:
      myftp->PassAsync();
      break;
    case FtpRequest::Pass:
    // Connect joins here because it includes the login that Open, User and Pass do in three steps.
    case FtpRequest::Connect:
      myftp->HostDirName = sourceDir_;
      updatelog(texts_.LogLoggedIntoRemFTPServer);
      status(texts_.CapChangeWrkDir);
      if (!ended_) myftp->CwdAsync();
      break;
    case FtpRequest::Cwd:
      // From here on a clean close can count as success; a session that closes earlier has learned
      // nothing about the files.
      listingReached_ = true;
      // A list left by an earlier run must not be taken for the new one if the server sends
      // nothing.
      delete_file(toLocalPath(fileList_));
      myftp->LocalFileName = fileList_;
      myftp->MaxSize = kMaxFileListBytes;
      myftp->NlstAsync();
      updatelog(texts_.LogDirListingRequested);
      status(texts_.LogDirListingRequested);
      break;
    case FtpRequest::Nlst:
      myftp->TypeSetAsync();
      break;
    case FtpRequest::TypeSet: {
      // The job gets copies of what it needs and uses no member, since the window thread may
      // change members while the job runs. The second function takes the result back into the run.
      const QString listPath = fileList_;
      offWindow<CheckedList>([listPath] { return ReadCheckedList(listPath, false); },
                             [this](CheckedList& checked) {
                               // False means the run ended while the refused records were logged,
                               // so neither the list nor the client may be used any more.
                               if (!logRefused(checked.refused)) return;
                               list_ = std::move(checked.files);
                               if (list_.isEmpty()) {
                                 myftp->Abort();
                                 return;
                               }
                               index_ = 0;
                               count_ = list_.size();
                               myftp->HostDirName = sourceDir_;
                               myftp->HostFileName = list_[0].name;
                               myftp->SizeAsync();
                             });
      break;
    }
    case FtpRequest::Size: {
      status(fmt(texts_.CapComparingFiles, {list_[index_].name.toUpper()}));
      // The sizes are asked for one after the other, index_ naming the file being asked about.
      // With three files the third answer makes it 3, which equals count_, and the comparison
      // begins.
      ++index_;
      if (index_ < count_) {
        myftp->HostFileName = list_[index_].name;
        myftp->SizeAsync();
        break;
      }
      const QString temp = tempDir_, dest = destDir_;
      offWindow<CheckedList>(
          [files = list_, temp, dest]() mutable {
            CheckedList kept;
            // CompareFiles works on the list in place and leaves the files still to be fetched, so
            // it has to run before the list is moved into the result.
            kept.fetchedBefore = CompareFiles(files, LocalCopies(temp, dest));
            kept.files = std::move(files);
            return kept;
          },
          [this](CheckedList& kept) {
            list_ = std::move(kept.files);
            fetchedBefore_ = kept.fetchedBefore;
            index_ = 0;
            if (!list_.isEmpty()) {
              // The comparison may have shortened the list, so the old count no longer fits it.
              count_ = list_.size();
              ftpTransfer();
            } else {
              updatelog(texts_.LogLoclFileMatchesRemtFile);
              // Everything is here already. The clean close that follows marks the run a success,
              // while transferStarted_ is still false, which Timer1Timer uses to tell this case
              // from a real download.
              if (!ended_) myftp->Quit();
            }
          });
      break;
    }
    case FtpRequest::Get:
    case FtpRequest::RestGet: {
      const RemoteFile& f = list_[index_];
      const QString path = LocalPath(tempDir_, f.name);
      if (!arrivedWhole(f, path)) {
        // The partial file stays for a resumed run.
        ftpFatal(QStringLiteral("%1: %2 of %3 bytes received")
                     .arg(LogSafe(f.name))
                     .arg(get_file_size(toLocalPath(path)))
                     .arg(f.size));
        return;
      }
      // The length logged is that of the file on disk, not the size the server announced.
      updatelog(fmt(texts_.LogFileDownloaded, {f.name.toLower()}) +
                QStringLiteral(" (%1)").arg(get_file_size(toLocalPath(path))));
      if (ended_) return;
      ++index_;
      if (index_ < count_) {
        ftpTransfer();
      } else {
        updatelog(fmt(texts_.LogFilesDownloadedTerminating, {QString::number(count_)}));
        if (!ended_) myftp->Quit();
      }
      break;
    }
    case FtpRequest::Quote:
      break;
  }
}

// Fetches the file at index_. Its answer, Get or RestGet, lets ftpStep check the length and move
// on to the next file.
void UpdateRun::ftpTransfer() {
  const RemoteFile& f = list_[index_];
  const QString local = LocalPath(tempDir_, f.name);
  myftp->HostDirName = sourceDir_;
  myftp->HostFileName = f.name;
  myftp->LocalFileName = local;
  // Read to the end of the data connection, never past the size the
  // server gave.
  myftp->MaxSize = f.announced ? f.size : -1;
  showTransfer(f, ftpHost_.toLower() + sourceDir_);
  // A local file longer than the remote one is no partial copy of it.
  if (resume_ && !(f.announced && get_file_size(toLocalPath(local)) > f.size)) {
    myftp->RestGetAsync();
  } else {
    myftp->GetAsync();
  }
}

// Ends the FTP run after an error. Unless it was aborted, the next site of the list may be
// recorded and tried by a new run.
void UpdateRun::ftpFatal(const QString& why) {
  // Marks which update the files in Tempdir belong to, so the next run can tell whether they may
  // be resumed.
  if (!lastVer_.isEmpty()) updateinifile(config::kCurrentver, lastVer_);
  success_ = false;
  // The server's last answer is read before Abort, which could replace it.
  updatelog(fmt(texts_.LogErrorOccured, {LogSafe(why.isEmpty() ? myftp->LastResponse() : why)}));
  // Disconnected before Abort, or the closing session would start the finish step for a run that
  // ends right here.
  disconnect(myftp, &FtpClient::SessionClosed, this, &UpdateRun::myftpSessionClosed);
  myftp->Abort();
  updatelog(QString(70, u'-'));
  updatelog(fmt(texts_.LogTerminateFTPSession, {stamp()}));
  freemem();
  if (ended_) return;
  if (!aborted_ && changedhostentry()) {
    // The new run opens the same lock file, so it has to be free before that run starts.
    releaseLock();
    restartSelf();
  }
  endProgram(1);
}

void UpdateRun::myftpSessionClosed(int error) {
  if (ended_) return;
  if (error != 0) {
    success_ = false;
    updatelog(fmt(texts_.LogErrorOccured, {LogSafe(myftp->LastResponse())}));
  } else if (!aborted_ && listingReached_) {
    success_ = true;
  }
  if (aborted_ && !lastVer_.isEmpty()) updateinifile(config::kCurrentver, lastVer_);
  updatelog(QString(70, u'-'));
  updatelog(fmt(texts_.LogTerminateFTPSession, {stamp()}));
  if (!ended_) startFinishStep();
}

// Records the next site of FTPSITES.TXT in the settings and returns true when a new run should try
// it. kFileno is the line to use next, kHosttry the number of sites tried in this round.
bool UpdateRun::changedhostentry() {
  const QString path = ctx_.inAppDir(QStringLiteral("FTPSITES.TXT"));
  if (!path_exists(resolve_case(toLocalPath(path)))) return false;
  QString why;
  const std::optional<QStringList> read = ReadSiteListLines(path, &why);
  if (!read) {
    // A list that cannot be read names no further site: said, not silent.
    updatelog(fmt(texts_.LogErrorOccured, {resolvedPath(path) + QStringLiteral(" cannot be read whole: ") + why +
                                           QStringLiteral("; no further FTP site is tried")}));
    return false;
  }
  const QStringList& lines = *read;
  const SettingReader reader = files_.Reader();
  std::int64_t fileno = ReadNumber(config::kFileno, reader);
  const std::int64_t hosttry = ReadNumber(config::kHosttry, reader);
  // With three lines, tries 0, 1 and 2 go ahead; at 3 the round is over, the count returns to 0
  // and no further run is started. An empty list ends here at once.
  if (hosttry >= lines.size()) {
    if (!WriteNumber(config::kHosttry, files_.Writer(), 0)) unwrittenlog(config::kHosttry);
    return false;
  }
  // The list may have become shorter since the number was stored, so a line outside it means the
  // first one.
  if (fileno < 0 || fileno >= lines.size()) fileno = 0;
  const FtpSite site = SplitFtpSiteLine(lines[static_cast<qsizetype>(fileno)]);
  std::vector<SettingFiles::Value> values;
  // A line without a host leaves the recorded site as it is; just the counters move on, past this
  // line.
  if (!site.host.isEmpty()) {
    values = {{&config::kFTPHost, site.host.toStdString()},
              {&config::kSourceDir, site.directory.toStdString()},
              {&config::kUserName, site.user.toStdString()},
              {&config::kPassword, site.password.toStdString()},
              {&config::kFTPPort, site.port.toStdString()}};
  }
  values.push_back({&config::kHosttry, std::to_string(hosttry + 1)});
  values.push_back({&config::kFileno, std::to_string(fileno + 1 < lines.size() ? fileno + 1 : 0)});
  // The site and the counters in one write, so nothing of a site is left
  // half written. A site that could not be recorded is not tried (a new run
  // would only repeat this one); the log says the first value and why.
  if (files_.PutAll(values)) return true;
  unwrittenlog(*values.front().key);
  return false;
}

void UpdateRun::restartSelf() {
  const QString program = u'"' + ctx_.inAppDir(QStringLiteral("Download.exe")) + u'"';
  // Just the first argument is passed on, so a run started with a switch is followed by one with
  // the same switch.
  const QString argument = args_.value(0);
  RunAndWait(program, argument.isEmpty() ? QString() : fromLocalPath(join_command_line({toLocalPath(argument)})),
             ctx_.appDir, 1, false);
}

// ---------------------------------------------------------------------------
// HTTP

void UpdateRun::startHttp() {
  // The same slot handles the file list and the files; fileListRequest_ tells it which one an
  // answer belongs to.
  connect(HttpDwnload, &HttpClient::RequestDone, this, &UpdateRun::HttpDwnloadRequestDone, Qt::UniqueConnection);
  HttpDwnload->URL = httpHost_ + QStringLiteral("/dirlist.txt");
  if (viaProxy_) {
    HttpDwnload->Proxy = httpProxyServer_;
    HttpDwnload->ProxyPort = httpProxyPort_;
    HttpDwnload->ProxyUsername = httpProxyUser_;
    HttpDwnload->ProxyPassword = httpProxyPassword_;
    HttpDwnload->NoCache = true;
    updatelog(fmt(texts_.LogConnectingProxy, {LogAddress(httpProxyServer_)}));
  } else {
    HttpDwnload->Proxy.clear();
    updatelog(texts_.LogConnectingHTTPDirect);
  }
  HttpDwnload->RcvdStreamFile = fileList_;
  HttpDwnload->MaxSize = kMaxFileListBytes;
  status(texts_.LogReqFileNSizeInfo);
  updatelog(texts_.LogReqFileNSizeInfo);
  if (ended_) return;
  // Set before the request starts, since its answer is judged by this flag.
  fileListRequest_ = true;
  HttpDwnload->GetASync();
}

void UpdateRun::HttpDwnloadDocData(qint64 received) {
  if (ended_) return;
  // The same scale as the total that showTransfer gave the gauge.
  view_->showProgress(static_cast<int>(received >> gaugeShift_));
  restartTimeout();
}

void UpdateRun::HttpDwnloadRequestDone(int error) {
  if (ended_) return;
  const bool wasList = fileListRequest_;
  // Cleared at once, so the answers that follow count as files on whichever path this one leaves.
  fileListRequest_ = false;
  if (error == kTransferTimedOut) {
    timeoutTimer();
    return;
  }
  if (error != 0) {
    updatelog(fmt(texts_.LogErrorOccured, {LogSafe(HttpDwnload->ReasonPhrase())}));
    success_ = false;
    // httpNextFile has already moved index_ past the file in flight, so that file is at index_ -
    // 1. What arrived of it is removed, as this mode does not resume.
    if (!wasList && index_ > 0) delete_file(toLocalPath(LocalPath(tempDir_, list_[index_ - 1].name)));
    HTTPSessionEnd();
    return;
  }
  if (wasList) {
    const std::string listPath = resolve_case(toLocalPath(fileList_));
    // An empty list file is treated as an error, not as a site with nothing new, so the run is not
    // recorded as an update.
    if (file_exists(listPath) && get_file_size(listPath) == 0) {
      updatelog(texts_.Logfilelist);
      success_ = false;
      HTTPSessionEnd();
      return;
    }
    status(fmt(texts_.CapComparingFiles, {QString()}));
    const QString temp = tempDir_, dest = destDir_;
    offWindow<CheckedList>(
        [listPath, temp, dest] {
          CheckedList checked = ReadCheckedList(fromLocalPath(listPath), true);
          // The comparison changes the list in place; what remains is what httpNextFile fetches.
          checked.fetchedBefore = CompareFiles(checked.files, LocalCopies(temp, dest));
          return checked;
        },
        [this](CheckedList& checked) {
          if (!logRefused(checked.refused)) return;
          fetchedBefore_ = checked.fetchedBefore;
          list_ = std::move(checked.files);
          index_ = 0;
          count_ = list_.size();
          // Called with an empty list too: it then logs that the local files match and ends the
          // session as a success.
          httpNextFile();
        });
    return;
  }
  const RemoteFile& f = list_[index_ - 1];
  const QString path = LocalPath(tempDir_, f.name);
  if (!arrivedWhole(f, path)) {
    updatelog(fmt(texts_.LogErrorOccured, {QStringLiteral("%1: %2 of %3 bytes received")
                                               .arg(LogSafe(f.name))
                                               .arg(get_file_size(toLocalPath(path)))
                                               .arg(f.size)}));
    // Unlike the FTP run, which keeps a partial file to resume it, this one removes it, so the
    // next run fetches the file whole.
    delete_file(toLocalPath(path));
    success_ = false;
    incomplete_ = true;
    HTTPSessionEnd();
    return;
  }
  updatelog(fmt(texts_.LogFileDownloaded, {f.name}) + QStringLiteral(" (%1)").arg(get_file_size(toLocalPath(path))));
  if (ended_) return;
  httpNextFile();
}

void UpdateRun::httpNextFile() {
  if (index_ < count_) {
    const RemoteFile& f = list_[index_];
    // The name is encoded as one path segment, so "a b.zip" becomes "a%20b.zip" and a "#" or "?"
    // in it cannot cut the address short.
    HttpDwnload->URL = sourceUrl_ + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(f.name));
    showTransfer(f, QStringLiteral("http://.../") + f.name);
    HttpDwnload->Username.clear();
    HttpDwnload->Password.clear();
    HttpDwnload->NoCache = true;
    HttpDwnload->RcvdStreamFile = LocalPath(tempDir_, f.name);
    // Stopped as soon as it passes the size the list gave.
    HttpDwnload->MaxSize = f.announced ? f.size : -1;
    // Moved on before the request starts; HttpDwnloadRequestDone relies on this and looks one
    // place back.
    ++index_;
    HttpDwnload->GetASync();
    return;
  }
  if (count_ >= 1) {
    updatelog(fmt(texts_.LogFilesDownloadedTerminating, {QString::number(count_)}));
  } else {
    updatelog(texts_.LogLoclFileMatchesRemtFile);
  }
  // Reached after the last file has arrived and also when there was nothing to fetch;
  // transferStarted_ later tells the two apart.
  success_ = true;
  HTTPSessionEnd();
}

void UpdateRun::HTTPSessionEnd() {
  if (ended_) return;
  updatelog(QString(70, u'-'));
  updatelog(fmt(texts_.LogTerminateHTTPSession, {stamp()}));
  if (!ended_) startFinishStep();
}

// ---------------------------------------------------------------------------
// Network path

void UpdateRun::startNetworkCopy() {
  view_->hideProgress();
  status(texts_.CapReadRemoteFiles);
  updatelog(texts_.CapReadRemoteFiles);
  QCoreApplication::processEvents();
  // The events just processed may include one that ended the run.
  if (ended_) return;
  struct Listing {
    // An empty optional means the folder could not be read, which is different from a folder
    // without files.
    std::optional<RemoteFiles> files;
    quint32 code = 0;
  };
  const QString source = sourceUncPath_.isEmpty() ? QString() : NativeDirectory(sourceUncPath_);
  offWindow<Listing>(
      [source] {
        Listing l;
        if (!source.isEmpty()) l.files = ReadFilesInDir(source, &l.code);
        return l;
      },
      [this](Listing& l) {
        if (!l.files) {
          if (!sourceUncPath_.isEmpty()) {
            updatelog(fmt(texts_.LogErrorOccured, {SystemMessage(l.code)}));
            // The run goes on with an empty list, and this flag keeps CopyFilesFromUNCPath from
            // reporting that as "nothing to fetch".
            listFailed_ = true;
          }
          l.files = RemoteFiles();
        }
        status(texts_.CapCompareSzwithLocalFiles);
        updatelog(texts_.CapCompareSzwithLocalFiles);
        if (ended_) return;
        const QString temp = tempDir_, dest = destDir_;
        offWindow<CheckedList>(
            [files = std::move(*l.files), temp, dest]() mutable {
              // Names are checked first, so a refused one takes no part in the comparison with the
              // local copies.
              CheckedList checked = CheckNames(std::move(files));
              checked.fetchedBefore = CompareFiles(checked.files, LocalCopies(temp, dest));
              return checked;
            },
            [this](CheckedList& checked) {
              if (!logRefused(checked.refused)) return;
              fetchedBefore_ = checked.fetchedBefore;
              list_ = std::move(checked.files);
              count_ = list_.size();
              CopyFilesFromUNCPath();
            });
      });
}

// Copies on the window thread, one file at a time, and lets the event loop turn between files.
// That is where the Exit button and the time-out get their chance to stop the loop through
// stopNetworkCopy_.
void UpdateRun::CopyFilesFromUNCPath() {
  bool failed = false;
  const QString source = NativeDirectory(sourceUncPath_);
  for (index_ = 0; index_ < count_ && !stopNetworkCopy_ && !ended_; ++index_) {
    const RemoteFile& f = list_[index_];
    const QString from = LocalPath(source, f.name);
    const QString to = LocalPath(tempDir_, f.name);
    showTransfer(f, from);
    QCoreApplication::processEvents();
    // While this is set abortRun returns without doing anything, so a file is not abandoned
    // halfway. It is cleared before the events are processed, where an abort can take effect.
    networkCopyBusy_ = true;
    // The copy fails on a source longer than listed but accepts a shorter one; the length test
    // catches that case.
    const bool copied = CopyToTempdir(from, to, f.size) && arrivedWhole(f, to);
    networkCopyBusy_ = false;
    if (copied) {
      updatelog(fmt(texts_.LogFileDownloaded, {f.name.toLower()}) +
                QStringLiteral(" (%1)").arg(get_file_size(toLocalPath(to))));
    } else {
      updatelog(fmt(texts_.LogErrorCannotCopySourcetoTarget, {from, to}));
      delete_file(toLocalPath(to));
      // One failed file keeps the whole run from counting as an update, but the remaining files
      // are still copied.
      failed = true;
    }
    QThread::msleep(10);
    QCoreApplication::processEvents();
  }
  if (ended_) return;
  updatelog(QString(70, u'-'));
  updatelog(fmt(texts_.LogTerminateNetWorkCopySession, {stamp()}));
  // A copy stopped by the Exit button or the time-out is no update.
  if (!failed && count_ >= 1 && !aborted_) {
    success_ = true;
    transferStarted_ = true;
  } else if (!failed && count_ == 0 && !incomplete_ && !aborted_ && !listFailed_) {
    // Lets Timer1Timer end with status 0 even when success_ stays false because no earlier
    // download is waiting.
    nothingToFetch_ = true;
    // Nothing to copy, but a copy of an earlier run waits in Tempdir: the
    // finish step hands it over.
    success_ = earlierDownloadWaiting();
  }
  if (!ended_) startFinishStep();
}

// ---------------------------------------------------------------------------
// Shared steps

bool UpdateRun::logRefused(const QStringList& refused) {
  // A refused record does not stop the run: the other files are fetched. But incomplete_ keeps
  // Timer1Timer from recording the update or handing it over. False means a log failure has ended
  // the run.
  for (const QString& record : refused) {
    updatelog(fmt(texts_.LogErrorOccured, {LogSafe(record)}));
    incomplete_ = true;
    if (ended_) return false;
  }
  return !ended_;
}

bool UpdateRun::arrivedWhole(const RemoteFile& file, const QString& path) {
  const std::int64_t length = get_file_size(toLocalPath(path));
  // A negative length means the file could not be found or measured, which counts as not arrived
  // even when no size was announced.
  if (length < 0) return false;
  return !file.announced || length == file.size;
}

void UpdateRun::showTransfer(const RemoteFile& file, const QString& source) {
  status(texts_.CapCopyFrom);
  transferStarted_ = true;
  // Finds the smallest shift that brings the size into an int. For 5,000,000,000 bytes one step
  // gives 2,500,000,000, still above 2,147,483,647; the second gives 1,250,000,000, so the shift
  // is 2. Smaller files keep shift 0.
  gaugeShift_ = 0;
  while ((file.size >> gaugeShift_) > std::numeric_limits<int>::max()) ++gaugeShift_;
  // The size is cut to whole thousands and one is added, so 2500 bytes show as "3 Kb" and an
  // unknown size of 0 as "1 Kb".
  view_->showTransfer(source, file.name.toLower(),
                      QStringLiteral("%1 Kb").arg(static_cast<qint64>(std::trunc(file.size * 0.001)) + 1),
                      static_cast<int>(file.size >> gaugeShift_));
}

void UpdateRun::setCaption(const QString& caption) {
  caption_ = caption;
  view_->showCaption(caption_);
}

void UpdateRun::status(const QString& text) { view_->showStatus(text); }

QString UpdateRun::stamp() const { return now().toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")); }

void UpdateRun::restartTimeout() {
  // Switched off and on again so that the interval counts from now, not from the earlier start.
  timeout->setEnabled(false);
  timeout->setInterval(TestScaled(kInactivityMs));
  timeout->setEnabled(true);
}

void UpdateRun::startFinishStep() {
  // Timer1 stands enabled until the step runs, which is at the next turn of
  // the event loop: queued, not left to the timer's first tick a
  // millisecond on.
  Timer1->setEnabled(true);
  QMetaObject::invokeMethod(
      this,
      [this] {
        // If the timer's own tick came first, Timer1Timer has switched it off and this call does
        // nothing. Two requests for the finish step also lead to one run of it.
        if (Timer1->enabled()) Timer1Timer();
      },
      Qt::QueuedConnection);
}

bool UpdateRun::earlierDownloadWaiting() const {
  // Files an earlier run fetched and no hand-over names (that run was
  // killed before its end, or the engine dropped its hand-over because a
  // run held the lock) are handed over as if fetched now: otherwise they
  // would wait in Tempdir until the site changes, while the record says
  // the update is done.
  return fetchedBefore_ && !file_exists(resolve_case(toLocalPath(ctx_.inAppDir(QStringLiteral("download.sem")))));
}

// The end of a run whose transfer is over. It decides between an update to hand over, nothing new,
// and a failure; status stays 1 unless one of the good cases sets it to 0.
void UpdateRun::Timer1Timer() {
  Timer1->setEnabled(false);
  if (ended_) return;
  // The transfer is over: the time-out no longer applies.
  timeout->setEnabled(false);
  int status = 1;
  bool countersWritten = false;
  // success_ alone is not enough: a refused record or a file cut short sets incomplete_, and an
  // abort may come after a good transfer.
  if (success_ && !incomplete_ && !aborted_) {
    networkCopyBusy_ = false;
    const QDateTime t = now();
    // The update's record and the counters the end of the run resets, in
    // one write.
    auto record = [&] {
      updateinifile({{&config::kLastUpdate, LastUpdateText(t)},
                     {&config::kLastSuccessfulDownload, t.toString(QStringLiteral("MM/dd/yyyy"))},
                     {&config::kLastver, lastVer_.trimmed()},
                     {&config::kFileno, QStringLiteral("0")},
                     {&config::kHosttry, QStringLiteral("0")}});
      // Tells finish that the counters are reset already, so it does not write them again.
      countersWritten = true;
    };
    // Nothing was fetched and nothing waits in Tempdir: the date of the check is recorded and the
    // run is good, without a hand-over.
    if (!transferStarted_ && !earlierDownloadWaiting()) {
      record();
      status = 0;
    } else if (CheckFiles(tempDir_,
                          [this](const QString& path) { updatelog(fmt(texts_.LogIntegrityChkFailed, {path})); })) {
      record();
      // The lock has to go before download.sem appears, because the engine drops a hand-over while
      // a run holds the lock.
      releaseLock();
      // A hand-over that cannot be made (a link or a folder under its name)
      // is said, and the run is no success: the engine would never hear of
      // the files, which stay in Tempdir for the next run to hand over.
      const QString semPath = ctx_.inAppDir(QStringLiteral("download.sem"));
      File sem = File::open(toLocalPath(semPath), GENERIC_WRITE, FILE_SHARE_READ, Disposition::CreateAlways);
      if (!sem) {
        const QString why = SystemMessage(last_error());
        updatelog(fmt(texts_.LogErrorOccured, {resolvedPath(semPath) + QStringLiteral(" cannot be made: ") + why +
                                               QStringLiteral("; the update is not handed over")}));
      } else {
        // The file stays empty; its presence is the message.
        sem.close();
        // A run started with /b makes no success.sem. value(0) gives an empty text when there are
        // no arguments, so such a run does make it.
        if (!(args_.value(0) == u"/B" || args_.value(0) == u"/b")) {
          const QString successPath = ctx_.inAppDir(QStringLiteral("success.sem"));
          File success =
              File::open(toLocalPath(successPath), GENERIC_WRITE, FILE_SHARE_READ, Disposition::CreateAlways);
          if (!success) {
            const QString why = SystemMessage(last_error());
            updatelog(
                fmt(texts_.LogErrorOccured, {resolvedPath(successPath) + QStringLiteral(" cannot be made: ") + why}));
          }
          success.close();
        }
        // Does not return until the started program has ended or the waiting is stopped, so the
        // run's own end is delayed by that long.
        runafterprogram();
        status = 0;
      }
    }
  } else if (nothingToFetch_ && !incomplete_ && !aborted_) {
    status = 0;
  }
  finish(status, countersWritten);
}

void UpdateRun::finish(int status, bool countersWritten) {
  freemem();
  if (mode_ == Mode::Ftp) {
    // Disconnected before Abort, or the closing session would ask for the finish step a second
    // time.
    disconnect(myftp, &FtpClient::SessionClosed, this, &UpdateRun::myftpSessionClosed);
    myftp->Abort();
  }
  if (mode_ == Mode::Http) HttpDwnload->Abort();
  // With both counters at 0 the next failure starts again at the first site of the list. ftpFatal
  // and a time-out do not come through here, as their counters must survive into the next run.
  if (!countersWritten)
    updateinifile({{&config::kFileno, QStringLiteral("0")}, {&config::kHosttry, QStringLiteral("0")}});
  endProgram(status);
}

void UpdateRun::Button1Click() { abortRun(false); }

// Called by the inactivity timer and also when a client reports kTransferTimedOut, so both kinds
// of silence end the run the same way.
void UpdateRun::timeoutTimer() {
  if (ended_) return;
  timeout->setEnabled(false);
  if (mode_ == Mode::Http) updatelog(texts_.LogHTTPsessionTimedOut);
  if (mode_ == Mode::Ftp) updatelog(texts_.LogFTPsessionTimedOut);
  timedOut_ = true;
  abortRun(true);
}

// Stops the run for the Exit button or a time-out. What it does depends on the stage: waiting for
// the started program, copying a file, or transferring.
void UpdateRun::abortRun(bool timedOut) {
  if (ended_) return;
  if (runAfterProcess_) {
    // The update is handed over already: only the wait ends.
    stopWaiting_ = true;
    return;
  }
  if (networkCopyBusy_) return;
  // Set before the client is stopped, so that handlers still called see an aborted run and do not
  // report a fatal error or try another site.
  aborted_ = true;
  updatelog(timedOut ? texts_.LogErrorTimeOut : texts_.LogErrorUserAborted);
  if (ended_) return;
  // Otherwise the answer to the request being broken off could start the next step.
  disconnect(myftp, &FtpClient::RequestDone, this, &UpdateRun::myftpRequestDone);
  if (myftp->Connected()) myftp->Abort();
  if (ended_) return;
  if (mode_ == Mode::Network) {
    // The copy loop may be further up the call stack, so the program is not ended here: the loop
    // sees the flag and leaves, and the finish step ends the run with status 1.
    stopNetworkCopy_ = true;
    startFinishStep();
    return;
  }
  if (mode_ == Mode::Http) {
    disconnect(HttpDwnload, &HttpClient::RequestDone, this, &UpdateRun::HttpDwnloadRequestDone);
    HttpDwnload->Abort();
  }
  // A user's abort starts the site list afresh. After a time-out the counters stay, since
  // changedhostentry needs them to choose the next site.
  if (!timedOut) updateinifile({{&config::kFileno, QStringLiteral("0")}, {&config::kHosttry, QStringLiteral("0")}});
  freemem();
  if (timedOut && changedhostentry()) {
    releaseLock();
    // The next site is an FTP setting, so only a run in that mode is started again.
    if (mode_ == Mode::Ftp) restartSelf();
  }
  endProgram(1);
}

// Starts the configured program and waits for it in an event loop of its own, so the window and
// the timers go on working. The wait ends when the program ends, the user stops it, or
// runafterTimer does.
void UpdateRun::runafterprogram() {
  const SettingReader reader = files_.Reader();
  const QString program = iniText(general::kRunafterprogram);
  if (!ReadOn(general::kRunafterdownload, reader) || program.isEmpty()) return;

  // The parameters are split into arguments first, so a placeholder's value
  // stays inside its argument; each placeholder is replaced at its first
  // occurrence.
  std::vector<std::string> args = split_command_line("x " + toLocalPath(iniText(general::kRunafterparam)));
  args.erase(args.begin());
  const std::pair<const char*, QString> placeholders[] = {
      {"%d", iniText(general::kPrimaryDomain)},
      {"%s", stamp()},
      {"%c", fromLocalPath(computer_name()).left(128)},
  };
  for (const auto& [mark, value] : placeholders) {
    for (std::string& a : args) {
      const std::size_t at = a.find(mark);
      if (at == std::string::npos) continue;
      a.replace(at, 2, toLocalPath(value));
      // One replacement per mark over all arguments: in "%s %s" the first is filled in and the
      // second stays as written.
      break;
    }
  }
  const QString startIn = iniText(general::kRunafterstartin);
  const std::int64_t wait = ReadNumber(general::kRunafterwait, reader);
  // Seconds become milliseconds. The upper bound of 2,000,000 gives 2,000,000,000, which still
  // fits an int; a negative setting becomes 0.
  runafter->setInterval(static_cast<int>(std::clamp<std::int64_t>(wait, 0, 2000000) * 1000));
  runafter->setEnabled(true);
  // runCreateProc
  std::vector<std::string> argv{toLocalPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  const QString commandLine = program + u' ' + fromLocalPath(join_command_line(args));
  StartOptions options;
  options.working_dir = toLocalPath(NativeDirectory(startIn));
  // The window state it is to start in, as far as the program can be told.
  const QString state = WindowStateEntry(ReadNumber(general::kRunafterhidden, reader));
  if (!state.isEmpty()) options.extra_env.push_back(toLocalPath(state));
  Process child = Process::start(argv, options);
  if (!child) {
    updatelog(commandLine + u' ' + texts_.Logisnostarted + u' ' + SystemMessage(last_error()));
    runafter->setEnabled(false);
    return;
  }
  updatelog(commandLine + u' ' + texts_.Logisstarted);
  // From here on abortRun only stops the waiting, because the update has been handed over.
  runAfterProcess_.emplace(std::move(child));
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [&] {
    // Asked once a second without blocking. A stop requested by the user or by runafterTimer is
    // therefore noticed within about a second.
    if (stopWaiting_ || runAfterProcess_->wait(0) != WaitResult::Timeout) loop.quit();
  });
  poll.start(1000);
  // A program that has already ended is not waited for at all, not even until the first poll.
  if (!stopWaiting_ && runAfterProcess_->wait(0) == WaitResult::Timeout) loop.exec();
  runafter->setEnabled(false);
  runAfterProcess_.reset();
}

void UpdateRun::runafterTimer() {
  // With the option on, the program is ended once its time is up and the next poll sees it gone.
  // With it off, the program runs on and just the waiting stops.
  if (ReadOn(general::kRunafteroption, files_.Reader())) {
    if (runAfterProcess_) runAfterProcess_->terminate(0);
  } else {
    stopWaiting_ = true;
  }
  runafter->setEnabled(false);
}

void UpdateRun::freemem() {
  // Also bars startdownload from here on. References into list_ are no longer valid after this
  // call.
  listsFreed_ = true;
  list_.clear();
}

void UpdateRun::releaseLock() {
  // Closed first, so the file is no longer held when it is deleted.
  lock_.close();
  delete_file(toLocalPath(ctx_.inAppDir(QStringLiteral("download.lck"))));
}

void UpdateRun::endProgram(int status) {
  // The first call decides the exit status; later ones do nothing, so programEnded is emitted
  // once.
  if (ended_) return;
  // Set before the window is hidden and the signal goes out, so a handler reached from there finds
  // the run ended and returns.
  ended_ = true;
  exitStatus_ = status;
  Timer1->setEnabled(false);
  timeout->setEnabled(false);
  runafter->setEnabled(false);
  view_->hideWindow();
  emit programEnded(status);
}

void UpdateRun::updatelog(const QString& line) {
  if (ended_) return;
  const std::string path = join_path(toLocalPath(logDir_), "Download.log");
  // An address that slipped into a message (a reason text) loses its
  // password too.
  const std::string text = MaskAddressLogins(toLocalPath(line)) + "\n";
  // A log that cannot be written ends the run with status 1 and clears list_. That is why callers
  // test ended_ after logging, before they use the list or start another request.
  if (append_to_endoffile(path.c_str(), text.c_str(), 0) != 0) {
    informationBox(texts_.CanNotAccessDownloadLog);
    freemem();
    endProgram(1);
  }
}

// An automatic run never waits for a click: what a box would say goes to
// standard error (the journal of the program that started it), and the run
// ends as it would after the box.
void UpdateRun::informationBox(const QString& text) {
  if (automatic()) {
    std::fprintf(stderr, "download: %s\n", text.toLocal8Bit().constData());
    return;
  }
  view_->showBox(RunView::Box::Information, text);
}

void UpdateRun::errorBox(const QString& text) {
  if (automatic()) {
    std::fprintf(stderr, "download: %s\n", text.toLocal8Bit().constData());
    return;
  }
  view_->showBox(RunView::Box::Error, text);
}

}  // namespace px::download
