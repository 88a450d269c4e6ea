// The window state a program is started in: the entry the starter passes,
// and the program's first window taking it.
#include "desktop/common/window_state.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "desktop/common/gui_test_support.h"

namespace {

TEST(WindowState, EntryForEachState) {
  const std::pair<long long, const char*> cases[] = {{0, "PARCELOX_WINDOW_STATE=normal"},
                                                     {1, "PARCELOX_WINDOW_STATE=minimized"},
                                                     {2, "PARCELOX_WINDOW_STATE=maximized"},
                                                     {3, "PARCELOX_WINDOW_STATE=hidden"},
                                                     {4, ""},
                                                     {-1, ""}};
  for (const auto& [state, entry] : cases) EXPECT_EQ(QString::fromLatin1(entry), px::WindowStateEntry(state)) << state;
}

// Made with the variable set, the application takes it out of the
// environment (its own children do not inherit it) and gives the state to
// its first window only.
TEST(WindowState, TheFirstWindowOfTheProgramTakesIt) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr) << "this test makes the application";
  qputenv("PARCELOX_WINDOW_STATE", "maximized");
  px::test::app();
  EXPECT_FALSE(qEnvironmentVariableIsSet("PARCELOX_WINDOW_STATE"));
  QWidget first;
  first.show();
  EXPECT_TRUE(first.windowState() & Qt::WindowMaximized);
  QWidget second;
  second.show();
  EXPECT_EQ(second.windowState(), Qt::WindowNoState);
}

TEST(WindowState, MinimizedHiddenAndUnknown) {
  px::test::app();
  struct Case {
    const char* value;
    Qt::WindowStates state;
    bool onScreen;
  } cases[] = {{"minimized", Qt::WindowMinimized, true},
               {"hidden", Qt::WindowNoState, false},
               {"normal", Qt::WindowNoState, true},
               {"sideways", Qt::WindowNoState, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    qputenv("PARCELOX_WINDOW_STATE", c.value);
    px::installWindowStateSeam();
    EXPECT_FALSE(qEnvironmentVariableIsSet("PARCELOX_WINDOW_STATE"));
    QWidget w;
    w.show();
    EXPECT_EQ(w.windowState(), c.state);
    EXPECT_EQ(!w.testAttribute(Qt::WA_DontShowOnScreen), c.onScreen);
    EXPECT_TRUE(w.isVisible());
  }
}

}  // namespace
