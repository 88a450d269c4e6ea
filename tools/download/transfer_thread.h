#pragma once
// The worker thread of a transfer client. The window thread posts jobs;
// they run on the worker one after the other, and their results come back
// as queued calls on the window thread (deliver), so the clients' events
// arrive in the window's event loop one at a time and in order, like the
// window's own events, while the bytes move on the worker at full speed.
#include <QObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace px::download {

class TransferThread {
 public:
  TransferThread();
  // Runs the jobs still queued, then ends the thread.
  ~TransferThread();
  TransferThread(const TransferThread&) = delete;
  TransferThread& operator=(const TransferThread&) = delete;

  void post(std::function<void()> job);
  // Lets the thread end once the jobs queued by now have run, without
  // waiting for it: a program that ends several threads asks them all
  // first, and the joins then overlap.
  void stopSoon();
  // Window thread: waits until no job runs or waits, at most `ms`; true
  // when the worker is idle.
  bool waitIdle(int ms);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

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

// Progress reports at most every 100 ms, so a fast transfer does not flood
// the window thread with events.
class ProgressGate {
 public:
  // True when a report is due now (the first one always is).
  bool due() {
    const auto now = std::chrono::steady_clock::now();
    if (started_ && now - last_ < std::chrono::milliseconds(100)) return false;
    started_ = true;
    last_ = now;
    return true;
  }
  void reset() { started_ = false; }

 private:
  bool started_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace px::download
