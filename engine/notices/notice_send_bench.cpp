// What a notice costs the engine against its SMTP exchange alone, on the
// same local SMTP server (the aiosmtpd sink of the tests):
//
//   engine_notice_send_bench [ROUNDS [SENDS]]
//
// Two contenders send the same warning, one after the other, SENDS times a
// round (default 20) for ROUNDS rounds (default 5):
//
//   engine  DeliverNotice as a warning calls it, as a notice of the spool
//           pass (one pass a round): the settings read, the relay chosen,
//           every step logged, the message held until it is whole and sent,
//           the dialogue to QUIT;
//   bare    the SMTP exchange alone: connect, greeting, EHLO, MAIL, RCPT,
//           DATA, the very bytes the engine's first notice sent, the end of
//           the data, QUIT, each reply read as soon as it is in, nothing
//           logged or written;
//   floor   the bare exchange and the file work no notice can leave out,
//           each in the fewest system calls: the warning's text read
//           (open, read, close), its two report-log lines appended to a
//           log kept open for the round (two writes), the text deleted
//           (unlink). What the engine takes above this is its own.
//
// Each send's wall time and this thread's CPU time are taken; printed are
// the medians of each contender, the ratios (engine / bare; at most 1 is
// the target: a notice costs the engine no more than its exchange; and
// beside it floor / bare and engine / floor, so that a machine on which
// the file work alone costs more than the target allows shows it) and the
// load average before and after. Run it under `chrt -f 1` for the figure
// with the processors given (the sink it starts runs under the same
// policy). Exit status 0 when the ratio of the wall times is at most 1.05.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/engine_test_support.h"
#include "engine/notices/smtp_send.h"
#include "engine/notices/smtp_sink_test_support.h"
#include "platform/testsupport.h"

namespace {

using px::engine::SmtpSink;
using px::test::load_average;
using px::test::median;

double ThreadCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One SMTP client exchange, as lean as a client can make it.
class BareClient {
 public:
  explicit BareClient(int port) : port_(port) {}

  bool Send(const std::string& from, const std::string& to, const std::string& stuffed) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in_.clear();
    const bool ok = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && Reply('2') &&
                    Command("EHLO corp.example\r\n", '2') && Command("MAIL FROM:<" + from + ">\r\n", '2') &&
                    Command("RCPT TO:<" + to + ">\r\n", '2') && Command("DATA\r\n", '3') &&
                    Command(stuffed + "\r\n.\r\n", '2') && Command("QUIT\r\n", '2');
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return ok;
  }

 private:
  bool Command(const std::string& text, char expect) {
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return Reply(expect);
  }

  // Reads up to the reply's final line ("ddd " or a bare code).
  bool Reply(char expect) {
    for (;;) {
      for (std::size_t eol; (eol = in_.find("\r\n")) != std::string::npos;) {
        const std::string line = in_.substr(0, eol);
        in_.erase(0, eol + 2);
        if (line.size() < 4 || line[3] == ' ') return !line.empty() && line[0] == expect;
      }
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }

  int port_;
  int fd_ = -1;
  std::string in_;
};

// The floor's file work around a bare exchange: the text read whole, two
// log lines appended to a log kept open, the text deleted.
bool FloorNotice(BareClient& bare, const std::string& body_file, int log_fd, const std::string& message) {
  const int fd = ::open(body_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
  }
  ::close(fd);
  if (n < 0) return false;
  static const std::string kLine = "[1] => Sending a warning to user@corp.example through 127.0.0.1\r\n";
  const bool ok = ::write(log_fd, kLine.data(), kLine.size()) == static_cast<ssize_t>(kLine.size()) &&
                  bare.Send("postmaster@corp.example", "user@corp.example", message) &&
                  ::write(log_fd, kLine.data(), kLine.size()) == static_cast<ssize_t>(kLine.size());
  return ::unlink(body_file.c_str()) == 0 && ok;
}

// `data` as it goes after DATA: every line that begins with "." stuffed.
std::string DotStuffed(const std::string& data) {
  std::string out;
  bool line_start = true;
  for (char c : data) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int sends = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  px::engine::TempInstall inst("notice-bench");
  SmtpSink sink(inst.root() + "/sink");
  if (!sink.ok()) {
    std::fprintf(stderr, "the SMTP sink did not start (python3-aiosmtpd installed?)\n");
    return 2;
  }
  inst.write("PARCELOX.INI",
             "[General]\n[smtpsend]\nsmtp_server=127.0.0.1\nsmtp_port=" + std::to_string(sink.port()) + "\n");
  // A virus warning of the usual size.
  std::string body;
  for (int i = 0; i < 30; ++i)
    body +=
        "The message from sender@remote.example to user@corp.example held a virus; line " + std::to_string(i) + ".\n";
  // As a warning is sent: its text written into the temporary folder
  // first (not timed), which the send deletes afterwards.
  const auto write_warning = [&] { inst.write("WARNING.TXT", body); };
  px::engine::NoticeArguments notice;
  notice.sender = "postmaster@corp.example";
  notice.recipients = "user@corp.example";
  notice.subject = "Virus found in a message to you";
  notice.body_file = inst.dir() + "WARNING.TXT";
  notice.log_file = inst.dir() + "REPORT.LOG";

  // The first notice: what the bare client sends thereafter.
  write_warning();
  if (px::engine::DeliverNotice(inst.dir(), notice) != 1 || sink.messages().empty()) {
    std::fprintf(stderr, "the first notice was not sent\n");
    return 1;
  }
  const std::string message = DotStuffed(sink.messages().front().data);
  BareClient bare(sink.port());

  std::printf(
      "notices to a local aiosmtpd sink: %d rounds of %d sends each, the contenders taking turns; "
      "message %zu bytes; CPUs %ld\n",
      rounds, sends, message.size(), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%s (before)\n", load_average().c_str());
  std::vector<double> engine_wall, engine_cpu, bare_wall, bare_cpu, floor_wall, floor_cpu, ratios;
  const std::string floor_log = inst.dir() + "FLOOR.LOG";
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> ew, bw, fw;
    px::engine::NoticePass pass;
    const int log_fd = ::open(floor_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (log_fd < 0) {
      std::fprintf(stderr, "the floor's log cannot be opened\n");
      return 1;
    }
    for (int i = 0; i < sends; ++i) {
      write_warning();
      auto t0 = std::chrono::steady_clock::now();
      double c0 = ThreadCpu();
      if (px::engine::DeliverNotice(inst.dir(), notice, pass) != 1) {
        std::fprintf(stderr, "a notice was not sent\n");
        return 1;
      }
      engine_cpu.push_back(ThreadCpu() - c0);
      ew.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      t0 = std::chrono::steady_clock::now();
      c0 = ThreadCpu();
      if (!bare.Send("postmaster@corp.example", "user@corp.example", message)) {
        std::fprintf(stderr, "a bare exchange failed\n");
        return 1;
      }
      bare_cpu.push_back(ThreadCpu() - c0);
      bw.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      write_warning();
      t0 = std::chrono::steady_clock::now();
      c0 = ThreadCpu();
      if (!FloorNotice(bare, notice.body_file, log_fd, message)) {
        std::fprintf(stderr, "a floor exchange failed\n");
        return 1;
      }
      floor_cpu.push_back(ThreadCpu() - c0);
      fw.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    ::close(log_fd);
    ratios.push_back(median(ew) / median(bw));
    std::fprintf(stderr, "round %d: engine %.3f ms, bare exchange %.3f ms, floor %.3f ms, ratio %.2f, %s\n", r + 1,
                 median(ew) * 1e3, median(bw) * 1e3, median(fw) * 1e3, ratios.back(), load_average().c_str());
    engine_wall.insert(engine_wall.end(), ew.begin(), ew.end());
    bare_wall.insert(bare_wall.end(), bw.begin(), bw.end());
    floor_wall.insert(floor_wall.end(), fw.begin(), fw.end());
  }
  // Both sent the whole warning every time (the sizes differ only by the
  // engine's random Message-id and boundary).
  const auto received = sink.messages();
  for (const auto& m : received) {
    const long diff = static_cast<long>(m.data.size()) - static_cast<long>(received.front().data.size());
    if (diff < -64 || diff > 64) {
      std::fprintf(stderr, "the sink received a message of %zu bytes beside one of %zu\n", m.data.size(),
                   received.front().data.size());
      return 1;
    }
  }
  const double ratio = median(engine_wall) / median(bare_wall);
  std::printf("%-32s %10s %10s\n", "median per notice", "wall ms", "cpu ms");
  std::printf("%-32s %10.3f %10.3f\n", "engine (DeliverNotice)", median(engine_wall) * 1e3, median(engine_cpu) * 1e3);
  std::printf("%-32s %10.3f %10.3f\n", "bare SMTP exchange", median(bare_wall) * 1e3, median(bare_cpu) * 1e3);
  std::printf("%-32s %10.3f %10.3f\n", "floor (exchange + file work)", median(floor_wall) * 1e3,
              median(floor_cpu) * 1e3);
  std::printf("ratio engine / bare: wall %.2f (median of the rounds' ratios %.2f), cpu %.2f\n", ratio, median(ratios),
              median(engine_cpu) / std::max(median(bare_cpu), 1e-9));
  std::printf("floor / bare: wall %.2f, cpu %.2f; engine / floor: wall %.2f, cpu %.2f\n",
              median(floor_wall) / median(bare_wall), median(floor_cpu) / std::max(median(bare_cpu), 1e-9),
              median(engine_wall) / median(floor_wall), median(engine_cpu) / std::max(median(floor_cpu), 1e-9));
  std::printf("%s (after)\n", load_average().c_str());
  return ratio <= 1.05 ? 0 : 1;
}
