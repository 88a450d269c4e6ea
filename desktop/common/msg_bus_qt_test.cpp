/*
 * Checks the Qt listener against a bus in a temporary system root. Broadcasts come from the pxmsg
 * program or from the test itself, and got_ records each signal that arrives. Broadcasts from
 * pxmsg need a running event loop, which spin_until supplies until the awaited condition holds.
 */
#include "desktop/common/msg_bus_qt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <filesystem>
#include <vector>

#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

// Only a stuck test ever waits this long.
constexpr int kSafetyMs = 20000;

struct Got {
  quint32 id;
  qint64 w, l;
  bool operator==(const Got&) const = default;
};

class QtMessageListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    tmp_.make_sysroot("");
    // The application object and the system root come before the listener, which joins that root's
    // bus and needs Qt for its socket notifier.
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    listener_ = std::make_unique<px::QtMessageListener>();
    ASSERT_TRUE(listener_->isListening());
    QObject::connect(listener_.get(), &px::QtMessageListener::message, [this](quint32 id, qint64 w, qint64 l) {
      got_.push_back({id, w, l});
    });
  }
  void TearDown() override {
    // Reverse of the set-up order, so the notifier goes while the application still exists.
    listener_.reset();
    app_.reset();
  }

  // Runs the event loop until `done` holds (or the safety limit passes).
  template <typename Pred>
  void spin_until(Pred done) {
    QEventLoop loop;
    QTimer tick, safety;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    QObject::connect(&safety, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(5);
    safety.start(kSafetyMs);
    // A condition that holds already returns at once; otherwise it is polled every 5 ms.
    if (!done()) loop.exec();
  }

  QString pxmsg() const { return QString::fromUtf8(PX_BIN_DIR) + "/pxmsg"; }

  // QCoreApplication keeps references to these, so they are members declared before app_ and
  // outlive it.
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[2] = {arg0_, nullptr};
  px::test::TempDir tmp_{"msgbusqt"};
  fs::path root_;
  std::unique_ptr<QCoreApplication> app_;
  std::unique_ptr<px::QtMessageListener> listener_;
  std::vector<Got> got_;
};

TEST_F(QtMessageListenerTest, PostFromAnotherProgramArrivesAsSignal) {
  const quint32 id = px::register_window_message("UM_UPDATENOW");
  // The lower-case name must reach the id registered in upper case, and -6 must keep its sign.
  ASSERT_EQ(QProcess::execute(pxmsg(), {"post", "um_updatenow", "5", "-6"}), 0);
  EXPECT_TRUE(got_.empty());  // delivered by the event loop, not before
  spin_until([&] { return !got_.empty(); });
  EXPECT_EQ(got_, (std::vector<Got>{{id, 5, -6}}));
}

TEST_F(QtMessageListenerTest, SynchronousSendIsAnsweredByTheEventLoop) {
  const quint32 id = px::register_window_message("MOVE_SMTP_LOG_FILE");
  QProcess sender;
  sender.start(pxmsg(), {"send", "MOVE_SMTP_LOG_FILE", "--timeout", QString::number(kSafetyMs), "1", "2"});
  ASSERT_TRUE(sender.waitForStarted());
  // The sender waits for an answer that only this event loop gives, so a blocking wait for the
  // process would stall both.
  spin_until([&] { return sender.state() == QProcess::NotRunning; });
  EXPECT_EQ(sender.readAllStandardOutput().trimmed(), "1");
  EXPECT_EQ(got_, (std::vector<Got>{{id, 1, 2}}));
}

TEST_F(QtMessageListenerTest, OwnSendRunsTheSlotsBeforeReturning) {
  const quint32 id = px::register_window_message("UM_SHOWSMTP");
  EXPECT_EQ(px::send_broadcast(id, 0, 0, kSafetyMs), 1);
  EXPECT_EQ(got_, (std::vector<Got>{{id, 0, 0}}));
}

}  // namespace
