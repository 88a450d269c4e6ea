/*
 * Tests the message box without anyone pressing a button. Answers come from a recorder inside this
 * process or from the environment variables of the seam, and the last tests run the pxmsgbox
 * program as a child and check its output and exit code. Where pictures are saved, their presence
 * and size show that the box was really on screen.
 */
#include "desktop/common/show_message.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "desktop/common/gui_test_support.h"
#include "desktop/common/msgbox_seam.h"
#include "desktop/common/picture_message_box.h"
#include "desktop/common/screenshot.h"
#include "platform/testsupport.h"

namespace {

// Clears the seam's log and answer variables around each test, so that answers left by one test
// cannot close the boxes of the next.
class ShowBmpMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::test::app();
    ::unsetenv("PARCELOX_MSGBOX_LOG");
    ::unsetenv("PARCELOX_MSGBOX_ANSWER");
  }
  void TearDown() override {
    ::unsetenv("PARCELOX_MSGBOX_LOG");
    ::unsetenv("PARCELOX_MSGBOX_ANSWER");
  }
  std::string pxmsgbox() const { return std::string(PX_BIN_DIR) + "/pxmsgbox"; }
  // Runs pxmsgbox with extra environment entries.
  px::test::ProgramRun runTool(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    // The env program sets these entries for the child alone and then runs the tool, so this
    // process's own environment stays as it was. The offscreen platform lets the tool run without
    // a display.
    std::vector<std::string> argv{"/usr/bin/env", "QT_QPA_PLATFORM=offscreen"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(pxmsgbox());
    argv.insert(argv.end(), args.begin(), args.end());
    return px::test::run_program(argv);
  }

  px::test::TempDir dir_{"showbmp"};
};

TEST_F(ShowBmpMessageTest, ButtonCaptionsByKindAndTheFixedAnswerWords) {
  // One answer for each box, in order. The last one, "Yes", meets a box of kind 1, which has no
  // such button.
  px::test::MessageBoxRecorder boxes({"Ok", "No", "Cancel", "Yes"});
  QString answer = "unset";
  px::ShowBmpMessage(1, "Warnung", "Kein Server.", "Ja", "Nein", "OK!", "Abbrechen", answer);
  EXPECT_EQ(answer, "Ok");
  px::ShowBmpMessage(2, "Frage", "Speichern?", "Ja", "Nein", "OK!", "Abbrechen", answer);
  EXPECT_EQ(answer, "No");
  px::ShowBmpMessage(3, "Frage", "Speichern?", "Ja", "Nein", "OK!", "Abbrechen", answer);
  EXPECT_EQ(answer, "Cancel");
  // An answer the box does not offer closes it without a button.
  px::ShowBmpMessage(1, "Warnung", "Kein Server.", "Ja", "Nein", "OK!", "Abbrechen", answer);
  EXPECT_EQ(answer, "Ok");
  ASSERT_EQ(boxes.shown().size(), 4u);
  // The recorder sees the captions passed in, while the answers stay the fixed English words:
  // "OK!" is shown and "Ok" is returned.
  EXPECT_EQ(boxes.shown()[0].buttons, QStringList{"OK!"});
  EXPECT_EQ(boxes.shown()[0].caption, "Warnung");
  EXPECT_EQ(boxes.shown()[0].text, "Kein Server.");
  EXPECT_EQ(boxes.shown()[1].buttons, (QStringList{"Ja", "Nein"}));
  EXPECT_EQ(boxes.shown()[2].buttons, (QStringList{"Ja", "Nein", "Abbrechen"}));
  EXPECT_EQ(boxes.shown()[2].answers, (QStringList{"Yes", "No", "Cancel"}));
}

TEST_F(ShowBmpMessageTest, LogSeamAnswersInOrderAndRecordsEveryBox) {
  const std::string log = dir_.sub("boxes.log");
  ::setenv("PARCELOX_MSGBOX_LOG", log.c_str(), 1);
  ::setenv("PARCELOX_MSGBOX_ANSWER", "no, YES", 1);
  px::DesktopContext ctx = px::DesktopContext::forRunningProgram();
  // This name does not reach the log: the records expected below begin with px::programName().
  ctx.program = "quarvel";
  EXPECT_EQ(px::ShowBmpMessage(ctx, 3, "Confirmation", "Line one\nline\ttwo \\ three"), "No");
  EXPECT_EQ(px::ShowBmpMessage(ctx, 2, "Confirmation", "Sure?"), "Yes");
  // The answers are used up: closed without a button.
  EXPECT_EQ(px::ShowBmpMessage(ctx, 3, "Confirmation", "Again?"), "Cancel");
  // A box closed without a button gives Cancel for kind 3 and Ok for kind 1.
  EXPECT_EQ(px::ShowBmpMessage(ctx, 1, "Error", "Gone."), "Ok");
  const std::string p = px::programName().toStdString();
  // A record holds the program, kind, caption, text, offered answers joined by commas, and the
  // answer given. The first text has a line feed, a tab and a backslash, which must appear
  // escaped.
  EXPECT_EQ(px::test::read_file(log),
            p + "\t3\tConfirmation\tLine one\\nline\\ttwo \\\\ three\tYes,No,Cancel\tNo\n" +  //
                p + "\t2\tConfirmation\tSure?\tYes,No\tYes\n" +                               //
                p + "\t3\tConfirmation\tAgain?\tYes,No,Cancel\tCancel\n" +                    //
                p + "\t1\tError\tGone.\tOk\tOk\n");
}

// showStandardWarning is a separate entry point, but the recorder must catch it as a box of kind
// 1, or a test that meets one would wait for a person.
TEST_F(ShowBmpMessageTest, StandardWarningGoesThroughTheSeamToo) {
  px::test::MessageBoxRecorder boxes;
  px::showStandardWarning(nullptr, "Warning", "/media/cd: drive is not accessible!");
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, 1);
  EXPECT_EQ(boxes.shown()[0].text, "/media/cd: drive is not accessible!");
}

TEST_F(ShowBmpMessageTest, AnsweredBoxesOfEveryKindAreShownAndPhotographed) {
  // The test command keeps the pictures; a run by hand keeps them here.
  if (std::getenv("PARCELOX_SCREENSHOT_DIR") == nullptr) ::setenv("PARCELOX_SCREENSHOT_DIR", dir_.str().c_str(), 1);
  ::setenv("PARCELOX_MSGBOX_ANSWER", "Ok,No,Cancel", 1);
  const QString name = px::programName();
  px::DesktopContext ctx = px::DesktopContext::forRunningProgram();
  const char* texts[] = {"The DNS server list is empty.", "Do you want to save the changes?",
                         "The gateway settings were changed. Save them before the page closes?"};
  const char* answers[] = {"Ok", "No", "Cancel"};
  for (int kind = 1; kind <= 3; ++kind) {
    // The application name becomes part of the picture's file name, so each kind gets its own
    // file, for example desktop-msgbox-kind2-Tbmpmsg.png. The class name is there because the box
    // has no object name.
    QCoreApplication::setApplicationName("desktop-msgbox-kind" + QString::number(kind));
    const QString picture = QString::fromLocal8Bit(std::getenv("PARCELOX_SCREENSHOT_DIR")) + "/desktop-msgbox-kind" +
                            QString::number(kind) + "-Tbmpmsg.png";
    // Removes a picture from an earlier run, which would otherwise satisfy the checks below even
    // if no new one was saved.
    QFile::remove(picture);
    EXPECT_EQ(px::ShowBmpMessage(ctx, kind, "Confirmation", texts[kind - 1]), answers[kind - 1]);
    const QImage image(picture);
    EXPECT_FALSE(image.isNull()) << picture.toStdString();
    // The width must be 414 for every kind, whatever the length of the text.
    EXPECT_EQ(image.width(), 105 + 309);
  }
  // Puts back the name read before the loop, since later tests in this process use it too.
  QCoreApplication::setApplicationName(name);
}

TEST_F(ShowBmpMessageTest, ToolAnswersFromTheSeamAndLogsOneLine) {
  const std::string log = dir_.sub("tool.log");
  // The tool gets kind, caption and text as arguments and prints the answer word on a line of its
  // own.
  const auto run = runTool({"PARCELOX_MSGBOX_LOG=" + log, "PARCELOX_MSGBOX_ANSWER=No"}, {"2", "Confirmation", "Save?"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "No\n");
  EXPECT_EQ(px::test::read_file(log), "pxmsgbox\t2\tConfirmation\tSave?\tYes,No\tNo\n");
}

TEST_F(ShowBmpMessageTest, ToolWithTheAnswerAloneShowsAndPhotographsTheBox) {
  const std::string shots = dir_.mkdir("shots");
  // No log is set here: the answer variable alone must still show the box for long enough to be
  // photographed.
  const auto run = runTool({"PARCELOX_MSGBOX_ANSWER=Yes", "PARCELOX_SCREENSHOT_DIR=" + shots},
                           {"3", "Confirmation", "Close the page without saving?"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Yes\n");
  const QImage image(QString::fromStdString(shots + "/pxmsgbox-Tbmpmsg.png"));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(105 + 309, 89 + 40));
}

TEST_F(ShowBmpMessageTest, ToolRefusesABadKind) {
  // 0 and 4 lie just outside the kinds 1 to 3, and x is not a number. Each must end with code 2
  // and print no answer.
  for (const char* kind : {"0", "4", "x"}) {
    const auto run = runTool({}, {kind, "c", "t"});
    EXPECT_EQ(run.code, 2) << kind;
    EXPECT_EQ(run.out, "");
  }
  // A missing text argument is refused with the same code.
  EXPECT_EQ(runTool({}, {"1", "only caption"}).code, 2);
}

}  // namespace
