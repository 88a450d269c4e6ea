#pragma once
// Test support for the window-message bus: a listener on a thread of its
// own that counts the broadcasts of one registered message, for tests that
// watch what a program they start tells the other programs.
//
// Header only and free of GoogleTest.
#include <atomic>
#include <cstdint>
#include <future>
#include <string_view>
#include <thread>

#include "platform/msg_bus.h"

namespace px::test {

// Counts the broadcasts of the message `name` from its construction (the
// listener is on the bus when the constructor returns) to its destruction.
class BusMessageCounter {
 public:
  explicit BusMessageCounter(std::string_view name) {
    std::promise<void> ready;
    auto started = ready.get_future();
    const std::uint32_t id = register_window_message(name);
    thread_ = std::thread([this, id, &ready] {
      auto listener = MessageListener::create([this, id](const BusMessage& m) {
        if (m.id == id) ++seen;
        return 0;
      });
      ready.set_value();
      while (listener && !stop_) listener->wait_and_dispatch(50);
    });
    started.wait();
  }
  ~BusMessageCounter() {
    stop_ = true;
    thread_.join();
  }
  BusMessageCounter(const BusMessageCounter&) = delete;
  BusMessageCounter& operator=(const BusMessageCounter&) = delete;

  std::atomic<int> seen{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace px::test
