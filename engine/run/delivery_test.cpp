// Hand-over into the delivery directory: parking, delay, the split of local
// recipients and the rewritten envelope.
#include "engine/run/delivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include "engine/base/engine_test_support.h"
#include "engine/mime/message.h"
#include "engine/mime/message_test_support.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace px::engine {

namespace fs = std::filesystem;

namespace {

// Router() writes its settings under this key and only adds or overwrites values, so the tests
// that loop over configurations delete the whole tree before each case; otherwise one case's
// settings would still apply to the next.
const std::string kRouter = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\Router";

// Fixture for one hand-over: Source() writes a spool file and fills the shared Message() to match,
// Route() hands it on, and In() reads back what arrived. Message() outlives a test, so its state
// is cleared both before and after each one.
class Delivery : public ::testing::Test {
 protected:
  Delivery() : inst_("delivery") {
    Engine().console_quiet = true;
    Engine().local_domains = {"example.org"};
    fs::create_directories(inst_.root() + "/out");
    fs::create_directories(inst_.root() + "/in");
    ClearMessageState();
  }
  ~Delivery() override { ClearMessageState(); }

  // A spool file with two envelope lines (one local, one remote) and a
  // message of `size` bytes behind them.
  std::string Source(std::size_t size) {
    envelope_ = "X-Really-To: l@example.org\r\nX-Really-To: r@remote.net\r\n";
    body_ = "Subject: s\r\n\r\n" + std::string(size, 'b');
    std::string path = inst_.root() + "/out/AB.MS$";
    px::write_file(path, envelope_ + body_);
    // The recipient list and flags must agree with the envelope lines just written. Only these
    // fields are set, so a test that routes several messages calls ClearMessageState() first and
    // makes its own changes after Source().
    auto& m = Message();
    m.recipients = {"l@example.org", "r@remote.net"};
    m.no_recipient_local = false;
    m.some_recipient_remote = true;
    // Offset of the first byte after the envelope: 28 bytes for the local line plus 27 for the
    // remote one gives 55, where "Subject:" starts.
    m.envelope_end_offset = static_cast<std::int64_t>(envelope_.size());
    return path;
  }
  void Router(const std::map<std::string, std::string>& values) {
    for (auto& [k, v] : values) px::reg_set_string(px::HKEY_LOCAL_MACHINE, kRouter, k, v);
  }
  // Maps each file name in the target directory to its content. Indexing a name that is absent
  // yields an empty string, so a missing file shows up as a failed comparison.
  std::map<std::string, std::string> In() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(inst_.root() + "/in"))
      out[e.path().filename().string()] = TempInstall::read(e.path().string());
    return out;
  }
  // The hand-over may change the target path, and that change is lost here; a test that needs the
  // final name calls RouteToOutDir() itself.
  bool Route(std::string source) {
    std::string target = inst_.root() + "/in/AB.MSG";
    return RouteToOutDir(Message(), source, target);
  }
  TempInstall inst_;
  // What the latest Source() call wrote, kept apart so that tests can expect a changed envelope
  // before an unchanged body.
  std::string envelope_, body_;
};

TEST_F(Delivery, ParkedMessageSplitsOffItsLocalRecipients) {
  Router({{"EnableParking", "1"}, {"ParkMailSize", "100"}, {"ParkTime", "22:30"}});
  ASSERT_TRUE(Route(Source(102400)));
  auto in = In();
  ASSERT_EQ(in.size(), 2u);
  // The original name stays with the remote recipient and is parked; the local recipient gets a
  // second file with the same body, ready at once.
  EXPECT_EQ(in["AB.MS#"], "X-Really-To: r@remote.net\r\n" + body_);
  EXPECT_EQ(in["AT.MSG"], "X-Really-To: l@example.org\r\n" + body_);
  EXPECT_FALSE(fs::exists(inst_.root() + "/out/AB.MS$"));
  // This test never sets the value, and it must read back as "0", the setting under which local
  // recipients are split off. The tests that set "1" get a single file for both recipients.
  EXPECT_EQ(px::reg_get_string(px::HKEY_LOCAL_MACHINE, kRouter, "ParkingEnabledForLocalRecipientsAlso"),
            std::optional<std::string>("0"));
  std::int64_t t = 0;
  ASSERT_TRUE(px::get_file_time(inst_.root() + "/in/AB.MS#", &t));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The expected time is 22:30 of the current day, even when that hour has already passed.
  EXPECT_EQ(t, LocalTimeAsInstant(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 22, 30, 0));
}

// The ".MS#" time is the true moment in every time zone: a delay is a delay,
// and the park time is that time of day on the local clock.
TEST_F(Delivery, ParkedAndDelayedTimesAreTrueMoments) {
  const char* old = std::getenv("TZ");
  // Copied because setenv() may invalidate the string getenv() returned; afterwards the old
  // pointer serves only to tell an unset TZ from an empty one.
  const std::string saved = old ? old : "";
  // POSIX writes zones east of Greenwich with a minus, so the second is UTC+5:30. There 22:30
  // local is 17:00 UTC, so a mix-up of local time and UTC changes both hour and minute.
  for (const char* zone : {"UTC0", "IST-5:30"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    struct Case {
      std::map<std::string, std::string> router;
    } cases[] = {{{{"EnableMailDelay", "1"}, {"MailDelayInMin", "5"}, {"ParkingEnabledForLocalRecipientsAlso", "1"}}},
                 {{{"EnableParking", "1"},
                   {"ParkMailSize", "1"},
                   {"ParkTime", "22:30"},
                   {"ParkingEnabledForLocalRecipientsAlso", "1"}}}};
    for (auto& c : cases) {
      px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, kRouter);
      for (const auto& e : fs::directory_iterator(inst_.root() + "/in")) fs::remove(e.path());
      ClearMessageState();
      Router(c.router);
      // The clock is read on both sides of the hand-over, so a five-minute delay must land between
      // before + 300 and after + 300 seconds however long routing takes.
      const std::time_t before = std::time(nullptr);
      ASSERT_TRUE(Route(Source(2048))) << zone;
      const std::time_t after = std::time(nullptr);
      std::int64_t ns = 0;
      ASSERT_TRUE(px::get_file_time(inst_.root() + "/in/AB.MS#", &ns)) << zone;
      // File times are in nanoseconds; the comparisons below are in whole seconds.
      const std::time_t t = static_cast<std::time_t>(ns / 1000000000LL);
      if (c.router.count("EnableMailDelay")) {
        EXPECT_GE(t, before + 300) << zone;
        EXPECT_LE(t, after + 300) << zone;
      } else {
        std::tm shown{};
        ::localtime_r(&t, &shown);
        std::tm today{};
        ::localtime_r(&before, &today);
        EXPECT_EQ(shown.tm_hour, 22) << zone;
        EXPECT_EQ(shown.tm_min, 30) << zone;
        EXPECT_EQ(shown.tm_sec, 0) << zone;
        EXPECT_EQ(shown.tm_mday, today.tm_mday) << zone;
      }
    }
  }
  // An unset TZ is removed again rather than set to an empty string, which would mean something
  // different to the C library.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// Parking belongs to the message that goes out: local mail handed on after
// a parked message keeps its own time.
TEST_F(Delivery, LocalMailAfterParkedMailIsNotParked) {
  Router({{"EnableParking", "1"},
          {"ParkMailSize", "1"},
          {"ParkTime", "3:07"},
          {"ParkingEnabledForLocalRecipientsAlso", "1"}});
  ASSERT_TRUE(Route(Source(2048)));
  ASSERT_TRUE(fs::exists(inst_.root() + "/in/AB.MS#"));

  ClearMessageState();
  std::string src = Source(2048);
  // Overrides what Source() set, leaving a message with no remote recipient while the parking
  // settings still stand.
  Message().recipients = {"l@example.org"};
  Message().some_recipient_remote = false;
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(Route(src));
  std::int64_t ns = 0;
  ASSERT_TRUE(px::get_file_time(inst_.root() + "/in/AB.MSG", &ns));
  const std::time_t t = static_cast<std::time_t>(ns / 1000000000LL);
  // The file was written before the clock was read, so its own time may be slightly earlier than
  // `before`; the margin allows for that.
  EXPECT_GE(t, before - 60);
  EXPECT_LE(t, std::time(nullptr) + 1);
}

// Each case expects exactly one file with the full envelope; ".MS#" means held back, ".MSG" ready.
// A park time of "0:00" leaves even the large message unparked, and a high-priority message skips
// the delay with PriorityEnabled "0" but not with "1".
TEST_F(Delivery, ParkingDecisions) {
  struct Case {
    std::map<std::string, std::string> router;
    bool high_priority;
    std::size_t size;
    std::string name;  // the one file expected in InDir
  } cases[] = {
      {{{"EnableParking", "1"},
        {"ParkMailSize", "100"},
        {"ParkTime", "22:30"},
        {"ParkingEnabledForLocalRecipientsAlso", "1"}},
       false,
       10,
       "AB.MS#"},
      {{{"EnableParking", "1"}, {"ParkMailSize", "100"}, {"ParkTime", "0:00"}}, false, 102400, "AB.MSG"},
      {{{"EnableMailDelay", "1"}, {"MailDelayInMin", "5"}, {"PriorityEnabled", "0"}}, true, 10, "AB.MSG"},
      {{{"EnableMailDelay", "1"},
        {"MailDelayInMin", "5"},
        {"PriorityEnabled", "1"},
        {"ParkingEnabledForLocalRecipientsAlso", "1"}},
       true,
       10,
       "AB.MS#"},
  };
  for (auto& c : cases) {
    px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, kRouter);
    for (const auto& e : fs::directory_iterator(inst_.root() + "/in")) fs::remove(e.path());
    ClearMessageState();
    Router(c.router);
    std::string src = Source(c.size);
    Message().high_priority = c.high_priority;
    ASSERT_TRUE(Route(src));
    auto in = In();
    ASSERT_EQ(in.size(), 1u) << c.name;
    EXPECT_EQ(in.begin()->first, c.name);
    EXPECT_EQ(in.begin()->second, envelope_ + body_);
  }
}

// A recipient rewritten by ReplaceDomain is delivered under the new domain,
// also when the pipeline rebuilt the message; the new file keeps the mail's
// mode.
TEST_F(Delivery, ReplacedDomainReachesTheEnvelope) {
  for (bool rebuilt : {false, true}) {
    for (const auto& e : fs::directory_iterator(inst_.root() + "/in")) fs::remove(e.path());
    ClearMessageState();
    std::string src = Source(10);
    ::chmod(src.c_str(), 0600);
    Message().spool_path = src;
    Message().recipients = {"l@example.org", "r@new.example"};
    Message().domain_replaced = true;
    Message().rebuilt = rebuilt;
    ASSERT_TRUE(Route(src));
    EXPECT_EQ(In()["AB.MSG"], "X-Really-To: l@example.org\r\nX-Really-To: r@new.example\r\n" + body_) << rebuilt;
    struct stat st {};
    ASSERT_EQ(::stat((inst_.root() + "/in/AB.MSG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
}

// Both names are taken beforehand, so the message must arrive under a third one, which the caller
// learns from the updated `target`.
TEST_F(Delivery, RewrittenEnvelopeNeverReplacesAFile) {
  px::write_file(inst_.root() + "/in/AB.MS_", "someone else's");
  px::write_file(inst_.root() + "/in/AB.MSG", "older");
  std::string src = Source(10);
  Message().recipients = {"l@example.org", "new@example.org"};
  Message().domain_replaced = true;
  std::string target = inst_.root() + "/in/AB.MSG";
  ASSERT_TRUE(RouteToOutDir(Message(), src, target));
  auto in = In();
  EXPECT_EQ(in["AB.MS_"], "someone else's");
  EXPECT_EQ(in["AB.MSG"], "older");
  // The two earlier files plus the new one.
  EXPECT_EQ(in.size(), 3u);
  EXPECT_EQ(TempInstall::read(target), "X-Really-To: l@example.org\r\nX-Really-To: new@example.org\r\n" + body_);
}

// A move into a missing directory must report failure and leave the source in place, so that the
// second move can still use the same file.
TEST_F(Delivery, FailedMoveKeepsTheMessageForReview) {
  std::string src = Source(10);
  EXPECT_FALSE(MoveWithRecovery(src, inst_.root() + "/missing/AB.MSG"));
  EXPECT_TRUE(fs::exists(src));
  std::string used;
  EXPECT_TRUE(MoveWithRecovery(src, inst_.root() + "/in/AB.MSG", &used));
  EXPECT_EQ(used, inst_.root() + "/in/AB.MSG");
  // Domains are compared without regard to case, and an address without a domain counts as local.
  EXPECT_FALSE(IsRemoteAddress("x@EXAMPLE.org"));
  EXPECT_TRUE(IsRemoteAddress("x@remote.net"));
  EXPECT_FALSE(IsRemoteAddress("nobody"));
}

}  // namespace

}  // namespace px::engine
