#pragma once
// Work off the window thread, so that reading or sorting a large file never
// freezes a window:
//
//  - RunWhilePumping(work, pump, ms): runs `work` on a pool thread and,
//    until it has ended, calls `pump` on this thread before waiting and then
//    at least every `ms` milliseconds (the pump lets the window work and can
//    ask the work to stop through state they share). For a command that
//    goes on step by step once the work is done. An exception of `work`
//    comes out here.
//  - RunOffWindowThread(receiver, work, done): runs `work` on a pool thread
//    and then `done(result)` on the window thread, unless `receiver` is gone
//    by then.
//
// The pool is Qt's global one, which the application waits for when it
// ends.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <utility>

namespace px {

void RunWhilePumping(std::function<void()> work, const std::function<void()>& pump, int ms);

template <class T>
void RunOffWindowThread(QObject* receiver, std::function<T()> work, std::function<void(T)> done) {
  QPointer<QObject> guard(receiver);
  QThreadPool::globalInstance()->start(
      [guard = std::move(guard), work = std::move(work), done = std::move(done)]() mutable {
        T result = work();
        // Delivered through the application, which outlives every window;
        // the guard is checked there, on the window thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), done = std::move(done), result = std::move(result)]() mutable {
              if (guard) done(std::move(result));
            },
            Qt::QueuedConnection);
      });
}

}  // namespace px
