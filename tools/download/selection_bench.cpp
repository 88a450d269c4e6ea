// A run over a long file list, in process as "Update Now" runs it: the
// list of PX_BENCH_ENTRIES files (default 200,000), every one of them
// installed already at its size, so the run lists, selects and fetches
// nothing. For a network directory and for a web site (python3 -m
// http.server on loopback), the counters give the run's wall time and the
// longest time the window did not answer (a 10 ms timer that waited that
// much longer than it should): the inactivity time-out and the Exit button
// need the window answering.
//   build: cmake -DPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release ...
//   run:   bin/download_selection_bench   (or scripts/bench/download-list.sh)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/profile.h"
#include "platform/testsupport.h"
#include "tools/download/download_window.h"

namespace {

int Entries() {
  const char* v = std::getenv("PX_BENCH_ENTRIES");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 200000;
}

// The site and the installation, made once.
struct Site {
  px::test::TempRoot root{"dlsel-bench"};
  std::string site = root.mkdir("site");
  std::string install = root.mkdir("install") + "/";
  std::string temp = root.mkdir("temp");
  std::string dest = root.mkdir("dest");
  std::string logs = root.mkdir("log");
  px::Process web;
  int port = px::test::free_loopback_port();
  Site() {
    std::string list;
    for (int i = 0; i < Entries(); ++i) {
      const std::string name = "f" + std::to_string(1000000 + i) + ".ndb";
      const std::string bytes(static_cast<std::size_t>(1 + i % 7), 'x');
      px::test::write_file(site + "/" + name, bytes);
      px::test::write_file(dest + "/" + name, bytes);
      list += name + " " + std::to_string(bytes.size()) + "\n";
    }
    px::test::write_file(site + "/dirlist.txt", list);
    px::test::write_file(dest + "/dirlist.txt", list);
    web = px::Process::start(
        {"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", site});
    for (int i = 0; i < 200 && !px::test::loopback_accepts(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Site() {
    web.terminate(9);
    web.wait(5000);
  }
  void ini(bool http) const {
    const std::string ini = install + "Parcelox.ini";
    std::remove(ini.c_str());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::pair<const char*, std::string> values[] = {
        {"DownloadType", http ? "2" : "3"},
        {"Tempdir", temp},
        {"DestDir", dest},
        {"LogFilePath", logs},
        {"SourceUNCPath", site},
        {"HTTPHost", base},
        {"SourceURL", base},
    };
    for (const auto& [key, value] : values)
      if (!px::profile_write_string(ini, "Config", key, value)) std::abort();  // no bench without its settings
  }
};

const Site& site() {
  static const Site s;
  return s;
}

void Run(benchmark::State& state, bool http) {
  const Site& s = site();
  s.ini(http);
  px::DesktopContext ctx;
  ctx.program = QStringLiteral("download");
  ctx.appDir = QString::fromStdString(s.install);
  ctx.languageFile = ctx.appDir + QStringLiteral("download.lan");
  double longest = 0, wall = 0;
  int status = -1;
  for (auto _ : state) {
    px::download::TFDwnload form(ctx, {QStringLiteral("/b")});
    bool ended = false;
    QObject::connect(&form, &px::download::TFDwnload::programEnded, [&](int code) {
      ended = true;
      status = code;
    });
    QElapsedTimer clock, since;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      longest = std::max(longest, static_cast<double>(since.elapsed() - 10));
      since.restart();
    });
    clock.start();
    since.start();
    probe.start();
    form.FormCreate();
    longest = std::max(longest, static_cast<double>(since.elapsed() - 10));
    while (!ended && !form.ended()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    wall = static_cast<double>(clock.elapsed());
  }
  state.counters["run_ms"] = wall;
  state.counters["longest_stall_ms"] = longest;
  state.counters["exit"] = status;
  state.counters["entries"] = Entries();
}

void BM_NetworkDirectory(benchmark::State& state) { Run(state, false); }
void BM_WebSite(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_NetworkDirectory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WebSite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
