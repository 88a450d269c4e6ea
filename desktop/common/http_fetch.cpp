#include "desktop/common/http_fetch.h"

#include <curl/curl.h>

#include <cctype>
#include <string_view>

namespace px {

namespace {

struct Transfer {
  const HttpFetchSink* sink = nullptr;
  bool bodyStopped = false;
  bool blockStart = true;  // the next header line may begin an answer: its status line
  int status = 0;
  std::string reason;
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "HTTP/<version> <3 digits> <reason>": the code and the trimmed reason.
// The line ends at its first CR or LF: a lone CR libcurl passes inside the
// line ends the reason, which goes into one line of a log.
bool ParseStatusLine(std::string_view line, int& status, std::string& reason) {
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.substr(0, 5) != "HTTP/") return false;
  std::size_t i = 5;
  while (i < line.size() && !Blank(line[i])) ++i;
  const std::size_t afterVersion = i;
  while (i < line.size() && Blank(line[i])) ++i;
  if (i == afterVersion || i + 3 > line.size()) return false;
  int code = 0;
  for (std::size_t k = i; k < i + 3; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(line[k]))) return false;
    code = code * 10 + (line[k] - '0');
  }
  i += 3;
  if (i < line.size() && !Blank(line[i])) return false;
  while (i < line.size() && Blank(line[i])) ++i;
  std::size_t end = line.size();
  while (end > i && Blank(line[end - 1])) --end;
  status = code;
  reason.assign(line.substr(i, end - i));
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  if (t->sink->body && !t->sink->body(data, n)) {
    t->bodyStopped = true;
    return 0;
  }
  return n;
}

// libcurl hands every line of each answer's header, its status line first
// and the blank line that ends it last (and then the trailer lines of a
// chunked body, if any). A status line libcurl took but that reads
// otherwise here ("HTTP/1.1 404:") leaves no status or reason of an answer
// before it: the code is then libcurl's (HttpFetch).
size_t OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (t->blockStart && line.substr(0, 5) == "HTTP/") {
    if (!ParseStatusLine(line, t->status, t->reason)) {
      t->status = 0;
      t->reason.clear();
    }
    if (t->sink->statusLine) t->sink->statusLine();
  }
  t->blockStart = line == "\r\n" || line == "\n";
  return n;
}

int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const std::atomic<bool>* stop = static_cast<Transfer*>(self)->sink->stop;
  return stop != nullptr && stop->load() ? 1 : 0;
}

}  // namespace

void InitCurl() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

HttpFetchResult HttpFetch(const HttpFetchRequest& r, const HttpFetchSink& sink) {
  InitCurl();
  HttpFetchResult result;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    result.curlCode = CURLE_FAILED_INIT;
    result.curlText = result.curlDetail = curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  Transfer t;
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const std::string& h : r.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (r.followRedirects) {
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  }
  if (!r.agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, r.agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (r.bufferSize > 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, r.bufferSize);
  if (r.connectTimeoutMs > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, r.connectTimeoutMs);
  if (r.totalTimeoutMs > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, r.totalTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PROXY, r.proxy.c_str());  // "" = none, also none from the environment
  if (!r.proxy.empty()) {
    if (r.proxyPort != 0) curl_easy_setopt(easy, CURLOPT_PROXYPORT, r.proxyPort);
    if (r.proxyLogin) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, r.proxyUser.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, r.proxyPassword.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  }
  if (!r.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, r.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, r.password.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  const CURLcode rc = curl_easy_perform(easy);
  result.curlCode = static_cast<int>(rc);
  result.bodyStopped = t.bodyStopped;
  // The code libcurl read the last answer by: what it sent on and what it
  // took for a refusal rest on it, whatever the line looked like here. A
  // "code" that is no three digits ("HTTP/21.1 200" reads as 1 there) is
  // none.
  long code = 0;
  result.status = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code >= 100 && code <= 999
                      ? static_cast<int>(code)
                      : t.status;
  result.reason = t.reason;
  result.curlText = curl_easy_strerror(rc);
  result.curlDetail = errbuf[0] != '\0' ? std::string(errbuf) : result.curlText;
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return result;
}

}  // namespace px
