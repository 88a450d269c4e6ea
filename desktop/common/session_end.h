#pragma once
// The end of the user's session. Windows asks every top-level window before
// the session ends (WM_QUERYENDSESSION); here the session ends a program
// with a signal: SIGTERM from the session or service manager (logind,
// systemd, a container's stop), or SIGHUP where no such manager is there
// and the session ends as its terminal or its leader goes (a login on a
// console or over SSH, startx). SessionEnd turns either into the signal
// `ending` on the window thread, once for each that came, so the program
// handles it as its form would handle the question, and then ends on its
// own.
#include <QObject>

class QSocketNotifier;

namespace px {

class SessionEnd : public QObject {
  Q_OBJECT

 public:
  // One per program; installs the handler of SIGTERM and SIGHUP.
  explicit SessionEnd(QObject* parent = nullptr);
  ~SessionEnd() override;

 signals:
  void ending();

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace px
