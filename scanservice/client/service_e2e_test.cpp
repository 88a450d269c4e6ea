// End-to-end tests of the scanning service with real processes: the scan
// server (dunmere with skelwith.so, tresswell.so and an engine), the client
// library brannock.so in this process, and orrington.so between them.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "abi/scan_protocol.h"
#include "platform/process.h"
#include "platform/sysroot.h"
#include "platform/test_seams.h"
#include "scanservice/client/scan_fixture.h"
#include "scanservice/common/codes.h"

using namespace px::test;

namespace {

// The processors a thread may run on, as the system lists them, from its
// status file (of the server's threads, of this process's, of a child's).
std::string AllowedList(const std::string& status_text) {
  std::istringstream status(status_text);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 18));
  }
  return std::string();
}
std::string ThreadAllowedList(pid_t tid) {
  return AllowedList(read_file("/proc/self/task/" + std::to_string(tid) + "/status"));
}

}  // namespace

TEST_F(ScanServiceTest, ServerScansWithClamAvDatabaseAndStops) {
  SetUpService("kavssdi.so");
  pid_t server = StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());

  struct Case {
    std::string file;
    std::int32_t result;
    std::string name_prefix;
  } cases[] = {{clean_, 0, ""}, {eicar_, 1, "Parcelox.Test.EICAR"}, {marked_, 1, "Parcelox.Test.Marker"}};
  for (const auto& c : cases) {
    std::string name;
    EXPECT_EQ(c.result, Scan(c.file, &name)) << c.file;
    EXPECT_EQ(0u, name.rfind(c.name_prefix, 0)) << name;
    if (c.name_prefix.empty()) {
      EXPECT_EQ("", name);
    }
  }
  EXPECT_EQ(pxscan::kScanError, Scan((root_ / "missing.file").string()));
  EXPECT_EQ(0, brannock_.reload());

  EXPECT_EQ(0, brannock_.terminate());
  Forget(server);
  EXPECT_EQ(0, WaitExit(server));
  std::string log = ComponentLog();
  EXPECT_NE(std::string::npos, log.find("[tresswell.dll]")) << log;
  EXPECT_NE(std::string::npos, log.find("[DUNMERE.EXE]"));
  EXPECT_NE(std::string::npos, log.find("infected by Parcelox.Test.EICAR"));
  EXPECT_NE(std::string::npos, IpcLog().find("SERVER: Shutdown Successfully..."));
}

TEST_F(ScanServiceTest, ServerDownScansLocally) {
  SetUpService("kavssdi.so", "-");
  LoadBrannock();
  // The missing key is written back as "1".
  EXPECT_EQ("1", px::profile_get_string(install_ + "/parcelox.ini", "General", "PerformLocalScan", ""));
  EXPECT_EQ(0, Init());
  std::string name;
  EXPECT_EQ(1, Scan(eicar_, &name));
  EXPECT_EQ(0u, name.rfind("Parcelox.Test.EICAR", 0)) << name;
  EXPECT_EQ(0, Scan(clean_));
  EXPECT_EQ(0, brannock_.reload());
  EXPECT_NE(std::string::npos, ComponentLog().find("Server Down.... Doing Local Scan Now..."));
  EXPECT_NE(std::string::npos, ComponentLog().find("[brannock.dll]"));
}

// A PerformLocalScan the registry mirror cannot give (its key opens, the
// value cannot be read) is no missing switch: nothing is written back, no
// local scan is made, and the log says why before what follows from it (no
// empty value shown ahead of its reason).
TEST_F(ScanServiceTest, PerformLocalScanThatCannotBeReadScansNothingLocally) {
  SetUpService("kavssdi.so", "-");
  const std::string mirror = px::ini_mirror_key(install_ + "/parcelox.ini") + "\\General";
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "ReportDirectory", logs_));
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "Debug", "5"));
  px::test::UnreadableRegistryValue unreadable("HKLM\\" + mirror + "\\PerformLocalScan");
  LoadBrannock();
  EXPECT_EQ("", px::profile_get_string(install_ + "/parcelox.ini", "General", "PerformLocalScan", ""));
  EXPECT_EQ(pxscan::PXO_E_SERVERDOWN, Init());
  EXPECT_EQ(255, Scan(eicar_));
  EXPECT_EQ(std::string::npos, ComponentLog().find("Doing Local Scan Now"));
  const std::string log = ComponentLog();
  const std::size_t cause = log.find("ERROR!!! PerformLocalScan cannot be read: ");
  const std::size_t consequence = log.find("ERROR!!! Local scanning is off. Reason above.");
  const std::size_t at_init = log.find("WARNING!!! Server Down and PerformLocalScan might be disabled");
  ASSERT_NE(std::string::npos, cause) << log;
  EXPECT_EQ(std::string::npos, log.find("Value of PerformLocalScan")) << log;
  ASSERT_NE(std::string::npos, consequence) << log;
  EXPECT_LT(cause, consequence) << log;
  EXPECT_LT(consequence, at_init) << log;
}

// A log setting of the IPC server layer that the registry mirror cannot give
// is no missing one: the layer says so, in its log when it knows the log's
// folder, else on the server's standard error, and serves all the same.
TEST_F(ScanServiceTest, IpcLayerLogSettingThatCannotBeReadIsSaid) {
  for (const std::string key : {"Debug", "LogPerThread", "ReportDirectory"}) {
    SCOPED_TRACE(key);
    SetUpService("kavfake.so");
    const std::string mirror = px::ini_mirror_key(install_ + "/parcelox.ini") + "\\General";
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "ReportDirectory", logs_));
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "Debug", "5"));
    ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, mirror, "LogPerThread", "0"));
    const std::string err = (root_ / "dunmere.err").string();
    pid_t server = -1;
    {
      px::test::UnreadableRegistryValue unreadable("HKLM\\" + mirror + "\\" + key);
      server = StartServer({}, true, err);
    }
    const std::string said = "[General] " + key + " of " + install_ + "/parcelox.ini cannot be read: ";
    const std::string ipc_log = IpcLog(), on_stderr = read_file(err);
    if (key == "ReportDirectory") {
      EXPECT_EQ("", ipc_log);
      EXPECT_NE(std::string::npos, on_stderr.find("skelwith: " + said)) << on_stderr;
    } else {
      EXPECT_NE(std::string::npos, ipc_log.find("SERVER: ERROR - " + said)) << ipc_log;
      EXPECT_EQ(std::string::npos, on_stderr.find("skelwith: ")) << on_stderr;
    }
    ::kill(server, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, WaitExit(server));
    Forget(server);
  }
}

// A suspect finding (result 3) comes back with its name, through the server
// and scanned locally alike.
class SuspectFinding : public ScanServiceTest {
 protected:
  void ExpectNamed() {
    std::string name;
    EXPECT_EQ(3, Scan(clean_, &name));
    EXPECT_EQ("Heuristics.Limits.Exceeded.MaxFileSize", name);
  }
};

TEST_F(SuspectFinding, KeepsItsNameThroughTheServer) {
  SetUpService("kavfake.so");
  SetFake("result=3\nvirus=Heuristics.Limits.Exceeded.MaxFileSize");
  StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  ExpectNamed();
}

TEST_F(SuspectFinding, KeepsItsNameScannedLocally) {
  SetUpService("kavfake.so", "-");
  SetFake("result=3\nvirus=Heuristics.Limits.Exceeded.MaxFileSize");
  LoadBrannock();
  ASSERT_EQ(0, Init());
  ExpectNamed();
}

// A file its writer cuts short while the engine reads it through its
// mapping (the engine stands still at "mapped" meanwhile): the scan is an
// error, logged as the engine's read failure, never "no virus"; the process
// that scans (the scan server, or this one scanning locally) lives on, and
// its next scans, through a mapping again, are right.
class FileCutShortWhileScanned : public ScanServiceTest {
 protected:
  void SetUp() override { ::setenv(px::seam::kHold, "mapped", 1); }
  void TearDown() override {
    ::unsetenv(px::seam::kHold);
    ScanServiceTest::TearDown();
  }

  // Scans `path`, which is larger than the engine reads into memory;
  // `while_held` runs while the engine stands still after mapping it.
  std::int32_t ScanHeld(const std::string& path, const std::function<void()>& while_held, std::string* name = nullptr) {
    auto scan = std::async(std::launch::async, [&] { return Scan(path, name); });
    const std::string held = px::sysroot_path("mapped.held");
    bool seen = false;
    for (int i = 0; i < 3000 && !(seen = fs::exists(held)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(seen) << "the engine never stood still at " << held;
    if (seen) {
      while_held();
      fs::remove(held);
    }
    return scan.get();
  }

  void ExpectErrorAndRightScansAfter() {
    const std::string big = (root_ / "big.bin").string();
    const std::string filler(3u << 20, 'a');
    ASSERT_TRUE(write_file(big, filler));
    EXPECT_EQ(pxscan::kScanError, ScanHeld(big, [&] { ASSERT_EQ(0, ::truncate(big.c_str(), 10000)); }));
    EXPECT_NE(std::string::npos,
              ComponentLog().find("kavScanAndCleanFile Failed. Function returns [80004005] [E_FAIL]"))
        << ComponentLog();

    std::string name;
    ASSERT_TRUE(write_file(big, filler + kMarker));
    EXPECT_EQ(1, ScanHeld(
                     big, [] {}, &name));
    EXPECT_EQ(0u, name.rfind("Parcelox.Test.Marker", 0)) << name;
    ASSERT_TRUE(write_file(big, filler));
    EXPECT_EQ(0, ScanHeld(
                     big, [] {}, &name));
    EXPECT_EQ("", name);
    EXPECT_EQ(1, Scan(eicar_));
  }
};

TEST_F(FileCutShortWhileScanned, FailsTheScanNotTheServer) {
  SetUpService("kavssdi.so");
  const pid_t server = StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  ExpectErrorAndRightScansAfter();
  EXPECT_EQ(0, ::waitpid(server, nullptr, WNOHANG)) << "the scan server ended";
  EXPECT_NE(std::string::npos, ComponentLog().find("[tresswell.dll]"));
}

TEST_F(FileCutShortWhileScanned, FailsTheLocalScanNotTheProcess) {
  SetUpService("kavssdi.so", "-");
  LoadBrannock();
  ASSERT_EQ(0, Init());
  ExpectErrorAndRightScansAfter();
  EXPECT_NE(std::string::npos, ComponentLog().find("Server Down.... Doing Local Scan Now..."));
}

TEST_F(ScanServiceTest, ServerDownWithLocalScanForbiddenGivesClientError) {
  SetUpService("kavssdi.so", "0");
  LoadBrannock();
  EXPECT_EQ(pxscan::PXO_E_SERVERDOWN, Init());
  // Nothing scans: never "no virus", but "server lost" (initialise again).
  std::string name = "stale";
  EXPECT_EQ(255, Scan(eicar_, &name));
  EXPECT_EQ("", name);
  EXPECT_EQ(255, Scan(clean_));
  EXPECT_EQ(pxscan::PX_E_FAIL, brannock_.reload());
  EXPECT_EQ(0, brannock_.uninit());
  char text[260];
  brannock_.text(pxscan::PXO_E_SERVERDOWN, text, sizeof text);
  EXPECT_STREQ("Server Down!!!", text);
  EXPECT_EQ(std::string::npos, ComponentLog().find("Doing Local Scan Now"));
}

TEST_F(ScanServiceTest, SecondServerIsRefusedAndFirstKeepsServing) {
  SetUpService("kavssdi.so");
  StartServer();
  pid_t second = StartServer({}, false);
  EXPECT_EQ(1, WaitExit(second));
  EXPECT_NE(std::string::npos, ComponentLog().find("WARNING!!! Server is Already Running.... Exiting Now."));
  LoadBrannock();
  ASSERT_EQ(0, Init());
  EXPECT_EQ(1, Scan(eicar_));
}

TEST_F(ScanServiceTest, FailedStartExitsNonZero) {
  SetUpService("kavfake.so");
  SetFake("init=0x80004005");
  pid_t server = StartServer({}, false);
  EXPECT_EQ(1, WaitExit(server));
  EXPECT_NE(std::string::npos, ComponentLog().find("ERROR!!! PXO_Initialize Failed..."));
}

// A scan that hangs makes the server restart its layer; the client that
// initialises again meanwhile waits for the server, however long the layer
// takes to come back (here it pauses before it says it serves), and never
// takes it for gone (it would then load the engine into its own process).
TEST_F(ScanServiceTest, HungScanRestartsLayerAndClientScansAgain) {
  SetUpService("kavfake.so");
  SetFake("hang_ms=3000");
  StartServer({"PARCELOX_IPC_HANG_MS=200", "PARCELOX_IPC_TESTSCAN_MS=300", "PARCELOX_IPC_MONITOR_MS=100",
               "PARCELOX_IPC_WAIT_MS=200", "PARCELOX_IPC_TEARDOWN_MS=500", "PARCELOX_IPC_START_PAUSE_MS=1000"});
  LoadBrannock();
  ASSERT_EQ(0, Init());
  EXPECT_EQ(pxscan::kScanServerLost, Scan(clean_));
  SetFake("virus_if=" + kMarker + "\nvirus=Fake.Marker");
  // As the engine does after 255: initialise again (waits for the restart).
  EXPECT_EQ(0, brannock_.uninit());
  ASSERT_EQ(0, Init());
  std::string name;
  EXPECT_EQ(1, Scan(marked_, &name));
  EXPECT_EQ("Fake.Marker", name);
  EXPECT_EQ(0, Scan(clean_));
  std::string log = ComponentLog();
  EXPECT_NE(std::string::npos, log.find("Now Restarting Server")) << log;
  EXPECT_NE(std::string::npos, log.find("Uninitalize over... Now Starting Again DatabasePath = " + db_));
  std::string calls = read_file(fake_log_);
  std::size_t inits = 0;
  for (std::size_t p = 0; (p = calls.find("init\n", p)) != std::string::npos; ++p)
    if (p == 0 || calls[p - 1] == '\n') ++inits;
  EXPECT_EQ(2u, inits) << calls;
}

// The server's own test scan, started when a scan hangs, scans a file it
// makes in the Windows directory: the product group's to write (0660) even
// under a server started with umask 077, held by the engine while the test
// looks at it.
TEST_F(ScanServiceTest, TestScanFileIsTheProductGroupsWhateverTheUmask) {
  SetUpService("kavfake.so");
  const std::string hold = (root_ / "hold").string();
  write_file(hold, "");
  SetFake("hang_ms=60000\nhang_while=" + hold);
  const mode_t umask_before = ::umask(077);
  StartServer({"PARCELOX_IPC_HANG_MS=200", "PARCELOX_IPC_TESTSCAN_MS=60000", "PARCELOX_IPC_MONITOR_MS=100"});
  ::umask(umask_before);
  LoadBrannock();
  ASSERT_EQ(0, Init());
  auto pending = std::async(std::launch::async, [&] { return Scan(clean_); });
  const std::string test_file = "scan " + px::windows_dir() + "/tbn";
  std::string calls;
  EXPECT_TRUE(wait_for([&] { return (calls = read_file(fake_log_)).find(test_file) != std::string::npos; }, 60000))
      << calls;
  const std::size_t at = calls.find(test_file);
  if (at != std::string::npos) {
    const std::string path = calls.substr(at + 5, calls.find('\n', at) - at - 5);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << path;
    EXPECT_EQ(st.st_gid, px::product_gid()) << path;
  }
  fs::remove(hold);
  pending.wait();
}

TEST_F(ScanServiceTest, KilledServerGivesServerLostAndRecoversAfterRestart) {
  SetUpService("kavfake.so");
  SetFake("hang_ms=30000\nhang_if=clean");
  pid_t server = StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  auto pending = std::async(std::launch::async, [&] { return Scan(clean_); });
  // Wait until the server is inside the scan, then kill it.
  EXPECT_TRUE(wait_for([&] { return read_file(fake_log_).find("scan " + clean_) != std::string::npos; }, 60000));
  ::kill(server, SIGKILL);
  EXPECT_EQ(137, WaitExit(server));
  Forget(server);
  EXPECT_EQ(pxscan::kScanServerLost, pending.get());

  SetFake("");
  StartServer();
  EXPECT_EQ(0, brannock_.uninit());
  ASSERT_EQ(0, Init());
  EXPECT_EQ(0, Scan(clean_));
}

// A server that lives but answers nothing (stopped): the call gives up at
// its deadline (three times the hang figure, shortened to 300 ms here) and
// answers "server lost". Until the server has answered that request, a new
// connection finds the server down at once, also after the client library
// was freed and loaded again. Once the server goes on, it answers the
// request given up on and the client connects and scans again.
TEST_F(ScanServiceTest, StoppedServerIsGivenUpAtTheDeadlineAndServesOnceItGoesOn) {
  SetUpService("kavssdi.so", "0");
  pid_t server = StartServer();
  // This client's hang figure, not the server's, for this test only.
  struct ShortHangFigure {
    ShortHangFigure() { ::setenv(px::seam::kIpcHangMs, "300", 1); }
    ~ShortHangFigure() { ::unsetenv(px::seam::kIpcHangMs); }
  } short_hang_figure;
  LoadBrannock();
  ASSERT_EQ(0, Init());
  ASSERT_EQ(1, Scan(eicar_));

  ::kill(server, SIGSTOP);
  // kill() only asks for the stop; on a busy machine the server's threads
  // may go on long enough to answer the next request.
  ASSERT_TRUE(wait_for([&] { return px::test::every_thread_stopped(server); }, 60000)) << "the server does not stop";
  auto pending = std::async(std::launch::async, [&] { return Scan(clean_); });
  if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::kill(server, SIGKILL);  // the waiting call sees the server die and returns
    FAIL() << "the call waits for the stopped server";
  }
  EXPECT_EQ(pxscan::kScanServerLost, pending.get());
  // As the engine does after 255: initialise again.
  EXPECT_EQ(0, brannock_.uninit());
  EXPECT_EQ(pxscan::PXO_E_SERVERDOWN, Init());
  EXPECT_EQ(pxscan::kScanServerLost, Scan(eicar_));
  EXPECT_EQ(0, brannock_.uninit());
  brannock_.unload();
  LoadBrannock();
  EXPECT_EQ(pxscan::PXO_E_SERVERDOWN, Init());

  ::kill(server, SIGCONT);
  std::int32_t rc = -1;
  for (int i = 0; i < 400 && (rc = Init()) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(0, rc) << "the server did not come back";
  std::string name;
  EXPECT_EQ(1, Scan(eicar_, &name));
  EXPECT_EQ(0u, name.rfind("Parcelox.Test.EICAR", 0)) << name;
  EXPECT_EQ(0, Scan(clean_));
}

// A client of its own making, speaking the shared-memory protocol directly.
struct RawClient {
  std::unique_ptr<px::FileMapping> mapping = px::FileMapping::open(pxscan::kMappingName);
  std::unique_ptr<px::NamedSemaphore> semaphore = px::NamedSemaphore::open(pxscan::kServerSemaphoreName);
  std::unique_ptr<px::NamedEvent> server_event = px::NamedEvent::open(pxscan::kServerEventName);
  unsigned char* base = mapping ? static_cast<unsigned char*>(mapping->data()) : nullptr;
  std::uint32_t B = base ? static_cast<std::uint32_t>(pxscan::load_i32(base, pxscan::kHdrBufferSize)) : 0;

  bool ok() const { return mapping && semaphore && server_event && B == pxscan::kDefaultBufferSize; }
  unsigned char* Slot(std::uint32_t k) const { return base + pxscan::slot_offset(B, k); }

  // Claims the first free client slot (its state swapped from free to
  // claimed), as a client does before it fills the slot.
  std::uint32_t Claim() {
    EXPECT_EQ(px::WaitResult::Signaled, semaphore->wait(10000));
    for (std::uint32_t k = 0; k + 1 < pxscan::kDefaultSlotCount; ++k) {
      if (pxscan::cas_i32(Slot(k), pxscan::kSlotState, pxscan::kSlotFree, pxscan::kSlotClaimed)) return k;
    }
    ADD_FAILURE() << "no free slot";
    return 0;
  }
  // Posts `function` (a scan of `path`) on the first free slot, answered on
  // event `number`; the slot it took. The server is not woken.
  std::uint32_t Post(std::int32_t function, const std::string& path, std::int32_t number) {
    const std::uint32_t k = Claim();
    unsigned char* s = Slot(k);
    const bool scan = function == pxscan::kFnScan;
    pxscan::store_i32(s, pxscan::kSlotEventNumber, number);
    pxscan::store_i32(s, pxscan::kSlotFunction, function);
    pxscan::store_i32(s, pxscan::kSlotRequestLength, scan ? static_cast<std::int32_t>(pxscan::kScanRequestSize) : 0);
    pxscan::store_i32(s, pxscan::kSlotReplyCapacity, scan ? static_cast<std::int32_t>(pxscan::kReplySize) : 0);
    std::memset(s + pxscan::kSlotRequest, 0, pxscan::kScanRequestSize);
    std::memcpy(s + pxscan::kSlotRequest, path.data(), path.size());
    std::memset(s + B, 0xEE, 4 + pxscan::kReplySize);
    pxscan::store_i32_atomic(s, pxscan::kSlotState, pxscan::kSlotPosted);
    return k;
  }
  // Checks the answer of a clean scan in slot k and frees the slot.
  void FinishCleanScan(std::uint32_t k) {
    unsigned char* s = Slot(k);
    EXPECT_EQ(static_cast<std::int32_t>(pxscan::kReplySize), pxscan::load_i32(s, B));
    EXPECT_EQ(0, pxscan::load_i32(s, B + 4 + pxscan::kReplyResult));  // clean
    pxscan::store_i32_atomic(s, pxscan::kSlotState, pxscan::kSlotFree);
    EXPECT_TRUE(semaphore->release());
  }
};

// Nothing another client holds stops the server's work for this one: with
// processes stopped while they hold "ServerMutex" (as a client that takes it
// would) and the two log locks, a slot claimed and never posted, and a
// request posted and never collected, this client's scans are all
// answered. A log lock held costs each side one bounded wait (the first
// scan, under the usual call deadline); after that every scan is answered
// within a call deadline shortened to three seconds (a wait on anything
// held would answer "server lost" instead).
TEST_F(ScanServiceTest, ClientsThatStopHoldingWhatTheyHoldStopNoOtherClient) {
  SetUpService("kavssdi.so");
  StartServer();
  std::vector<std::unique_ptr<StoppedMutexHolder>> holders;
  for (const char* name : {pxscan::kServerMutexName, pxscan::kIpcLogMutexName, pxscan::kLogFileMutexName}) {
    holders.push_back(std::make_unique<StoppedMutexHolder>(name));
    ASSERT_TRUE(holders.back()->held()) << name;
  }
  RawClient raw;
  ASSERT_TRUE(raw.ok());
  raw.Claim();
  raw.Post(pxscan::kFnScan, clean_, 4545);
  EXPECT_TRUE(raw.server_event->set());

  LoadBrannock();
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, Scan(clean_));
  setenv(px::seam::kIpcHangMs, "1000", 1);
  ASSERT_EQ(0, Init());
  for (int i = 0; i < 20; ++i) {
    std::string name;
    ASSERT_EQ(1, Scan(eicar_, &name)) << i;
    EXPECT_EQ(0u, name.rfind(kEicarName, 0)) << name;
    ASSERT_EQ(0, Scan(clean_)) << i;
  }
  unsetenv(px::seam::kIpcHangMs);
  for (const auto& holder : holders) EXPECT_TRUE(holder->still_holds());
}

// The server's worker keeps a client's event open between requests; an
// event closed by its client and created again under the same number must
// still be the one the worker sets.
TEST_F(ScanServiceTest, ReplyEventCreatedAgainUnderItsNumberStillWakesTheClient) {
  SetUpService("kavfake.so");
  StartServer();
  RawClient c;
  ASSERT_TRUE(c.ok());
  constexpr std::int32_t kNumber = 4242;
  const std::string name = "IPCEvent" + std::to_string(kNumber);

  auto first = px::NamedEvent::create(name, false, false);
  ASSERT_TRUE(first);
  std::uint32_t k1 = c.Post(pxscan::kFnScan, clean_, kNumber);
  EXPECT_TRUE(c.server_event->set());
  ASSERT_EQ(px::WaitResult::Signaled, first->wait(20000));
  c.FinishCleanScan(k1);
  first.reset();

  auto again = px::NamedEvent::create(name, false, false);
  ASSERT_TRUE(again);
  std::uint32_t k2 = c.Post(pxscan::kFnScan, marked_, kNumber);
  EXPECT_TRUE(c.server_event->set());
  EXPECT_EQ(k1, k2);  // the same slot, so the same worker as before
  // A worker that set the event it had kept, not the client's, leaves this
  // wait without an answer.
  ASSERT_EQ(px::WaitResult::Signaled, again->wait(20000));
  c.FinishCleanScan(k2);
  std::string calls = read_file(fake_log_);
  EXPECT_NE(std::string::npos, calls.find("scan " + marked_)) << calls;
}

// The server invites its clients to wake a slot's worker through the slot's
// start event. A request so posted is served once, also when the main loop
// is woken for it as well; a stop so posted still stops the server, whose
// main loop serves stops.
TEST_F(ScanServiceTest, RequestPostedToItsSlotsWorkerIsServedOnceAndAStopSoPostedStops) {
  SetUpService("kavfake.so");
  const pid_t server = StartServer();
  RawClient c;
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(pxscan::kSlotWakeWorker, pxscan::load_i32_atomic(c.base, pxscan::kHdrSlotWake));
  auto start_event = [](std::uint32_t k) { return px::NamedEvent::open("StartThread" + std::to_string(k)); };
  constexpr std::int32_t kNumber = 4343;
  auto reply = px::NamedEvent::create("IPCEvent" + std::to_string(kNumber), false, false);
  ASSERT_TRUE(reply);

  for (bool main_loop_too : {false, true}) {
    SCOPED_TRACE(main_loop_too ? "main loop woken too" : "worker only");
    const std::string file = (root_ / (main_loop_too ? "both.txt" : "worker.txt")).string();
    write_file(file, "nothing here");
    const std::uint32_t k = c.Post(pxscan::kFnScan, file, kNumber);
    auto start = start_event(k);
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->set());
    if (main_loop_too) {
      EXPECT_TRUE(c.server_event->set());
    }
    ASSERT_EQ(px::WaitResult::Signaled, reply->wait(20000));
    c.FinishCleanScan(k);
    // A second signal for the request served does not serve it again: the
    // next request on the slot is served, and the file only once.
    const std::uint32_t next = c.Post(pxscan::kFnScan, clean_, kNumber);
    EXPECT_TRUE(start_event(next)->set());
    ASSERT_EQ(px::WaitResult::Signaled, reply->wait(20000));
    c.FinishCleanScan(next);
    const std::string calls = read_file(fake_log_);
    const auto first = calls.find("scan " + file);
    EXPECT_NE(std::string::npos, first) << calls;
    EXPECT_EQ(std::string::npos, calls.find("scan " + file, first + 1)) << calls;
  }

  const std::uint32_t k = c.Post(pxscan::kFnStopServer, "", kNumber);
  EXPECT_TRUE(start_event(k)->set());
  EXPECT_EQ(px::WaitResult::Signaled, reply->wait(20000));
  Forget(server);
  EXPECT_EQ(0, WaitExitWithin(server));
  EXPECT_NE(std::string::npos, IpcLog().find("SERVER: Shutdown Successfully...")) << IpcLog();
}

// A client posts its processor with each request. While other slots are
// busy the calling thread stays on that processor until its answer (bound
// there for the call, its own processors back afterwards) and says so, and
// the slot's worker moves there at once; a thread does not stay where the
// client of another request in flight stays already. A lone client is not
// bound and its worker stays where the scheduler puts it.
TEST_F(ScanServiceTest, WorkerMovesToTheProcessorItsClientStaysOn) {
  cpu_set_t allowed;
  ASSERT_EQ(0, ::sched_getaffinity(0, sizeof allowed, &allowed));
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE && cpus.size() < 2; ++i) {
    if (CPU_ISSET(i, &allowed)) cpus.push_back(i);
  }
  if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
  SetUpService("kavfake.so");
  const pid_t server = StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  RawClient raw;
  ASSERT_TRUE(raw.ok());
  auto own_list = ThreadAllowedList;
  const std::string all = own_list(static_cast<pid_t>(::gettid()));
  // How many of the server's threads are bound to exactly processor `cpu`.
  auto bound_to = [&](int cpu) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task"))
      n += AllowedList(read_file(task.path() / "status")) == std::to_string(cpu);
    return n;
  };
  auto set_mask = [](std::initializer_list<int> on) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : on) CPU_SET(static_cast<std::size_t>(cpu), &set);
    EXPECT_EQ(0, ::sched_setaffinity(0, sizeof set, &set));
  };
  auto scan_from = [&](int cpu, int times = 1) {
    set_mask({cpu});
    std::int32_t result = 0;
    for (int i = 0; i < times && result == 0; ++i) result = Scan(clean_);
    EXPECT_EQ(0, ::sched_setaffinity(0, sizeof allowed, &allowed));
    return result;
  };
  auto entry_of = [&](std::uint32_t k) { return pxscan::load_i32_atomic(raw.base, pxscan::slot_cpu_offset(k)); };
  auto state_of = [&](std::uint32_t k) { return pxscan::load_i32_atomic(raw.Slot(k), pxscan::kSlotState); };
  // A lone client: its worker stays where the scheduler puts it. The slot
  // it posts in carries its processor, without staying.
  EXPECT_EQ(0, scan_from(cpus[1], 6));
  std::vector<std::uint32_t> posted;
  for (std::uint32_t k = 0; k + 1 < pxscan::kDefaultSlotCount; ++k) {
    if (entry_of(k) == cpus[1] + 1) posted.push_back(k);
  }
  EXPECT_EQ(1u, posted.size());
  EXPECT_EQ(0, bound_to(cpus[1]));
  // With another slot held by a long scan (from another thread; held until
  // the hold file goes, 60 s at most), the worker follows the client from
  // processor to processor, at its first request from each.
  const std::filesystem::path dir = std::filesystem::path(clean_).parent_path();
  const std::string held = (dir / "held.txt").string(), held_too = (dir / "held_too.txt").string();
  const std::string hold = (dir / "hold").string();
  write_file(held, "held");
  write_file(held_too, "held");
  write_file(hold, "");
  SetFake("hang_ms=60000\nhang_if=held\nhang_while=" + hold);
  auto pending = std::async(std::launch::async, [&] { return Scan(held); });
  EXPECT_TRUE(wait_for([&] { return read_file(fake_log_).find("scan " + held) != std::string::npos; }, 60000));
  for (const int cpu : {cpus[1], cpus[0], cpus[1]}) {
    SCOPED_TRACE(cpu);
    EXPECT_EQ(0, scan_from(cpu));
    EXPECT_EQ(1, bound_to(cpu));
  }
  // A thread free to run anywhere is bound to its processor while its
  // request is in flight, and gets its processors back once the lease its
  // binding outlives the answer by has run out with no call (60 s at most).
  std::atomic<pid_t> tid{0};
  auto staying = std::async(std::launch::async, [&] {
    tid = static_cast<pid_t>(::gettid());
    const std::int32_t result = Scan(held_too);
    wait_for([&] { return own_list(tid) == all; }, 60000);
    return std::make_pair(result, own_list(tid));
  });
  EXPECT_TRUE(wait_for([&] { return read_file(fake_log_).find("scan " + held_too) != std::string::npos; }, 60000));
  int stays_on = -1;
  for (std::uint32_t k = 0; k + 1 < pxscan::kDefaultSlotCount; ++k) {
    if (state_of(k) == pxscan::kSlotTaken && pxscan::slot_cpu_stays(entry_of(k)) &&
        own_list(tid) == std::to_string(pxscan::slot_cpu_of(entry_of(k))))
      stays_on = pxscan::slot_cpu_of(entry_of(k));
  }
  ASSERT_GE(stays_on, 0) << own_list(tid);
  EXPECT_GE(bound_to(stays_on), 1);
  // Another thread on that processor does not stay there: allowed two
  // processors and calling from the one taken, it moves to the other for its
  // call and stays there, and its worker with it.
  const int other = stays_on == cpus[0] ? cpus[1] : cpus[0];
  for (std::uint32_t k = 0; k + 1 < pxscan::kDefaultSlotCount; ++k) {
    if (state_of(k) == pxscan::kSlotFree) pxscan::store_i32_atomic(raw.base, pxscan::slot_cpu_offset(k), 0);
  }
  set_mask({stays_on});
  set_mask({stays_on, other});
  EXPECT_EQ(0, Scan(clean_));
  int posted_from = -1;
  for (std::uint32_t k = 0; k + 1 < pxscan::kDefaultSlotCount; ++k) {
    if (state_of(k) != pxscan::kSlotFree || entry_of(k) == 0) continue;
    EXPECT_EQ(-1, posted_from) << "a second request posted";
    EXPECT_TRUE(pxscan::slot_cpu_stays(entry_of(k)));
    posted_from = pxscan::slot_cpu_of(entry_of(k));
  }
  EXPECT_EQ(other, posted_from);
  EXPECT_GE(bound_to(other), 1);
  EXPECT_EQ(0, ::sched_setaffinity(0, sizeof allowed, &allowed));
  std::filesystem::remove(hold);
  EXPECT_EQ(0, pending.get());
  EXPECT_EQ(std::make_pair(0, all), staying.get());
  // Alone again (once the client has not seen another slot busy for longer
  // than it keeps staying): its worker serves it wherever the scheduler puts
  // it. (The worker of the thread that stayed keeps its binding until its
  // next request: the processor looked at is the other one.)
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0, scan_from(other, 6));
  EXPECT_EQ(0, bound_to(other));
  EXPECT_EQ(0, brannock_.terminate());
  Forget(server);
  EXPECT_EQ(0, WaitExitWithin(server));
}

// A worker on its client's processor hands that processor to the client as
// soon as it has answered: the client reads the answer and posts its next
// request while the worker waits its turn awake, so that the worker finds
// the request without sleeping for it and the client need not wake it. Here
// the client's thread is of the batch class, whose wake-up, like that of a
// thread of the worker's own real-time priority, does not take the
// processor from the thread that woke it.
TEST_F(ScanServiceTest, WorkerHandsItsProcessorToTheClientItAnswered) {
  cpu_set_t allowed;
  ASSERT_EQ(0, ::sched_getaffinity(0, sizeof allowed, &allowed));
  int cpu = -1;
  for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i) {
    if (CPU_ISSET(i, &allowed)) cpu = i;
  }
  SetUpService("kavfake.so");
  const pid_t server = StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  // Another slot held by a long scan, so that the client stays on its
  // processor and its worker follows it there.
  HeldScan held = HoldAScan();
  // The sleeps of the server's thread bound to `cpu` so far (-1: none such).
  auto worker_sleeps = [&] {
    long sleeps = -1;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task")) {
      const std::string status = read_file(task.path() / "status");
      if (AllowedList(status) != std::to_string(cpu)) continue;
      const std::size_t at = status.find("voluntary_ctxt_switches:");
      if (at != std::string::npos) sleeps = std::atol(status.c_str() + at + 24);
    }
    return sleeps;
  };
  constexpr int kScans = 200;
  long slept = -1;
  auto client = std::async(std::launch::async, [&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    EXPECT_EQ(0, ::sched_setaffinity(0, sizeof one, &one));
    const sched_param normal{};
    EXPECT_EQ(0, ::sched_setscheduler(0, SCHED_BATCH, &normal));
    std::int32_t result = Scan(clean_);  // its worker moves to `cpu`
    const long before = worker_sleeps();
    EXPECT_GE(before, 0) << "no worker followed the client to its processor";
    for (int i = 0; i < kScans && result == 0; ++i) result = Scan(clean_);
    slept = before < 0 ? -1 : worker_sleeps() - before;
    EXPECT_EQ(0, ::sched_setscheduler(0, SCHED_OTHER, &normal));
    return result;
  });
  EXPECT_EQ(0, client.get());
  std::filesystem::remove(held.hold);
  EXPECT_EQ(0, held.answer.get());
  // Without the hand-over the worker sleeps once a request.
  EXPECT_GE(slept, 0);
  EXPECT_LT(slept, kScans / 4);
  EXPECT_EQ(0, brannock_.terminate());
  Forget(server);
  EXPECT_EQ(0, WaitExitWithin(server));
}

// A thread whose requests are answered quickly polls for its answer before
// it sleeps, but only while it is alone with its request: among other
// requests in flight it sleeps at once, leaving the processors to their
// clients and workers. Here the other requests are slots held for clients
// that stay on every processor this process may use, so the thread cannot
// stay anywhere either (a thread that stays never polls).
TEST_F(ScanServiceTest, ClientAmongOtherRequestsSleepsWithoutPolling) {
  cpu_set_t allowed;
  ASSERT_EQ(0, ::sched_getaffinity(0, sizeof allowed, &allowed));
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two processors";
  // Polls of up to 100 ms, so that one shows in the thread's processor time
  // (tens of milliseconds, where a call that sleeps takes a few).
  ::setenv(px::seam::kIpcSpinUs, "100000", 1);
  SetUpService("kavfake.so");
  const pid_t server = StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  const std::filesystem::path dir = std::filesystem::path(clean_).parent_path();
  const std::string quick = (dir / "quick.txt").string(), held = (dir / "held.txt").string();
  const std::string hold = (dir / "hold").string();
  write_file(quick, "quick");
  write_file(held, "held");
  write_file(hold, "");
  auto thread_cpu_ms = [] {
    timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  };
  RawClient raw;
  ASSERT_TRUE(raw.ok());
  std::vector<std::uint32_t> others;
  auto polled_ms = std::async(std::launch::async, [&] {
    // Answers within 40 ms teach the thread to poll for up to about twice that.
    SetFake("hang_ms=40\nhang_if=quick");
    for (int i = 0; i < 12; ++i) EXPECT_EQ(0, Scan(quick));
    SetFake("hang_ms=60000\nhang_if=held\nhang_while=" + hold);
    for (int cpu = 0; cpu < CPU_SETSIZE && others.size() + 2 < pxscan::kDefaultSlotCount; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      const std::uint32_t k = raw.Claim();
      pxscan::store_i32_atomic(raw.base, pxscan::slot_cpu_offset(k), pxscan::slot_cpu_entry(cpu, true));
      others.push_back(k);
    }
    const double before = thread_cpu_ms();
    EXPECT_EQ(0, Scan(held));
    return thread_cpu_ms() - before;
  });
  EXPECT_TRUE(wait_for([&] { return read_file(fake_log_).find("scan " + held) != std::string::npos; }, 60000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::filesystem::remove(hold);
  EXPECT_LT(polled_ms.get(), 25.0);
  for (const std::uint32_t k : others) {
    pxscan::free_slot(raw.base, raw.Slot(k), k);
    EXPECT_TRUE(raw.semaphore->release());
  }
  ::unsetenv(px::seam::kIpcSpinUs);
  EXPECT_EQ(0, brannock_.terminate());
  Forget(server);
  EXPECT_EQ(0, WaitExitWithin(server));
}

// A client thread's binding to its processor outlives its call by a lease
// (here longer than the test), for its next call; but no child inherits it:
// a child forked or a program started from the thread within the lease
// runs on every processor this process may use.
TEST_F(ScanServiceTest, BindingOutlivesTheCallButNoChildInheritsIt) {
  const std::string all = ThreadAllowedList(static_cast<pid_t>(::gettid()));
  cpu_set_t allowed;
  ASSERT_EQ(0, ::sched_getaffinity(0, sizeof allowed, &allowed));
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two processors";
  ::setenv(px::seam::kIpcLeaseMs, "600000", 1);
  SetUpService("kavfake.so");
  const pid_t server = StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  // Another slot held by a long scan, so that a call binds its thread.
  HeldScan held = HoldAScan();
  const std::filesystem::path dir = std::filesystem::path(clean_).parent_path();

  struct Seen {
    std::int32_t scan = -1, scan_again = -1;
    std::string after_call, forked, after_fork, after_call_again, started;
  };
  const std::string started_out = (dir / "started.txt").string();
  Seen seen = std::async(std::launch::async, [&] {
                Seen s;
                const pid_t tid = static_cast<pid_t>(::gettid());
                s.scan = Scan(clean_);
                s.after_call = ThreadAllowedList(tid);
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) return s;
                const pid_t child = ::fork();
                if (child == 0) {
                  char buf[4096];
                  const int fd = ::open("/proc/self/status", O_RDONLY);
                  const ssize_t n = fd < 0 ? 0 : ::read(fd, buf, sizeof buf);
                  ::_exit(n > 0 && ::write(fds[1], buf, static_cast<std::size_t>(n)) == n ? 0 : 1);
                }
                ::close(fds[1]);
                std::string status;
                char buf[4096];
                for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
                  status.append(buf, static_cast<std::size_t>(n));
                ::close(fds[0]);
                int wstatus = 0;
                if (child > 0) (void)::waitpid(child, &wstatus, 0);  // its answer is in the pipe
                s.forked = AllowedList(status);
                s.after_fork = ThreadAllowedList(tid);
                s.scan_again = Scan(clean_);
                s.after_call_again = ThreadAllowedList(tid);
                const int out = ::open(started_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                px::StartOptions o;
                o.stdout_fd = out;
                px::Process p = px::Process::start({"/bin/grep", "^Cpus_allowed_list:", "/proc/self/status"}, o);
                if (out >= 0) ::close(out);
                if (p) p.wait();
                s.started = AllowedList(read_file(started_out));
                return s;
              }).get();
  EXPECT_EQ(0, seen.scan);
  EXPECT_NE(all, seen.after_call);
  EXPECT_EQ(std::string::npos, seen.after_call.find_first_not_of("0123456789")) << seen.after_call;
  EXPECT_EQ(all, seen.forked);
  EXPECT_EQ(all, seen.after_fork);
  EXPECT_EQ(0, seen.scan_again);
  EXPECT_EQ(std::string::npos, seen.after_call_again.find_first_not_of("0123456789")) << seen.after_call_again;
  EXPECT_EQ(all, seen.started);
  // The thread gone, no thread of this process is bound (the one that keeps
  // the leases neither).
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    EXPECT_EQ(all, AllowedList(read_file(task.path() / "status"))) << task.path();
  }

  std::filesystem::remove(held.hold);
  EXPECT_EQ(0, held.answer.get());
  ::unsetenv(px::seam::kIpcLeaseMs);
  EXPECT_EQ(0, brannock_.terminate());
  Forget(server);
  EXPECT_EQ(0, WaitExitWithin(server));
}

// pxnamed shows the shared header and the slot a hung scan occupies, with
// the process that holds it.
TEST_F(ScanServiceTest, ScanMapDumpShowsHeaderAndBusySlot) {
  SetUpService("kavfake.so");
  StartServer();
  LoadBrannock();
  ASSERT_EQ(0, Init());
  auto dump = [] {
    std::string out;
    FILE* p = ::popen((std::string(PX_BIN_DIR) + "/pxnamed scanmap").c_str(), "r");
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
  };
  EXPECT_NE(std::string::npos, dump().find("status 98 (running)")) << dump();

  // The scan is held until the dump has shown it (60 s at most).
  const std::string hold = (std::filesystem::path(clean_).parent_path() / "hold").string();
  write_file(hold, "");
  SetFake("hang_ms=60000\nhang_while=" + hold);
  auto pending = std::async(std::launch::async, [&] { return Scan(clean_); });
  std::string busy;
  wait_for([&] { return (busy = dump()).find("function 1 ") != std::string::npos; }, 60000);
  EXPECT_NE(std::string::npos, busy.find("path \"" + clean_ + "\"")) << busy;
  EXPECT_NE(std::string::npos, busy.find(" holder " + std::to_string(::getpid()) + " ")) << busy;
  std::filesystem::remove(hold);
  pending.wait();
}

// The client library with a registry it cannot read does not load, said in
// its log, rather than take the local engine's folder for one not set; one
// without that folder set loads.
TEST_F(ScanServiceTest, ClientWithARegistryItCannotReadDoesNotLoad) {
  SetUpService("kavssdi.so");
  ASSERT_TRUE(px::reg_delete_value(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Fernhaven\\Oxbarrow AntiVirus\\Plug-in\\Updates",
                                   "AppPath"));
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "cannot be read" : "absent");
    std::optional<px::test::BrokenRegistryStore> store;
    if (broken) store.emplace();
    const std::size_t logged = ComponentLog().size();
    Brannock brannock;
    EXPECT_EQ(brannock.load(install_), !broken) << px::library_error_detail();
    EXPECT_EQ(ComponentLog().substr(logged).find("ERROR!!! The registry cannot be read: ") != std::string::npos, broken)
        << ComponentLog().substr(logged);
    if (!broken && brannock.uninit) brannock.uninit();
  }
}

// A scan server without a usable virus database does not serve: it says why
// on standard error and in its log and ends with 1; the client library finds
// no engine to scan with in its own process either (never "no virus").
TEST_F(ScanServiceTest, NoUsableDatabaseNoServer) {
  SetUpService("kavssdi.so");
  LoadBrannock();
  const std::string started = "did not start with the virus database in " + db_;
  struct Case {
    std::string name;
    std::function<void()> lay;
    std::string why;  // on standard error and in the log
  };
  std::vector<Case> cases;
  for (const char* how : kUnusableDatabases)
    cases.push_back({how, [this, how] { MakeDatabaseUnusable(how); }, started});
  cases.push_back({"no folder in the registry",
                   [&] {
                     fs::create_directories(db_);
                     px::test::write_ndb(db_ + "/parcelox-test.ndb");
                     ASSERT_TRUE(px::reg_delete_value(px::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnbridge", "AVPLitePATH"));
                   },
                   "AVPLitePATH"});
  // Last: a damaged store is not a value that is missing.
  cases.push_back({"a damaged registry store",
                   [] {
                     // Its journal goes too: the pages kept there would stand in for the damaged ones.
                     for (const char* journal : {"registry.db-wal", "registry.db-shm"})
                       fs::remove(px::sysroot_path(journal));
                     ASSERT_TRUE(px::test::write_file(px::sysroot_path("registry.db"),
                                                      std::string(8192, 'x') + " not a registry store"));
                   },
                   "the registry store cannot be read"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.lay();
    const std::size_t logged = ComponentLog().size();
    const auto [code, err] = RunServerToEnd();
    EXPECT_EQ(code, 1);
    // The engine's own lines may come first.
    const std::size_t line = err.find("dunmere: ");
    ASSERT_NE(line, std::string::npos) << err;
    EXPECT_TRUE(line == 0 || err[line - 1] == '\n') << err;
    EXPECT_NE(err.find(c.why, line), std::string::npos) << err;
    EXPECT_NE(ComponentLog().substr(logged).find(c.why), std::string::npos) << ComponentLog().substr(logged);
    if (c.why == started) {
      EXPECT_LT(Init(), 0);
    }
  }
}

// A reload that leaves no loadable database stops every scan, in the server
// (which says so in the shared mapping's header) and in the client's own
// process: the answer is "no usable virus database", never "no virus";
// a reload that works again brings scanning back.
TEST_F(ScanServiceTest, ReloadWithoutDatabaseStopsScanning) {
  for (const bool server : {true, false}) {
    SCOPED_TRACE(server ? "scan server" : "in process");
    SetUpService("kavssdi.so");
    if (server) StartServer();
    LoadBrannock();
    ASSERT_EQ(0, Init());
    auto database = [&]() -> std::int32_t {
      auto mapping = px::FileMapping::open(pxscan::kMappingName);
      return mapping ? pxscan::load_i32_atomic(mapping->data(), pxscan::kHdrDatabase) : -1;
    };
    if (server) {
      EXPECT_EQ(pxscan::kDatabaseLoaded, database());
    }
    ASSERT_EQ(1, Scan(eicar_));

    write_file(db_ + "/broken.ndb", kBrokenSignature);
    EXPECT_LT(brannock_.reload(), 0);
    std::string name = "stale";
    EXPECT_EQ(pxscan::PXO_E_NODATABASE, Scan(eicar_, &name));
    EXPECT_EQ("", name);
    EXPECT_EQ(pxscan::PXO_E_NODATABASE, Scan(clean_));
    char text[260];
    brannock_.text(pxscan::PXO_E_NODATABASE, text, sizeof text);
    EXPECT_STREQ("AntiVirus has no usable virus database", text);
    if (server) {
      EXPECT_EQ(pxscan::kDatabaseNone, database());
    }
    EXPECT_NE(ComponentLog().find("No usable virus database"), std::string::npos) << ComponentLog();

    fs::remove(db_ + "/broken.ndb");
    EXPECT_EQ(0, brannock_.reload());
    EXPECT_EQ(1, Scan(eicar_));
    if (server) {
      EXPECT_EQ(pxscan::kDatabaseLoaded, database());
    }
    EXPECT_EQ(0, brannock_.uninit());
    brannock_.unload();
    for (pid_t p : servers_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    servers_.clear();
  }
}

// A process that claims a client slot and goes no further (pxnamed
// scanclaim), as a client killed between its claim and its post leaves it.
class SlotClaimer {
 public:
  explicit SlotClaimer(bool write_holder = true) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    px::StartOptions options;
    options.stdout_fd = fds[1];
    std::vector<std::string> argv = {std::string(PX_BIN_DIR) + "/pxnamed", "scanclaim"};
    if (!write_holder) argv.push_back("--no-holder");
    process_ = px::Process::start(argv, options);
    ::close(fds[1]);
    std::string said;
    char c = 0;
    while (said.find('\n') == std::string::npos && ::read(fds[0], &c, 1) == 1) said += c;
    ::close(fds[0]);
    if (said.rfind("slot ", 0) == 0) slot_ = std::atoi(said.c_str() + 5);
  }
  ~SlotClaimer() { Kill(); }
  SlotClaimer(const SlotClaimer&) = delete;
  SlotClaimer& operator=(const SlotClaimer&) = delete;

  // The slot it claimed, -1 none.
  int slot() const { return slot_; }
  pid_t pid() const { return process_.pid(); }
  void Kill() {
    if (!process_) return;
    ::kill(process_.pid(), SIGKILL);
    process_.wait(20000);
    process_ = px::Process();
  }

 private:
  px::Process process_;
  int slot_ = -1;
};

// A client killed while it holds a slot (claimed, or posted and in the
// engine) never frees it; the server's monitor does, once the engine is done
// with what the slot holds, and gives back the client's count of
// "ServerSemaphore": the slots do not run out however often clients die.
// A client that is stopped while it holds its slot keeps it, and so does
// one that does not say that it holds it (an older client).
TEST_F(ScanServiceTest, SlotOfAKilledClientIsFreedAndAStoppedClientKeepsItsOwn) {
  SetUpService("kavfake.so");
  StartServer({"PARCELOX_IPC_MONITOR_MS=100"});
  RawClient raw;
  ASSERT_TRUE(raw.ok());
  auto state = [&](int k) {
    return pxscan::load_i32_atomic(raw.Slot(static_cast<std::uint32_t>(k)), pxscan::kSlotState);
  };
  auto holder = [&](int k) {
    return pxscan::slot_owner_pid(
        pxscan::load_u64_atomic(raw.base, pxscan::slot_owner_offset(static_cast<std::uint32_t>(k))));
  };
  auto slot_held_by = [&](pid_t pid) {
    for (std::uint32_t k = 0; k + 1 < pxscan::kDefaultSlotCount; ++k)
      if (holder(static_cast<int>(k)) == pid) return static_cast<int>(k);
    return -1;
  };
  auto free_count = [] {
    for (const auto& o : px::list_named_objects())
      if (o.name == pxscan::kServerSemaphoreName) return o.state;
    return std::string("none");
  };

  // Two real clients whose scans the engine holds: one is then killed, the
  // other stopped.
  const std::string hold = (root_ / "hold").string();
  write_file(hold, "");
  SetFake("hang_ms=60000\nhang_while=" + hold);
  auto client = [&](const std::string& name) {
    const std::string file = (root_ / name).string();
    write_file(file, "nothing here");
    return px::Process::start({std::string(PX_BIN_DIR) + "/pxscanfiles", file});
  };
  px::Process killed = client("killed.txt");
  px::Process stopped = client("stopped.txt");
  // Whatever happens, neither outlives the test (a stopped one would stay).
  struct EndClients {
    px::Process* clients[2];
    ~EndClients() {
      for (px::Process* p : clients) {
        if (*p) p->terminate(1);
      }
    }
  } end_clients{{&killed, &stopped}};
  ASSERT_TRUE(killed && stopped);
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string calls = read_file(fake_log_);
        return calls.find("killed.txt") != std::string::npos && calls.find("stopped.txt") != std::string::npos;
      },
      60000))
      << read_file(fake_log_);
  const int killed_slot = slot_held_by(killed.pid());
  const int stopped_slot = slot_held_by(stopped.pid());
  ASSERT_GE(killed_slot, 0);
  ASSERT_GE(stopped_slot, 0);
  ASSERT_TRUE(px::test::stop_outside_named_object_calls(stopped.pid()));
  const pid_t killed_pid = killed.pid();
  ::kill(killed_pid, SIGKILL);
  ASSERT_EQ(px::WaitResult::Signaled, killed.wait(20000));

  // The monitor has found the client gone, but the engine still works on its
  // scan: the slot stays the server's until the scan is done.
  const std::string gone = "SERVER: ERROR - Client Process " + std::to_string(killed_pid) + " Ended Holding Slot " +
                           std::to_string(killed_slot) + " In State 2";
  ASSERT_TRUE(wait_for([&] { return IpcLog().find(gone) != std::string::npos; }, 60000)) << IpcLog();
  EXPECT_EQ(pxscan::kSlotTaken, state(killed_slot));
  std::filesystem::remove(hold);
  EXPECT_TRUE(wait_for([&] { return state(killed_slot) == pxscan::kSlotFree; }, 60000));
  EXPECT_EQ(0, holder(killed_slot));
  const std::string freed =
      "SERVER: Freed Slot " + std::to_string(killed_slot) + " Of Ended Client Process " + std::to_string(killed_pid);
  // The slot is free before the line saying so is written.
  EXPECT_TRUE(wait_for([&] { return IpcLog().find(freed) != std::string::npos; }, 60000)) << IpcLog();

  // Killed between its claim and its post, again and again: each time the
  // slot comes back. One that does not say that it holds its slot keeps it.
  SlotClaimer older(false);
  ASSERT_GE(older.slot(), 0);
  older.Kill();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SlotClaimer claimer;
    ASSERT_GE(claimer.slot(), 0);
    EXPECT_EQ(pxscan::kSlotClaimed, state(claimer.slot()));
    EXPECT_EQ(claimer.pid(), holder(claimer.slot()));
    const int k = claimer.slot();
    claimer.Kill();
    EXPECT_TRUE(wait_for([&] { return state(k) == pxscan::kSlotFree; }, 60000));
  }
  // The monitor has looked at every slot since the stopped client's scan was
  // answered and the older client died.
  EXPECT_EQ(pxscan::kSlotClaimed, state(older.slot()));
  EXPECT_EQ(pxscan::kSlotTaken, state(stopped_slot));
  EXPECT_EQ(stopped.pid(), holder(stopped_slot));
  // Their two counts are all that is missing of "ServerSemaphore".
  EXPECT_TRUE(wait_for([&] { return free_count() == "count 30/32"; })) << free_count();

  // A new client is served; the stopped one, let go on, collects its answer.
  ASSERT_NO_FATAL_FAILURE(LoadBrannock());
  ASSERT_EQ(0, Init());
  EXPECT_EQ(0, Scan(clean_));
  ::kill(stopped.pid(), SIGCONT);
  ASSERT_EQ(px::WaitResult::Signaled, stopped.wait(60000));
  std::uint32_t code = 1;
  EXPECT_TRUE(stopped.exit_code(&code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ(pxscan::kSlotFree, state(stopped_slot));
  EXPECT_TRUE(wait_for([&] { return free_count() == "count 31/32"; })) << free_count();
}
