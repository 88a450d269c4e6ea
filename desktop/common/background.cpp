/*
 * Blocks the caller until a pool job has ended while still letting it pump; the two threads meet
 * in one shared State, whose flag ends the loop.
 */
#include "desktop/common/background.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace px {

void RunWhilePumping(std::function<void()> work, const std::function<void()>& pump, int ms) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  // Owned by both sides, because the caller can see done and return while the pool thread is still
  // in notify_all().
  auto state = std::make_shared<State>();
  QThreadPool::globalInstance()->start([state, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      state->error = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(state->mu);
      state->done = true;
    }
    state->cv.notify_all();
  });
  if (pump) pump();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(state->mu);
      if (state->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->done; })) break;
    }
    if (pump) pump();
  }
  // Written before done was set under the mutex, so it can be read here without the lock.
  if (state->error) std::rethrow_exception(state->error);
}

}  // namespace px
