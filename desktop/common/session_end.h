#pragma once
// The end of the user's session. Windows asks every top-level window before
// the session ends (WM_QUERYENDSESSION); here the session manager ends a
// program with SIGTERM. SessionEnd turns SIGTERM into the signal `ending`
// on the window thread, once for each SIGTERM, so the program handles it as
// its form would handle the question, and then ends on its own.
#include <QObject>

class QSocketNotifier;

namespace px {

class SessionEnd : public QObject {
  Q_OBJECT

 public:
  // One per program; installs the handler of SIGTERM.
  explicit SessionEnd(QObject* parent = nullptr);
  ~SessionEnd() override;

 signals:
  void ending();

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace px
