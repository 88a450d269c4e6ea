// The report viewer's Mail Details page against sort(1), column by column,
// on the same generated "Maildetails.txt" (1,000,000 lines unless a line
// count is given):
//
//   console_reports_report_viewer_bench [LINES [ROUNDS [DIR]]]
//
// Each round runs, for every column, sort(1) on the file by that column's
// field (-s, stable as the viewer; -f for texts, which the viewer compares
// case ignored; n for numbers; the date as year, month, day) and then the
// viewer's side: this program again ("--sort COLUMN FILE"), a list view over
// the report list shown offscreen, the file read into it as the page reads
// it (on another thread, the window working) and then sorted by the column
// as a header click sorts it (on another thread, then shown). The two run
// one after the other, column by column, round by round, so a busy machine
// weighs on both alike. Every contender is its own process; its figures are
// its wall time and its peak resident memory (wait4; the viewer's sort time
// and its peak after the load from inside).
//
// Both sides are timed alike: sort(1) reads the file and sorts it, so the
// viewer's figure is the file read into the list and then sorted (load +
// sort, from inside its process, the toolkit's start left out). The table
// gives per column the median over the rounds of each side (the viewer's
// load and sort also apart), the median of their round-by-round ratios
// (viewer load + sort / sort(1); at most 1 is the target) and the viewer's
// peak memory against the file's size (at most 2 is the target); the load
// average is printed with every round and before and after. Then the
// growth: the slowest column sorted at a tenth, three tenths and the whole
// of the file (n log n predicts 1 : 3.6 : 12.0 for the same time per
// comparison), the median of the rounds at each. PX_BENCH_LOCALE=<name>
// sorts the viewer's texts in that locale (QLocale::setDefault, so ICU's
// collation) while sort(1) keeps the environment's. Exit status 0 when every column meets both targets.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/reports/report_files.h"
#include "console/reports/report_sort.h"
#include "console/reports/report_viewer.h"
#include "desktop/common/background.h"
#include "platform/testsupport.h"

namespace {

using px::test::load_average;
using px::test::median;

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
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    // sort(1)'s output is only drained; the viewer's few figures are kept.
    if (f.out.size() < 4096) f.out.append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 4096)));
  }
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

// A day of mail as the generator writes it: most subjects and recipient
// lists differ, senders and domains repeat as they do on a gateway.
void Generate(const std::string& path, long lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  static const char* const kWords[] = {
      "quarterly", "figures", "for",    "the",      "northern",  "region",   "second",    "draft",
      "meeting",   "moved",   "to",     "Thursday", "afternoon", "invoice",  "attached",  "please",
      "confirm",   "receipt", "lunch",  "Re:",      "Fwd:",      "project",  "plan",      "budget",
      "review",    "notes",   "from",   "today",    "Order",     "shipped",  "delivery",  "update",
      "new",       "version", "report", "weekly",   "status",    "customer", "complaint", "Urgent"};
  constexpr unsigned kWordCount = sizeof kWords / sizeof kWords[0];
  std::string line;
  unsigned seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (long i = 1; i <= lines; ++i) {
    const unsigned r = next();
    char date[32];
    std::snprintf(date, sizeof date, "%02u/%02u/%04u %02u:%02u:%02u", 1 + r % 12, 1 + (r >> 4) % 28,
                  2002 + (r >> 9) % 3, r % 24, (r >> 3) % 60, (r >> 6) % 60);
    std::string subject;
    const unsigned words = 2 + next() % 7;
    for (unsigned w = 0; w < words; ++w) {
      if (w != 0) subject += ' ';
      subject += kWords[next() % kWordCount];
    }
    subject += ' ' + std::to_string(next() % 100000);
    const unsigned who = next();
    line = std::to_string(i) + " ;" + date + " ;" + (who % 7 == 0 ? "Sender" : "sender") + std::to_string(who % 50000) +
           " ;domain" + std::to_string((who >> 4) % 3000) + ".example.com ;" + std::to_string(500 + next() % 2000000) +
           " ;" + subject + " ;user" + std::to_string(next() % 800) + "@local.example.com" +
           (r % 5 == 0 ? ", user" + std::to_string(next() % 800) + "@local.example.com" : "") + " ;" +
           (r % 3 ? "report" + std::to_string(r % 97) + ".doc" : "") + "\r\n";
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

constexpr int kColumns = 8;
const char* const kTitles[kColumns] = {"Email Id", "Msg. Date", "Sender Name",       "Domain Name",
                                       "Size",     "Subject",   "Recipient Details", "Attachments"};
px::RowOrder OrderOf(int column) {
  if (column == 1) return px::RowOrder::kDate;
  return column == 0 || column == 4 ? px::RowOrder::kNumber : px::RowOrder::kText;
}

// sort(1) by the field of a column.
std::vector<std::string> SortCommand(int column, const std::string& file) {
  const std::string f = std::to_string(column + 1);
  switch (OrderOf(column)) {
    case px::RowOrder::kNumber:
      return {"sort", "-s", "-t;", "-k" + f + "," + f + "n", file};
    case px::RowOrder::kDate:
      return {"sort",
              "-s",
              "-t;",
              "-k" + f + ".7," + f + ".10n",
              "-k" + f + ".1," + f + ".2n",
              "-k" + f + ".4," + f + ".5n",
              file};
    default:
      return {"sort", "-s", "-f", "-t;", "-k" + f + "," + f, file};
  }
}

// The viewer's side, in its own process: load, then one sort.
int ViewerSort(int column, const std::string& file) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "report_viewer_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  if (const char* locale = std::getenv("PX_BENCH_LOCALE"); locale != nullptr && *locale != 0) {
    QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
  }
  px::ReportList list(false);
  QStringList titles;
  for (const char* t : kTitles) titles << QString::fromLatin1(t);
  list.setTitles(titles);
  std::unique_ptr<QTableView> view(px::NewReportListView(&list));
  view->resize(900, 500);
  view->show();
  QCoreApplication::processEvents();
  const auto pump = [] {
    QCoreApplication::processEvents();
    return true;
  };
  // As the page reads a file: on another thread, the window working; then
  // the rows shown (the window thread's one long step).
  QElapsedTimer clock;
  clock.start();
  px::ReportRows rows;
  px::RunWhilePumping([&] { px::LoadReportRows(QString::fromStdString(file), false, list.room(), rows, nullptr); },
                      pump, 20);
  // The window thread's longest step: from one pump to the next.
  QElapsedTimer step;
  step.start();
  double showRows = 0;
  list.appendRows(std::move(rows), [&] {
    QCoreApplication::processEvents();
    showRows = std::max(showRows, step.nsecsElapsed() / 1e9);
    step.restart();
  });
  QCoreApplication::processEvents();
  showRows = std::max(showRows, step.nsecsElapsed() / 1e9);
  const double load = clock.nsecsElapsed() / 1e9;
  const long loadPeakKb = PeakKb();
  clock.restart();
  std::vector<std::uint32_t> order;
  px::RunWhilePumping([&] { order = px::SortedOrder(list, column, OrderOf(column), true); }, pump, 20);
  step.restart();
  list.applyOrder(std::move(order));
  QCoreApplication::processEvents();
  const double showOrder = step.nsecsElapsed() / 1e9;
  const double sort = clock.nsecsElapsed() / 1e9;
  std::printf("%ld %.3f %ld %.3f %.3f %.3f\n", static_cast<long>(list.rows()), load, loadPeakKb, sort, showRows,
              showOrder);
  return 0;
}

struct ViewerFigure {
  long rows = 0;
  double load = 0, sort = 0;
  double showRows = 0, showOrder = 0;  // the window thread's longest steps
  long loadPeakKb = 0, peakKb = 0;
};

ViewerFigure RunViewer(const std::string& self, int column, const std::string& file, long lines) {
  const Figure f = Measure({self, "--sort", std::to_string(column), file});
  ViewerFigure v;
  if (std::sscanf(f.out.c_str(), "%ld %lf %ld %lf %lf %lf", &v.rows, &v.load, &v.loadPeakKb, &v.sort, &v.showRows,
                  &v.showOrder) != 6 ||
      v.rows != lines) {
    std::fprintf(stderr, "viewer run: %s\n", f.out.c_str());
    std::exit(1);
  }
  v.peakKb = f.peakKb;
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--sort") return ViewerSort(std::atoi(argv[2]), argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--generate") {
    Generate(argv[3], std::atol(argv[2]));
    return 0;
  }
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string dir = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
  const std::string file = dir + "/Maildetails.txt";
  Generate(file, lines);
  const double bytes = static_cast<double>(std::filesystem::file_size(file));
  const char* lang = std::getenv("LC_ALL");
  if (lang == nullptr || *lang == 0) lang = std::getenv("LANG");
  const char* viewerLocale = std::getenv("PX_BENCH_LOCALE");
  std::printf("Maildetails.txt: %ld lines, %.1f MB; %d rounds; sort(1) locale %s, viewer texts %s\n", lines,
              bytes / 1e6, rounds, lang != nullptr && *lang != 0 ? lang : "C",
              viewerLocale != nullptr && *viewerLocale != 0 ? viewerLocale : "as sort(1)'s");

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Per column, the figure of every round.
  std::vector<std::vector<double>> sorts(kColumns), viewers(kColumns), loads(kColumns), wholes(kColumns),
      ratios(kColumns);
  std::vector<long> peak(kColumns, 0), loadPeak(kColumns, 0), sortPeak(kColumns, 0);
  std::vector<double> windowStep(kColumns, 0);
  std::vector<double> wcs, sortWholes;
  std::printf("%s (before)\n", load_average().c_str());
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d, %s\n", round + 1, load_average().c_str());
    wcs.push_back(Measure({"wc", "-l", file}).seconds);
    sortWholes.push_back(Measure({"sort", file}).seconds);
    for (int c = 0; c < kColumns; ++c) {
      const Figure s = Measure(SortCommand(c, file));
      const ViewerFigure v = RunViewer(self, c, file, lines);
      sorts[c].push_back(s.seconds);
      sortPeak[c] = std::max(sortPeak[c], s.peakKb);
      viewers[c].push_back(v.sort);
      loads[c].push_back(v.load);
      wholes[c].push_back(v.load + v.sort);
      ratios[c].push_back((v.load + v.sort) / std::max(s.seconds, 1e-9));
      peak[c] = std::max(peak[c], v.peakKb);
      windowStep[c] = std::max({windowStep[c], v.showRows, v.showOrder});
      loadPeak[c] = std::max(loadPeak[c], v.loadPeakKb);
      std::fprintf(stderr,
                   "round %d %-18s sort(1) %6.2f s  viewer load + sort %6.2f s (load %5.2f s, sort %6.2f s)  "
                   "window steps %4.2f/%4.2f s  peak %6.1f MB\n",
                   round + 1, kTitles[c], s.seconds, v.load + v.sort, v.load, v.sort, v.showRows, v.showOrder,
                   v.peakKb / 1024.0);
    }
  }
  std::printf("medians of %d rounds\nwc -l (read floor) %.2f s; sort (whole lines) %.2f s\n\n", rounds, median(wcs),
              median(sortWholes));
  std::printf("%-18s %9s %9s %7s %9s %9s %9s %9s %9s %7s\n", "column", "sort(1) s", "viewer s", "ratio", "load s",
              "sort s", "window s", "peak MB", "sort(1)MB", "peak/file");
  bool ok = true;
  std::vector<double> viewer(kColumns);
  for (int c = 0; c < kColumns; ++c) {
    viewer[c] = median(viewers[c]);
    const double ratio = median(ratios[c]);
    const double memory = peak[c] * 1024.0 / bytes;
    ok = ok && ratio <= 1.0 && memory <= 2.0;
    std::printf("%-18s %9.2f %9.2f %7.2f %9.2f %9.2f %9.2f %9.1f %9.1f %7.2f\n", kTitles[c], median(sorts[c]),
                median(wholes[c]), ratio, median(loads[c]), viewer[c], windowStep[c], peak[c] / 1024.0,
                sortPeak[c] / 1024.0, memory);
  }
  std::printf(
      "(viewer s: the file loaded and sorted, as sort(1) reads and sorts it; ratio: viewer s / sort(1) s, "
      "the median of the rounds' ratios)\n%s (after)\n",
      load_average().c_str());

  // Growth of the slowest of the viewer's sorts.
  const int slowest = static_cast<int>(std::max_element(viewer.begin(), viewer.end()) - viewer.begin());
  std::printf("\ngrowth, %s:\n", kTitles[slowest]);
  double base = 0;
  for (const long n : {lines / 10, lines * 3 / 10, lines}) {
    const std::string part = dir + "/Maildetails-part.txt";
    {
      std::ifstream in(file, std::ios::binary);
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      std::string l;
      for (long i = 0; i < n && std::getline(in, l); ++i) out << l << '\n';
    }
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) times.push_back(RunViewer(self, slowest, part, n).sort);
    std::filesystem::remove(part);
    const double middle = median(times);
    const double nlogn = static_cast<double>(n) * std::log2(static_cast<double>(n));
    if (base == 0) base = middle / nlogn;
    std::printf("  %8ld rows: %6.3f s, per n log n %.2f of the smallest\n", n, middle, middle / nlogn / base);
  }
  std::printf("\nevery column at or below sort(1) and below twice the file in memory: %s\n", ok ? "yes" : "NO");
  std::filesystem::remove(file);
  return ok ? 0 : 1;
}
