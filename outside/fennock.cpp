// fennock: the report mailer. The tray monitor starts it with the day's
// report texts, the debug-information collector with its archive:
//
//   fennock SENDER RECIPIENTS SUBJECT BODY LOG [ATTACHMENTS]
//
// SENDER is one address, RECIPIENTS one or more (separated by "," or ";"),
// BODY a text file whose text becomes the mail's text ("" for none), LOG
// the log that gets one line about the mail ("" for none), ATTACHMENTS a
// comma list of files to attach. It sends one MIME message
// (multipart/mixed: the text, then each file base64-encoded under its own
// name) through the SMTP server of the installation, which listens on
// 127.0.0.1 at smtp.ini [SMTP] Port (default 25) of the install directory,
// the directory fennock lies in. libcurl talks SMTP (dot-stuffing, replies,
// the MIME encoding).
//
// Exit status 0 when the server took the mail. Otherwise 1 with one line
// "fennock: <why>" on standard error, and nothing is sent: an argument
// missing, an address that is not a plain one, a smtp.ini that cannot be
// read or a port that is no port, a file that cannot be read whole, a
// server that cannot be reached, or any reply other than success (the line
// carries the server's last reply). The LOG line says the same, as
// "<ctime> => Fennock: <text>".
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "outside/install_ini.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/text.h"
#include "platform/time_scale.h"

namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr long kReplyTimeoutS = 300;      // the longest wait for one reply
constexpr long kStallTimeS = 300;         // the longest time the data may stand still
constexpr std::size_t kReplyKept = 300;   // characters of the server's last reply kept for the message
constexpr std::size_t kSubjectMax = 900;  // bytes of the subject, before it is encoded

// The waits above as libcurl takes them, shortened in tests
// (PARCELOX_TEST_TIMESCALE); a wait in seconds stays at least one second.
long ScaledMs(long ms) { return static_cast<long>(px::test_scaled_ms(ms)); }
long ScaledS(long s) { return std::max(1L, static_cast<long>(px::test_scaled_ms(s * 1000LL) / 1000)); }

struct Failure {
  std::string text;
};

// A plain envelope address: "local@domain", one "@", both sides non-empty,
// printable ASCII without blanks and without the characters that would end
// or split an address in an SMTP command or a header.
bool IsEnvelopeAddress(const std::string& address) {
  const std::size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos)
    return false;
  for (char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c >= 0x7f || std::strchr("<>()[],;:\\\"", c) != nullptr) return false;
  }
  return true;
}

// An address as given: "a@b", "<a@b>" or "Name <a@b>"; the address alone,
// without blanks around it.
std::string Bare(std::string_view text) {
  std::string a = px::trim(text);
  const std::size_t open = a.rfind('<');
  if (open != std::string::npos && a.size() >= 2 && a.back() == '>')
    a = px::trim(a.substr(open + 1, a.size() - open - 2));
  return a;
}

// Text of an argument as a message may quote it: control characters as
// C escapes, so the message stays one line.
std::string Shown(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < ' ' || c == 0x7f) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    } else {
      out += ch;
    }
  }
  return out;
}

// The items of a list separated by any of `separators`, trimmed, empty ones
// left out.
std::vector<std::string> Items(const std::string& list, const char* separators) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find_first_of(separators, at);
    if (end == std::string::npos) end = list.size();
    std::string item = px::trim(std::string_view(list).substr(at, end - at));
    if (!item.empty()) out.push_back(std::move(item));
    at = end + 1;
  }
  return out;
}

// The subject as a header value: line breaks and other control characters
// become blanks; text beyond ASCII goes as RFC 2047 encoded words (UTF-8,
// "Q" encoding).
std::string SubjectValue(std::string subject) {
  if (subject.size() > kSubjectMax) subject.resize(kSubjectMax);
  bool ascii = true;
  for (char& c : subject) {
    const auto u = static_cast<unsigned char>(c);
    if (u < ' ' || u == 0x7f) c = ' ';
    if (u >= 0x80) ascii = false;
  }
  if (ascii) return subject;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    out += (out.empty() ? "" : " ") + std::string("=?UTF-8?Q?") + word + "?=";
    word.clear();
  };
  for (std::size_t i = 0; i < subject.size(); ++i) {
    const auto u = static_cast<unsigned char>(subject[i]);
    std::string piece;
    if (u == ' ') {
      piece = "_";
    } else if (u < 0x80 && std::strchr("=?_\"", u) == nullptr) {
      piece = std::string(1, static_cast<char>(u));
    } else {
      piece = {'=', kHex[u >> 4], kHex[u & 15]};
    }
    // An encoded word stays within 75 characters; a character of several
    // bytes is never split between two words.
    const bool continuation = (u & 0xC0) == 0x80;
    if (!continuation && word.size() + 12 + 12 > 75) flush();
    word += piece;
  }
  flush();
  return out;
}

std::string DateValue() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char text[64] = "";
  if (localtime_r(&now, &tm) == nullptr || std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &tm) == 0)
    return "Thu, 01 Jan 1970 00:00:00 +0000";
  return text;
}

std::string MessageId(const std::string& domain) {
  std::random_device random;
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) id += kHex[random() & 15];
  return "<" + id + "." + std::to_string(std::time(nullptr)) + "@" + domain + ">";
}

std::string ContentType(const std::string& name) {
  const std::string lower = px::to_lower_ascii(name);
  if (lower.ends_with(".txt") || lower.ends_with(".log")) return "text/plain";
  if (lower.ends_with(".zip")) return "application/zip";
  return "application/octet-stream";
}

// The whole file at `path` (found ignoring case), or a failure.
std::string ReadWhole(const std::string& path, const char* what, Failure* failure) {
  std::string bytes;
  if (!px::read_file(px::resolve_case(path), &bytes)) {
    failure->text = std::string("cannot read the ") + what + " " + Shown(path);
  }
  return bytes;
}

// What libcurl hears from the server: its last reply, and its last refusal
// (a 4xx or 5xx reply), kept for the message.
struct Dialogue {
  std::string lastReply, lastRefusal;
};

int OnTrace(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  std::string line;
  for (std::size_t i = 0; i < size && line.size() < kReplyKept; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '\r' || c == '\n') continue;
    line += c >= ' ' && c < 0x7f ? static_cast<char>(c) : '?';
  }
  auto* dialogue = static_cast<Dialogue*>(user);
  dialogue->lastReply = line;
  if (!line.empty() && (line[0] == '4' || line[0] == '5')) dialogue->lastRefusal = line;
  return 0;
}

// Resources of one libcurl transfer, released together.
struct Transfer {
  CURL* curl = curl_easy_init();
  curl_mime* mime = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* recipients = nullptr;
  ~Transfer() {
    curl_slist_free_all(headers);
    curl_slist_free_all(recipients);
    if (curl != nullptr) curl_easy_cleanup(curl);
    curl_mime_free(mime);
  }
};

struct Mail {
  std::string sender, domain, subject, body;
  std::vector<std::string> recipients;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

bool Append(curl_slist** list, const std::string& line) {
  curl_slist* grown = curl_slist_append(*list, line.c_str());
  if (grown == nullptr) return false;
  *list = grown;
  return true;
}

void Send(const Mail& mail, int port, Failure* failure) {
  const std::string server = "127.0.0.1:" + std::to_string(port);
  Transfer t;
  Dialogue dialogue;
  char error[CURL_ERROR_SIZE] = "";
  if (t.curl == nullptr || (t.mime = curl_mime_init(t.curl)) == nullptr) {
    failure->text = "cannot set up the SMTP client";
    return;
  }
  std::string to;
  for (const std::string& r : mail.recipients) {
    to += (to.empty() ? "" : ", ") + r;
    if (!Append(&t.recipients, "<" + r + ">")) failure->text = "out of memory";
  }
  for (const std::string& h :
       {"From: " + mail.sender, "To: " + to, "Subject: " + SubjectValue(mail.subject), "Date: " + DateValue(),
        "Message-ID: " + MessageId(mail.domain), std::string("MIME-Version: 1.0")}) {
    if (!Append(&t.headers, h)) failure->text = "out of memory";
  }
  // The text, shown inline, then each file as an attachment.
  curl_mimepart* text = curl_mime_addpart(t.mime);
  curl_slist* inline_header = nullptr;
  if (text == nullptr || !Append(&inline_header, "Content-Disposition: inline") ||
      curl_mime_data(text, mail.body.data(), mail.body.size()) != CURLE_OK ||
      curl_mime_type(text, "text/plain") != CURLE_OK || curl_mime_encoder(text, "quoted-printable") != CURLE_OK ||
      curl_mime_headers(text, inline_header, 1) != CURLE_OK) {
    curl_slist_free_all(inline_header);
    failure->text = "cannot build the message";
  }
  for (const auto& [name, bytes] : mail.files) {
    curl_mimepart* part = curl_mime_addpart(t.mime);
    if (part == nullptr || curl_mime_data(part, bytes.data(), bytes.size()) != CURLE_OK ||
        curl_mime_filename(part, name.c_str()) != CURLE_OK ||
        curl_mime_type(part, ContentType(name).c_str()) != CURLE_OK || curl_mime_encoder(part, "base64") != CURLE_OK) {
      failure->text = "cannot build the message";
    }
  }
  if (!failure->text.empty()) return;

  char* ehlo = curl_easy_escape(t.curl, mail.domain.c_str(), static_cast<int>(mail.domain.size()));
  const std::string url = "smtp://" + server + "/" + (ehlo != nullptr ? ehlo : "localhost");
  curl_free(ehlo);
  const std::string from = "<" + mail.sender + ">";
  CURL* c = t.curl;
  const bool set = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp") == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ScaledMs(kConnectTimeoutMs)) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, ScaledS(kReplyTimeoutS)) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, ScaledS(kStallTimeS)) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str()) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_MAIL_RCPT, t.recipients) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_MIMEPOST, t.mime) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnTrace) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_DEBUGDATA, &dialogue) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_VERBOSE, 1L) == CURLE_OK;
  if (!set) {
    failure->text = "cannot set up the SMTP client";
    return;
  }
  const CURLcode result = curl_easy_perform(c);
  if (result == CURLE_OK) return;
  const std::string why = error[0] != '\0' ? error : curl_easy_strerror(result);
  if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST) {
    failure->text = "cannot reach the SMTP server at " + server + ": " + why;
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    failure->text = "the SMTP server at " + server + " did not answer in time: " + why;
  } else {
    failure->text = "the SMTP server at " + server + " did not take the mail: " + why;
    const std::string& reply = dialogue.lastRefusal.empty() ? dialogue.lastReply : dialogue.lastRefusal;
    if (!reply.empty()) failure->text += " (it said \"" + reply + "\")";
  }
}

// Appends "<ctime> => Fennock: <text>" to `log` in one write.
void Log(const std::string& log, const std::string& text) {
  if (log.empty()) return;
  const std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  std::tm tm{};
  if (localtime_r(&now, &tm) != nullptr) std::strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &tm);
  std::string line = std::string(stamp) + " => Fennock: ";
  for (char c : text) line += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
  line += "\r\n";
  const int fd = px::open_group_file(px::resolve_case(log), O_WRONLY | O_CREAT | O_APPEND);
  const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  if (!written) std::fprintf(stderr, "fennock: cannot write to the log %s\n", log.c_str());
}

// Gathers the mail from the arguments and the installation, and sends it.
void Run(int argc, char** argv, Failure* failure, std::string* sentTo) {
  if (argc < 6) {
    failure->text = "usage: fennock SENDER RECIPIENTS SUBJECT BODY LOG [ATTACHMENTS]";
    return;
  }
  Mail mail;
  mail.sender = Bare(argv[1]);
  if (!IsEnvelopeAddress(mail.sender)) {
    failure->text = "the sender \"" + Shown(mail.sender) + "\" is not a mail address";
    return;
  }
  mail.domain = mail.sender.substr(mail.sender.find('@') + 1);
  for (const std::string& item : Items(argv[2], ",;")) {
    mail.recipients.push_back(Bare(item));
    if (!IsEnvelopeAddress(mail.recipients.back())) {
      failure->text = "the recipient \"" + Shown(mail.recipients.back()) + "\" is not a mail address";
      return;
    }
  }
  if (mail.recipients.empty()) {
    failure->text = "no recipient";
    return;
  }
  mail.subject = argv[3];
  if (argv[4][0] != '\0') {
    mail.body = ReadWhole(argv[4], "text", failure);
    if (!failure->text.empty()) return;
  }
  if (argc > 6) {
    for (const std::string& path : Items(argv[6], ",")) {
      std::string bytes = ReadWhole(path, "attachment", failure);
      if (!failure->text.empty()) return;
      mail.files.emplace_back(px::base_name(path), std::move(bytes));
    }
  }

  std::string error;
  const std::optional<std::string> smtpIni = px::outside::ReadableInstallIni("smtp.ini", &error);
  if (!smtpIni) {
    failure->text = "cannot read the SMTP server's settings: " + error;
    return;
  }
  const std::string portText = px::profile_get_string(*smtpIni, "SMTP", "Port", "25");
  const bool digits =
      !portText.empty() && portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string::npos;
  const int port = digits ? std::stoi(portText) : 0;
  if (port < 1 || port > 65535) {
    failure->text = *smtpIni + ": [SMTP] Port \"" + Shown(portText) + "\" is not a port";
    return;
  }
  Send(mail, port, failure);
  for (const std::string& r : mail.recipients) *sentTo += (sentTo->empty() ? "" : ",") + r;
}

}  // namespace

int main(int argc, char** argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "fennock: cannot set up the SMTP client\n");
    return 1;
  }
  Failure failure;
  std::string sentTo;
  Run(argc, argv, &failure, &sentTo);
  curl_global_cleanup();
  const std::string log = argc > 5 ? argv[5] : "";
  const std::string subject = argc > 3 ? argv[3] : "";
  if (!failure.text.empty()) {
    std::fprintf(stderr, "fennock: %s\n", failure.text.c_str());
    Log(log, "mail \"" + subject + "\" not sent: " + failure.text);
    return 1;
  }
  Log(log, "mail \"" + subject + "\" sent to " + sentTo);
  return 0;
}
