#pragma once
// The update check of the tray monitor: the version poll on the `Update`
// timer, which starts the update downloader with "/a" when the maker's
// version service offers a newer update (or every half hour for the
// network-path type), and the connectivity probe on the `download` timer,
// which starts it with "/b" when the last successful download is a day old
// and one of the probe addresses answers. Both log into "AutoFtp.log".
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace px {
class WindowTimer;
}  // namespace px

namespace px::lanter {

class HttpGet;
class TrayHost;
struct HttpRequest;

class UpdateCheck : public QObject {
  Q_OBJECT

 public:
  static constexpr int kVersionRequestMs = 3600000;  // until VersionRequestTime was read
  static constexpr int kCheckMs = 150000;
  static constexpr int kNetworkTypeMs = 1800000;

  UpdateCheck(TrayHost& host, WindowTimer& update, WindowTimer& download, QObject* parent = nullptr);
  ~UpdateCheck() override;

  // The start's part: the proxy settings and their checks, AutoExec.
  void readAtStart();
  // 2 adds the detail lines.
  void setDetailLevel(int level) { detailLevel_ = level; }
  // Minutes between probe cycles ([Config] DNSlookupinterval at start).
  void setProbeMinutes(std::int64_t minutes) { probeMinutes_ = minutes; }

  // The poll tick.
  void UpdateTimer();
  // The probe tick.
  void downloadTimer();
  // Frees both HTTP clients (a request in flight is abandoned).
  void freeClients();

  bool proxyValid() const { return proxyValid_; }
  bool dateFailed() const { return dateFailed_; }
  const QStringList& probeList() const { return probeList_; }
  int probeIndex() const { return probeIndex_; }

 private:
  void MyhttpRequestDone(int error, const QString& reason, const QByteArray& body);
  void myhttpsemirequestdone(int error, const QString& reason, const QByteArray& body);
  bool Todownload(const QStringList& tokens);
  void rearmProbe();
  // Makes a client for `url` the way the settings say; null when nothing
  // is to be sent (a proxy value other than "0" or "1", or invalid proxy
  // settings). Detail lines of the request are written.
  HttpGet* makeClient(const QString& url);
  void log(const QString& text);
  // True while "download.lck" is held by the running downloader, or stands
  // there as something the lock test cannot delete (said once in the log).
  bool downloaderBusy();
  void detail(const QString& text);
  void detailResponse(const QString& reason, const QByteArray& body);
  void startDownloader(const QString& argument);
  void runAutoExec();

  TrayHost& host_;
  WindowTimer& update_;
  WindowTimer& download_;
  int detailLevel_ = 1;
  std::int64_t probeMinutes_ = 60;

  // Read at start (validity) and by every poll (values).
  QString connectViaProxy_;
  QString proxyServer_;
  QString proxyPort_;
  QString proxyUser_;
  QString proxyPassword_;
  bool proxyValid_ = true;
  QString autoExec_;
  QString autoExecParam_;

  int versionRequestMs_ = kVersionRequestMs;
  int checkMs_ = kCheckMs;
  QString pollUrl_;
  bool dateFailed_ = false;
  QStringList tokens_;
  QStringList probeList_;
  int probeIndex_ = 0;
  QString lockSaid_;  // what the log last said of an untestable downloader lock
  HttpGet* poll_ = nullptr;
  HttpGet* probe_ = nullptr;
};

}  // namespace px::lanter
