/*
 * Bridges the platform bus to the Qt event loop: socket activity triggers readPending, which
 * drains the listener, whose callback emits the signal.
 */
#include "desktop/common/msg_bus_qt.h"

namespace px {

QtMessageListener::QtMessageListener(QObject* parent) : QObject(parent) {
  listener_ = MessageListener::create([this](const BusMessage& m) -> std::int64_t {
    emit message(m.id, static_cast<qint64>(m.wparam), static_cast<qint64>(m.lparam));
    return 0;
  });
  // Without a listener there is no socket to watch, so no notifier is made.
  if (!listener_) return;
  notifier_ = new QSocketNotifier(listener_->fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QtMessageListener::readPending);
}

QtMessageListener::~QtMessageListener() {
  // The notifier goes before the socket it watches.
  delete notifier_;
  notifier_ = nullptr;
}

void QtMessageListener::readPending() {
  if (listener_) listener_->dispatch_pending();
}

}  // namespace px
