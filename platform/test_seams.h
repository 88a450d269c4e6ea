#pragma once
// The environment variables through which tests and benchmarks reach into
// the shipped programs, each named once and all under one prefix. A program
// reads a seam only through its constant here; the tests and scripts that
// set one spell the same name. With none of them set, every program behaves
// as installed.
//
// Not seams, and so not here: PARCELOX_SYSROOT and PARCELOX_GROUP, which an
// installation sets (platform/sysroot.h), and PARCELOX_WINDOW_STATE, the
// window state a started program is given (desktop/common/window_state.h).
// The test libraries that a shipped program loads in place of its own
// (the anti-virus engine, the virus-list component, the scanning library,
// the content plug-in) take their scripts from here too; the libraries only
// the platform's tests load (platform/testlibs/), fuzz targets and
// benchmarks read variables of their own, described beside them.
#include <cstdint>
#include <cstdlib>

namespace px::seam {

// Time.
// A factor above 0 and at most 1 that shortens the programs' fixed waits
// (platform/time_scale.h).
inline constexpr char kTimeScale[] = "PARCELOX_TEST_TIMESCALE";
// "yyyy-mm-dd hh:mm:ss": the programs' clock starts at that time.
inline constexpr char kClock[] = "PARCELOX_CLOCK";
// The step of its work a program stops at until the test lets it go on
// (platform/test_hold.h).
inline constexpr char kHold[] = "PARCELOX_TEST_HOLD";

// The desktop.
// A folder: every window of a program is photographed into it once it drew.
inline constexpr char kScreenshotDir[] = "PARCELOX_SCREENSHOT_DIR";
// Comma-separated buttons the next message boxes are answered with, in turn
// (desktop/common/msgbox_seam.h).
inline constexpr char kMsgboxAnswer[] = "PARCELOX_MSGBOX_ANSWER";
// A file every message box is appended to, one line each.
inline constexpr char kMsgboxLog[] = "PARCELOX_MSGBOX_LOG";
// A file: what the desktop shell would open is appended to it instead.
inline constexpr char kShellLog[] = "PARCELOX_SHELL_LOG";
// A PDF file that stands for the default printer, and its pixels per inch
// (desktop/common/printer_seam.h).
inline constexpr char kPrinterPdf[] = "PARCELOX_PRINTER_PDF";
inline constexpr char kPrinterDpi[] = "PARCELOX_PRINTER_DPI";

// The machine's own programs.
// The service manager the tray runs instead of /usr/bin/systemctl.
inline constexpr char kSystemctl[] = "PARCELOX_SYSTEMCTL";
// "1": the alert program's syslog line goes to standard error as well.
inline constexpr char kSyslogEcho[] = "PARCELOX_SYSLOG_ECHO";

// The registry.
// "HIVE\key path\value name": that one value cannot be read, as a value
// this account may not read. Its key opens and lists as ever; a read of
// the value (or a listing of its key's values) fails with
// ERROR_ACCESS_DENIED: a fault partway through a read.
inline constexpr char kRegUnreadableValue[] = "PARCELOX_TEST_REG_UNREADABLE";

// The anti-virus engine and its stand-ins.
// The engine's database folder until the scan service names one.
inline constexpr char kAvEngineDbDir[] = "PARCELOX_AVENGINE_DBDIR";
// The engine's temporary folder (a memory-backed one for benchmarks).
inline constexpr char kAvEngineTmpDir[] = "PARCELOX_AVENGINE_TMPDIR";
// "time=MS,files=N,recursion=N,filesize=BYTES,scansize=BYTES", any of them:
// the engine's scan limits.
inline constexpr char kAvEngineLimits[] = "PARCELOX_AVENGINE_LIMITS";
// The control file of the scriptable engine (kavfake.so).
inline constexpr char kFakeEngine[] = "PARCELOX_FAKE_ENGINE";
// The script of the scriptable virus-list component.
inline constexpr char kFakeVlist[] = "PARCELOX_FAKE_VLIST";

// The engine's stand-ins (engine/testdata/): pxfakescan.so, loaded as the
// scanning library brannock.so, and pxcrmtest.so, loaded as the content
// plug-in.
// Comma lists of the scanning library's answers, one per call (the last one
// repeats; unset: 0): to its scans and to its initialisations.
inline constexpr char kFakeScanResults[] = "PARCELOX_FAKESCAN_RESULTS";
inline constexpr char kFakeScanInit[] = "PARCELOX_FAKESCAN_INIT";
// The virus name it hands back with a scan result other than 0.
inline constexpr char kFakeScanVirus[] = "PARCELOX_FAKESCAN_VIRUS";
// A file it appends one line per call to.
inline constexpr char kFakeScanLog[] = "PARCELOX_FAKESCAN_LOG";
// The content plug-in's answers to its start and to each message (unset:
// 0), the folder it hands back with each message, and a file it appends one
// line per call to.
inline constexpr char kFakeCrmInit[] = "PARCELOX_FAKECRM_INIT";
inline constexpr char kFakeCrmResult[] = "PARCELOX_FAKECRM_RESULT";
inline constexpr char kFakeCrmOutput[] = "PARCELOX_FAKECRM_OUTPUT";
inline constexpr char kFakeCrmLog[] = "PARCELOX_FAKECRM_LOG";

// The scan service's times, in milliseconds (the hang figure for server and
// clients alike), and its waiters' longest poll in microseconds
// (platform/spin_wait.h).
inline constexpr char kIpcHangMs[] = "PARCELOX_IPC_HANG_MS";
inline constexpr char kIpcWaitMs[] = "PARCELOX_IPC_WAIT_MS";
inline constexpr char kIpcMonitorMs[] = "PARCELOX_IPC_MONITOR_MS";
inline constexpr char kIpcTestScanMs[] = "PARCELOX_IPC_TESTSCAN_MS";
inline constexpr char kIpcTestFailMs[] = "PARCELOX_IPC_TESTFAIL_MS";
inline constexpr char kIpcTeardownMs[] = "PARCELOX_IPC_TEARDOWN_MS";
// How long the scan server's IPC layer waits, as it starts, before it
// says that it serves (unset: not at all): a client that comes meanwhile
// must wait for it, not take it for gone.
inline constexpr char kIpcStartPauseMs[] = "PARCELOX_IPC_START_PAUSE_MS";
inline constexpr char kIpcSpinUs[] = "PARCELOX_IPC_SPIN_US";
// How long a client thread stays bound to its processor after a call
// (outside/orrington/processor_lease.h).
inline constexpr char kIpcLeaseMs[] = "PARCELOX_IPC_LEASE_MS";

// The value of seam `name`; nullptr when it is unset or empty.
inline const char* Value(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// A time from seam `name`: `def` unless it holds a whole number of
// milliseconds from 1 to 2^31 - 1.
inline std::uint32_t Milliseconds(const char* name, std::uint32_t def) {
  const char* v = Value(name);
  if (v == nullptr) return def;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  return (end != nullptr && *end == '\0' && n > 0 && n < 0x7FFFFFFFul) ? static_cast<std::uint32_t>(n) : def;
}

}  // namespace px::seam
