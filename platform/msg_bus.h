#pragma once
// The window-message bus: registered window messages and their broadcasts
// between the programs of one machine, in "<root>/msgbus".
//
//  - register_window_message(): RegisterWindowMessage. The same name, in any
//    letter case, gives the same number in every process, from 0xC000 to
//    0xFFFF; the numbers are kept in the root and survive restarts.
//  - Every program that owns top-level windows creates one MessageListener.
//    A listener is a datagram socket in the bus directory; a poll loop waits
//    on fd() and calls dispatch_pending(), a Qt program uses the notifier of
//    desktop/common/msg_bus_qt.h.
//  - post_broadcast(): PostMessage(HWND_BROADCAST): queued to every live
//    listener, never waiting for one that does not read.
//  - send_broadcast(): SendMessageTimeout(HWND_BROADCAST, SMTO_ABORTIFHUNG):
//    waits until each listener has run its handler, each for at most the
//    timeout (all listeners are asked at once, so the whole call also takes
//    at most about the timeout); a listener whose queue is full counts as hung
//    and is not waited for. Listeners of the calling thread are called
//    directly, and while it waits the calling thread answers synchronous
//    messages sent to its own listeners (posted ones are kept for its next
//    dispatch), as a Win32 thread does inside SendMessage.
//  - Listeners of processes that died are removed by the next broadcast.
//  - The directory and the sockets are the product group's (2770 and 0660,
//    platform/group_files.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace px {

inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;
// What a synchronous broadcast waits for each listener unless told otherwise.
inline constexpr std::uint32_t kDefaultSendTimeoutMs = 5000;

// The message number for `name` (0 and a last error on failure:
// ERROR_INVALID_PARAMETER for an empty name, a name over 255 characters or
// one with a line break; ERROR_NOT_ENOUGH_MEMORY when every number is taken).
std::uint32_t register_window_message(std::string_view name);

// The name a number was registered under, as first spelled ("" if none).
std::string registered_message_name(std::uint32_t id);

struct BusMessage {
  std::uint32_t id = 0;
  std::int64_t wparam = 0;
  std::int64_t lparam = 0;
  bool sent = false;  // a synchronous broadcast waits for the answer
};

class MessageListener {
 public:
  // The handler's result is the answer to a synchronous broadcast.
  using Handler = std::function<std::int64_t(const BusMessage&)>;

  // Joins the bus of the current system root; nullptr and a last error when
  // the socket cannot be made. Messages that arrive without a handler are
  // read and answered with 0.
  static std::unique_ptr<MessageListener> create(Handler handler = {});
  ~MessageListener();
  MessageListener(const MessageListener&) = delete;
  MessageListener& operator=(const MessageListener&) = delete;

  void set_handler(Handler handler);

  // Readable when messages wait; never blocks in dispatch_pending().
  int fd() const { return fd_; }

  // Runs the handler for every message waiting and answers synchronous ones.
  // Returns how many messages ran.
  int dispatch_pending();

  // Waits up to `timeout_ms` (-1: no limit) for messages, then dispatches
  // them. Returns how many ran (0 on timeout).
  int wait_and_dispatch(int timeout_ms);

  // The listener's socket file.
  std::string socket_path() const;

 private:
  friend struct BusAccess;
  MessageListener() = default;
  // Runs one received datagram; posts are kept in deferred_ when asked.
  bool handle(const unsigned char* buf, long len, const std::string& from, bool defer_posts);
  int read_all(bool defer_posts);
  void requeue_deferred();

  int fd_ = -1;
  int dir_fd_ = -1;
  std::string dir_;
  std::string name_;  // socket file name in dir_
  Handler handler_;
  std::uint64_t owner_thread_ = 0;
  std::vector<BusMessage> deferred_;  // posts read while its own thread was sending
};

// Queues the message to every live listener. Returns how many took it
// (-1 and a last error when the bus cannot be reached).
int post_broadcast(std::uint32_t id, std::int64_t wparam = 0, std::int64_t lparam = 0);

// Delivers the message to every live listener and waits for their answers,
// each for at most `timeout_ms`. Returns how many answered (-1 and a last
// error when the bus cannot be reached).
int send_broadcast(std::uint32_t id, std::int64_t wparam = 0, std::int64_t lparam = 0,
                   std::uint32_t timeout_ms = kDefaultSendTimeoutMs);

// Number of live listeners; removes the socket files of dead ones.
int live_listener_count();

}  // namespace px
