#pragma once
// The window-message bus in a Qt program: one listener per program, driven
// by the Qt event loop. Every broadcast arrives as the signal message();
// a synchronous broadcast is answered with 0 once every slot connected to
// the signal has returned (connect with direct or auto connections in the
// listener's thread for that to hold).
#include <QObject>
#include <QSocketNotifier>
#include <QtGlobal>
#include <memory>

#include "platform/msg_bus.h"

namespace px {

class QtMessageListener : public QObject {
  Q_OBJECT

 public:
  // Joins the bus of the current system root; isListening() tells whether
  // that worked (px::last_error() says why not).
  explicit QtMessageListener(QObject* parent = nullptr);
  ~QtMessageListener() override;

  bool isListening() const { return listener_ != nullptr; }

 signals:
  void message(quint32 id, qint64 wParam, qint64 lParam);

 private:
  void readPending();

  std::unique_ptr<MessageListener> listener_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace px
