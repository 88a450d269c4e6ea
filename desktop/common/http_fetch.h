#pragma once
// One HTTP GET over libcurl on the calling thread, for the programs that
// fetch from the web (the tray's update check, the update downloader); each
// runs it on a worker thread of its own and hands the result to its window
// thread.
//
// Only http and https are spoken (redirects, when followed, too). An empty
// proxy means a direct connection whatever the environment says. The proxy
// login goes to the proxy only (Basic), never to the server asked. The
// result holds libcurl's code, the status and reason phrase of the last
// status line, and libcurl's words for what went wrong.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace px {

// libcurl's process-wide set-up, once, before any thread uses it.
void InitCurl();

struct HttpFetchRequest {
  std::string url;
  // "" for a direct connection; else the proxy: "host" with proxyPort, or
  // "http://host:port".
  std::string proxy;
  long proxyPort = 0;       // 0: as `proxy` says
  bool proxyLogin = false;  // send proxyUser and proxyPassword to the proxy
  std::string proxyUser;
  std::string proxyPassword;
  std::string user;  // the server's login, when not empty
  std::string password;
  std::string agent;                 // "" sends no User-Agent
  std::vector<std::string> headers;  // whole header lines ("Pragma: no-cache")
  bool followRedirects = false;      // at most 10
  long connectTimeoutMs = 0;         // 0: libcurl's own
  long totalTimeoutMs = 0;           // 0: no limit
  long bufferSize = 0;               // receive buffer; 0: libcurl's own
};

struct HttpFetchSink {
  // Each piece of the body as it arrives; false stops the transfer.
  std::function<bool(const char* data, std::size_t size)> body;
  // Called at each status line (a proxy's answer to CONNECT or an interim
  // answer comes before the server's last one); may be empty.
  std::function<void()> statusLine;
  // Polled during the transfer: true abandons it.
  const std::atomic<bool>* stop = nullptr;
};

struct HttpFetchResult {
  int curlCode = 0;          // libcurl's CURLcode: 0 when the transfer completed
  bool bodyStopped = false;  // the sink's body stopped it (curlCode says a write error)
  int status = 0;            // the last status line's code; 0 when none came
  std::string reason;        // its reason phrase, without surrounding blanks
  std::string curlText;      // libcurl's text for curlCode
  std::string curlDetail;    // libcurl's own message about it, or else curlText
  bool ok() const { return curlCode == 0; }
};

HttpFetchResult HttpFetch(const HttpFetchRequest& request, const HttpFetchSink& sink);

}  // namespace px
