#include "desktop/common/http_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/control_peer_testutil.h"

namespace {

// A server's answer read whole and a byte at a time: the status is the
// code libcurl read the answer by, a refusal among them, however the status
// line reads; the reason is the last status line's.
TEST(HttpFetch, TheStatusIsTheOneTheAnswerWasReadBy) {
  struct Case {
    const char* what;
    std::string answer;
    int status;
    const char* reason;
  } cases[] = {
      {"a refusal", "HTTP/1.1 404 Not Found \r\nContent-Length: 0\r\n\r\n", 404, "Not Found"},
      {"a refusal with no blank after its code", "HTTP/1.1 404:Not Found\r\nContent-Length: 0\r\n\r\n", 404, ""},
      {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503:Busy\r\nContent-Length: 0\r\n\r\n", 503,
       ""},
      {"a document", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "OK"},
      {"a chunked body's trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: 1\r\n\r\n", 200, "OK"},
      {"a reason cut by a lone CR", "HTTP/1.1 200 OK \rX-Injected: 1\r\nContent-Length: 0\r\n\r\n", 200, "OK"},
  };
  px::test::ControlPeer server;
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      std::thread peer = server.serve(c.answer, piece);
      px::HttpFetchRequest request;
      request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/dirlist.txt";
      request.totalTimeoutMs = 30000;
      const px::HttpFetchResult result = px::HttpFetch(request, {});
      peer.join();
      EXPECT_TRUE(result.ok()) << c.what << ": " << result.curlDetail;
      EXPECT_EQ(result.status, c.status) << c.what << ", piece " << piece;
      EXPECT_EQ(result.reason, c.reason) << c.what << ", piece " << piece;
    }
  }
}

}  // namespace
