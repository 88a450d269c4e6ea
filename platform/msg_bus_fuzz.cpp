// libFuzzer target: the message bus's reading of what others can put in its
// folder (the product group writes there): the datagrams a listener
// receives and the file of registered names. The input is the names file
// (its length in the first two bytes, little-endian, at most the rest),
// then datagrams, each its length in one byte and its bytes, sent to a
// listener from a socket of the bus folder.
//
// A listener runs its handler for a whole message only, with the values
// sent, and answers each synchronous one with the handler's result; other
// datagrams cost nothing. Registering a name gives a number in the
// registered range (or none when the range is used up), the same number
// each time, and a name to read back for it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/msg_bus.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "platform/text.h"

using namespace px;

namespace {

// The datagram layout (native byte order).
struct Frame {
  std::uint32_t magic, kind, id, index;
  std::int64_t wparam, lparam;
  std::uint64_t nonce;
  std::int64_t result;
};
static_assert(sizeof(Frame) == 48);
constexpr std::uint32_t kMagic = 0x424d5850;

sockaddr_un Address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) __builtin_trap();
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

struct Setup {
  test::TempRoot root{"msgbus-fuzz"};
  std::vector<BusMessage> seen;
  std::unique_ptr<MessageListener> listener;
  int sender = -1;
  Setup() {
    listener = MessageListener::create([this](const BusMessage& m) {
      seen.push_back(m);
      return m.wparam ^ 0x5a;
    });
    if (!listener) __builtin_trap();
    sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un a = Address(sysroot_path("msgbus") + "/s-fuzz0001.sock");
    if (sender < 0 || ::bind(sender, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const std::size_t names_size = std::min<std::size_t>(
      input.size() - 2, static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8);
  const std::string names(input.substr(2, names_size));
  input.remove_prefix(2 + names_size);

  // The registered names.
  if (!test::write_file(sysroot_path("msgbus") + "/names", names)) __builtin_trap();
  for (const char* name : {"PX_FUZZ_MESSAGE", "px_fuzz_message", "Other"}) {
    const std::uint32_t id = register_window_message(name);
    if (id == 0) {
      if (last_error() != ERROR_NOT_ENOUGH_MEMORY) __builtin_trap();
      continue;
    }
    if (id < kFirstRegisteredMessage || id > kLastRegisteredMessage) __builtin_trap();
    if (register_window_message(name) != id) __builtin_trap();
    if (registered_message_name(id).empty()) __builtin_trap();
  }

  // The datagrams.
  const sockaddr_un to = Address(setup.listener->socket_path());
  std::vector<Frame> whole;
  std::size_t sends = 0;
  while (!input.empty()) {
    const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(input[0]), input.size() - 1);
    const std::string_view bytes = input.substr(1, n);
    input.remove_prefix(1 + n);
    if (::sendto(setup.sender, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(bytes.size()))
      break;  // the listener's queue is full
    Frame f{};
    if (bytes.size() != sizeof f) continue;
    std::memcpy(&f, bytes.data(), sizeof f);
    if (f.magic != kMagic || (f.kind != 1 && f.kind != 2)) continue;
    whole.push_back(f);
    if (f.kind == 2) ++sends;
  }
  setup.seen.clear();
  const int ran = setup.listener->dispatch_pending();
  if (ran != static_cast<int>(whole.size()) || setup.seen.size() != whole.size()) __builtin_trap();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const BusMessage& m = setup.seen[i];
    if (m.id != whole[i].id || m.wparam != whole[i].wparam || m.lparam != whole[i].lparam ||
        m.sent != (whole[i].kind == 2))
      __builtin_trap();
  }
  // Each synchronous message is answered once, with the handler's result.
  std::size_t answers = 0;
  Frame reply{};
  while (::recv(setup.sender, &reply, sizeof reply, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof reply)) {
    if (reply.magic != kMagic || reply.kind != 3 || reply.result != (reply.wparam ^ 0x5a)) __builtin_trap();
    ++answers;
  }
  if (answers != sends) __builtin_trap();
  return 0;
}
