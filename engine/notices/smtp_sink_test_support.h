#pragma once
// A real SMTP server for the engine's tests: the aiosmtpd sink of
// engine/testdata/smtp_sink.py, started on a free loopback port, writing
// each accepted message into a directory of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testsupport.h"

namespace px::engine {

struct SinkMessage {
  std::string helo, mail_from, data_arg;
  std::vector<std::string> rcpt;
  std::string data;  // as received, dot-stuffing undone, CR LF line ends
};

class SmtpSink {
 public:
  // mode: "accept", "refuse-rcpt", "drop-data", "defer-data" or "proof".
  // freeze_at: "" or the point of each dialogue at which the sink stops as
  // a hung server would (SIGSTOP): "greeting", "ehlo", "mail", "data", "dot",
  // "quit" (engine/testdata/smtp_sink.py).
  explicit SmtpSink(const std::string& dir, const std::string& mode = "accept",
                    const std::string& challenge = "ABCDEFGHIJKLM", const std::string& freeze_at = "")
      : dir_(dir) {
    std::filesystem::create_directories(dir_);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    px::StartOptions options;
    options.stdin_fd = in[0];
    options.stdout_fd = out[1];
    proc_ = px::Process::start({"/usr/bin/python3", std::string(PX_SOURCE_DIR) + "/engine/testdata/smtp_sink.py",
                                "--dir", dir_, "--mode", mode, "--challenge", challenge, "--freeze-at", freeze_at},
                               options);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~SmtpSink() {
    if (proc_.valid()) ::kill(proc_.pid(), SIGCONT);  // a frozen sink ends too
    if (stdin_ >= 0) ::close(stdin_);                 // the sink ends when its input closes
    if (proc_.valid() && proc_.wait(5000) != px::WaitResult::Signaled) {
      proc_.terminate(1);
      proc_.wait();
    }
  }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  bool ok() const { return port_ > 0; }
  // The sink stopped at its freezing point.
  bool frozen() const { return proc_.valid() && px::test::is_stopped(proc_.pid()); }

  // The messages received so far, in order.
  std::vector<SinkMessage> messages() const {
    std::vector<SinkMessage> list;
    for (int n = 1;; ++n) {
      const std::string base = dir_ + "/msg-" + std::to_string(n);
      std::ifstream env(base + ".env");
      if (!env) break;
      SinkMessage m;
      std::string line;
      while (std::getline(env, line)) {
        auto take = [&](const char* key, std::string& to) {
          std::string k = std::string(key) + ": ";
          if (line.rfind(k, 0) != 0) return false;
          to = line.substr(k.size());
          return true;
        };
        std::string r;
        if (take("helo", m.helo) || take("from", m.mail_from) || take("data_arg", m.data_arg)) continue;
        if (take("rcpt", r)) m.rcpt.push_back(r);
      }
      std::ifstream eml(base + ".eml", std::ios::binary);
      m.data.assign(std::istreambuf_iterator<char>(eml), {});
      list.push_back(m);
    }
    return list;
  }

 private:
  std::string dir_;
  px::Process proc_;
  int stdin_ = -1;
  int port_ = 0;
};

// What a mail program shows of a received message, as Python's email
// package reads it (engine/testdata/mailparts.py): the decoded subject
// ("subject\t<text>"), one line per part ("multipart\t<type>" or
// "part\t<type>\t<disposition>\t<file name>\t<transfer encoding>") and
// every defect it found ("defect\t<kind>"). Each leaf part's decoded bytes
// are left in `parts_dir` under its file name ("text-<n>" without one).
inline std::vector<std::string> MailParts(const std::string& data, const std::string& parts_dir) {
  std::filesystem::remove_all(parts_dir);
  std::filesystem::create_directories(parts_dir);
  const std::string eml = parts_dir + "/.mail";
  {
    std::ofstream out(eml, std::ios::binary);
    out << data;
  }
  px::StartOptions options;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {"cannot read the mail"};
  options.stdout_fd = out[1];
  px::Process reader = px::Process::start(
      {"/usr/bin/python3", std::string(PX_SOURCE_DIR) + "/engine/testdata/mailparts.py", eml, parts_dir}, options);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  std::uint32_t code = 1;
  if (!reader || reader.wait(60000) != px::WaitResult::Signaled || !reader.exit_code(&code) || code != 0)
    return {"cannot read the mail"};
  std::filesystem::remove(eml);
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// The header block of a received message as lines (without CR LF).
inline std::vector<std::string> HeaderLines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find("\r\n", pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    if (line.empty()) break;
    lines.push_back(line);
    pos = end + 2;
  }
  return lines;
}

// The value of the first header `name` ("" when missing).
inline std::string HeaderValue(const std::string& data, const std::string& name) {
  for (const auto& line : HeaderLines(data))
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
      return line.substr(name.size() + 2);
  return "";
}

// The boundary of a notice as the engine drew it (from its Content-Type).
inline std::string NoticeBoundary(const std::string& data) {
  const std::string type = HeaderValue(data, "Content-Type");
  const std::size_t at = type.find("boundary=\"");
  if (at == std::string::npos) return "";
  const std::size_t end = type.find('"', at + 10);
  return type.substr(at + 10, end == std::string::npos ? end : end - at - 10);
}

// `data` with its notice boundary written as "ParceloxBoundary0", so
// expectations can name it.
inline std::string WithFixedNoticeBoundary(std::string data) {
  const std::string b = NoticeBoundary(data);
  if (b.empty()) return data;
  for (std::size_t at = data.find(b); at != std::string::npos; at = data.find(b, at + 17))
    data.replace(at, b.size(), "ParceloxBoundary0");
  return data;
}

// `sink` received one message after its first `before`: the notice to
// `postmaster` that mail waits for a virus scanner.
inline void ExpectScannerWaitNotice(const SmtpSink& sink, std::size_t before,
                                    const std::string& postmaster = "Postmaster@example.com") {
  const auto told = sink.messages();
  ASSERT_EQ(told.size(), before + 1);
  ASSERT_EQ(told.back().rcpt.size(), 1u);
  EXPECT_NE(told.back().rcpt[0].find(postmaster), std::string::npos) << told.back().rcpt[0];
  EXPECT_NE(told.back().data.find("mail waits for a virus scanner"), std::string::npos) << told.back().data;
}

}  // namespace px::engine
