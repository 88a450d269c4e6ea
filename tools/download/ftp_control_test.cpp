// The FTP client's own control exchange against a peer on loopback that
// sends fixed replies: which replies a request takes as success.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/control_peer_testutil.h"
#include "tools/download/ftp_backend.h"

namespace px::download {
namespace {

// The greeting as the peer sends it, and what opening the connection
// reports: 0, the reply code, or the transfer error of a line that is no
// reply.
TEST(OwnFtpReplies, OnlyRepliesOfTheirKindSucceed) {
  const int kNoReply = kTransferErrorBase + EPROTO;
  struct Case {
    const char* greeting;
    int error;
  } cases[] = {
      {"220 ready\r\n", 0},
      {"220\r\n", 0},
      {"220-Welcome\r\n  to the site\r\n220-not yet\r\n220 ready\r\n", 0},
      {"421 busy\r\n", 421},
      {"120 wait\r\n220 ready\r\n", 120},
      // A code's first digit says its kind, 1 to 5: other codes are no
      // reply, never a success (0 is none of the kinds).
      {"000 ok\r\n", kNoReply},
      {"099 ok\r\n", kNoReply},
      {"600 ok\r\n", kNoReply},
      {"999 ok\r\n", kNoReply},
      {"22 ready\r\n", kNoReply},
      {"220ready\r\n", kNoReply},
      {"hello\r\n", kNoReply},
  };
  test::ControlPeer peer;
  FtpInterrupt interrupt;
  FtpParams p;
  p.host = QStringLiteral("127.0.0.1");
  p.port = peer.port();
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      std::thread server = peer.serve(c.greeting, piece);
      const auto ftp = MakeOwnFtp({}, interrupt);
      const FtpOutcome o = ftp->run(FtpRequest::Open, p);
      ftp->close();
      server.join();
      EXPECT_EQ(o.error, c.error) << c.greeting << " in pieces of " << piece << ": " << o.reply.toStdString();
    }
  }
}

}  // namespace
}  // namespace px::download
