// Every window of the console as the console is built: the controls its
// language-file keys name are there, and no line edit takes what no
// settings file may hold (a paste is checked as a key press is).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>

#include "console/gateway/advanced/advanced_options_dialog.h"
#include "console/gateway/advanced/mail_parking_dialog.h"
#include "console/gateway/advanced/routing_by_user_dialog.h"
#include "console/gateway/advanced/sender_domain_check_dialog.h"
#include "console/gateway/domain_route_dialog.h"
#include "console/gateway/gateway.h"
#include "console/gateway/route_edit_dialog.h"
#include "console/policy/compression_page.h"
#include "console/policy/content_control_page.h"
#include "console/policy/content_options_dialog.h"
#include "console/policy/disclaimer_settings_dialog.h"
#include "console/policy/report_options_dialog.h"
#include "console/policy/reserved_attachment_dialog.h"
#include "console/policy/run_after_update_dialog.h"
#include "console/policy/scan_control_bypass_dialog.h"
#include "console/policy/scan_control_page.h"
#include "console/policy/scanner_settings_dialog.h"
#include "console/policy/unsafe_attachment_dialog.h"
#include "console/policy/update_settings_dialog.h"
#include "console/policy/warning_messages_page.h"
#include "console/shell/about_box.h"
#include "console/shell/change_password_dialog.h"
#include "console/shell/config.h"
#include "console/shell/console_test_support.h"
#include "console/shell/form_texts.h"
#include "console/shell/main_window.h"
#include "console/shell/pages/page_list.h"
#include "console/shell/password_prompt.h"
#include "console/shell/path_pickers.h"
#include "console/shell/scanner_admin_page.h"
#include "console/shell/template_file_picker.h"
#include "desktop/common/gui_test_support.h"
#include "desktop/common/input_rule.h"
#include "platform/testsupport.h"

namespace px {
namespace {

class EveryWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    GuardEveryEdit(QCoreApplication::instance());
    dir_.make_sysroot();
    install_ = dir_.mkdir("install") + "/";
    ASSERT_TRUE(test::write_file(install_ + "Parcelox.ini", "[General]\r\nEnableTips=0\r\nDisplaySplash=0\r\n"));
    ASSERT_TRUE(test::write_file(install_ + "smtp.ini", "[Config]\r\nThisDomain=example.org\r\n"));
    host_ = std::make_unique<test::TestHost>(install_);
    RegisterConsoleUnits(units_);
  }

  using Make = std::function<std::unique_ptr<QWidget>()>;
  // Every window of the console by its class name, as a test makes it.
  std::vector<std::pair<QString, Make>> windows() {
    const DesktopContext& ctx = host_->ctx;
    PageHost& host = *host_;
    auto page = [&host](ConsolePage* (*make)(PageHost&, QWidget*)) {
      return [&host, make] { return std::unique_ptr<QWidget>(make(host, nullptr)); };
    };
    return {
        {"TAdmin",
         [this] { return std::make_unique<TAdmin>(units_, QStringList{}, QString::fromStdString(install_)); }},
        {"Tunitconfig", [&ctx] { return std::make_unique<Tunitconfig>(ctx, QStringList{}); }},
        {"TAbout", [&ctx] { return std::make_unique<TAbout>(ctx, false); }},
        {"Tfrmpassword", [&ctx] { return std::make_unique<Tfrmpassword>(ctx); }},
        {"Tpassword", [&ctx] { return std::make_unique<Tpassword>(ctx); }},
        {"TGenAdmin", [&host] { return std::make_unique<TGenAdmin>(host); }},
        {"TRPath", [&ctx] { return std::make_unique<TRPath>(ctx, PagePathTarget{}); }},
        {"TQuaPath", [&ctx] { return std::make_unique<TQuaPath>(ctx, PagePathTarget{}); }},
        {"TOpenDir", [&ctx] { return std::make_unique<TOpenDir>(ctx); }},
        {"Tgatewayf", [&host] { return std::make_unique<Tgatewayf>(host); }},
        {"Tfrmdlist", [&ctx] { return std::make_unique<Tfrmdlist>(ctx, nullptr); }},
        {"Tfrmparking", [&ctx] { return std::make_unique<Tfrmparking>(ctx, [] {}); }},
        {"Tfrmchkdomain", [&ctx] { return std::make_unique<Tfrmchkdomain>(ctx); }},
        {"TFrmruser",
         [&ctx] {
           return std::make_unique<TFrmruser>(
               ctx, [](const QString&) { return false; }, [](const QString&, const QString&, const QString&) {});
         }},
        {"TDomaintoipmap", [&ctx] { return std::make_unique<TDomaintoipmap>(ctx, QStringLiteral("Invalid")); }},
        {"Tedittoipmap",
         [&ctx] {
           return std::make_unique<Tedittoipmap>(ctx, QStringLiteral("Invalid"), QStringLiteral("a.test"),
                                                 gateway::Route{});
         }},
        {"TScancctrl", page(MakeScancctrl)},
        {"Tfrmadv", [&ctx] { return std::make_unique<Tfrmadv>(ctx); }},
        {"Tmsgparcelox", page(MakeMsgparcelox)},
        {"TComCtrl", page(MakeComCtrl)},
        {"TCCtrl", page(MakeCCtrl)},
        {"Tfrmconset", [&ctx] { return std::make_unique<Tfrmconset>(ctx, true); }},
        {"Tfrmcctrladv", [&ctx] { return std::make_unique<Tfrmcctrladv>(ctx); }},
        {"Tfrmscanset", [&host] { return std::make_unique<Tfrmscanset>(host); }},
        {"Tfrmreservatt", [&ctx] { return std::make_unique<Tfrmreservatt>(ctx); }},
        {"Tfrmunsafeatt", [&ctx] { return std::make_unique<Tfrmunsafeatt>(ctx); }},
        {"TeUpdate", [&ctx] { return std::make_unique<TeUpdate>(ctx, true); }},
        {"Tfrmafter", [&ctx] { return std::make_unique<Tfrmafter>(ctx); }},
        {"Tfrmreportoption", [&ctx] { return std::make_unique<Tfrmreportoption>(ctx); }},
    };
  }

  test::TempDir dir_{"everywindow"};
  std::string install_;
  std::unique_ptr<test::TestHost> host_;
  ConsoleUnits units_;
};

// A key of a language file reaches the control it names: every caption and
// hint key of every loader names a control of its window.
TEST_F(EveryWindow, EveryLanguageKeyNamesAControlOfItsWindow) {
  test::MessageBoxRecorder boxes;
  const auto made = windows();
  for (const FormLoader& loader : FormLoaders()) {
    SCOPED_TRACE(loader.windowClass);
    // The report viewer is checked with its own tests (it reads its reports
    // as it opens).
    if (QLatin1String(loader.windowClass) == u"Tfrmreports") continue;
    const auto it = std::find_if(made.begin(), made.end(),
                                 [&](const auto& w) { return w.first == QLatin1String(loader.windowClass); });
    ASSERT_NE(it, made.end()) << "no window made for " << loader.windowClass;
    const std::unique_ptr<QWidget> window = it->second();
    EXPECT_EQ(MissingTextTargets(loader, window.get()).join(u' ').toStdString(), "");
  }
}

// No line edit of the console ends up holding a control character, whether
// it came typed or pasted, and no paste is cut short: a text is taken
// whole or refused whole.
TEST_F(EveryWindow, NoEditTakesAControlCharacterOrCutsAPaste) {
  test::MessageBoxRecorder boxes;
  struct Case {
    const char* what;
    QString text;
  };
  const Case cases[] = {
      {"NUL", QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")},
      {"CR", QStringLiteral("ab\rcd")},
      {"LF", QStringLiteral("ab\ncd")},
      {"CR LF", QStringLiteral("ab\r\n[Evil]")},
      {"ESC", QStringLiteral("ab\x1b"
                             "cd")},
      {"300 characters", QString(300, u'a')},  // pasted only
  };
  for (const auto& [name, make] : windows()) {
    SCOPED_TRACE(name.toStdString());
    const std::unique_ptr<QWidget> window = make();
    window->show();
    window->ensurePolished();  // every tab, as each is when it is first shown
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
      if (edit->isReadOnly()) continue;
      SCOPED_TRACE(edit->objectName().toStdString());
      for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool pasted : {true, false}) {
          // Typed: the characters as key presses; a line break typed is the
          // Enter key, whose actions the windows' own tests cover.
          if (!pasted && (c.text.size() > 10 || c.text.contains(u'\r') || c.text.contains(u'\n'))) continue;
          edit->clear();
          const QString before = edit->text();
          if (pasted) {
            QGuiApplication::clipboard()->setText(c.text);
            edit->paste();
          } else {
            for (QChar ch : c.text) {
              QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
              QCoreApplication::sendEvent(edit, &press);
            }
          }
          const QString after = edit->text();
          for (QChar ch : after) EXPECT_FALSE(ch.unicode() < 0x20 && ch != u'\t') << after.toStdString();
          if (pasted) {
            EXPECT_TRUE(after == before || after.contains(c.text, Qt::CaseInsensitive)) << after.toStdString();
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace px
