#include "engine/notices/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include "engine/base/engine_test_support.h"
#include "platform/sysroot.h"

namespace px::engine {

namespace {

std::string Dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

std::string NetworkLogText() { return TempInstall::read(px::windows_dir() + "/NETWORK.LOG"); }

// A listening TCP context on a free loopback port.
struct Listener {
  TransportContext* ctx = AllocateContext(kTransportTcp);
  std::string port;
  Listener() {
    SetLocalPort(ctx, "0");
    EXPECT_EQ(OpenPort(ctx), 1);
    EXPECT_EQ(ListenOnPort(ctx), 1);
    std::string address;
    GetLocalAddress(ctx, address, port);
    EXPECT_EQ(address, "0.0.0.0");
  }
  ~Listener() { FreeContext(ctx); }
};

TransportContext* Connect(const std::string& port) {
  TransportContext* c = AllocateContext(kTransportTcp);
  SetLocalPort(c, nullptr);
  SetRemoteAddress(c, "127.0.0.1", port.c_str());
  EXPECT_EQ(OpenPort(c), 1);
  EXPECT_EQ(EstablishConnection(c), 1);
  return c;
}

// A connection on loopback: the client's context and the one the listener
// accepted (null when none was).
struct Connection {
  Listener server;
  TransportContext* client = Connect(server.port);
  TransportContext* peer = AcceptConnection(server.ctx);
  ~Connection() {
    FreeContext(client);
    FreeContext(peer);
  }
};

class TransportTest : public ::testing::Test {
 protected:
  void TearDown() override { GetTransportTimings() = TransportTimings{}; }
  TempInstall inst{"transport"};
};

TEST(Transport, KindsNamesAndNullContexts) {
  EXPECT_EQ(AllocateContext(2), nullptr);
  EXPECT_EQ(AllocateContext(kTransportSpx), nullptr);  // no IPX on this system
  TransportContext* c = AllocateContext(kTransportTcp);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->socket, -1);
  EXPECT_EQ(TransportKind(c), 1);
  FreeContext(c);
  EXPECT_EQ(TransportKind(nullptr), 2);
  EXPECT_EQ(TransportRemoteAddress(nullptr), nullptr);
  EXPECT_STREQ(TransportName(0), "SPX");
  EXPECT_STREQ(TransportName(1), "TCP");
  EXPECT_EQ(TransportName(2), nullptr);
  EXPECT_STREQ(TransportDefaultPort(0), "0x9014");
  EXPECT_STREQ(TransportDefaultPort(1), "23476");
  EXPECT_EQ(SetRemoteAddress(nullptr, "1.2.3.4", "25"), 0);
  EXPECT_EQ(OpenPort(nullptr), 0);
  EXPECT_EQ(ReceiveFromPort(nullptr, nullptr, 0), 0);
  FreeContext(nullptr);
}

TEST(Transport, SetRemoteAddressParsesDottedAddressesAndPorts) {
  struct Case {
    const char* address;
    const char* port;
    const char* want;
  } cases[] = {
      {"127.0.0.1", nullptr, "127.0.0.1:23476"},
      {"0.1.2.3", "25", "0.0.0.0:25"},
      {"10.2.3.4:99", "25", "10.2.3.4:25"},
      {"1.2.3", "25", "0.0.0.0:25"},
      {"1.2.3.", "25", "0.0.0.0:25"},
      {"1.2.3.256", "25", "0.0.0.0:25"},
      {"1.2.3.4x", "25", "0.0.0.0:25"},
      {"mail.example", "25", "0.0.0.0:25"},
      {"255.255.255.255", "0x19", "255.255.255.255:25"},
      {"9.8.7.6", "031", "9.8.7.6:25"},
      {"9.8.7.6", "65536", "9.8.7.6:23476"},
      {"9.8.7.6", "0", "9.8.7.6:23476"},
  };
  TransportContext* c = AllocateContext(kTransportTcp);
  for (const auto& k : cases) {
    EXPECT_EQ(SetRemoteAddress(c, k.address, k.port), 1);
    EXPECT_EQ(Dotted(*TransportRemoteAddress(c)), k.want) << k.address << " " << (k.port ? k.port : "null");
  }
  std::string address = "x", port = "y";
  GetLocalAddress(c, address, port);
  EXPECT_EQ(address + port, "");
  FreeContext(c);
}

TEST_F(TransportTest, StreamRoundTripAndShortReadIsLogged) {
  Listener server;
  TransportContext* client = Connect(server.port);
  TransportContext* peer = AcceptConnection(server.ctx);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(Dotted(peer->remote).rfind("127.0.0.1:", 0), 0u);

  EXPECT_EQ(SendToPort(client, "hello", 5), 1);
  char buf[16] = {};
  EXPECT_EQ(ReceiveFromPort(peer, buf, 5), 1);
  EXPECT_EQ(std::string(buf, 5), "hello");

  // Ten bytes wanted, four sent, then the peer closes.
  EXPECT_EQ(SendToPort(client, "four", 4), 1);
  ClosePort(client);
  EXPECT_EQ(ReceiveFromPort(peer, buf, 10), 0);
  EXPECT_NE(NetworkLogText().find(" => xrecv returned 0, WSAGetLastError returned 0.\r\n"), std::string::npos);
  FreeContext(peer);
  FreeContext(client);
}

// A receive of what has arrived: no more than came, nothing once its wait
// runs out, nothing once the peer closed.
TEST_F(TransportTest, ReceiveAvailableTakesWhatArrived) {
  Listener server;
  TransportContext* client = Connect(server.port);
  TransportContext* peer = AcceptConnection(server.ctx);
  ASSERT_NE(peer, nullptr);
  char buf[16] = {};
  EXPECT_EQ(SendToPort(client, "hello", 5), 1);
  EXPECT_EQ(ReceiveAvailableFromPort(peer, buf, sizeof buf, 10000), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(ReceiveAvailableFromPort(peer, buf, sizeof buf, 0), 0);
  EXPECT_NE(NetworkLogText().find("Select TIMED OUT!!!"), std::string::npos);
  ClosePort(client);
  EXPECT_EQ(ReceiveAvailableFromPort(peer, buf, sizeof buf, 10000), 0);
  EXPECT_NE(NetworkLogText().find(" => xrecv returned 0, WSAGetLastError returned 0.\r\n"), std::string::npos);
  EXPECT_EQ(ReceiveAvailableFromPort(nullptr, buf, sizeof buf, 0), 0);
  FreeContext(peer);
  FreeContext(client);
}

TEST_F(TransportTest, ReceiveAndSendWaitsEnd) {
  GetTransportTimings().receive_wait_ms = 50;
  GetTransportTimings().send_wait_ms = 200;
  Connection connection;
  TransportContext* client = connection.client;
  ASSERT_NE(connection.peer, nullptr);

  char c;
  EXPECT_EQ(ReceiveFromPort(client, &c, 1), 0);
  const std::string log = NetworkLogText();
  EXPECT_NE(log.find("Select TIMED OUT!!!"), std::string::npos);
  EXPECT_NE(log.find("Select returned 0, WSAGetLastError returned "), std::string::npos);

  // The peer never reads: a large send cannot drain.
  std::string big(32 << 20, 'x');
  EXPECT_EQ(SendToPort(client, big.data(), static_cast<int>(big.size())), 0);
}

// A wait longer than the socket's receive slice is made of slices: data
// that comes after a slice ran out is still taken, and a wait in which
// nothing comes ends only once the whole of it has run out.
TEST_F(TransportTest, AWaitLastsItsWholeLengthInSlices) {
  GetTransportTimings().receive_slice_ms = 100;
  Connection connection;
  TransportContext *client = connection.client, *peer = connection.peer;
  ASSERT_NE(peer, nullptr);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(::send(peer->socket, "250 OK\r\n", 8, MSG_NOSIGNAL), 8);
  });
  char buf[16];
  EXPECT_EQ(ReceiveAvailableFromPort(client, buf, sizeof buf, 20000), 8);
  late.join();
  EXPECT_FALSE(client->timed_out);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveAvailableFromPort(client, buf, sizeof buf, 250), 0);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 245);
  EXPECT_TRUE(client->timed_out);
}

// A connect begun goes on while its caller works. Once complete, the
// socket blocks in its receives, each bounded by the socket itself; a
// connect refused fails at its completion without counting as silence, and
// one that cannot complete ends at its bound, counted from its begin.
TEST_F(TransportTest, AConnectBegunIsCompletedWithinItsBound) {
  const auto begin = [](int port) {
    TransportContext* c = AllocateContext(kTransportTcp);
    SetLocalPort(c, nullptr);
    SetRemoteAddress(c, "127.0.0.1", std::to_string(port).c_str());
    EXPECT_EQ(OpenPort(c), 1);
    return c;
  };
  {
    Listener server;
    TransportContext* client = begin(std::atoi(server.port.c_str()));
    EXPECT_EQ(BeginConnection(client), 1);
    EXPECT_EQ(CompleteConnection(client), 1);
    EXPECT_EQ(::fcntl(client->socket, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(client->receive_bound_ms, GetTransportTimings().receive_slice_ms);
    TransportContext* peer = AcceptConnection(server.ctx);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(SendToPort(peer, "220 hi\r\n", 8), 1);
    char buf[16];
    EXPECT_EQ(ReceiveAvailableFromPort(client, buf, sizeof buf, 10000), 8);
    FreeContext(peer);
    FreeContext(client);
  }
  {
    TransportContext* client = begin(px::test::free_loopback_port());
    (void)BeginConnection(client);  // refused at once or at its completion
    EXPECT_EQ(CompleteConnection(client), 0);
    EXPECT_FALSE(client->timed_out);
    FreeContext(client);
  }
  {
    // A listener whose queue of connections is full never takes another.
    GetTransportTimings().connect_timeout_ms = 1000;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> waiting;
    for (int i = 0; i < 2; ++i) {
      waiting.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ::connect(waiting.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    TransportContext* client = begin(ntohs(a.sin_port));
    EXPECT_EQ(BeginConnection(client), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CompleteConnection(client), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_TRUE(client->timed_out);
    FreeContext(client);
    for (int fd : waiting) ::close(fd);
    ::close(listener);
  }
}

// The connect's bound is its own: once connected, a send waits for a peer
// slow to read as long as the send's wait allows, however short the
// connect's.
TEST_F(TransportTest, ASendWaitsItsOwnBoundAfterAShorterConnect) {
  GetTransportTimings().connect_timeout_ms = 100;
  GetTransportTimings().send_wait_ms = 20000;
  Connection connection;
  TransportContext *client = connection.client, *peer = connection.peer;
  ASSERT_NE(peer, nullptr);
  const std::string big(32 << 20, 'x');
  std::size_t taken = 0;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the peer reads late
    char buf[65536];
    for (ssize_t n; taken < big.size() && (n = ::recv(peer->socket, buf, sizeof buf, 0)) > 0;)
      taken += static_cast<std::size_t>(n);
  });
  EXPECT_EQ(SendToPort(client, big.data(), static_cast<int>(big.size())), 1);
  EXPECT_FALSE(client->timed_out);
  reader.join();
  EXPECT_EQ(taken, big.size());
}

// A send to a peer that never reads waits in slices of the connect's bound
// until its own wait has run out, and no longer.
TEST_F(TransportTest, ASendThatNeverDrainsEndsAtItsBoundInSlices) {
  GetTransportTimings().connect_timeout_ms = 100;
  GetTransportTimings().send_wait_ms = 450;
  Connection connection;
  ASSERT_NE(connection.peer, nullptr);
  const std::string big(32 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SendToPort(connection.client, big.data(), static_cast<int>(big.size())), 0);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 440);
  EXPECT_LT(waited, 20000);  // not waiting on
  EXPECT_TRUE(connection.client->timed_out);
}

// A close returns at once, also while the peer has not taken all that was
// sent: the connection ends in the background and holds no one.
TEST_F(TransportTest, ACloseDoesNotWaitForThePeer) {
  Connection connection;
  ASSERT_NE(connection.peer, nullptr);
  const std::string chunk(1 << 16, 'x');
  while (::send(connection.client->socket, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  const auto start = std::chrono::steady_clock::now();
  ClosePort(connection.client);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(connection.client->socket, -1);
  EXPECT_LT(waited, 20000);  // not waiting on the peer
}

TEST_F(TransportTest, DatagramsRecordTheSender) {
  TransportContext* a = AllocateContext(kTransportTcp);
  TransportContext* b = AllocateContext(kTransportTcp);
  SetLocalPort(a, "0");
  SetLocalPort(b, "0");
  ASSERT_EQ(OpenDatagramPort(a), 1);
  ASSERT_EQ(OpenDatagramPort(b), 1);
  EXPECT_EQ(a->stream, 0);
  std::string addr_b, port_b, addr_a, port_a;
  GetLocalAddress(b, addr_b, port_b);
  GetLocalAddress(a, addr_a, port_a);
  SetRemoteAddress(a, "127.0.0.1", port_b.c_str());
  EXPECT_EQ(SendToPort(a, "ping", 4), 1);
  char buf[8];
  EXPECT_EQ(ReceiveFromPort(b, buf, sizeof buf), 4);
  std::string peer, peer_port;
  GetPeerAddress(b, peer, peer_port);
  EXPECT_EQ(peer + ":" + peer_port, "127.0.0.1:" + port_a);
  FreeContext(a);
  FreeContext(b);
}

TEST_F(TransportTest, FailedBindLeavesNoSocket) {
  Listener server;
  TransportContext* c = AllocateContext(kTransportTcp);
  SetLocalPort(c, server.port.c_str());  // taken
  EXPECT_EQ(OpenPort(c), 0);
  EXPECT_EQ(c->socket, -1);
  FreeContext(c);
}

TEST(Transport, StampedLogLines) {
  const std::string line = MakeStampedLine("abc");
  EXPECT_TRUE(std::regex_match(line, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                "[0-9]{4} => abc\n")))
      << line;
  EXPECT_EQ(MakeStampedLine("x\n").substr(24), " => x\n");
  EXPECT_EQ(MakeStampedLine(std::string(400, 'm')).size(), 24u + 4u + 299u + 1u);
}

}  // namespace

}  // namespace px::engine
