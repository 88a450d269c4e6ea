// Opening the Advanced Options dialog over a big tree against exporting
// that tree: 5,000 entries in every list of the SMTP server's settings
// (the four forwarding and routing lists, the restriction, Internet,
// acknowledgement and forced-authentication lists, the users, routing by
// user), read by the dialog as it opens, against "pxreg export" of the same
// tree in the same store. The "ratio" counter of BM_OpenAgainstExport times
// both in the same run; the target is at most 2.
//   build: cmake -DPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release ...; run: bin/console_advanced_advanced_options_dialog_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <string>

#include "console/gateway/advanced/advanced_options_dialog.h"
#include "platform/registry.h"
#include "platform/testsupport.h"
#include "utility/gateway/smtp_registry.h"

namespace {

constexpr int kEntries = 5000;

struct Tree {
  px::test::TempRoot root{"advanced-options-bench"};
  std::string console = root.mkdir("console") + "/";
  px::DesktopContext ctx;
  Tree() {
    namespace g = px::gateway;
    px::test::write_file(console + "smtp.ini", "[Config]\r\nThisDomain=a.test\r\n[SMTP]\r\nPort=25\r\n");
    px::test::write_file(console + "Parcelox.ini", "[General]\r\nPrimaryDomain=a.test\r\n");
    ctx.program = "advanced_options_dialog_bench";
    ctx.appDir = QString::fromStdString(console);
    std::vector<std::string> lines, users_list, ips;
    std::vector<g::SmtpUser> users;
    std::vector<g::UserRoute> routes;
    for (int i = 1; i <= kEntries; ++i) {
      const std::string n = std::to_string(i);
      lines.push_back("user" + n + "@d" + std::to_string(i % 50) + ".test,copy" + n + "@b.test");
      users_list.push_back("user" + n + "@a.test");
      ips.push_back("10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".*");
      users.push_back({"user" + n, "pw" + n, i % 2 == 0});
      routes.push_back({"user" + n + "@d" + std::to_string(i % 50) + ".test", "10.0.0.1", "25"});
    }
    for (auto l : {g::AddressList::kForwardMailFrom, g::AddressList::kForwardMailTo, g::AddressList::kRoutingMailFrom,
                   g::AddressList::kRoutingMailTo})
      g::WriteAddressList(l, lines);
    g::WriteRestriction(g::Restriction::kAccept, ips);
    g::WriteRestriction(g::Restriction::kReject, users_list);
    for (auto l : {g::NumberedList::kInternetRestrictusers, g::NumberedList::kFromInternetRestrictusers,
                   g::NumberedList::kNoAckUsers})
      g::WriteList(l, users_list);
    g::WriteList(g::NumberedList::kForceAuthIp, ips);
    g::WriteUsers(users);
    g::WriteUserRoutes(true, routes);
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

std::size_t Export() {
  const auto run = px::test::run_program(
      {std::string(PX_BIN_DIR) + "/pxreg", "export", "HKLM\\SOFTWARE\\Tarnbridge\\Parcelox for SMTP"});
  return run.out.size();
}

std::size_t Open(const Tree& t) {
  px::Tfrmdlist d(t.ctx, nullptr);
  return d.users().size() + static_cast<std::size_t>(d.dnamails.list->count());
}

void BM_ExportTree(benchmark::State& state) {
  tree();
  for (auto _ : state) benchmark::DoNotOptimize(Export());
}

void BM_OpenDialog(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) benchmark::DoNotOptimize(Open(t));
}

void BM_OpenAgainstExport(benchmark::State& state) {
  const Tree& t = tree();
  using Clock = std::chrono::steady_clock;
  Clock::duration exported{}, opened{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(Export());
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(Open(t));
    auto t2 = Clock::now();
    exported += t1 - t0;
    opened += t2 - t1;
  }
  state.counters["ratio"] = static_cast<double>(opened.count()) / static_cast<double>(exported.count());
}

BENCHMARK(BM_ExportTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenDialog)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenAgainstExport)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
