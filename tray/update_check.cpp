#include "tray/update_check.h"

#include <QTimer>

#include "desktop/common/clock.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/local_path.h"
#include "desktop/common/system_services.h"
#include "desktop/common/window_timer.h"
#include "platform/error.h"
#include "platform/files.h"
#include "tray/http_get.h"
#include "tray/tray_host.h"
#include "tray/tray_texts.h"
#include "tray/version_check.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"

namespace px::lanter {

namespace {

namespace config = keys::config;
namespace http = keys::http;

constexpr int kMinuteMs = 60000;

// A page's text on one log line.
QString OneLine(const QByteArray& body) {
  return QString::fromLatin1(OneLineText(std::string_view(body.constData(), static_cast<size_t>(body.size()))));
}

}  // namespace

UpdateCheck::UpdateCheck(TrayHost& host, WindowTimer& update, WindowTimer& download, QObject* parent)
    : QObject(parent), host_(host), update_(update), download_(download) {}

UpdateCheck::~UpdateCheck() { freeClients(); }

void UpdateCheck::log(const QString& text) { host_.Updatelog(text); }

bool UpdateCheck::downloaderBusy() {
  const QString lock = QStringLiteral("download.lck");
  if (host_.Findfile(lock, 1)) {
    lockSaid_.clear();
    return false;
  }
  const std::uint32_t error = last_error();
  if (error == ERROR_SHARING_VIOLATION) return true;
  // Not the downloader's lock, and no word that it has ended: nothing is
  // started over it, and the log says why once.
  const QString why =
      directory_exists(resolve_case(toLocalPath(host_.inInstall(lock))))
          ? QStringLiteral("%1 is a folder, not the downloader's lock: no update check runs until it is gone").arg(lock)
          : QStringLiteral("%1 cannot be tested (error %2): no update check runs until it can").arg(lock).arg(error);
  if (why != lockSaid_) log(why);
  lockSaid_ = why;
  return true;
}

void UpdateCheck::detail(const QString& text) {
  if (detailLevel_ == 2) host_.Updatelog(text);
}

void UpdateCheck::readAtStart() {
  const TrayTexts& t = host_.texts();
  connectViaProxy_ = host_.setting(config::kConnectViaProxy);
  proxyServer_ = host_.setting(http::kHTTPProxyServer);
  proxyPort_ = host_.setting(http::kHTTPProxyPort);
  proxyUser_ = host_.setting(http::kHTTPProxyUserName);
  proxyPassword_ = host_.setting(http::kHTTPProxyPassword);
  proxyValid_ = true;
  if (connectViaProxy_ == u"1") {
    if (proxyServer_.isEmpty()) {
      log(t.LogInvalidProxyAddress);
      proxyValid_ = false;
    }
    if (proxyPort_.isEmpty()) {
      log(t.LogInvalidProxyPort);
      proxyValid_ = false;
    }
    if (!proxyUser_.isEmpty() && proxyPassword_.isEmpty()) {
      log(t.LogInvalidPassword);
      proxyValid_ = false;
    }
    if (!proxyPassword_.isEmpty() && proxyUser_.isEmpty()) {
      log(t.LogInvalidUserName);
      proxyValid_ = false;
    }
    if (!proxyPort_.isEmpty()) {
      bool number = false;
      const int port = proxyPort_.toInt(&number);
      if (number) {
        proxyPort_ = QString::number(port);
      } else {
        log(t.LogInvalidProxyPort);
        proxyValid_ = false;
      }
    }
  }
  autoExec_ = host_.setting(keys::general::kAutoExec);
  autoExecParam_ = host_.setting(keys::general::kAutoExecParam);
}

void UpdateCheck::freeClients() {
  for (HttpGet** client : {&poll_, &probe_}) {
    if (*client == nullptr) continue;
    (*client)->disconnect(this);
    delete *client;
    *client = nullptr;
  }
}

void UpdateCheck::startDownloader(const QString& argument) {
  host_.runProgram(QStringLiteral("Download.exe"), {argument});
}

void UpdateCheck::runAutoExec() {
  if (!autoExec_.isEmpty()) RunAndWait(autoExec_, autoExecParam_, host_.context().appDir, 0, false);
}

HttpGet* UpdateCheck::makeClient(const QString& url) {
  const TrayTexts& t = host_.texts();
  HttpRequest request;
  request.url = url;
  if (proxyValid_ && connectViaProxy_ == u"1") {
    request.viaProxy = true;
    request.proxyHost = proxyServer_;
    request.proxyPort = proxyPort_;
    request.proxyUser = proxyUser_;
    request.proxyPassword = proxyPassword_;
    detail(FormatText(t.LogReqURLfromServer, {LogAddress(url)}));
    detail(FormatText(t.LogReqIPFromServer, {LogAddress(proxyServer_)}));
    detail(FormatText(t.LogReqPortFromServer, {proxyPort_}));
    detail(FormatText(t.LogReqLoginNameFromServer, {proxyUser_}));
    // The password itself never goes into a log.
    detail(FormatText(t.LogReqPasswordFromServer, {proxyPassword_.isEmpty() ? QString() : QStringLiteral("********")}));
  } else if (connectViaProxy_ == u"0") {
    detail(FormatText(t.LogReqURLfromServer, {LogAddress(url)}));
  } else {
    return nullptr;
  }
  auto* client = new HttpGet(this);
  client->start(request);
  return client;
}

void UpdateCheck::UpdateTimer() {
  const TrayTexts& t = host_.texts();
  if (!host_.dispatcherRuns()) return;
  if (downloaderBusy()) return;

  QString automatic = host_.setting(config::kAutomaticDownload);
  const QString type = host_.setting(config::kDownloadType);
  if (host_.Findfile(QStringLiteral("success.sem"), 0)) {
    delete_file(toLocalPath(host_.inInstall(QStringLiteral("success.sem"))));
    if (type != u"3") {
      update_.setInterval(versionRequestMs_);
      return;
    }
    update_.setInterval(kNetworkTypeMs);
  }
  if (type == u"3") {
    if (!host_.program(QStringLiteral("download.exe")).isEmpty()) {
      startDownloader(QStringLiteral("/a"));
      log(t.LogInvokingNetDownloader);
    } else {
      log(t.DownloadExeFileNotFound);
    }
    update_.setInterval(kNetworkTypeMs);
    return;
  }
  if (automatic.isEmpty()) automatic = QStringLiteral("0");

  if (!file_exists(toLocalPath(host_.inInstall(QStringLiteral("Parcelox.ini"))))) log(t.LogParceloxIniNotFound);
  const QString logPath = host_.setting(config::kLogFilePath);
  if (logPath.isEmpty()) {
    host_.setLogDirectory(host_.context().appDir);
    detail(t.LogFilePathNotFoundInIni);
  } else if (!directory_exists(toLocalPath(logPath))) {
    host_.setLogDirectory(host_.context().appDir);
    log(t.LogDirPathNotFoundInIni);
  } else {
    host_.setLogDirectory(logPath.endsWith(u'/') ? logPath : logPath + u'/');
  }
  if (const std::optional<int> minutes = WholeNumber(host_.setting(config::kVersionRequestTime))) {
    versionRequestMs_ = MinutesToMs(*minutes);
  } else {
    versionRequestMs_ = kVersionRequestMs;
    detail(t.LogVersionReqTimeNotFound);
  }
  if (const std::optional<int> minutes = WholeNumber(host_.setting(config::kCheckInterval))) {
    checkMs_ = MinutesToMs(*minutes);
  } else {
    checkMs_ = kCheckMs;
    detail(t.LogCheckIntervalTimeNotFound);
  }
  pollUrl_ = host_.setting(config::kHTTPHost);
  if (pollUrl_.isEmpty()) {
    pollUrl_ = QString::fromLatin1(config::kHTTPHost.def);
    detail(t.LogReqURLNotFoundinParceloxINI);
  }
  proxyServer_ = host_.setting(http::kHTTPProxyServer);
  proxyPort_ = host_.setting(http::kHTTPProxyPort);
  bool number = false;
  if (const int port = proxyPort_.toInt(&number); number) proxyPort_ = QString::number(port);
  proxyUser_ = host_.setting(http::kHTTPProxyUserName);
  proxyPassword_ = host_.setting(http::kHTTPProxyPassword);
  connectViaProxy_ = host_.setting(config::kConnectViaProxy);

  if (automatic != u"1") return;
  if (poll_ != nullptr) {
    poll_->disconnect(this);
    poll_->deleteLater();
    poll_ = nullptr;
  }
  if (proxyValid_ && connectViaProxy_ == u"1") {
    log(FormatText(t.LogConnectingViaProxyNPort, {proxyServer_, proxyPort_}));
  }
  if (!(proxyValid_ && connectViaProxy_ == u"1") && connectViaProxy_ != u"0") return;
  update_.setEnabled(false);
  poll_ = makeClient(pollUrl_);
  connect(poll_, &HttpGet::done, this, &UpdateCheck::MyhttpRequestDone);
}

void UpdateCheck::detailResponse(const QString& reason, const QByteArray& body) {
  const TrayTexts& t = host_.texts();
  detail(FormatText(t.LogHttpResponse, {OneLine(body)}));
  detail(FormatText(t.LogHttpResonPhrase, {reason}));
}

void UpdateCheck::MyhttpRequestDone(int error, const QString& reason, const QByteArray& body) {
  const TrayTexts& t = host_.texts();
  detailResponse(reason, body);
  if (error != 0) {
    update_.setInterval(checkMs_);
    update_.setEnabled(true);
    log(FormatText(t.LogVerReqFailed, {QString::number(error), reason}));
    return;
  }
  tokens_.clear();
  const QString page = QString::fromLatin1(body);
  if (connectViaProxy_ == u"1") {
    if (const std::optional<int> delay = AnalyseResponse(page)) {
      log(t.LogDelayPageFromProxy);
      // A delay of 0 would stop the poll for good: the check interval then.
      update_.setInterval(*delay > 0 ? *delay : checkMs_);
      update_.setEnabled(true);
      return;
    }
  }
  tokens_ = CommaTextItems(TextFromBody(page));
  if (Todownload(tokens_)) {
    update_.setInterval(checkMs_);
    update_.setEnabled(true);
    log(t.LogNewVerFoundInvokingFTP);
    if (!host_.program(QStringLiteral("download.exe")).isEmpty()) startDownloader(QStringLiteral("/a"));
    runAutoExec();
  } else if (dateFailed_) {
    update_.setInterval(checkMs_);
    update_.setEnabled(true);
  } else {
    update_.setInterval(versionRequestMs_);
    update_.setEnabled(true);
    log(t.LogAntiVirusVerMatches);
  }
}

bool UpdateCheck::Todownload(const QStringList& tokens) {
  const TrayTexts& t = host_.texts();
  const bool viaProxy = connectViaProxy_ == u"1";
  if (tokens.isEmpty()) {
    if (viaProxy) {
      log(t.LogCannotFindVerInfo);
      dateFailed_ = true;
    }
    return false;
  }
  bool complete = true;
  const QString offered = VersionText(tokens, &complete);
  if (!complete) log(t.LogCannotFindVerInfo);
  const QDateTime offeredTime = ReadVersionTime(offered);
  if (!offeredTime.isValid()) {
    if (viaProxy) {
      dateFailed_ = true;
      log(FormatText(QStringLiteral("%s %s"), {t.LogCannotFindVerInfo, t.LogUnable2StandardizeDateFormat}));
    }
    return false;
  }
  dateFailed_ = false;
  if (!file_exists(toLocalPath(host_.inInstall(QStringLiteral("Parcelox.ini"))))) log(t.LogParceloxIniNotFound);
  const QString last = host_.setting(config::kLastver);
  if (last.isEmpty()) {
    host_.writeSetting(config::kLastver, offered);
    return true;
  }
  const QDateTime lastTime = ReadVersionTime(last);
  if (!lastTime.isValid()) {
    log(t.LogUnable2CompareVerDates);
    return false;
  }
  if (offeredTime > lastTime) {
    host_.writeSetting(config::kLastver, offered);
    return true;
  }
  return false;
}

void UpdateCheck::rearmProbe() {
  download_.setInterval(MinutesToMs(probeMinutes_));
  probeIndex_ = 0;
  download_.setEnabled(true);
}

void UpdateCheck::downloadTimer() {
  if (!host_.dispatcherRuns()) return;
  download_.setEnabled(false);
  const QString lastSuccess = host_.setting(config::kLastSuccessfulDownload);
  QString probes = host_.storedSetting(config::kDNSlookup).value_or(QString());
  if (probes.isEmpty()) {
    probes = QString::fromLatin1(config::kDNSlookup.def);
    host_.writeSetting(config::kDNSlookup, probes);
  }
  probeList_ = CommaTextItems(probes);
  if (probeIndex_ >= probeList_.size()) {
    rearmProbe();
    return;
  }
  if (!lastSuccess.isEmpty()) {
    // A date that cannot be read counts as old: the probe runs.
    const QDate last = changedate(lastSuccess);
    if (last.isValid() && QDateTime(last, QTime(0, 0)).msecsTo(px::now()) < 24LL * 60 * kMinuteMs) {
      rearmProbe();
      return;
    }
  }
  if (downloaderBusy()) {
    rearmProbe();
    return;
  }
  if (probe_ != nullptr) {
    probe_->disconnect(this);
    probe_->deleteLater();
    probe_ = nullptr;
  }
  probe_ = makeClient(probeList_[probeIndex_]);
  if (probe_ == nullptr) {
    rearmProbe();
    return;
  }
  connect(probe_, &HttpGet::done, this, &UpdateCheck::myhttpsemirequestdone);
}

void UpdateCheck::myhttpsemirequestdone(int error, const QString& reason, const QByteArray& body) {
  const TrayTexts& t = host_.texts();
  detailResponse(reason, body);
  const auto next = [this] {
    ++probeIndex_;
    QTimer::singleShot(0, this, [this] {
      // The dispatcher went down in the middle of a cycle: the cycle ends
      // here (the tick alone would leave the probe timer off for good).
      if (!host_.dispatcherRuns()) {
        rearmProbe();
        return;
      }
      downloadTimer();
    });
  };
  if (error != 0) {
    next();
    return;
  }
  if (connectViaProxy_ == u"1" && AnalyseResponse(QString::fromLatin1(body))) {
    log(t.LogDelayPageFromProxy);
    next();
    return;
  }
  log(t.LogInvokingDirectAutomaticDownloader);
  if (!host_.program(QStringLiteral("download.exe")).isEmpty()) startDownloader(QStringLiteral("/b"));
  runAutoExec();
  rearmProbe();
}

}  // namespace px::lanter
