// libFuzzer target: a web server's answer to a GET of the update downloader
// or the tray's version check, as HttpFetch reads it. A loopback listener
// sends the input and closes; the fetch reads it through libcurl, which
// hands each header line, the status lines among them, to HttpFetch.
//
// A status is three digits or none; its reason phrase is one line without
// surrounding blanks; the body holds no more than was sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/common/http_fetch.h"
#include "platform/control_peer_testutil.h"
#include "platform/fuzz_check.h"

using px::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static px::test::ControlPeer server;
  std::thread peer = server.serve(std::string(reinterpret_cast<const char*>(data), size));
  px::HttpFetchRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/pub/update/dirlist.txt";
  request.connectTimeoutMs = 10000;
  request.totalTimeoutMs = 30000;
  std::size_t body = 0;
  px::HttpFetchSink sink;
  sink.body = [&body](const char*, std::size_t n) {
    body += n;
    return true;
  };
  const px::HttpFetchResult result = px::HttpFetch(request, sink);
  peer.join();

  check(result.status == 0 || (result.status >= 100 && result.status <= 999));
  check(result.reason.find_first_of("\r\n") == std::string::npos);
  check(result.reason.empty() || (result.reason.front() != ' ' && result.reason.front() != '\t' &&
                                  result.reason.back() != ' ' && result.reason.back() != '\t'));
  check(body <= size);
  return 0;
}
