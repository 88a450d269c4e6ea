#pragma once
// Tfrmreports: the report viewer. Six pages of lists filled from the report
// generator's day files (report_files.h): the daily analysis over a range of
// days and, for one chosen day, the mails received from foreign domains,
// the mails sent from local domains, the mail details, the attachment
// details and the mails received by local users. The day's files lie in
// the report directory for today and in the day folder "dd-mm-yyyy" below
// it for any other day; where a folder holds the day's "report.log" but
// not the files, the viewer runs the generator ("Report.exe DIR/ /s") on
// it first.
//
// Files are read and lists sorted on another thread while the window keeps
// working (a progress bar and Cancel show once one takes a moment): Close
// and Cancel stop the load or sort in hand and the rest of the command, the
// bus message "REPORTCANCEL" stops the next day-folder scan after its first
// folder. While a load or sort runs the other commands wait (they are
// disabled, and a page shown for the first time is read once it is done); a
// close during a load ends the load first, then the window. A file that
// cannot be read whole (no room or memory left, a read error) or whose
// values had to be cut says so once the command is done.
//
// The pop-up commands open a day's details from a Daily row and jump from
// a row to the related row of another page; every list sorts by a column
// when its header is clicked, with one sort state shared by all lists.
// Print shows the active page's list in the report print window, whose
// "Export to Excel" writes it as a spreadsheet file (Selectpage).
#include <QDate>
#include <QDateEdit>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "console/reports/report_files.h"
#include "console/reports/report_sort.h"
#include "desktop/common/context.h"

namespace px {

class QtMessageListener;

// The pages by position.
enum ReportPage { kDailyPage = 0, kReceivedPage, kSentPage, kDetailsPage, kAttachmentsPage, kLocalUsersPage };
inline constexpr int kReportPages = 6;

class Tfrmreports : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmreports(const DesktopContext& ctx, QWidget* parent = nullptr);
  ~Tfrmreports() override;

  // ---- Controls -------------------------------------------------------------
  QTabWidget* PageControl1;
  std::array<QWidget*, kReportPages> tabs{};
  std::array<QTableView*, kReportPages> lists{};
  std::array<ReportList*, kReportPages> models{};
  // The single-day date boxes of pages 1 to 5 (index 0 unused) and their
  // Generate buttons.
  std::array<QDateEdit*, kReportPages> dates{};
  std::array<QPushButton*, kReportPages> generates{};
  QGroupBox* GBfilter;
  QDateEdit* dtpfrom;
  QDateEdit* dtpto;
  QPushButton* btnfilter;
  QPushButton* BTNoption;
  QPushButton* btnprint;
  QPushButton* btnrefreshall;
  QPushButton* btnrefresh;
  QPushButton* btntoday;
  QPushButton* btnclose;
  // Shown while a load or sort takes a moment.
  QProgressBar* ProgressBar1;
  QPushButton* btncancel;
  QMenu* popmenudaily;
  QMenu* popmenumrece;
  QMenu* popmsent;
  QMenu* popatt;
  QMenu* PopupMenu1;
  QAction* popmreceived;
  QAction* popmailsent;
  QAction* popmaildetails;
  QAction* poprefresh;
  QAction* popshowrecdetails;
  QAction* popshowsent;
  QAction* popshowatt;
  QAction* popupshowsend;
  QAction* popuserdetails;
  QAction* popsortbyext;
  QAction* Showattfile;

  // ---- State ---------------------------------------------------------------
  QString ReportRoot;  // the report directory, without a trailing "/"
  QString AppFolder;   // the install directory, with a trailing "/"
  bool CloseRequested = false;
  bool CancelRequested = false;
  quint32 ReportCancelMessage = 0;
  QString CurrentDay;
  std::array<bool, kReportPages> PendingFirstLoad{};
  int FolderCount = 0;
  bool RegenerateToday = false;
  QStringList ColumnTitles;
  int LastSortColumn = -1;
  bool SortAscending = true;
  // The pause after each generator run: 1,000 ms; tests shorten it here
  // before the viewer is made (the opening scan may run the generator).
  static inline int defaultGeneratorPauseMs = 1000;
  int generatorPauseMs = defaultGeneratorPauseMs;

  // ---- Operations ------------------------------------------------------------
  void FormCreate();
  void fillview();
  void setdaily();
  void addLogs();
  void readfiles(const QString& path, int page);
  // The generator on a location (the report directory or a day folder).
  void RunGenerator(const QString& location);
  // The report directory's day folders, in name order; a planted link is
  // left out and named (refusedFolder).
  QStringList dayFolders();
  // True, and said among the load's problems, when `dir` is a link a member
  // put in a folder others can write.
  bool refusedFolder(const QString& dir);
  // A generator run that failed (exit status `code`, kStillActive when it
  // did not start) is said among the load's problems.
  void noteGenerator(const QString& location, int code);
  void Enableall();
  void Disableall();
  void PageControl1Change();
  void dtpfromCloseUp();
  void dtptoCloseUp();
  void btnfilterClick();
  void callfilter();
  void btnrefreshallClick();
  void btntodayClick();
  void btnrefreshClick();
  void poprefreshClick();
  void GenerateClick(int page);
  void NewCallAll();
  void lstvdailyClick();
  void BTNoptionClick();
  void btnprintClick();
  void btncloseClick();
  // Cancel: stops the load or sort in hand and the rest of its command.
  void btncancelClick();
  void Selectpage();

  // Pop-up views and sorting.
  void ColumnClick(int page, int column);
  void DayView(int page);
  void popshowrecdetailsClick();
  void popshowsentClick();
  void popuserdetailsClick();
  void popshowattClick();
  void popupshowsendClick();
  void ShowattfileClick();
  void s();
  void popupEnabling(int page);

  // The location of a day: the report directory for today, else its day
  // folder.
  QString Location(const QDate& day) const;
  QString DayFolder(const QDate& day) const;
  // The report file of a page.
  static QString FileOf(int page);
  // The comparison of a column of a page.
  static RowOrder OrderOf(int page, int column);
  // The date of a page's date box (the Daily page: none).
  QDate PageDate(int page) const;
  // The row selected in a page's list, or -1.
  int SelectedRow(int page) const;
  void SelectRow(int page, int row);
  // Whether a load or sort runs.
  bool loading() const { return busy_ > 0; }
  // The window's size when it opens: every tab and column title whole.
  QSize DefaultSize() const;
  // The archived copy "Show Attachment" opens, or "" when there is none.
  QString ArchivedAttachment() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class LoadScope;
  // Logical enabling of a command control; a load keeps it disabled.
  void enable(QWidget* control, bool on);
  void applyEnabling();
  void setRunControls(bool on);
  // Refresh and Refresh All by the page in front.
  void refreshButtons();
  void setDate(QDateEdit* box, const QDate& day);
  void clearPage(int page);
  // Reads the file of a page from `dir` when it exists (emptying the list
  // first); false when it does not exist.
  bool loadPage(int page, const QString& dir, const QDate& day);
  void loadDetailPages(const QDate& day);
  void readDayFolder(const QString& dir);
  void readToday();
  // A jump: selects the first row of the target page whose values equal
  // the keys after sorting it by the target column (reading the target's
  // file from the day folder of `loadDay` when its list is empty).
  void Jump(const std::vector<std::pair<int, QString>>& keys, int target, int targetColumn, const QDate& loadDay);
  // The trimmed value of a page's selected row; none without a selected
  // row or while a load runs.
  std::optional<QString> Picked(int page, int column) const;
  // Lets the window work during a load or sort (the progress bar shown
  // once it takes a moment, -1 when the share done is not known); false
  // when it is to stop.
  bool pump(int percent);
  // Whether the command in hand is to stop (Close or Cancel).
  bool stopped() const { return CloseRequested || stop_; }
  // Sorts a page's list off the window thread; false when it was stopped
  // or failed (the list then keeps its order).
  bool sortPage(int page, int column, RowOrder order, bool ascending);
  // What a read left to be said once the command is done.
  void noteLoad(const QString& path, const LoadOutcome& outcome);
  // Every column as wide as its title (at least 100 pixels; a date column
  // as a date with its time).
  void fitColumns(int page);
  // After a load: every column as wide as its values where the list has
  // the room, else the widest ones narrowed first, none below fitColumns'
  // width. A list not shown yet is fitted when it shows.
  void fitColumnsToRows(int page);
  void pause(int ms);
  bool isToday(const QDate& day) const;
  QStringList localDomains() const;
  QString text(const char* name, const char* otherwise) const;

  DesktopContext ctx_;
  std::unique_ptr<QtMessageListener> listener_;
  int busy_ = 0;
  bool stop_ = false;
  bool firstLoadWaiting_ = false;
  QElapsedTimer busyClock_;
  QStringList problems_;
  bool settingDates_ = false;
  bool settingPage_ = false;
  QHash<QWidget*, bool> wanted_;
  QDate openingDay_;               // the day of CurrentDay
  bool openingGenerated_ = false;  // today's files written for the first display
  std::array<bool, kReportPages> rowsFitPending_{};
  QList<QWidget*> commands_;
};

// A report list's view over its model: a read-only report-style list,
// whole-row selection, a title per column that a click sorts by.
QTableView* NewReportListView(ReportList* model, QWidget* parent = nullptr);

// Makes the viewer, shows it modally and frees it (the Reports menu item).
void ShowReports(const DesktopContext& ctx, QWidget* parent);

}  // namespace px
