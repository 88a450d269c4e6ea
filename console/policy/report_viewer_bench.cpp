// The report viewer's Mail Details page against sort(1), side by side on the
// same generated "Maildetails.txt" (1,000,000 lines of about 145 bytes
// unless a line count is given):
//
//   console_policy_report_viewer_bench [LINES] [DIR]
//
// Each contender runs as its own process; the figures are its wall time and
// its peak resident memory (wait4; the viewer's peak after the load from
// /proc/self/status, its peak after the sort from wait4). "wc -l" is the floor of reading the
// file at all. The viewer's side is this program again ("--load FILE"): a
// list view over the report list, shown offscreen, filled from the file the
// way the page reads it (the window kept working between lines), then
// sorted by its "Size" header as a header click sorts it. The verdicts:
// loading takes no longer than sort on the file and peaks below sort's
// memory; the Size sort takes no longer than sort -t';' -k5,5n.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/policy/reportfiles.h"

namespace {

struct Figure {
  double seconds = 0;
  long peakKb = 0;
  std::string out;
};

// Runs argv (stdout to a pipe, kept), waiting; wall time and peak memory.
Figure Measure(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(2);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Figure f;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) f.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peakKb = usage.ru_maxrss;
  return f;
}

void Generate(const std::string& path, long lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  static const char* const kSubjects[] = {"Quarterly figures for the northern region, second draft",
                                          "Re: meeting moved to Thursday afternoon",
                                          "Invoice 2003-0412 attached, please confirm receipt",
                                          "Lunch?"};
  std::string line;
  unsigned seed = 12345;
  for (long i = 1; i <= lines; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = seed >> 8;
    char date[32];
    std::snprintf(date, sizeof date, "03/%02u/2003 %02u:%02u:%02u", 1 + r % 28, r % 24, r % 60, (r >> 6) % 60);
    line = std::to_string(i) + " ;" + date + " ;sender" + std::to_string(r % 5000) + " ;domain" +
           std::to_string(r % 300) + ".example.com ;" + std::to_string(500 + r % 2000000) + " ;" +
           kSubjects[r % 4] + " ;user" + std::to_string(r % 800) + "@local.example.com ;" +
           (r % 3 ? "report.doc" : "") + "\r\n";
    out << line;
  }
}

// This process's peak resident memory so far.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string l; std::getline(status, l);) {
    if (l.rfind("VmHWM:", 0) == 0) return std::atol(l.c_str() + 6);
  }
  return 0;
}

// The viewer's side, in its own process.
int Load(const std::string& file) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "unitreports_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  px::ReportList list(false);
  list.setTitles({"Email Id", "Msg. Date", "Sender Name", "Domain Name", "Size", "Subject", "Recipient Details",
                  "Attachments"});
  QTreeView view;
  view.setUniformRowHeights(true);
  view.setRootIsDecorated(false);
  view.setModel(&list);
  view.resize(900, 500);
  view.show();
  QCoreApplication::processEvents();
  QElapsedTimer clock;
  clock.start();
  px::ReadReportFile(QString::fromStdString(file), list, [] {
    QCoreApplication::processEvents();
    return true;
  });
  QCoreApplication::processEvents();
  const double load = clock.nsecsElapsed() / 1e9;
  const long loadPeakKb = PeakKb();
  clock.restart();
  list.sortBy(4, px::RowOrder::kNumber, true);
  QCoreApplication::processEvents();
  const double sort = clock.nsecsElapsed() / 1e9;
  std::printf("%ld %.3f %ld %.3f\n", static_cast<long>(list.rows()), load, loadPeakKb, sort);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") return Load(argv[2]);
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  const std::string file = dir + "/Maildetails.txt";
  Generate(file, lines);
  const auto bytes = std::filesystem::file_size(file);
  std::printf("Maildetails.txt: %ld lines, %.1f MB\n", lines, bytes / 1e6);

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const Figure wc = Measure({"wc", "-l", file});
  const Figure sortAll = Measure({"sort", file});
  const Figure sortSize = Measure({"sort", "-t;", "-k5,5n", file});
  const Figure viewer = Measure({self, "--load", file});
  long rows = 0, loadPeakKb = 0;
  double load = 0, sizeSort = 0;
  if (std::sscanf(viewer.out.c_str(), "%ld %lf %ld %lf", &rows, &load, &loadPeakKb, &sizeSort) != 4 ||
      rows != lines) {
    std::fprintf(stderr, "viewer run: %s\n", viewer.out.c_str());
    return 1;
  }
  std::printf("%-34s %9s %10s\n", "", "seconds", "peak MB");
  std::printf("%-34s %9.2f %10.1f\n", "wc -l (read floor)", wc.seconds, wc.peakKb / 1024.0);
  std::printf("%-34s %9.2f %10.1f\n", "sort", sortAll.seconds, sortAll.peakKb / 1024.0);
  std::printf("%-34s %9.2f %10.1f\n", "sort -t';' -k5,5n", sortSize.seconds, sortSize.peakKb / 1024.0);
  std::printf("%-34s %9.2f %10.1f\n", "viewer: load, file to filled list", load, loadPeakKb / 1024.0);
  std::printf("%-34s %9.2f %10.1f\n", "viewer: then header sort by Size", sizeSort, viewer.peakKb / 1024.0);
  std::printf("%-34s %9.2f\n", "viewer: whole run (Qt start too)", viewer.seconds);
  const bool loadOk = load <= sortAll.seconds && loadPeakKb < sortAll.peakKb;
  const bool sortOk = sizeSort <= sortSize.seconds;
  std::printf("load no slower than sort and below its memory: %s\n", loadOk ? "yes" : "NO");
  std::printf("Size sort no slower than sort -k5,5n: %s\n", sortOk ? "yes" : "NO");
  std::filesystem::remove(file);
  return loadOk && sortOk ? 0 : 1;
}
