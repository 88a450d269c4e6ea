/*
 * Checks that find returns a named child, as its own type or as a plain QWidget, and the root
 * itself, and that a miss tells which names were there.
 */
#include "desktop/common/gui_test_support.h"

#include <gtest/gtest-spi.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace {

TEST(GuiTestFind, FindsByObjectNameAndFailsLoudlyOnAMissingOne) {
  px::test::app();
  QDialog dlg;
  dlg.setObjectName("Tfrmtest");
  auto* ok = new QPushButton("Ok", &dlg);
  ok->setObjectName("btnok");
  auto* edit = new QLineEdit(&dlg);
  edit->setObjectName("edtdomain");
  EXPECT_EQ(px::test::find<QPushButton>(&dlg, "btnok"), ok);
  EXPECT_EQ(px::test::find(&dlg, "edtdomain"), edit);
  EXPECT_EQ(px::test::find<QDialog>(&dlg, "Tfrmtest"), &dlg);
  // A miss both records a failure and throws: EXPECT_THROW takes the exception inside,
  // EXPECT_NONFATAL_FAILURE the recorded failure outside. The names are expected in the order the
  // children were created.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(px::test::find<QPushButton>(&dlg, "btncancel"), std::runtime_error),
                          "no QPushButton named \"btncancel\" below \"Tfrmtest\"; named there: btnok, edtdomain");
  // The right name on the wrong kind of widget is missing too.
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(px::test::find<QPushButton>(&dlg, "edtdomain"), std::runtime_error),
                          "no QPushButton named \"edtdomain\"");
}

}  // namespace
