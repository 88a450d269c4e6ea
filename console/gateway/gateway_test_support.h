#pragma once
// What the tests of the gateway page and its dialogs share (GoogleTest;
// include <gtest/gtest.h> first): an installation directory with its own
// system root and the console's context for it.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

#include "console/shell/console_test_support.h"
#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

namespace px::gatewaytest {

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::app();
    dir_.make_sysroot();
    install_ = dir_.mkdir("install") + "/";
    host_ = std::make_unique<test::TestHost>(install_);
  }

  test::TempDir dir_{"gateway"};
  std::string install_;
  std::unique_ptr<test::TestHost> host_;
};

// The items of a list box, in order.
inline QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

}  // namespace px::gatewaytest
