/*
 * Drives the report window against small report directories written to disk, and checks its lists,
 * buttons, message boxes, printouts and spreadsheets. Folders named dd-MM-yyyy hold past days,
 * while the files of the pinned today, 4 March 2003, lie in the report directory itself. Files
 * must be in place before a Tfrmreports is constructed, because the constructor already scans the
 * folders and may start the generator, a separate program whose runs are read back from a log.
 * Loads and modal windows block the calling test, so timers queued beforehand act from inside
 * their event handling.
 */
#include "console/reports/report_viewer.h"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "console/policy/policy_test_support.h"
#include "console/reports/report_export.h"
#include "console/reports/report_print_preview.h"
#include "console/shell/form_texts.h"
#include "console/shell/print/print_test_support.h"
#include "desktop/common/clock.h"
#include "desktop/common/context.h"
#include "desktop/common/printer_seam.h"
#include "desktop/common/screenshot.h"
#include "platform/sysroot.h"
#include "utility/win_ini.h"

// Readable texts in test failures.
inline void PrintTo(const QString& s, std::ostream* out) { *out << '"' << s.toStdString() << '"'; }
// Both overloads stay in the global namespace, that of the Qt types, because GoogleTest finds
// PrintTo by argument-dependent lookup; inside px they would be missed. A list of "1" and "2"
// prints as [1|2].
inline void PrintTo(const QStringList& l, std::ostream* out) { *out << '[' << l.join(u'|').toStdString() << ']'; }

namespace px {
namespace {

namespace fs = std::filesystem;

// One line of daily figures: nine fields, the date as MM/dd/yyyy although the folders are named
// dd-MM-yyyy. The list puts a row number of its own in column 0, so the date shows in column 1 and
// the total in column 2.
std::string DailyLine(const std::string& date, int total) {
  return date + " ;" + std::to_string(total) + " ;1 ;100 ;2 ;200 ;0 ;0 ;0\r\n";
}

class ReportsTest : public policytest::PolicyTest {
 protected:
  // The base class prepares dir_ and install_, so its SetUp comes first. The domain is listed in
  // capitals while the mails below use local.test, so the lookup of local domains has to ignore
  // case.
  void SetUp() override {
    PolicyTest::SetUp();
    root_ = dir_.mkdir("reports");
    ini("[General]\r\nReportDirectory=" + root_ + "\r\n");
    ASSERT_TRUE(test::write_file(install_ + "smtp.ini", "[Localdomains]\r\nLOCAL.TEST=#\r\n"));
    ASSERT_TRUE(test::install_program(PX_BIN_DIR, "report", install_));
    // The window takes its date from this in-process clock, the generator from the environment
    // variable, since it runs as another process. Both must name the same day or they would
    // disagree on which day's files belong in the report directory itself.
    setClock(QDateTime(QDate(2003, 3, 4), QTime(12, 0)));
    qputenv("PARCELOX_CLOCK", "2003-03-04 12:00:00");  // the generator's today
    // A static member, so the value outlives the test; TearDown leaves it at zero.
    Tfrmreports::defaultGeneratorPauseMs = 0;
  }
  // The environment variable belongs to the whole process and would otherwise still pin the
  // generator's day in later tests.
  void TearDown() override {
    setClock(QDateTime());
    qunsetenv("PARCELOX_CLOCK");
  }

  // A file of the report directory ("" folder) or of one of its folders.
  void put(const std::string& folder, const std::string& name, const std::string& text) {
    const std::string dir = folder.empty() ? root_ : root_ + "/" + folder;
    fs::create_directories(dir);
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on and then
    // fails on its own expectations too.
    ASSERT_TRUE(test::write_file(dir + "/" + name, text));
  }
  // Writes four files: three past day folders and today's figures in the report directory itself.
  // Each total equals the day of the month, so column 2 alone tells which day a row came from.
  void threeDays() {
    put("01-03-2003", "Dailyanalysis.txt", DailyLine("03/01/2003", 1));
    put("02-03-2003", "Dailyanalysis.txt", DailyLine("03/02/2003", 2));
    put("03-03-2003", "Dailyanalysis.txt", DailyLine("03/03/2003", 3));
    put("", "Dailyanalysis.txt", DailyLine("03/04/2003", 4));
  }
  // The generator's runs: its arguments, TAB between them.
  static std::vector<std::string> Runs() {
    // The log grows through a test, so a later expectation has to list the earlier runs as well,
    // unless the test empties the file in between.
    std::vector<std::string> out;
    std::istringstream in(test::read_file(sysroot_path("report.log")));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The log line expected for one run: the folder with a closing slash, a TAB and the switch. For
  // "02-03-2003" that is the report directory followed by "/02-03-2003/", then the TAB and "/s";
  // an empty folder name gives the run for today.
  std::string run(const std::string& folder) const { return (folder.empty() ? root_ : root_ + "/" + folder) + "/\t/s"; }
  static QStringList Column(const Tfrmreports& v, int page, int column) {
    QStringList out;
    for (int r = 0; r < v.models[page]->rows(); ++r) {
      // A row too short to have this column yields no value and shows as "(none)", which keeps it
      // apart from a value that is there but empty.
      out << v.models[page]->value(r, column).value_or(QStringLiteral("(none)"));
    }
    return out;
  }
  // Reads the selection as the window's own SelectedRow reports it. Without a selection the result
  // is "(none)"; a selected row that lacks the column gives an empty text instead.
  static QString Selected(const Tfrmreports& v, int page, int column) {
    const int row = v.SelectedRow(page);
    return row < 0 ? QStringLiteral("(none)") : v.models[page]->value(row, column).value_or(QString());
  }
  // The row counts from zero in display order, so the same number can mean another record after a
  // sort. Setting the current index with these flags drops the earlier selection and selects the
  // whole row, as a click would.
  static void Select(Tfrmreports& v, int page, int row) {
    v.lists[page]->selectionModel()->setCurrentIndex(v.models[page]->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  std::string root_;
};

TEST_F(ReportsTest, OpeningReadsEveryDayFolderAndSetsTheRange) {
  threeDays();
  Tfrmreports v(ctx());
  // Three rows, not four: today's figures lie outside the day folders and the opening range ends
  // on 3 March, so they are left out.
  EXPECT_EQ(Column(v, kDailyPage, 0), QStringList({"1", "2", "3"}));
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/01/2003", "03/02/2003", "03/03/2003"}));
  EXPECT_EQ(v.dtpfrom->date(), QDate(2003, 3, 2));
  EXPECT_EQ(v.dtpto->date(), QDate(2003, 3, 3));
  EXPECT_EQ(v.CurrentDay, QStringLiteral("03-03-2003"));
  // Page 0 is left out of the loops over the date pickers and Generate buttons. The buttons start
  // disabled and become enabled when the picker's date is changed.
  for (int p = 1; p < kReportPages; ++p) {
    EXPECT_EQ(v.dates[p]->date(), QDate(2003, 3, 3));
    EXPECT_FALSE(v.generates[p]->isEnabled());
  }
  EXPECT_FALSE(v.btnfilter->isEnabled());
  // Each folder already has its daily figures, so the opening scan has no reason to start the
  // generator.
  EXPECT_TRUE(Runs().empty());
}

TEST_F(ReportsTest, OneFolderMakesTheRangeTodayAndReadsTodaysFiguresAfterIt) {
  put("01-03-2003", "Dailyanalysis.txt", DailyLine("03/01/2003", 1));
  put("", "Dailyanalysis.txt", DailyLine("03/04/2003", 4));
  Tfrmreports v(ctx());
  // With the range set to today, the line from the report directory is added behind the folder's
  // row, and the row numbers run on across the two files.
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/01/2003", "03/04/2003"}));
  EXPECT_EQ(Column(v, kDailyPage, 0), QStringList({"1", "2"}));
  EXPECT_EQ(v.dtpfrom->date(), QDate(2003, 3, 4));
  EXPECT_EQ(v.dtpto->date(), QDate(2003, 3, 4));
  EXPECT_TRUE(Runs().empty());
}

TEST_F(ReportsTest, OpeningRunsTheGeneratorOnAFolderWithItsLogOnly) {
  // The log holds one "Processing:" entry, so the generated total is 1; the unrelated last line
  // must not add a mail. The folder has no daily figures, which is what makes the opening scan run
  // the generator on it.
  put("02-03-2003", "REPORT.LOG",
      "[99] => Sun Mar 02 10:00:00 2003\r\n[99] => Processing: /inst/in/A.MSG (500)\r\n\r\n"
      "[99] => To: bob@local.test\r\n[99] => From: ann@far.test\r\n[99] => some other line\r\n");
  Tfrmreports v(ctx());
  EXPECT_EQ(Runs(), std::vector<std::string>({run("02-03-2003")}));
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/02/2003"}));
  EXPECT_EQ(Column(v, kDailyPage, 2), QStringList({"1"}));
}

TEST_F(ReportsTest, FilterUpToTodayRunsTheGeneratorOnceAndRefreshReselectsItsRow) {
  threeDays();
  // An empty log is enough for the generator to run on today. It then overwrites the total of 4
  // written by threeDays with 0, which shows that the list was read after the run.
  put("", "REPORT.LOG", "");
  Tfrmreports v(ctx());
  v.dtpfrom->setDate(QDate(2003, 3, 1));
  v.dtpto->setDate(QDate(2003, 3, 4));
  // Changing the range enables the button; once the filter has run, it is disabled again until the
  // range changes.
  ASSERT_TRUE(v.btnfilter->isEnabled());
  v.btnfilterClick();
  EXPECT_EQ(Runs(), std::vector<std::string>({run("")}));
  EXPECT_FALSE(v.btnfilter->isEnabled());
  // Cleared by the run, so the refresh further down rescans the same range without generating
  // today a second time.
  EXPECT_FALSE(v.RegenerateToday);
  // The generator wrote today's figures afresh (no mail in today's log).
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/01/2003", "03/02/2003", "03/03/2003", "03/04/2003"}));
  EXPECT_EQ(Column(v, kDailyPage, 2), QStringList({"1", "2", "3", "0"}));

  // Row 1 is the second row, 2 March. A selected day is what Refresh works on.
  Select(v, kDailyPage, 1);
  EXPECT_TRUE(v.btnrefresh->isEnabled());
  v.btnrefreshClick();
  // Only the chosen day is generated; the range scan does not run it for today.
  EXPECT_EQ(Runs(), std::vector<std::string>({run(""), run("02-03-2003")}));
  EXPECT_EQ(Selected(v, kDailyPage, 1), QStringLiteral("03/02/2003"));
  EXPECT_EQ(v.PageControl1->currentIndex(), kDailyPage);
  // The detail pages follow the refreshed day; on opening they stood at 3 March.
  for (int p = 1; p < kReportPages; ++p) EXPECT_EQ(v.dates[p]->date(), QDate(2003, 3, 2)) << p;
}

TEST_F(ReportsTest, FilterSkipsFoldersOutsideTheRangeAndFoldersThatAreNoDate) {
  threeDays();
  // The folder name is no date, so no range can include it: the opening scan reads it, the filter
  // drops it.
  put("backup", "Dailyanalysis.txt", DailyLine("01/01/1999", 9));
  Tfrmreports v(ctx());
  EXPECT_EQ(v.models[kDailyPage]->rows(), 4);  // the opening scan reads every folder
  v.dtpfrom->setDate(QDate(2003, 3, 2));
  // Both ends of the range count, so From and To on the same day leave exactly that day's folder.
  v.dtpto->setDate(QDate(2003, 3, 2));
  v.btnfilterClick();
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/02/2003"}));

  // The recorder has to exist before the date is set, since the message comes from the change of
  // the picker itself, not from a click on the filter button.
  test::MessageBoxRecorder boxes;
  v.dtpfrom->setDate(QDate(2003, 3, 3));
  EXPECT_FALSE(v.btnfilter->isEnabled());
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("From Date should not exceeds To Date"));
}

TEST_F(ReportsTest, GenerateOnAPageReloadsTheDetailPagesOfItsDay) {
  threeDays();
  // The received, sent and local users lists number their rows in column 0, which moves the file's
  // fields one column to the right: far.test shows in column 1, ann in column 2. Mail details and
  // attachments start with the mail id from the file, so their columns match the file.
  put("02-03-2003", "virusbymailsrecvd.txt", "far.test ;3 ;1500 ;0\r\n");
  put("02-03-2003", "virusbymailssent.txt", "local.test ;ann ;2 ;100 ;0\r\n");
  put("02-03-2003", "Maildetails.txt", "1 ;03/02/2003 ;ann ;local.test ;50 ;s ;x@far.test ;\r\n");
  put("02-03-2003", "Attdetails.txt", "1 ;a.doc ;10 ;0 ;0 ;0\r\n");
  put("02-03-2003", "Mailsrecvdbylocal.txt", "local.test ;bob ;1 ;50 ;0\r\n");
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kSentPage);
  v.dates[kSentPage]->setDate(QDate(2003, 3, 2));
  ASSERT_TRUE(v.generates[kSentPage]->isEnabled());
  // One click loads the five detail pages of 2 March, not just the page whose button it is. The
  // folder has no log, so the files are read as they lie there and the generator stays idle.
  v.generates[kSentPage]->click();
  EXPECT_EQ(Column(v, kReceivedPage, 1), QStringList({"far.test"}));
  EXPECT_EQ(Column(v, kSentPage, 2), QStringList({"ann"}));
  EXPECT_EQ(Column(v, kDetailsPage, 0), QStringList({"1"}));
  EXPECT_EQ(Column(v, kAttachmentsPage, 1), QStringList({"a.doc"}));
  EXPECT_EQ(Column(v, kLocalUsersPage, 2), QStringList({"bob"}));
  for (int p = 1; p < kReportPages; ++p) EXPECT_EQ(v.dates[p]->date(), QDate(2003, 3, 2)) << p;
  // The Daily list comes from the From/To range, not from that day.
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/02/2003", "03/03/2003"}));
  EXPECT_TRUE(Runs().empty());
  // No later first display adds another day's rows.
  v.PageControl1->setCurrentIndex(kDetailsPage);
  EXPECT_EQ(v.models[kDetailsPage]->rows(), 1);
}

TEST_F(ReportsTest, FirstDisplayLoadsYesterdayUnlessTodayLoadedThePageFirst) {
  // Yesterday's id is 5 while the generator numbers today's single mail 1, so column 0 tells which
  // day the page shows.
  put("03-03-2003", "Maildetails.txt", "5 ;03/03/2003 ;ann ;far.test ;50 ;s ;x@local.test ;\r\n");
  put("03-03-2003", "Attdetails.txt", "5 ;a.doc ;10 ;0 ;0 ;0\r\n");
  put("", "REPORT.LOG",
      "[99] => Tue Mar 04 09:00:00 2003\r\n[99] => Processing: /inst/in/B.MSG (70)\r\n\r\n"
      "[99] => To: x@local.test\r\n[99] => From: zed@far.test\r\n[99] => Subject: Now\r\n");
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kDetailsPage);
  EXPECT_EQ(Column(v, kDetailsPage, 0), QStringList({"5"}));
  // Runs the generator on today's log, replaces the rows on the detail pages and narrows the Daily
  // list and its range to today.
  v.btntodayClick();
  EXPECT_EQ(Runs(), std::vector<std::string>({run("")}));
  EXPECT_EQ(Column(v, kDetailsPage, 0), QStringList({"1"}));
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/04/2003"}));
  EXPECT_EQ(v.dtpfrom->date(), QDate(2003, 3, 4));
  EXPECT_EQ(v.models[kAttachmentsPage]->rows(), 0);  // today's file has no rows
  // Yesterday's file has an attachment row. If loading today had left this page marked for its
  // first load, showing it now would bring in a.doc.
  v.PageControl1->setCurrentIndex(kAttachmentsPage);
  EXPECT_EQ(v.models[kAttachmentsPage]->rows(), 0);
}

// A day before without any report (a new installation) while today's log
// holds mail: the pages open on today, its files written afresh once.
TEST_F(ReportsTest, PagesOpenOnTodayWhenTheDayBeforeHasNoReport) {
  put("", "REPORT.LOG",
      "[99] => Tue Mar 04 09:00:00 2003\r\n[99] => Processing: /inst/in/B.MSG (70)\r\n\r\n"
      "[99] => To: x@local.test\r\n[99] => From: zed@far.test\r\n[99] => Subject: Now\r\n");
  Tfrmreports v(ctx());
  for (int p = 1; p < kReportPages; ++p) EXPECT_EQ(v.dates[p]->date(), QDate(2003, 3, 4)) << p;
  v.PageControl1->setCurrentIndex(kDetailsPage);
  EXPECT_EQ(Column(v, kDetailsPage, 2), QStringList({"zed"}));
  v.PageControl1->setCurrentIndex(kReceivedPage);
  EXPECT_EQ(Column(v, kReceivedPage, 1), QStringList({"far.test"}));
  // Two pages were opened, yet there is one run: the files written for the first serve the second.
  EXPECT_EQ(Runs(), std::vector<std::string>({run("")}));
}

// Loaded values show whole where the list has the room: no column is cut
// while the table has space to spare, and the columns still fit its width.
TEST_F(ReportsTest, ALoadedPagesColumnsShowTheirValuesWhole) {
  put("03-03-2003", "Maildetails.txt",
      "1 ;03/03/2003 10:00:00 ;annabel.longname ;mail.subsidiary-partner.example ;50 ;"
      "Quarterly figures for the board, final version ;x@local.test ;report-final.pdf\r\n");
  Tfrmreports v(ctx());
  v.show();
  // Column widths depend on a finished layout, which a window that was never shown does not have.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
  v.PageControl1->setCurrentIndex(kDetailsPage);
  QCoreApplication::processEvents();
  ASSERT_EQ(v.models[kDetailsPage]->rows(), 1);
  // Pictures are written only when the variable names a directory; the expectations do not depend
  // on them.
  const QString pictures = qEnvironmentVariable("PARCELOX_SCREENSHOT_DIR");
  if (!pictures.isEmpty()) v.grab().save(pictures + QStringLiteral("/%1-Tfrmreports-fitted.png").arg(programName()));
  QTableView* list = v.lists[kDetailsPage];
  int total = 0;
  for (int c = 0; c < v.models[kDetailsPage]->columnCount(); ++c) {
    total += list->columnWidth(c);
    // The cast reaches sizeHintForColumn, which is public in QAbstractItemView but protected in
    // QTableView.
    EXPECT_GE(list->columnWidth(c), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c)) << c;
  }
  EXPECT_LE(total, list->viewport()->width());
}

// Adds one day of detail files that refer to each other: far.test has three mails of 1200, 900 and
// 500 bytes, which make the 3 and 2600 of its received row. The rows are deliberately not in
// sorted order, and the usual jump targets come second, so a jump that merely selected the first
// row would be noticed.
class ReportJumps : public ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    put("03-03-2003", "virusbymailsrecvd.txt", "other.test ;1 ;10 ;0\r\nfar.test ;3 ;2600 ;1\r\n");
    put("03-03-2003", "virusbymailssent.txt", "local.test ;zoe ;1 ;10 ;0\r\nlocal.test ;ann ;2 ;100 ;0\r\n");
    put("03-03-2003", "Maildetails.txt",
        "1 ;03/03/2003 10:00:00 ;ann ;local.test ;50 ;s1 ;x@far.test ;a.doc\r\n"
        "2 ;03/03/2003 10:01:00 ;zed ;far.test ;1200 ;s2 ;bob@local.test ; \r\n"
        "3 ;03/03/2003 10:02:00 ;amy ;far.test ;900 ;s3 ;bob@local.test ;b.zip\r\n"
        "4 ;03/03/2003 10:03:00 ;kim ;far.test ;500 ;s4 ;bob@local.test ;\r\n");
    // Mail 3 comes before mail 1, so a sort by mail id visibly swaps the two rows. Mails 2 and 4
    // have no attachment row.
    put("03-03-2003", "Attdetails.txt", "3 ;b.zip ;20 ;1 ;1 ;0\r\n1 ;a.doc ;10 ;0 ;0 ;0\r\n");
  }
};

TEST_F(ReportJumps, ForeignDomainRowSelectsTheFirstOfItsMailsInMailDetails) {
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kReceivedPage);
  Select(v, kReceivedPage, 1);
  // Mail Details has not been displayed yet, so the jump has to load yesterday's file itself. It
  // then sorts by domain, which puts mails 2, 3 and 4 of far.test before mail 1 of local.test, and
  // selects the first match, mail 2.
  v.popshowrecdetailsClick();
  EXPECT_EQ(v.PageControl1->currentIndex(), kDetailsPage);
  EXPECT_EQ(Selected(v, kDetailsPage, 0), QStringLiteral("2"));
  EXPECT_EQ(Column(v, kDetailsPage, 3), QStringList({"far.test", "far.test", "far.test", "local.test"}));
  // Already loaded by the jump, so showing the page must not load it again.
  EXPECT_FALSE(v.PendingFirstLoad[kDetailsPage]);

  // The sort state is one for all lists: column 3 again inverts it.
  v.ColumnClick(kDetailsPage, 4);
  // Sizes sort as numbers. As text, 1200 would come before 50.
  EXPECT_EQ(Column(v, kDetailsPage, 4), QStringList({"50", "500", "900", "1200"}));
  v.ColumnClick(kDetailsPage, 4);
  EXPECT_EQ(Column(v, kDetailsPage, 4), QStringList({"1200", "900", "500", "50"}));
  EXPECT_FALSE(v.SortAscending);
  EXPECT_EQ(Selected(v, kDetailsPage, 0), QStringLiteral("2"));  // the selected row stays selected
  // Column 4 was last sorted descending in the other list. Since the state is shared, this first
  // click on the received list counts as a repeat and turns the order back to ascending.
  v.ColumnClick(kReceivedPage, 4);
  EXPECT_EQ(v.LastSortColumn, 4);
  EXPECT_TRUE(v.SortAscending);
}

TEST_F(ReportJumps, SenderSummaryGoesToMailsSentForALocalDomainElseToForeignDomains) {
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kDetailsPage);
  Select(v, kDetailsPage, 0);  // ann at local.test (smtp.ini lists LOCAL.TEST)
  // The domain of the selected mail decides the target: local.test is listed in smtp.ini, so the
  // jump goes to the sent page and looks for the user ann there.
  v.popupshowsendClick();
  EXPECT_EQ(v.PageControl1->currentIndex(), kSentPage);
  EXPECT_EQ(Selected(v, kSentPage, 2), QStringLiteral("ann"));
  EXPECT_EQ(Column(v, kSentPage, 2), QStringList({"zoe", "ann"}));  // both local.test: file order kept

  v.PageControl1->setCurrentIndex(kDetailsPage);
  // Row 2 is mail 3. Its domain is not in smtp.ini, so the same command now goes to the received
  // page and looks for the domain instead of the user.
  Select(v, kDetailsPage, 2);  // amy at far.test
  v.popupshowsendClick();
  EXPECT_EQ(v.PageControl1->currentIndex(), kReceivedPage);
  EXPECT_EQ(Selected(v, kReceivedPage, 1), QStringLiteral("far.test"));

  v.PageControl1->setCurrentIndex(kDetailsPage);
  Select(v, kDetailsPage, 2);
  // Goes by the mail id: mail 3 owns b.zip. The jump also sorts the attachments by id, which the
  // selection of row 0 below relies on.
  v.popshowattClick();
  EXPECT_EQ(v.PageControl1->currentIndex(), kAttachmentsPage);
  EXPECT_EQ(Selected(v, kAttachmentsPage, 1), QStringLiteral("b.zip"));
  Select(v, kAttachmentsPage, 0);  // sorted by mail id: a.doc of mail 1
  v.popuserdetailsClick();
  EXPECT_EQ(v.PageControl1->currentIndex(), kDetailsPage);
  EXPECT_EQ(Selected(v, kDetailsPage, 0), QStringLiteral("1"));
}

TEST_F(ReportJumps, AttachmentDetailsNeedAttachmentsAndAJumpWithoutMatchChangesNoPage) {
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kDetailsPage);
  // The field holds a single blank. It must count as no attachments, although it is not empty.
  Select(v, kDetailsPage, 1);  // attachments " "
  v.popupEnabling(kDetailsPage);
  EXPECT_FALSE(v.popshowatt->isEnabled());
  EXPECT_TRUE(v.popupshowsend->isEnabled());
  Select(v, kDetailsPage, 0);
  v.popupEnabling(kDetailsPage);
  EXPECT_TRUE(v.popshowatt->isEnabled());

  // The command is called directly, past the disabled menu entry, so it has to cope with finding
  // nothing: the page stays and no attachment gets selected.
  Select(v, kDetailsPage, 3);  // id 4 has no attachment rows
  v.popshowattClick();
  EXPECT_EQ(v.PageControl1->currentIndex(), kDetailsPage);
  EXPECT_EQ(v.SelectedRow(kAttachmentsPage), -1);
}

TEST_F(ReportJumps, DayViewsReadTodaysFilesFromTheReportDirectory) {
  // The inherited folder of 3 March has detail files but no daily figures, so today's line is the
  // one found in row 0 of the Daily list.
  put("", "Dailyanalysis.txt", DailyLine("03/04/2003", 4));
  put("", "virusbymailsrecvd.txt", "now.test ;1 ;1 ;0\r\n");
  put("", "Maildetails.txt", "8 ;03/04/2003 ;x ;now.test ;1 ;s ;y@local.test ;\r\n");
  Tfrmreports v(ctx());
  Select(v, kDailyPage, 0);
  v.popupEnabling(kDailyPage);
  EXPECT_TRUE(v.popmreceived->isEnabled());
  // The selected day is today, so the files come from the report directory itself; the page
  // argument only decides which page is shown, and the other detail pages are loaded along with
  // it.
  v.DayView(kReceivedPage);
  EXPECT_EQ(v.PageControl1->currentIndex(), kReceivedPage);
  EXPECT_EQ(Column(v, kReceivedPage, 1), QStringList({"now.test"}));
  EXPECT_EQ(Column(v, kDetailsPage, 0), QStringList({"8"}));
  EXPECT_EQ(v.dates[kDetailsPage]->date(), QDate(2003, 3, 4));
  EXPECT_TRUE(v.models[kSentPage]->rows() == 0);  // no file today: the page keeps its (no) rows
}

TEST_F(ReportJumps, ShowAttachmentOpensOnlyPlainFilesInsideTheArchive) {
  const std::string archive = dir_.mkdir("archive");
  const std::string outside = dir_.mkdir("elsewhere");
  ASSERT_TRUE(test::write_file(archive + "/a.doc", "doc"));
  ASSERT_TRUE(test::write_file(archive + "/run.sh", "#!/bin/sh\n"));
  // The execute permission makes this file a program as well as a script by its name.
  fs::permissions(archive + "/run.sh", fs::perms::owner_all);
  ASSERT_TRUE(test::write_file(archive + "/x.desktop", "[Desktop Entry]\n"));
  ASSERT_TRUE(test::write_file(outside + "/secret.doc", "s"));
  fs::create_symlink(outside + "/secret.doc", archive + "/link.doc");
  put("03-03-2003", "Attdetails.txt",
      "1 ;a.doc ;1 ;0 ;0 ;0\r\n2 ;run.sh ;1 ;0 ;0 ;0\r\n3 ;x.desktop ;1 ;0 ;0 ;0\r\n4 ;link.doc ;1 ;0 ;0 ;0\r\n"
      "5 ;gone.doc ;1 ;0 ;0 ;0\r\n");
  ini("[General]\r\nReportDirectory=" + root_ + "\r\nAttachmentBackup=1\r\nAttachmentBackupPath=" + archive + "\r\n");
  const std::string shellLog = dir_.sub("shell.log");
  // The shell writes a line to this log for a file it is asked to open, so the test can count the
  // openings.
  qputenv("PARCELOX_SHELL_LOG", QByteArray::fromStdString(shellLog));
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kAttachmentsPage);
  // In the order of the attachment rows: a plain file, an executable, a desktop entry, a link that
  // leads out of the archive, and a file that does not exist.
  const bool expected[] = {true, false, false, false, false};
  for (int r = 0; r < 5; ++r) {
    Select(v, kAttachmentsPage, r);
    v.popupEnabling(kAttachmentsPage);
    EXPECT_TRUE(v.Showattfile->isVisible());
    EXPECT_EQ(v.Showattfile->isEnabled(), expected[r]) << r;
    // Called for the disabled rows too, so the handler must refuse by itself and not lean on the
    // menu state. The single line in the log, for a.doc, shows that it does.
    v.ShowattfileClick();
  }
  qunsetenv("PARCELOX_SHELL_LOG");
  const std::string log = test::read_file(shellLog);
  EXPECT_NE(log.find(archive + "/a.doc"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  // The window stays open while the setting changes, so popupEnabling has to pick up the new value
  // when it is called again; with the archive switched off the entry is hidden, not just disabled.
  ini("[General]\r\nReportDirectory=" + root_ + "\r\nAttachmentBackup=0\r\n");
  v.popupEnabling(kAttachmentsPage);
  EXPECT_FALSE(v.Showattfile->isVisible());
  // Sort by extension: the direction of the shared state, which it leaves alone.
  v.s();
  // Column 6 holds the extension that the attachments list derives from the file name. The three
  // "doc" rows are a.doc, link.doc and gone.doc.
  EXPECT_EQ(Column(v, kAttachmentsPage, 6), QStringList({"desktop", "doc", "doc", "doc", "sh"}));
  EXPECT_EQ(v.LastSortColumn, -1);
}

TEST_F(ReportsTest, ReportCancelFromTheBusStopsTheNextScanAfterItsFirstFolder) {
  threeDays();
  Tfrmreports v(ctx());
  // Sent by a separate process, so the message can reach the window only while events are
  // processed; spinUntil does that until the flag is set. The window must exist before the message
  // is posted.
  const test::ProgramRun sent = test::run_program({std::string(PX_BIN_DIR) + "/pxmsg", "post", "REPORTCANCEL"});
  ASSERT_EQ(sent.code, 0) << sent.err;
  ASSERT_TRUE(test::spinUntil([&] { return v.CancelRequested; }));
  v.dtpfrom->setDate(QDate(2003, 3, 1));
  v.btnfilterClick();
  // The stop takes effect after a folder has been read, so one row remains. The scan clears the
  // flag on its way out, which lets the next filter run read the full range.
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/01/2003"}));
  EXPECT_FALSE(v.CancelRequested);
  v.btnfilterClick();
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/01/2003", "03/02/2003", "03/03/2003"}));
}

TEST_F(ReportsTest, RefreshAllGeneratesEveryFolderWithItsLogInRangeAndToday) {
  put("01-03-2003", "report.log", "");
  put("02-03-2003", "Dailyanalysis.txt", DailyLine("03/02/2003", 2));  // no log: skipped
  put("03-03-2003", "REPORT.LOG", "");
  put("", "report.log", "");
  Tfrmreports v(ctx());  // the opening scan generates the two folders
  // Empties the record of the opening scan's two runs, so that only the runs of the button are
  // counted below.
  ASSERT_TRUE(test::write_file(sysroot_path("report.log"), ""));
  v.dtpfrom->setDate(QDate(2003, 3, 1));
  v.dtpto->setDate(QDate(2003, 3, 4));
  ASSERT_TRUE(v.btnrefreshall->isEnabled());
  v.btnrefreshallClick();
  // The folders come in day order with today last. The folder of 2 March has no log to generate
  // from and is missing both here and in the refilled list.
  EXPECT_EQ(Runs(), std::vector<std::string>({run("01-03-2003"), run("03-03-2003"), run("")}));
  // An empty log still yields a line of figures for its day, otherwise these rows would not
  // appear.
  EXPECT_EQ(Column(v, kDailyPage, 1), QStringList({"03/01/2003", "03/03/2003", "03/04/2003"}));
  EXPECT_TRUE(v.btntoday->isEnabled());
  EXPECT_TRUE(v.btnrefreshall->isEnabled());
  EXPECT_TRUE(v.lists[kDailyPage]->isEnabled());

  // A cancel stops it after the first folder; the controls come back.
  ASSERT_TRUE(test::write_file(sysroot_path("report.log"), ""));
  // Sets the same flag that the bus message sets, before the run starts, so the first folder is
  // still generated and the rest are not.
  v.CancelRequested = true;
  v.btnrefreshallClick();
  EXPECT_EQ(Runs(), std::vector<std::string>({run("01-03-2003")}));
  EXPECT_TRUE(v.btntoday->isEnabled());
}

TEST_F(ReportsTest, CloseDuringALoadEndsTheLoadThenTheWindow) {
  std::string text;
  // The count makes the load long enough to handle events before it ends; a file that loaded at
  // once would leave nothing to interrupt.
  for (int i = 0; i < 400000; ++i) text += std::to_string(i) + " ;03/03/2003 ;a ;b.test ;1 ;s ;r ;\r\n";
  put("03-03-2003", "Maildetails.txt", text);
  put("03-03-2003", "Attdetails.txt", "1 ;a.doc ;1 ;0 ;0 ;0\r\n");
  Tfrmreports v(ctx());
  v.show();
  // Queued before the page change, which returns only when the load is over. The lambda can find
  // loading() true only because the load handles events while it reads.
  QTimer::singleShot(0, &v, [&] {
    EXPECT_TRUE(v.loading());
    EXPECT_FALSE(v.btntoday->isEnabled());  // loading commands wait for the load
    EXPECT_TRUE(v.btnclose->isEnabled());
    v.btnclose->click();
  });
  v.PageControl1->setCurrentIndex(kDetailsPage);
  // Fewer rows than the file has shows that the close cut the load short.
  EXPECT_LT(v.models[kDetailsPage]->rows(), 400000);
  EXPECT_TRUE(v.CloseRequested);
  // The window is not gone when the load returns; it closes afterwards, from the event loop.
  EXPECT_TRUE(test::spinUntil([&] { return !v.isVisible(); }));
  // The attachments file has a row, so an empty list shows that nothing more was loaded after the
  // close.
  EXPECT_EQ(v.models[kAttachmentsPage]->rows(), 0);
}

// Day files of gigabytes whose first MiB is line ends and the rest holes:
// the numbered daily file ends at its first (empty) line, the mail details
// give a row per line end and one more whose value is kept cut, and say so.
TEST_F(ReportsTest, AFileOfGigabytesOfLineEndsAndHolesLoadsBoundedAndSaysSo) {
  const std::uint64_t size = std::uint64_t{4} << 30;
  for (const char* name : {"Dailyanalysis.txt", "Maildetails.txt"}) {
    put("03-03-2003", name, std::string(std::size_t{1} << 20, '\n'));
    const std::string path = root_ + "/03-03-2003/" + name;
    // Grows the file to 4 GiB without writing: the added range reads as NUL bytes and takes no
    // room on a file system with sparse files.
    fs::resize_file(path, size);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. More than 64 MiB really in use means the hole was
    // written out, so the large file is removed at once and the test skipped.
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 > (std::uint64_t{64} << 20)) {
      fs::remove(path);
      GTEST_SKIP() << "no sparse files here";
    }
  }
  test::MessageBoxRecorder boxes;
  Tfrmreports v(ctx());
  EXPECT_EQ(v.models[kDailyPage]->rows(), 0);
  // The daily file ended at its empty first line, before any of the holes, so there is nothing to
  // report yet.
  EXPECT_TRUE(boxes.shown().empty());
  v.PageControl1->setCurrentIndex(kDetailsPage);
  ReportList& details = *v.models[kDetailsPage];
  // 1048576 line ends give as many empty rows; the unterminated rest of the file adds one more,
  // 1048577 in all.
  ASSERT_EQ(details.rows(), (1 << 20) + 1);
  // The line of holes has no ";": one empty value, its bytes kept cut.
  const int last = details.rows() - 1;
  EXPECT_EQ(details.value(last, 0), QString());
  // storedRow turns the displayed row into the position in the store. The stored line must stay
  // within the limit for a value although the file's line is almost 4 GiB long.
  EXPECT_LE(details.stored().line(details.storedRow(last)).size(), kReportValueBytes + 1);
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.contains(QStringLiteral("Maildetails.txt are longer than 65")))
      << boxes.shown()[0].text.toStdString();
  // The million rows sort as any list does.
  v.ColumnClick(kDetailsPage, 0);
  EXPECT_EQ(v.LastSortColumn, 0);
}

// Cancel stops a load that has begun (the rows read stay) without closing
// the window. The file is large enough that the click comes while it is
// read (a FIFO in its place is refused, never waited on).
TEST_F(ReportsTest, CancelStopsALoadInHandAndTheWindowStays) {
  const std::string file = dir_.sub("Maildetails.txt");
  const std::string line = "1 ;03/03/2003 ;ann ;far.test ;50 ;s ;x@local.test ;\r\n";
  std::string text;
  while (text.size() < (std::size_t{64} << 20)) text += line;
  ASSERT_TRUE(test::write_file(file, text));
  const int total = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  Tfrmreports v(ctx());
  v.show();
  // Set inside the timer while the load runs and checked only after readfiles has returned, when
  // the controls are back in their idle state.
  bool busy = false, barShown = false, clicked = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &v, [&] {
    // The timer polls until the Cancel button appears, which happens during the load. The flag
    // keeps later ticks from clicking again.
    if (clicked || !v.btncancel->isVisible()) return;
    busy = v.loading() && !v.btntoday->isEnabled() && !v.btnprint->isEnabled();
    barShown = v.ProgressBar1->isVisible();
    const QString pictures = qEnvironmentVariable("PARCELOX_SCREENSHOT_DIR");
    if (!pictures.isEmpty()) v.grab().save(pictures + QStringLiteral("/%1-Tfrmreports-loading.png").arg(programName()));
    v.btncancel->click();
    clicked = true;
  });
  watch.start(1);
  test::MessageBoxRecorder boxes;
  // Returns only after the load has stopped, so the timer above is served from inside this call.
  v.readfiles(QString::fromStdString(file), kDetailsPage);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(barShown);
  // The rows read before the stop stay, never the rest of the file.
  const int rows = v.models[kDetailsPage]->rows();
  EXPECT_LT(rows, total);
  EXPECT_TRUE(v.isVisible());
  EXPECT_FALSE(v.loading());
  EXPECT_FALSE(v.btncancel->isVisible());
  EXPECT_TRUE(v.btntoday->isEnabled());
  // Stopping by the user's wish is not an error, so no message about an incomplete file may
  // appear.
  EXPECT_TRUE(boxes.shown().empty());

  // A FIFO in the file's place is named, not waited on.
  std::filesystem::remove(file);
  // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing does
  // so here, so a loader that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  LoadOutcome outcome;
  ReportRows none;
  outcome = LoadReportRows(QString::fromStdString(file), false, 5, none, nullptr);
  EXPECT_EQ(outcome.result, LoadResult::kUnreadable);
  EXPECT_TRUE(outcome.why.contains(QStringLiteral("FIFO"))) << outcome.why.toStdString();
}

// A report file a member swapped for a link to another account's file, in
// the report folder the product group writes: the link is refused and
// said to be one, and nothing of that file shows in the list.
TEST_F(ReportsTest, AReportFileSwappedForALinkIsRefusedAndSaidSo) {
  const std::string secret = dir_.mkdir("private") + "/details";
  ASSERT_TRUE(test::write_file(secret, "1 ;03/03/2003 ;hunter2 ;far.test ;50 ;s ;x@local.test ;\r\n"));
  const std::string day = root_ + "/03-03-2003";
  fs::create_directories(day);
  // 02770 makes the folder writable by its group and sets the setgid bit, the shared kind of
  // folder in which the link must be refused.
  ASSERT_EQ(::chmod(day.c_str(), 02770), 0);
  fs::create_symlink(secret, day + "/Maildetails.txt");
  test::MessageBoxRecorder boxes;
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kDetailsPage);
  ReportList& details = *v.models[kDetailsPage];
  for (int r = 0; r < details.rows(); ++r)
    for (int c = 0; c < 7; ++c) EXPECT_NE(details.value(r, c), QStringLiteral("hunter2")) << r << " " << c;
  // Just one message, which gives the reason but must not repeat anything from the linked file.
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.contains(QStringLiteral("symbolic link"))) << boxes.shown()[0].text.toStdString();
  EXPECT_FALSE(boxes.shown()[0].text.contains(QStringLiteral("hunter2")));
}

// Day files the viewer cannot read as they were written are said aloud when
// the window opens, never shown as a quiet or complete list: a NUL byte in
// the daily figures (their rows shown as read), a folder in a detail file's
// place (on the first display of its page), a day the generator failed on,
// a day whose log the generator could not read whole (its figures shown
// from the lines it could), a detail file cut inside its last line (its
// rows shown as read).
TEST_F(ReportsTest, DayFilesThatCannotBeReadWholeAreSaidAloud) {
  // The field what names the trace and the picture, make writes the files, said is the part of the
  // message that must appear, and rows is the number of rows left on the page.
  struct Case {
    const char* what;
    int page;
    std::function<void()> make;
    const char* said;
    int rows;
  } cases[] = {
      {"NUL", kDailyPage,
       [this] {
         // The length is given because the text contains NUL bytes and would otherwise end at the
         // first one: 19 characters before them, the 2 NULs, 17 characters after them and the line
         // end make 40.
         put("03-03-2003", "Dailyanalysis.txt", std::string("03/03/2003 ;3 ;1 ;1\0\0 ;2 ;200 ;0 ;0 ;0\r\n", 40));
       },
       "Dailyanalysis.txt holds NUL bytes", 1},
      {"folder", kDetailsPage,
       [this] {
         // Valid daily figures keep the opening scan quiet, so the one message expected comes from
         // the detail page.
         put("03-03-2003", "Dailyanalysis.txt", DailyLine("03/03/2003", 3));
         fs::create_directories(root_ + "/03-03-2003/Maildetails.txt");
       },
       "it is a directory", 0},
      {"generator", kDailyPage,
       [this] {
         // A log the generator will not read (a link in the group's folder):
         // it ends with an error and writes nothing.
         const std::string day = root_ + "/03-03-2003";
         fs::create_directories(day);
         ASSERT_EQ(::chmod(day.c_str(), 02770), 0);
         const std::string log = dir_.sub("elsewhere.log");
         ASSERT_TRUE(test::write_file(log, ""));
         fs::create_symlink(log, day + "/REPORT.LOG");
       },
       "The report generator failed on", 0},
      {"log line", kDailyPage,
       [this] {
         // A hole of NUL bytes where a crash cut the log, then a mail.
         put("03-03-2003", "REPORT.LOG",
             std::string(512, '\0') +
                 "\r\n[1] => Mon Mar 03 09:00:00 2003\r\n[1] => Processing: /inst/in/G.MSG (80)\r\n"
                 "[1] => From: eve@far.test\r\n");
       },
       "Some lines of the report log in", 1},
      {"cut line", kDetailsPage,
       [this] {
         // The file stops in the middle of the second mail, without a line end. The cut row is
         // still shown, hence two rows, and the message tells that it is incomplete.
         put("03-03-2003", "Maildetails.txt",
             "1 ;03/03/2003 ;alice ;far.test ;50 ;hello ;bob@local.test ;\r\n2 ;03/03/2003 ;carol ;far.te");
       },
       "Maildetails.txt ends inside a line", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty directory under the same path, because the settings keep
    // pointing there.
    fs::remove_all(root_);
    fs::create_directories(root_);
    c.make();
    // Declared before the window, since some of the messages appear while it is being constructed.
    test::MessageBoxRecorder boxes;
    Tfrmreports v(ctx());
    v.show();
    v.PageControl1->setCurrentIndex(c.page);
    EXPECT_EQ(v.models[c.page]->rows(), c.rows);
    const QString pictures = qEnvironmentVariable("PARCELOX_SCREENSHOT_DIR");
    if (!pictures.isEmpty())
      v.grab().save(pictures +
                    QStringLiteral("/%1-Tfrmreports-%2.png").arg(programName(), QString::fromLatin1(c.what)));
    EXPECT_EQ(boxes.shown().size(), 1u);
    // Without a message there is no element 0 to read; going on to the next case keeps one failure
    // from hiding the others.
    if (boxes.shown().empty()) continue;
    EXPECT_TRUE(boxes.shown()[0].text.contains(QString::fromLatin1(c.said))) << boxes.shown()[0].text.toStdString();
  }
}

// A day folder a member of the group swapped for a link to another
// account's folder: nothing in it is read, the generator never writes into
// it (at opening, on Refresh, on Generate), and the window says so.
TEST_F(ReportsTest, ADayFolderSwappedForALinkIsNeitherReadNorGenerated) {
  ASSERT_EQ(::chmod(root_.c_str(), 02770), 0);
  const std::string secret = dir_.mkdir("private");
  // The total of 77 occurs nowhere else, so it would show up in column 2 if the linked folder were
  // read.
  ASSERT_TRUE(test::write_file(secret + "/Dailyanalysis.txt", DailyLine("03/02/2003", 77)));
  ASSERT_TRUE(
      test::write_file(secret + "/Maildetails.txt", "1 ;03/02/2003 ;hunter2 ;far.test ;50 ;s ;x@local.test ;\r\n"));
  const std::string empty = dir_.mkdir("other");
  // A log without daily figures is what makes the opening scan run the generator, so this link
  // would draw the generator into the other folder if it were followed.
  ASSERT_TRUE(test::write_file(empty + "/report.log", ""));
  fs::create_symlink(secret, root_ + "/02-03-2003");
  fs::create_symlink(empty, root_ + "/01-03-2003");
  put("03-03-2003", "Dailyanalysis.txt", DailyLine("03/03/2003", 3));
  test::MessageBoxRecorder boxes;
  Tfrmreports v(ctx());
  EXPECT_EQ(Column(v, kDailyPage, 2), QStringList({"3"}));
  // Both links are named in a single message for the whole scan.
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_TRUE(boxes.shown()[0].text.contains(QString::fromStdString(root_ + "/02-03-2003 is a symbolic link")))
      << boxes.shown()[0].text.toStdString();
  EXPECT_TRUE(boxes.shown()[0].text.contains(QString::fromStdString(root_ + "/01-03-2003 is a symbolic link")));

  // The detail pages of those days, by Refresh and by Generate.
  for (const QDate day : {QDate(2003, 3, 1), QDate(2003, 3, 2)}) {
    v.PageControl1->setCurrentIndex(kDetailsPage);
    v.dates[kDetailsPage]->setDate(day);
    v.btnrefreshClick();
    v.dates[kDetailsPage]->setDate(day);
    // Setting the picker to a date it already has changes nothing and may leave the button
    // disabled. A click on a disabled button does nothing, so it is enabled here to make sure
    // Generate is really tried.
    v.generates[kDetailsPage]->setEnabled(true);
    v.generates[kDetailsPage]->click();
    for (int r = 0; r < v.models[kDetailsPage]->rows(); ++r)
      EXPECT_NE(v.models[kDetailsPage]->value(r, 2), QStringLiteral("hunter2"));
  }
  // A run for today's own directory is allowed; a run that names a day folder is not.
  for (const std::string& r : Runs()) EXPECT_EQ(r, run("")) << "the generator ran on a linked day folder";
  EXPECT_FALSE(fs::exists(empty + "/Dailyanalysis.txt"));
  EXPECT_FALSE(fs::exists(empty + "/Maildetails.txt"));
  ASSERT_GE(boxes.shown().size(), 2u);
  // Message 0 came from the opening scan; the later ones come from Refresh and Generate and must
  // give the same reason.
  for (std::size_t b = 1; b < boxes.shown().size(); ++b)
    EXPECT_TRUE(boxes.shown()[b].text.contains(QStringLiteral("symbolic link"))) << boxes.shown()[b].text.toStdString();
}

// At its default size every tab caption and column title shows whole, and
// every list's columns fit its width, with the form's titles and with
// longer ones from the language file.
TEST_F(ReportsTest, AtItsDefaultSizeEveryTabAndColumnTitleShowsWhole) {
  // The form's own titles have to come first, because language.ini stays in place once written and
  // would be read by a window made after it.
  for (const bool language : {false, true}) {
    if (language) {
      ASSERT_TRUE(test::write_file(install_ + "language.ini",
                                   "[Report]\r\nSno=S.No\r\nmailsreceivedinbytes=Bytes of the mails received from "
                                   "outside\r\ntabmrece=Mails Received from Foreign Domains, by domain\r\n"));
    }
    Tfrmreports v(ctx());
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    QTabBar* bar = v.PageControl1->tabBar();
    // A bar narrower than its size hint would have to shorten captions or add scroll buttons.
    EXPECT_GE(bar->width(), bar->sizeHint().width()) << language;
    for (int p = 0; p < kReportPages; ++p) {
      v.PageControl1->setCurrentIndex(p);
      // Lets the page shown last finish its layout before its widths are measured.
      QCoreApplication::processEvents();
      QHeaderView* header = v.lists[p]->horizontalHeader();
      int total = 0;
      for (int c = 0; c < v.models[p]->columnCount(); ++c) {
        total += header->sectionSize(c);
        if (p == kAttachmentsPage && c == 6) continue;  // the extension's hidden column
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << language << " " << p << " " << c;
      }
      EXPECT_LE(total, v.lists[p]->viewport()->width()) << language << " " << p;
    }
    // A mail's date shows with its time.
    const QFontMetrics metrics(v.lists[kDetailsPage]->font());
    EXPECT_GT(v.lists[kDetailsPage]->columnWidth(1), metrics.horizontalAdvance(QStringLiteral("12/31/2003 23:59:59")));
  }
}

// Every control the language file's [Report] keys name is in the window.
TEST_F(ReportsTest, EveryKeyOfTheLanguageTableNamesAControlOfTheWindow) {
  Tfrmreports v(ctx());
  const FormLoader* loader = FindFormLoader(QStringLiteral("LoadReportsTexts"));
  ASSERT_NE(loader, nullptr);
  QStringList missing;
  for (const TextKey& key : loader->keys) {
    if (key.kind != TextKind::kText) continue;
    // A key without a target list names its control itself; with one, the text goes to several
    // controls separated by commas.
    const QString targets = QString::fromLatin1(key.targets != nullptr ? key.targets : key.key);
    for (const QString& name : targets.split(u',')) {
      // Searches by object name for any QObject, so menu actions count as well as widgets. The
      // missing names are collected to show them in one failure.
      if (v.findChild<QObject*>(name) == nullptr) missing << name;
    }
  }
  EXPECT_EQ(missing, QStringList());
  // The sixth page carries its key's caption.
  ASSERT_TRUE(test::write_file(install_ + "language.ini", "[Report]\r\ntabredetails=Local users\r\n"));
  // Needs a second window, because the first one was built before language.ini existed.
  Tfrmreports translated(ctx());
  EXPECT_EQ(translated.PageControl1->tabText(kLocalUsersPage), QStringLiteral("Local users"));
}

TEST_F(ReportsTest, PrintWithoutADefaultPrinterSaysSo) {
  qunsetenv("PARCELOX_PRINTER_PDF");
  // Without the variable the answer depends on the machine, so the test runs only where there is
  // really no printer.
  if (HasDefaultPrinter()) GTEST_SKIP() << "this machine has a default printer";
  Tfrmreports v(ctx());
  test::MessageBoxRecorder boxes;
  v.btnprintClick();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("There is no default printer"));
}

// The ".xlsx" file the shell was last asked to open (its log's file column).
std::string OpenedWorkbook(const std::string& shellLog) {
  const std::string log = test::read_file(shellLog);
  // Searches from the end, so with several openings in the log the last one counts.
  const std::size_t at = log.rfind(".xlsx");
  if (at == std::string::npos) return {};
  // Without a TAB before the name, rfind returns npos, and adding 1 wraps it to 0, the start of
  // the log. The 5 below takes in the length of ".xlsx".
  const std::size_t start = log.rfind('\t', at) + 1;
  return log.substr(start, at + 5 - start);
}

// The spreadsheet as openpyxl reads it: one line per fact.
std::string ReadWorkbook(const std::string& file) {
  const char* script =
      "import sys, openpyxl\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "print('sheets', wb.sheetnames)\n"
      "ws = wb.active\n"
      "for row in ws.iter_rows():\n"
      "    print('row', [(c.value, c.data_type) for c in row])\n"
      "fonts = set((c.font.name, c.font.sz) for row in ws.iter_rows() for c in row if c.value is not None)\n"
      "print('fonts', sorted(fonts))\n"
      "print('widths', [round(ws.column_dimensions[openpyxl.utils.get_column_letter(i+1)].width or 0) > 0 "
      "for i in range(ws.max_column)])\n";
  // Needs python3 with openpyxl on the machine. With "-c" the file arrives as sys.argv[1]. A
  // failing script is reported here and whatever it printed is still returned to the caller.
  const test::ProgramRun r = test::run_program({"/usr/bin/python3", "-c", script, file});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

TEST_F(ReportsTest, PrintShowsThreeLandscapePagesAndExportsTheSamePage) {
  std::string days;
  for (int i = 1; i <= 41; ++i) days += DailyLine("03/03/2003", i);
  put("03-03-2003", "Dailyanalysis.txt", days);
  put("03-03-2003", "Attdetails.txt", "1 ;report.final.doc ;10 ;1 ;0 ;1\r\n");
  ASSERT_TRUE(test::write_file(
      install_ + "language.ini",
      "[Report]\r\nSno=No.\r\nmsgdate=Date\r\nemailid=Id\r\nfilename=File\r\nExporttoExcel=To sheet\r\n"));
  const std::string pdf = dir_.sub("report.pdf");
  const std::string shellLog = dir_.sub("shell.log");
  qputenv("PARCELOX_PRINTER_PDF", QByteArray::fromStdString(pdf));
  qputenv("PARCELOX_SHELL_LOG", QByteArray::fromStdString(shellLog));
  Tfrmreports v(ctx());
  ASSERT_EQ(v.models[kDailyPage]->rows(), 41);
  // Copied out of the preview inside the timer, since the preview is closed by the time
  // btnprintClick returns.
  QString status, exportCaption;
  // Queued before the print command because that call lasts until the preview closes. The lambda
  // runs in the preview's event handling, prints, exports and arranges for Escape to end the call.
  QTimer::singleShot(0, &v, [&] {
    auto* preview = v.findChild<Tfrmprintreport*>(QStringLiteral("Tfrmprintreport"));
    ASSERT_NE(preview, nullptr);
    status = preview->PreviewStatusBar1->PagePanel()->text();
    exportCaption = preview->BTNexporttoexcel->text();
    preview->PreviewToolbar1->Button(btnPrint)->click();
    preview->BTNexporttoexcel->click();
    // Escape closes it, once it had time to leave its picture.
    QTimer::singleShot(400, preview, [preview] {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(preview, &escape);
    });
  });
  v.btnprintClick();
  qunsetenv("PARCELOX_SHELL_LOG");
  EXPECT_EQ(status, QStringLiteral("Page 1 from 3"));
  EXPECT_EQ(exportCaption, QStringLiteral("To sheet"));
  const std::string info = test::PdfInfo(pdf);
  EXPECT_NE(info.find("Title:           Parcelox Report Printing"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  // A4 on its side: 297 by 210 mm are 842 by 595 points at 72 to the inch.
  EXPECT_NE(info.find("842 x 595 pts (A4)"), std::string::npos) << info;

  // The export went to the shell to be opened.
  const std::string workbook = OpenedWorkbook(shellLog);
  ASSERT_FALSE(workbook.empty()) << test::read_file(shellLog);
  const std::string read = ReadWorkbook(workbook);
  EXPECT_NE(read.find("sheets ['Parcelox-Report']"), std::string::npos) << read;
  EXPECT_NE(read.find("row [('Daily Analysis', 's')"), std::string::npos) << read;
  // Row 1 holds the page's title and row 2 the column titles. The language file here gives no text
  // for the third column, so openpyxl reads an empty cell, None of type 'n'.
  EXPECT_NE(read.find("row [('No.', 's'), ('Date', 's'), (None, 'n')"), std::string::npos) << read;
  // Figures are exported as text, type 's', just as the list shows them.
  EXPECT_NE(read.find("row [('1', 's'), ('03/03/2003', 's'), ('1', 's'), ('1', 's'), ('100', 's')"), std::string::npos)
      << read;
  EXPECT_NE(read.find("row [('41', 's'), ('03/03/2003', 's'), ('41', 's')"), std::string::npos) << read;
  EXPECT_NE(read.find("fonts [('Arial', 9.0)]"), std::string::npos) << read;
  // Ten columns: the row number and the nine fields of a daily line, each with a width set.
  EXPECT_NE(read.find("widths [True, True, True, True, True, True, True, True, True, True]"), std::string::npos)
      << read;
  fs::remove(workbook);

  // Att. Details with the language file's titles: the seventh column "Hiden".
  v.PageControl1->setCurrentIndex(kAttachmentsPage);
  ASSERT_EQ(v.models[kAttachmentsPage]->rows(), 1);
  // A log of its own for the second export keeps the first workbook's line out of the search.
  qputenv("PARCELOX_SHELL_LOG", QByteArray::fromStdString(shellLog + "2"));
  // Exports the current page directly, without the preview.
  v.Selectpage();
  qunsetenv("PARCELOX_SHELL_LOG");
  const std::string workbook2 = OpenedWorkbook(shellLog + "2");
  ASSERT_FALSE(workbook2.empty()) << test::read_file(shellLog + "2");
  const std::string read2 = ReadWorkbook(workbook2);
  EXPECT_NE(read2.find("('Hiden', 's')]"), std::string::npos) << read2;
  // The extension is what follows the first dot, so report.final.doc gives "final.doc" in the
  // seventh column.
  EXPECT_NE(read2.find("row [('1', 's'), ('report.final.doc', 's'), ('10', 's'), ('1', 's'), ('0', 's'), ('1', 's'), "
                       "('final.doc', 's')]"),
            std::string::npos)
      << read2;
  fs::remove(workbook2);
  qunsetenv("PARCELOX_PRINTER_PDF");
}

// The wheel over the preview's page scrolls it down and back up.
TEST_F(ReportsTest, PrintPreviewScrollsWithTheMouseWheel) {
  std::string days;
  for (int i = 1; i <= 5; ++i) days += DailyLine("03/03/2003", i);
  put("03-03-2003", "Dailyanalysis.txt", days);
  // Makes a printer available; without one the print command would end at its message and no
  // preview would open.
  qputenv("PARCELOX_PRINTER_PDF", QByteArray::fromStdString(dir_.sub("wheel.pdf")));
  Tfrmreports v(ctx());
  // The start value -1 differs from the 0 expected after scrolling back, so a lambda that never
  // ran cannot pass for a success.
  int range = 0, down = -1, up = -1;
  QTimer::singleShot(0, &v, [&] {
    auto* preview = v.findChild<Tfrmprintreport*>(QStringLiteral("Tfrmprintreport"));
    ASSERT_NE(preview, nullptr);
    preview->Preview1->SetViewMode(vmCustom);
    // At twice its size the page is taller than the box around it, which gives the scroll bar a
    // range.
    preview->Preview1->SetViewScale(200);
    QCoreApplication::processEvents();
    QWidget* page = preview->Preview1->PagePanel();
    QScrollBar* bar = preview->Preview1->ScrollBox()->verticalScrollBar();
    range = bar->maximum();
    // An angle delta of 120 is one notch of a usual wheel; a negative one turns it towards the
    // user and scrolls down.
    const auto wheel = [&](int delta) {
      const QPointF at(page->width() / 2.0, 20);
      QWheelEvent event(at, page->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      // As the window system delivers it: only such a wheel event goes on
      // to the parents that the page leaves it to.
      QSpontaneKeyEvent::setSpontaneous(&event);
      QApplication::instance()->notify(page, &event);
    };
    wheel(-120);
    down = bar->value();
    wheel(120);
    up = bar->value();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(preview, &escape);
  });
  v.btnprintClick();
  qunsetenv("PARCELOX_PRINTER_PDF");
  // Without a range there is nothing to scroll, and the two values below would prove nothing.
  ASSERT_GT(range, 0);
  EXPECT_GT(down, 0);
  EXPECT_EQ(up, 0);
}

// The workbooks left in the export's directory.
std::vector<std::string> Workbooks(const std::string& dir) {
  std::vector<std::string> out;
  // File names are taken whatever their extension, so a leftover temporary file is noticed as well
  // as a workbook.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST_F(ReportsTest, ExportOfARowShortOfValuesIsCancelledAndLeavesNoFile) {
  const std::string temp = dir_.mkdir("temp");
  // Sends the export to an empty directory of the test's own, where a file left behind can be
  // seen.
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "TempDir", temp.c_str()));
  // Three fields instead of the eight of a full mail line, so the row has no value for the later
  // columns.
  put("03-03-2003", "Maildetails.txt", "1 ;03/03/2003 ;ann\r\n");
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kDetailsPage);
  test::MessageBoxRecorder boxes;
  v.Selectpage();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].text, QStringLiteral("Excel transaction cancelled."));
  EXPECT_EQ(Workbooks(temp), std::vector<std::string>());
}

TEST(ReportExport, CellTextEscapesTheFormsEscapesAndCutsToACell) {
  // Exactly as long as a cell may be, so it passes uncut. One character more keeps the first
  // kCellCharacters - 1 and ends in the one-character mark, which brings it back to the limit.
  const QString max(kCellCharacters, u'v');
  // In the case of counted escapes, 10 places remain after the run of "v": the 9 characters
  // "_x005F_x0" and the mark fill them. In the surrogate case 2 remain; the mark takes one, and
  // the other cannot hold half a pair, so the result is one short of the limit.
  struct Case {
    QString value, cell;
  } cases[] = {
      {"plain", "plain"},
      {"_x0041_", "_x005F_x0041_"},
      {"a_x00e9_b_X0041_c_x004_", "a_x005F_x00e9_b_X0041_c_x004_"},  // only "_x" and four hex digits
      {max, max},
      {max + "w", max.left(kCellCharacters - 1) + kCutMark},
      // Escapes count: what is written stays within a cell.
      {QString(kCellCharacters - 10, u'v') + "_x0041__x0042_",
       QString(kCellCharacters - 10, u'v') + "_x005F_x0" + kCutMark},
      // A pair of surrogates is never split.
      {QString(kCellCharacters - 2, u'v') + QString::fromUcs4(U"\U00010400\U00010400"),
       QString(kCellCharacters - 2, u'v') + kCutMark},
  };
  for (const Case& c : cases) {
    const QString cell = CellText(c.value);
    EXPECT_EQ(cell, c.cell) << c.value.left(40).toStdString();
    EXPECT_LE(cell.size(), kCellCharacters);
  }
}

TEST_F(ReportsTest, ExportCutsAValueLongerThanACellAndKeepsLiteralEscapes) {
  const std::string temp = dir_.mkdir("temp");
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "TempDir", temp.c_str()));
  // The subject exceeds a cell, the recipient looks like an escape but is literal text, and the
  // attachment name holds a control character that XML 1.0 cannot carry and that must be written
  // as an escape.
  put("03-03-2003", "Maildetails.txt",
      "1 ;03/03/2003 ;ann ;far.test ;50 ;" + std::string(40000, 's') + " ;_x0041_@far.test ;a\x02z.doc\r\n");
  const std::string shellLog = dir_.sub("shell.log");
  qputenv("PARCELOX_SHELL_LOG", QByteArray::fromStdString(shellLog));
  Tfrmreports v(ctx());
  v.PageControl1->setCurrentIndex(kDetailsPage);
  test::MessageBoxRecorder boxes;
  v.Selectpage();
  qunsetenv("PARCELOX_SHELL_LOG");
  EXPECT_TRUE(boxes.shown().empty());
  const std::string workbook = OpenedWorkbook(shellLog);
  ASSERT_FALSE(workbook.empty()) << test::read_file(shellLog);
  // As a spreadsheet reads the cells: "_xHHHH_" stands for its character.
  const char* script =
      "import sys, re, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
      "text = lambda v: re.sub('_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), v)\n"
      "subject = ws.cell(3, 6).value\n"
      "print(len(subject), subject[:2], hex(ord(subject[-1])))\n"
      "print(text(ws.cell(3, 7).value))\n"
      "print(repr(text(ws.cell(3, 8).value)))\n";
  const test::ProgramRun r = test::run_program({"/usr/bin/python3", "-c", script, workbook});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "32767 ss 0x2026\n_x0041_@far.test\n'a\\x02z.doc'\n");
  fs::remove(workbook);
}

TEST_F(ReportJumps, ThePagesAndTheOptionsDialogLeaveTheirPictures) {
  threeDays();
  Tfrmreports v(ctx());
  for (int p = 0; p < kReportPages; ++p) {
    v.PageControl1->setCurrentIndex(p);
    QCoreApplication::processEvents();
    test::Photograph(v, v.tabs[p]->objectName());
  }
  // The options dialog holds up BTNoptionClick until it is closed, so the timer is queued first.
  // The delay gives the dialog time to appear, and it is then found by object name among the
  // top-level widgets.
  QTimer::singleShot(300, &v, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == u"Tfrmreportoption" && w->isVisible()) w->close();
    }
  });
  v.BTNoptionClick();
}

}  // namespace
}  // namespace px
