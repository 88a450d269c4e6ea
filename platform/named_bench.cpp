// Costs of the named objects: a cross-process event ping-pong (two wake-ups
// per round trip) and uncontended mutex and event operations.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/named.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace {

// state.range(0): 1 = the partner waits on its event alone, 2 = it waits on
// two events with wait_any().
void BM_EventPingPongBetweenProcesses(benchmark::State& state) {
  // The mode is fixed before the fork, so the partner inherits it. The partner creates nothing and
  // opens by name what the parent has made, which is why every create comes first.
  const bool any = state.range(0) == 2;
  auto ping = px::NamedEvent::create("BenchPing", false, false);
  auto pong = px::NamedEvent::create("BenchPong", false, false);
  auto idle = px::NamedEvent::create("BenchIdle", false, false);
  auto stop = px::FileMapping::create("BenchStop", sizeof(std::uint32_t));
  if (!ping || !pong || !idle || !stop) {
    state.SkipWithError("cannot create the objects");
    return;
  }
  auto* stop_flag = static_cast<std::uint32_t*>(stop->data());
  pid_t partner = ::fork();
  if (partner == 0) {
    {
      // The partner opens its own handles by name. They live in an inner block so that they are
      // closed before _exit(), which runs no destructors.
      auto pi = px::NamedEvent::open("BenchPing");
      auto po = px::NamedEvent::open("BenchPong");
      auto id = px::NamedEvent::open("BenchIdle");
      auto st = px::FileMapping::open("BenchStop");
      if (!pi || !po || !id || !st) ::_exit(1);
      auto* flag = static_cast<std::uint32_t*>(st->data());
      // The idle event is never set and stands at index 0, so each wait in mode 2 passes over an
      // unsignalled object before it finds the ping.
      px::Waitable* objects[] = {id.get(), pi.get()};
      for (;;) {
        std::size_t index = 0;
        if (any) {
          px::wait_any(objects, px::kInfinite, &index);
        } else {
          pi->wait(px::kInfinite);
        }
        // Tested after the wake-up and before the answer: the last ping ends the loop and gets no
        // pong.
        if (std::atomic_ref<std::uint32_t>(*flag).load()) break;
        po->set();
      }
    }
    ::_exit(0);
  }
  for (auto _ : state) {
    ping->set();
    pong->wait(px::kInfinite);
  }
  // The flag must be stored before the set. A partner woken first could read 0, answer and wait
  // again, and waitpid() would not return.
  std::atomic_ref<std::uint32_t>(*stop_flag).store(1);
  ping->set();
  int status = 0;
  ::waitpid(partner, &status, 0);
  // Rate and invert together give seconds per wake-up: 1000 iterations in 0.01 s are 2000
  // wake-ups, 200000 per second, shown as 5 us.
  state.counters["wakeup"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Real time is needed because much of a round trip passes in the other process while this one
// sleeps.
BENCHMARK(BM_EventPingPongBetweenProcesses)->Arg(1)->Arg(2)->UseRealTime();

// Reference for the figure above: the bare futex ping-pong of two processes
// over anonymous shared memory, what a wake-up costs on this machine at all.
void BM_BareFutexPingPongBetweenProcesses(benchmark::State& state) {
  void* mem = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* word = static_cast<std::uint32_t*>(mem);
  std::atomic_ref<std::uint32_t> turn(*word);  // odd: the partner's move; ~0u: stop
  // FUTEX_WAIT sleeps only while the word still equals v, so a pass between the load and the call
  // is not lost. The loop reloads after every return, spurious ones included.
  auto wait_while = [&](auto busy) {
    for (std::uint32_t v = turn.load(); busy(v); v = turn.load())
      ::syscall(SYS_futex, word, FUTEX_WAIT, v, nullptr, nullptr, 0);
  };
  auto pass = [&] {
    // The word starts at 0 in fresh anonymous memory: the parent's pass makes it 1, the partner's
    // answer 2, and so on.
    turn.fetch_add(1);
    ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  };
  pid_t partner = ::fork();
  if (partner == 0) {
    for (;;) {
      wait_while([](std::uint32_t v) { return v % 2 == 0; });
      // ~0u is odd, so it ends the partner's wait like a normal move and must be told apart before
      // passing the turn back.
      if (turn.load() == ~0u) ::_exit(0);
      pass();
    }
  }
  for (auto _ : state) {
    pass();
    wait_while([](std::uint32_t v) { return v % 2 == 1; });
  }
  turn.store(~0u);
  ::syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  ::waitpid(partner, nullptr, 0);
  ::munmap(mem, 4096);
  state.counters["wakeup"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareFutexPingPongBetweenProcesses)->UseRealTime();

void BM_MutexUncontended(benchmark::State& state) {
  auto m = px::NamedMutex::create("BenchMutex");
  for (auto _ : state) {
    m->wait(px::kInfinite);
    m->release();
  }
}
BENCHMARK(BM_MutexUncontended);

void BM_MutexRecursiveLevel(benchmark::State& state) {
  auto m = px::NamedMutex::create("BenchMutex");
  // Taken once outside the loop, so each measured wait adds a second level to a mutex this thread
  // already owns.
  m->wait(px::kInfinite);
  for (auto _ : state) {
    m->wait(px::kInfinite);
    m->release();
  }
  // Gives back the outer level before the handle closes, since an owned mutex outlives its
  // handles.
  m->release();
}
BENCHMARK(BM_MutexRecursiveLevel);

void BM_AutoEventSetThenWait(benchmark::State& state) {
  auto e = px::NamedEvent::create("BenchEvent", false, false);
  for (auto _ : state) {
    // The event is auto-reset: the wait consumes the set just made, so it does not block and each
    // iteration starts unsignalled.
    e->set();
    e->wait(px::kInfinite);
  }
}
BENCHMARK(BM_AutoEventSetThenWait);

void BM_CreateAndCloseEvent(benchmark::State& state) {
  for (auto _ : state) {
    // The handle closes at the end of each iteration. As the sole holder it takes the object with
    // it, so the next create makes a new one.
    auto e = px::NamedEvent::create("BenchFresh", false, false);
    benchmark::DoNotOptimize(e.get());
  }
}
BENCHMARK(BM_CreateAndCloseEvent);

}  // namespace

int main(int argc, char** argv) {
  // Set up before any benchmark creates an object, and destroyed after the last one has run.
  px::test::TempDir root("named-bench");
  root.make_sysroot("");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
