/*
 * Gives the first top-level window the state named in an environment variable.
 * installWindowStateSeam takes the variable and puts a filter on the application, which waits for
 * a window's Show event, sets the state and retires. The application object must exist first, or
 * the call does nothing and leaves the variable set.
 */
#include "desktop/common/window_state.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QtGlobal>

namespace px {

namespace {

enum class State { Normal, Minimized, Maximized, Hidden };

class WindowStateFilter : public QObject {
 public:
  WindowStateFilter(State state, QObject* parent) : QObject(parent), state_(state) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    const Qt::WindowType type = w->windowType();
    // Child widgets, popups, tooltips and splash screens pass by without using up the state.
    if (!w->isWindow() || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return false;
    // The window is about to reach the screen: the state goes with it.
    switch (state_) {
      case State::Normal:
        break;
      case State::Minimized:
        w->setWindowState((w->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized);
        break;
      case State::Maximized:
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        break;
      case State::Hidden:
        w->setAttribute(Qt::WA_DontShowOnScreen, true);
        break;
    }
    // Only the first window: the program's own later windows show as
    // they are.
    deleteLater();
    // Removal takes effect for later events at once, while deleteLater() puts off the deletion
    // because this object's own method is still running.
    QCoreApplication::instance()->removeEventFilter(this);
    return false;
  }

 private:
  State state_;
};

}  // namespace

void installWindowStateSeam() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || !qEnvironmentVariableIsSet(kWindowStateVariable)) return;
  const QString value = qEnvironmentVariable(kWindowStateVariable).trimmed().toLower();
  // Unset before the value is checked, so an unknown word is not inherited either.
  qunsetenv(kWindowStateVariable);
  State state = State::Normal;
  if (value == u"minimized") {
    state = State::Minimized;
  } else if (value == u"maximized") {
    state = State::Maximized;
  } else if (value == u"hidden") {
    state = State::Hidden;
  } else {
    return;
  }
  app->installEventFilter(new WindowStateFilter(state, app));
}

}  // namespace px
