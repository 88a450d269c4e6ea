// Loading the gateway page's big lists against parsing their files: 5,000
// relay keys of smtp.ini and 5,000 routes of mxcache.ini, read as the page
// reads them (what it keeps in smtp.ini in one parse, every route through
// the reading rules and the duplicate check), against one plain parse of
// the same two files.
// The "ratio" counter of BM_LoadAgainstParse times both in the same run;
// the target is at most 3.
//   build: cmake -DPX_BENCH=ON -DCMAKE_BUILD_TYPE=Release ...; run: bin/gateway_gateway_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/profile.h"
#include "platform/testsupport.h"
#include "utility/gateway/gateway_ini.h"
#include "utility/gateway/mx_cache.h"

using namespace px;

namespace {

constexpr int kEntries = 5000;

struct Files {
  px::test::TempRoot root{"gateway-bench"};
  std::string smtp = root.sub("smtp.ini");
  std::string mx = root.sub("mxcache.ini");
  Files() {
    std::string s = "[Config]\r\nThisDomain=a.test\r\n[SMTP]\r\nDontRelay=1\r\nDnsServers=10.0.0.1 \r\n";
    std::string m = "[Domains]\r\n";
    for (int i = 1; i <= kEntries; ++i) {
      s += "PermittedRelayIP" + std::to_string(i) + "=10." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
           ".*\r\n";
      m += "d" + std::to_string(i) + ".example.test=2020 1 14 10 10 48;10.1." + std::to_string(i / 250) + "." +
           std::to_string(i % 250) + ":25,1,user" + std::to_string(i) + ",pass,word\r\n";
    }
    s += "[LocalDomains]\r\na.test=#\r\n";
    px::test::write_file(smtp, s);
    px::test::write_file(mx, m);
  }
};

const Files& files() {
  static const Files f;
  return f;
}

std::size_t Parse(const Files& f) {
  auto a = px::profile_parse_file(f.smtp);
  auto b = px::profile_parse_file(f.mx);
  return a->size() + b->size();
}

std::size_t Load(const Files& f) {
  const px::gateway::GatewayIni ini = px::gateway::LoadGatewayIni(f.smtp);
  const auto lines = px::gateway::LoadRoutes(f.mx);
  std::size_t n = ini.relay.size() + ini.local_domains.size() + ini.dns_servers.size();
  for (const auto& l : lines) n += px::gateway::ReadRoute(l.value).password.size();
  n += px::gateway::DuplicateDomains(lines).size();
  return n;
}

void BM_ParseTwoFiles(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(Parse(f));
}

void BM_LoadRelayAndRoutes(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(Load(f));
}

void BM_LoadAgainstParse(benchmark::State& state) {
  const Files& f = files();
  using Clock = std::chrono::steady_clock;
  Clock::duration parse{}, load{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(Parse(f));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(Load(f));
    auto t2 = Clock::now();
    parse += t1 - t0;
    load += t2 - t1;
  }
  state.counters["ratio"] = static_cast<double>(load.count()) / static_cast<double>(parse.count());
}

BENCHMARK(BM_ParseTwoFiles)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadRelayAndRoutes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadAgainstParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
