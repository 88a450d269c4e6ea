// The report generator over a large day: a REPORT.LOG of PX_BENCH_MB MB
// (default 1,024) written as two engines write it at once (the dispatcher's
// "1" and single passes "99", their lines interleaved), with the lines the
// generator counts: a date and "Processing:" line per mail, recipients,
// sender, subject, attachments with their sizes and verdicts, warnings.
// `report DIR/ /s` and, as the yardstick of one pass over the same file,
// `grep -c "Processing: "` run in turn, PX_BENCH_ROUNDS rounds (default 3),
// each in a child process. Printed: the log's size and mails, the
// generator's medians of wall time and peak memory (ru_maxrss; the target
// is below 256 MB on a 1 GB log), grep's median, the median of the
// round-by-round ratio (report / grep), the load average before and after,
// and whether the generator counted every mail the log holds.
//   build: cmake -DPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release ...; run: bin/outside_report_bench
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Writes the day's log; the number of mails in it.
long long WriteLog(const std::string& path, long long bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return -1;
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  std::mt19937 rng(20240305);
  long long written = 0, mails = 0;
  // Two engines, each with the mail it is at; their lines alternate in
  // runs, as appends of two processes do.
  struct Writer {
    std::string mode;
    int step = 0;
    long long mail = -1;
  } engines[2] = {{"1"}, {"99"}};
  auto line = [&](const std::string& mode, const std::string& text) {
    const std::string l = "[" + mode + "] => " + text + "\r\n";
    std::fwrite(l.data(), 1, l.size(), out);
    written += static_cast<long long>(l.size());
  };
  const char* kDomains[] = {"far.test", "partner.example", "outside.example", "news.example", "shop.example"};
  while (written < bytes) {
    Writer& w = engines[rng() % 2];
    const int seconds = static_cast<int>((mails * 86399) / std::max<long long>(1, bytes / 900));
    char date[40];
    std::snprintf(date, sizeof date, "Tue Mar 05 %02d:%02d:%02d 2024", (seconds / 3600) % 24, (seconds / 60) % 60,
                  seconds % 60);
    const long long id = w.mail;
    const std::string user = "user" + std::to_string(rng() % 5000);
    const std::string domain = kDomains[rng() % 5] + std::string(rng() % 3 ? "" : ".") + std::to_string(rng() % 400);
    const bool outgoing = rng() % 4 == 0;
    switch (w.step) {
      case 0:
        w.mail = mails++;
        line(w.mode, "");
        line(w.mode, "-----------------------------------------------------------");
        line(w.mode, date);
        line(w.mode, "Processing: /opt/parcelox/in/M" + std::to_string(w.mail) + ".MS$ (" +
                         std::to_string(1000 + rng() % 90000) + ")");
        break;
      case 1:
        line(w.mode,
             "To: " + (outgoing ? user + "@" + domain : "local" + std::to_string(rng() % 300) + "@example.com"));
        line(w.mode, "To: local" + std::to_string(rng() % 300) + "@example.com");
        line(w.mode,
             "From: " + (outgoing ? "local" + std::to_string(rng() % 300) + "@example.com" : user + "@" + domain));
        line(w.mode, "Subject: Report number " + std::to_string(id) + " for the week");
        break;
      case 2:
        line(w.mode, "Attachment: report" + std::to_string(id % 97) + ".doc (/opt/parcelox/TEMP/PAR1/" +
                         std::to_string(10000000 + id % 89999999) + ".ATT)");
        line(w.mode, "Scanning attachments now...");
        line(w.mode,
             "Analyzing attachment report" + std::to_string(id % 97) + ".doc (" + std::to_string(rng() % 60000) + ")");
        break;
      case 3:
        if (id % 50 == 0) {
          line(w.mode,
               "Att : report" + std::to_string(id % 97) + ".doc <Attachment Deleted or Renamed. Possibly Virus>");
          line(w.mode, "Vir : Eicar-Test-Signature");
          line(w.mode, "Sending Warning Message...");
          line(w.mode, " \tTo: postmaster@example.com");
        } else {
          line(w.mode, "No action on attachment report" + std::to_string(id % 97) + ".doc as it is excluded.");
        }
        break;
    }
    w.step = (w.step + 1) % 4;
  }
  std::fclose(out);
  return mails;
}

// Runs `argv` in a child with stdout on `out`; its wall seconds and peak
// memory in KB (below 0 when it failed).
double Run(const std::vector<std::string>& argv, const std::string& out, long* rss_kb) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  *rss_kb = std::max(*rss_kb, ru.ru_maxrss);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const char* mb_env = std::getenv("PX_BENCH_MB");
  const long long mb = mb_env ? std::atoll(mb_env) : 1024;
  const char* rounds_env = std::getenv("PX_BENCH_ROUNDS");
  const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 3;
  const px::test::TempRoot tmp("report-bench");
  const std::string install = tmp.mkdir("install"), day = tmp.mkdir("05-03-2024");
  fs::copy_file(std::string(PX_BIN_DIR) + "/report", install + "/report");
  if (!px::test::write_file(install + "/smtp.ini",
                            "[Config]\r\nThisDomain=example.com\r\n[LocalDomains]\r\nexample.com=#\r\n"))
    return 1;
  const std::string log = day + "/REPORT.LOG";
  const std::string before = LoadAverage();
  const long long mails = WriteLog(log, mb << 20);
  if (mails <= 0) return 1;

  std::vector<double> report_s, grep_s, ratio;
  long report_rss = 0, grep_rss = 0;
  for (int round = 0; round < rounds; ++round) {
    const double r = Run({install + "/report", day + "/", "/s"}, tmp.sub("report.out"), &report_rss);
    const double g = Run({"grep", "-c", "Processing: ", log}, tmp.sub("grep.out"), &grep_rss);
    if (r < 0 || g < 0) {
      std::fprintf(stderr, "a run failed (report %.2f, grep %.2f)\n", r, g);
      return 1;
    }
    report_s.push_back(r);
    grep_s.push_back(g);
    ratio.push_back(r / g);
    std::printf("round %d: report %.2f s, grep %.2f s\n", round + 1, r, g);
  }
  // The generator counted what the log holds.
  const std::string daily = px::test::read_file(day + "/Dailyanalysis.txt");
  // "mm/dd/yyyy ;<mails> ;...".
  const std::string counted = daily.size() > 12 ? daily.substr(12, daily.find(' ', 12) - 12) : "?";
  std::printf("log: %.0f MB, %lld mails; the generator counted %s (%s)\n",
              static_cast<double>(fs::file_size(log)) / (1 << 20), mails, counted.c_str(),
              counted == std::to_string(mails) ? "all" : "NOT ALL");
  std::printf("report /s: median %.2f s, peak memory %.1f MB (target: below 256 MB)\n", Median(report_s),
              static_cast<double>(report_rss) / 1024);
  std::printf("grep -c:   median %.2f s, peak memory %.1f MB\n", Median(grep_s), static_cast<double>(grep_rss) / 1024);
  std::printf("ratio report / grep: median %.2f\n", Median(ratio));
  std::printf("load average before: %s, after: %s\n", before.c_str(), LoadAverage().c_str());
  return counted == std::to_string(mails) ? 0 : 1;
}
