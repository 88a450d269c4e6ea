#pragma once
// A result handed from a worker thread to the thread of a QObject (the
// window thread) as a queued call: deliver(receiver, fn) calls `fn` there,
// and drops it when the receiver is gone by then. The download threads and
// the tray monitor's HTTP thread hand their results over this way.
#include <QMetaObject>
#include <QObject>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace px {

// Qt's event queue orders a queued call after its posting, and the release
// of the call after its run on the other thread, with locks and counts inside
// Qt; the thread sanitizer does not see them (the system's Qt is not built
// with it) and would take every delivered result for a race. The
// ThreadSanitizer build states these two orders; elsewhere they cost nothing.
#if defined(__SANITIZE_THREAD__)
inline char queue_order;
inline void QueueOrderRelease() { __tsan_release(&queue_order); }
inline void QueueOrderAcquire() { __tsan_acquire(&queue_order); }
#else
inline void QueueOrderRelease() {}
inline void QueueOrderAcquire() {}
#endif

// A queued call as deliver() posts it: made and posted on one thread, run
// and freed on the other (or freed on the first, when the other was quicker).
template <typename Fn>
class QueuedCall {
 public:
  explicit QueuedCall(Fn fn) : fn_(std::move(fn)) {}
  QueuedCall(QueuedCall&& other) noexcept : fn_(std::move(other.fn_)) { QueueOrderRelease(); }
  QueuedCall(const QueuedCall& other) : fn_(other.fn_) { QueueOrderRelease(); }
  QueuedCall& operator=(const QueuedCall&) = delete;
  ~QueuedCall() { QueueOrderAcquire(); }
  void operator()() {
    QueueOrderAcquire();
    fn_();
    QueueOrderRelease();
  }

 private:
  // Declared first, so destroyed last: after the call's own captures.
  struct ReleaseLast {
    ~ReleaseLast() { QueueOrderRelease(); }
  } last_;
  Fn fn_;
};

// Calls `fn` on the thread of `receiver` (queued); dropped when the
// receiver is gone by then.
template <typename Fn>
void deliver(QObject* receiver, Fn&& fn) {
  QMetaObject::invokeMethod(receiver, QueuedCall<std::decay_t<Fn>>(std::forward<Fn>(fn)), Qt::QueuedConnection);
}

}  // namespace px
