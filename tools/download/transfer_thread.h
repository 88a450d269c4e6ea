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
#include <utility>

#include "desktop/common/queued_call.h"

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
