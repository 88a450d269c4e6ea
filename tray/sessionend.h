#pragma once
// The end of the desktop session as the tray monitor sees it: SIGTERM (what
// the session's service manager sends at logoff) or the session manager's
// request to save before it ends the session. Either is reported once as
// ending(); the signal handler only writes to a pipe that the window
// thread reads.
#include <QObject>

class QSocketNotifier;

namespace px {

class SessionEndWatcher : public QObject {
  Q_OBJECT

 public:
  explicit SessionEndWatcher(QObject* parent = nullptr);
  ~SessionEndWatcher() override;

 signals:
  // `terminate`: SIGTERM came (the program is expected to end).
  void ending(bool terminate);

 private:
  void readSignal();
  void report(bool terminate);

  QSocketNotifier* notifier_ = nullptr;
  bool reported_ = false;
};

}  // namespace px
