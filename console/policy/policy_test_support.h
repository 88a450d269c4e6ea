#pragma once
// What the tests of the policy pages and dialogs share (GoogleTest;
// include <gtest/gtest.h> first): an installation directory with its own
// system root, the console's context for it, and the main ini's values
// read as their readers (engine, tray monitor, update downloader) read them.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "console/shell/console_test_support.h"
#include "desktop/common/context.h"
#include "desktop/common/gui_test_support.h"
#include "desktop/common/settings_save_lock.h"
#include "platform/testsupport.h"
#include "utility/setting_keys.h"

namespace px::policytest {

// The items of a list box, in order.
inline QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

class PolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    dir_.make_sysroot();
    install_ = dir_.mkdir("install") + "/";
    host_ = std::make_unique<test::TestHost>(install_);
  }
  const DesktopContext& ctx() const { return host_->ctx; }
  test::TestHost& host() { return *host_; }
  std::string install() const { return install_; }
  // The main ini, written whole.
  void ini(const std::string& text) const { ASSERT_TRUE(test::write_file(install_ + "Parcelox.ini", text)); }
  std::string iniText() const { return test::read_file(install_ + "Parcelox.ini"); }
  // A key as stored (nullopt: missing).
  std::optional<std::string> stored(const SettingKey& key) const {
    return ReadSetting(key, SettingFiles(install_).Reader());
  }
  std::string text(const SettingKey& key) const { return stored(key).value_or("(missing)"); }
  // Another console stopped in the middle of its save: it holds the
  // settings save lock (its file made first) until the holder ends.
  static std::unique_ptr<test::FrozenLockHolder> FreezeSaveLock() {
    { const SettingsSaveLock made; }
    auto frozen = std::make_unique<test::FrozenLockHolder>(SettingsSaveLockPath());
    EXPECT_TRUE(frozen->held());
    return frozen;
  }
  // Yes to the question on closing a changed, shown dialog whose save
  // cannot have that lock: the save's box says why, nothing is written,
  // and the dialog stays open with its change.
  template <class Dialog>
  void ExpectClosingKeepsItOpen(Dialog& dlg, test::MessageBoxRecorder& boxes) const {
    const std::string before = iniText();
    boxes.answer(QStringLiteral("Yes"));
    dlg.close();
    ASSERT_FALSE(boxes.shown().empty());
    EXPECT_TRUE(boxes.shown().back().text.contains("holds the settings save lock"))
        << boxes.shown().back().text.toStdString();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.modified());
    EXPECT_EQ(iniText(), before);
  }

  test::TempDir dir_{"policy"};
  std::string install_;
  std::unique_ptr<test::TestHost> host_;
};

}  // namespace px::policytest
