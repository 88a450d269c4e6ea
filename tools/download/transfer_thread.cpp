/*
 * Runs posted jobs one at a time, in order, on one worker thread. The queue and the busy and stop
 * flags share one mutex, released while a job runs, so posting never waits for a job.
 */
#include "tools/download/transfer_thread.h"

namespace px::download {

TransferThread::TransferThread() : thread_([this] { run(); }) {}

TransferThread::~TransferThread() {
  stopSoon();
  thread_.join();
}

void TransferThread::stopSoon() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

void TransferThread::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

bool TransferThread::waitIdle(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The queue is already empty while its last job runs, so busy_ must be checked too.
  return idle_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !busy_ && jobs_.empty(); });
}

void TransferThread::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    // Jobs still queued at a stop run first, and the destructor waits for them.
    if (jobs_.empty()) break;  // stopping, nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace px::download
