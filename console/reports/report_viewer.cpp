// Tfrmreports: the report viewer.
#include "console/reports/report_viewer.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "console/policy/report_options_dialog.h"
#include "console/reports/report_export.h"
#include "console/reports/report_print_preview.h"
#include "console/reports/report_sort.h"
#include "console/shell/form_texts.h"
#include "desktop/common/background.h"
#include "desktop/common/clock.h"
#include "desktop/common/form_build.h"
#include "desktop/common/local_path.h"
#include "desktop/common/msg_bus_qt.h"
#include "desktop/common/msgbox_seam.h"
#include "desktop/common/printer_seam.h"
#include "desktop/common/shell.h"
#include "desktop/common/system_services.h"
#include "platform/group_files.h"
#include "platform/msg_bus.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/report_generator.h"
#include "utility/setting_catalogue.h"
#include "utility/setting_keys.h"

namespace px {

namespace {

// One row of the page table. The Daily page leaves every member after `numbered` null; the
// constructor builds that page in its own branch and never reads them there.
struct PageDesign {
  const char* tab;
  const char* caption;
  const char* list;
  const char* file;
  bool numbered;
  const char* date;      // the single-day date box (none on the Daily page)
  const char* generate;  // its Generate button
  const char* label;     // the page's label above its list
  const char* labelText;
  const char* dateLabel;  // "Select Report Date"
};

// Indexed by the page constants, so the rows must stay in the order of kDailyPage, kReceivedPage
// and the rest. kFormColumns and kTitleKeys follow the same order. `numbered` goes to the
// ReportList and is true for the pages whose first column is "S.No".
constexpr PageDesign kPages[kReportPages] = {
    {"tabdaily", "Daily Analysis", "lstvdaily", "Dailyanalysis.txt", true, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"tabmrece", "Mails Received from Foreign Domains", "lstvmrece", "virusbymailsrecvd.txt", true, "dtpmrece",
     "btnreceivedapply", "lblvirusfoundmrece", "Viruses Found in Incoming Mails", "lblsreportmrece"},
    {"tabmsent", "Mails Sent From Local Domains", "lstvmailsent", "virusbymailssent.txt", true, "dtpmailsent",
     "btnsentapply", "lblvirusfoundmsent", "Virus found in Outgoing mails", "lblsreportmsent"},
    {"tabmdetails", "Mail Details", "lstvmadetails", "Maildetails.txt", false, "tpmdetails", "btnmaapply",
     "lblmdetails", "Mail Details", "lblmardate"},
    {"tabattdetails", "Att. Details", "lstvattdetails", "Attdetails.txt", false, "tpattdetails", "btnattdetailsapply",
     "lblattdetails", "Attachment Details", "lblselectatt"},
    // Named as the language file's keys name them.
    {"tabredetails", "Mails Received by Local Users", "lstvsrdmlocal", "Mailsrecvdbylocal.txt", true, "dtpsrdmlocal",
     "btnreciapply", "lblredetails", "Mails Received by Local Users", "lblrerdate"},
};

// The columns of the form, page by page, and the language keys of the 41
// titles that replace them.
const char* const kFormColumns[kReportPages][10] = {
    {"S.No", "Msg Date", "Total Mails", "Mails Sent", "Mail Sent in Bytes", "Mails Received", "Mails Received in Bytes",
     "Infected", "Deleted", "Cleaned"},
    {"S.No", "Foreign Domain Name", "Total Mails", "Size", "Infected Mails"},
    {"S.No", "Domain Name", "User", "Total Mails", "Size", "Infected Mails"},
    {"Email Id", "Msg. Date", "Sender Name", "Domain Name", "Size", "Subject", "Recipient Details", "Attachments"},
    {"Email Id", "Filename", "Size", "Infected", "Deleted", "Cleaned"},
    {"S.No", "Domain Name", "User", "Total Mails", "Size", "Infected Mails"},
};
// Each row must have as many entries as its row in kFormColumns. FormCreate puts the looked-up
// titles into one flat list and fillview cuts it up again by ColumnsOf, so a column added to one
// table alone would shift the titles of every later page.
const char* const kTitleKeys[kReportPages][10] = {
    {"Sno", "msgdate", "totalmails", "mailssent", "mailsentinbytes", "mailsreceived", "mailsreceivedinbytes",
     "infected", "deleted", "cleaned"},
    {"Sno", "foreigndomainname", "totalmails", "size", "infected"},
    {"Sno", "domainname", "user", "totalmails", "size", "infected"},
    {"emailid", "msgdate", "sendername", "domainname", "size", "subject", "tabredetails", "Attachments"},
    {"emailid", "filename", "size", "infected", "deleted", "cleaned"},
    {"Sno", "domainname", "user", "totalmails", "size", "infected"},
};
// The place just after the six titled columns (0 to 5) of Att. Details. fillview adds this column
// with no width, and s() sorts by it.
constexpr int kExtensionColumn = 6;
// A load or sort lets the window work this often, and shows its progress
// once it has run this long.
constexpr int kPumpMs = 20;
// Counted from the start of the outermost load, so a short load never flashes the bar, while a run
// of many short ones still brings it up.
constexpr int kProgressAfterMs = 300;

int ColumnsOf(int page) {
  // The bound of 10 is needed as well as the null test: the Daily page fills all ten places and so
  // has no null to stop at.
  int n = 0;
  while (n < 10 && kFormColumns[page][n] != nullptr) ++n;
  return n;
}

// The file `name` in `dir` whatever its letter case; "" when nothing is
// there. Whatever stands under the name (a folder, a link, a FIFO) is
// given to the reader, which says why it cannot read it.
QString FileIn(const QString& dir, const QString& name) {
  const QString path = resolvedPath(dir + u'/' + name);
  const QFileInfo info(path);
  // exists() follows a link and is false for a broken one. The isSymLink() test keeps such a link,
  // so that it is reported as unreadable and not taken for a missing file.
  return info.exists() || info.isSymLink() ? path : QString();
}

// Whether `dir` holds the day's log "report.log" as a file.
bool HoldsLog(const QString& dir) {
  // Stricter than FileIn: a folder or a FIFO called "report.log" does not count, so the generator
  // is not started for it.
  const QString path = FileIn(dir, QStringLiteral("report.log"));
  return !path.isEmpty() && QFileInfo(path).isFile();
}

}  // namespace

// A load: the loading commands stay disabled while one runs.
class Tfrmreports::LoadScope {
 public:
  // Scopes nest, and busy_ counts them. btnrefreshClick holds one while RunGenerator and readfiles
  // open their own inside it; only the step from 0 to 1 starts the clock and greys the commands.
  explicit LoadScope(Tfrmreports& form) : form_(form) {
    if (form_.busy_++ == 0) {
      form_.busyClock_.start();
      form_.applyEnabling();
    }
  }
  ~LoadScope() {
    // An inner scope ends here and leaves stop_ set, so a Cancel pressed while one file is read
    // also ends the loop over the remaining files in the caller.
    if (--form_.busy_ != 0) return;
    Tfrmreports& f = form_;
    f.stop_ = false;
    f.ProgressBar1->hide();
    f.btncancel->hide();
    f.applyEnabling();
    // A close asked for during the load closes the window now.
    if (f.CloseRequested) {
      // done() waits for the event loop, because this destructor can run while a caller further up
      // still uses the form. With the form as the timer's context, nothing fires if the form is
      // gone by then.
      QTimer::singleShot(0, &f, [w = &f] { w->done(QDialog::Rejected); });
      return;
    }
    // The list is taken out and emptied before the message is shown, so the next load starts with
    // none of these lines. All problems of one command appear together in one message.
    const QStringList problems = std::exchange(f.problems_, {});
    if (!problems.isEmpty()) showStandardMessage(&f, 1, f.ctx_.captions.warning, problems.join(u'\n'));
    // A page first shown during the load is read now.
    if (std::exchange(f.firstLoadWaiting_, false)) {
      // Delayed for the same reason as the close above; PageControl1Change then finds no load
      // running and can open a load of its own.
      QTimer::singleShot(0, &f, [w = &f] { w->PageControl1Change(); });
    }
  }
  // A copy would lower busy_ a second time and enable the commands in the middle of a load.
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  Tfrmreports& form_;
};

// Builds the whole window with its built-in English texts first. FormCreate, near the end,
// replaces the texts and reads the first reports, so it needs every widget, model and connection
// in place. The size is set last because DefaultSize measures the columns as FormCreate left them.
Tfrmreports::Tfrmreports(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmreports"));
  setWindowTitle(QStringLiteral("Parcelox Reports"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  layout->addWidget(PageControl1, 1);

  const QString longFormat = QLocale().dateFormat(QLocale::LongFormat);
  auto makeDate = [&](const char* name, QWidget* owner) {
    auto* box = Named(new QDateEdit(owner), name);
    box->setCalendarPopup(true);
    box->setDisplayFormat(longFormat);
    return box;
  };

  for (int p = 0; p < kReportPages; ++p) {
    const PageDesign& d = kPages[p];
    auto* tab = Named(new QWidget, d.tab);
    tabs[p] = tab;
    auto* pageLayout = new QVBoxLayout(tab);
    auto* top = new QHBoxLayout;
    // The Daily page has a From/To range and a Filter button; each other page has a single date
    // and a Generate button. dates and generates are therefore filled from index 1 on, and loops
    // over them start at 1.
    if (p == kDailyPage) {
      GBfilter = Named(new QGroupBox(QStringLiteral("Filter"), tab), "GBfilter");
      auto* g = new QHBoxLayout(GBfilter);
      g->addWidget(Named(new QLabel(QStringLiteral("From Date"), GBfilter), "lblfromdate"));
      dtpfrom = makeDate("dtpfrom", GBfilter);
      g->addWidget(dtpfrom);
      g->addWidget(Named(new QLabel(QStringLiteral("To Date"), GBfilter), "lbltodate"));
      dtpto = makeDate("dtpto", GBfilter);
      g->addWidget(dtpto);
      btnfilter = Named(new QPushButton(QStringLiteral("Filter"), GBfilter), "btnfilter");
      g->addWidget(btnfilter);
      top->addWidget(GBfilter);
      top->addStretch(1);
    } else {
      auto* label = Named(new QLabel(QString::fromLatin1(d.labelText), tab), d.label);
      label->setTextFormat(Qt::PlainText);
      pageLayout->addWidget(label);
      top->addWidget(Named(new QLabel(QStringLiteral("Select Report Date"), tab), d.dateLabel));
      dates[p] = makeDate(d.date, tab);
      top->addWidget(dates[p]);
      generates[p] = Named(new QPushButton(QStringLiteral("Generate"), tab), d.generate);
      top->addWidget(generates[p]);
      top->addStretch(1);
    }
    pageLayout->addLayout(top);
    models[p] = new ReportList(d.numbered, this);
    QStringList columns;
    for (int c = 0; c < ColumnsOf(p); ++c) columns << QString::fromLatin1(kFormColumns[p][c]);
    models[p]->setTitles(columns);
    auto* list = Named(NewReportListView(models[p], tab), d.list);
    lists[p] = list;
    // Needs the titles set above and the view made for this model, since the widths come from the
    // header's size hints.
    fitColumns(p);
    pageLayout->addWidget(list, 1);
    PageControl1->addTab(tab, QString::fromLatin1(d.caption));
    commands_ << generates[p];
  }
  // The Daily page has no Generate button and added a null. It must be gone before the loop below
  // makes these pointers the keys of wanted_.
  commands_.removeAll(nullptr);

  auto* buttons = new QHBoxLayout;
  ProgressBar1 = Named(new QProgressBar(this), "ProgressBar1");
  ProgressBar1->setRange(0, 100);
  btncancel =
      Named(new QPushButton(ctx_.buttons.cancel.isEmpty() ? QStringLiteral("Cancel") : ctx_.buttons.cancel, this),
            "btncancel");
  // Without this, Enter in the dialog could press the button, as a QDialog makes its push buttons
  // auto-default.
  btncancel->setAutoDefault(false);
  for (QWidget* w : {static_cast<QWidget*>(ProgressBar1), static_cast<QWidget*>(btncancel)}) {
    QSizePolicy policy = w->sizePolicy();
    // The hidden bar and Cancel button keep their room in the row, so the other buttons do not
    // move when a load shows them.
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
    w->hide();
  }
  buttons->addWidget(ProgressBar1, 1);
  buttons->addWidget(btncancel);
  BTNoption = Named(new QPushButton(QStringLiteral("Options"), this), "BTNoption");
  btnprint = Named(new QPushButton(QStringLiteral("&Print"), this), "btnprint");
  btnrefreshall = Named(new QPushButton(QStringLiteral("Refresh &All"), this), "btnrefreshall");
  btnrefresh = Named(new QPushButton(QStringLiteral("&Refresh"), this), "btnrefresh");
  btntoday = Named(new QPushButton(QStringLiteral("&Today"), this), "btntoday");
  btnclose = Named(new QPushButton(QStringLiteral("&Close"), this), "btnclose");
  for (QPushButton* b : {BTNoption, btnprint, btnrefreshall, btnrefresh, btntoday, btnclose}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  // These buttons are greyed while a load runs. Options and Close are not among them, so the
  // window can still be asked to close during a load.
  commands_ << btnfilter << btnrefreshall << btnrefresh << btntoday << btnprint;
  // wanted_ holds the state each command should have when no load runs. It must be filled before
  // the first enable() call, which looks here to tell a command from any other control.
  for (QWidget* w : commands_) wanted_.insert(w, true);
  enable(btnrefreshall, false);
  enable(btnrefresh, false);
  enable(btnfilter, false);

  // Pop-up menus.
  auto item = [this](QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  popmenudaily = Named(new QMenu(this), "popmenudaily");
  popmreceived = item(popmenudaily, "popmreceived", "Show Mails Received");
  popmailsent = item(popmenudaily, "popmailsent", "Show Mails Sent");
  popmaildetails = item(popmenudaily, "popmaildetails", "Show Mail Details");
  popmenudaily->addSeparator();
  poprefresh = item(popmenudaily, "poprefresh", "Refresh");
  popmenumrece = Named(new QMenu(this), "popmenumrece");
  popshowrecdetails = item(popmenumrece, "popshowrecdetails", "Show Mail Details");
  popmsent = Named(new QMenu(this), "popmsent");
  popshowsent = item(popmsent, "popshowsent", "Show Mail Details");
  popatt = Named(new QMenu(this), "popatt");
  popshowatt = item(popatt, "popshowatt", "Show Attachment Details");
  popupshowsend = item(popatt, "popupshowsend", "Show Sender Summary");
  PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
  popuserdetails = item(PopupMenu1, "popuserdetails", "Show User Details");
  popsortbyext = item(PopupMenu1, "popsortbyext", "Sort by extension");
  Showattfile = item(PopupMenu1, "Showattfile", "Show Attachment");
  // Stays out of the menu until popupEnabling finds the attachment backup switched on.
  Showattfile->setVisible(false);

  // Handlers.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
    // SelectRow and DayView change the tab themselves and have their own idea of what to load;
    // without the flag the switch would also start the first load for the opening day.
    if (!settingPage_) PageControl1Change();
  });
  connect(dtpfrom, &QDateEdit::dateChanged, this, [this] {
    // Only a change made by the user may check the range and enable Filter. The loads set these
    // boxes too, under settingDates_.
    if (!settingDates_) dtpfromCloseUp();
  });
  connect(dtpto, &QDateEdit::dateChanged, this, [this] {
    if (!settingDates_) dtptoCloseUp();
  });
  connect(btnfilter, &QPushButton::clicked, this, &Tfrmreports::btnfilterClick);
  connect(btnrefreshall, &QPushButton::clicked, this, &Tfrmreports::btnrefreshallClick);
  connect(btnrefresh, &QPushButton::clicked, this, &Tfrmreports::btnrefreshClick);
  connect(btntoday, &QPushButton::clicked, this, &Tfrmreports::btntodayClick);
  connect(BTNoption, &QPushButton::clicked, this, &Tfrmreports::BTNoptionClick);
  connect(btnprint, &QPushButton::clicked, this, &Tfrmreports::btnprintClick);
  connect(btnclose, &QPushButton::clicked, this, &Tfrmreports::btncloseClick);
  connect(btncancel, &QPushButton::clicked, this, &Tfrmreports::btncancelClick);
  for (int p = 1; p < kReportPages; ++p) {
    connect(dates[p], &QDateEdit::dateChanged, this, [this, p] {
      // Generate becomes available once the user picks another date; dates set by a load leave it
      // as it is.
      if (!settingDates_) enable(generates[p], true);
    });
    connect(generates[p], &QPushButton::clicked, this, [this, p] { GenerateClick(p); });
  }
  for (int p = 0; p < kReportPages; ++p) {
    connect(lists[p]->horizontalHeader(), &QHeaderView::sectionClicked, this, [this, p](int c) { ColumnClick(p, c); });
    connect(lists[p], &QWidget::customContextMenuRequested, this, [this, p](const QPoint& at) {
      QMenu* menu = p == kDailyPage         ? popmenudaily
                    : p == kReceivedPage    ? popmenumrece
                    : p == kSentPage        ? popmsent
                    : p == kDetailsPage     ? popatt
                    : p == kAttachmentsPage ? PopupMenu1
                                            : nullptr;
      // Mails Received by Local Users has no menu.
      if (menu == nullptr) return;
      // Worked out at each opening, because the selection, the running load and the backup setting
      // may all have changed since the last time.
      popupEnabling(p);
      // For a scroll area the position comes in viewport coordinates; mapping it from the view
      // itself would be off by the height of the header.
      menu->popup(lists[p]->viewport()->mapToGlobal(at));
    });
  }
  // The selection model belongs to the view and its present model. Setting another model on the
  // list would give it a new one, and this connection would no longer be heard.
  connect(lists[kDailyPage]->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &Tfrmreports::lstvdailyClick);
  connect(popmreceived, &QAction::triggered, this, [this] { DayView(kReceivedPage); });
  connect(popmailsent, &QAction::triggered, this, [this] { DayView(kSentPage); });
  connect(popmaildetails, &QAction::triggered, this, [this] { DayView(kDetailsPage); });
  connect(poprefresh, &QAction::triggered, this, &Tfrmreports::poprefreshClick);
  connect(popshowrecdetails, &QAction::triggered, this, &Tfrmreports::popshowrecdetailsClick);
  connect(popshowsent, &QAction::triggered, this, &Tfrmreports::popshowsentClick);
  connect(popshowatt, &QAction::triggered, this, &Tfrmreports::popshowattClick);
  connect(popupshowsend, &QAction::triggered, this, &Tfrmreports::popupshowsendClick);
  connect(popuserdetails, &QAction::triggered, this, &Tfrmreports::popuserdetailsClick);
  connect(popsortbyext, &QAction::triggered, this, &Tfrmreports::s);
  connect(Showattfile, &QAction::triggered, this, &Tfrmreports::ShowattfileClick);

  FormCreate();
  resize(DefaultSize());
}

Tfrmreports::~Tfrmreports() = default;

QString Tfrmreports::text(const char* name, const char* otherwise) const {
  // The const_cast is there only because FormTexts::of takes a non-const form. A missing text
  // comes back empty, and then the English words are used.
  const QString t = FormTexts::of(const_cast<Tfrmreports*>(this))->message(QString::fromLatin1(name));
  return t.isEmpty() ? QString::fromLatin1(otherwise) : t;
}

// ---------------------------------------------------------------------------
// Opening

void Tfrmreports::FormCreate() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Ends in exactly one added slash when it had none, so the rest of the class can append file
  // names directly.
  AppFolder = ctx_.appDir.endsWith(u'/') ? ctx_.appDir : ctx_.appDir + u'/';
  LoadReportsTexts(this, ctx_);
  ColumnTitles.clear();
  FormTexts* texts = FormTexts::of(this);
  // Gives the flat list that fillview cuts up: ten Daily titles, then five, six, eight, six and
  // six, 41 in all.
  for (int p = 0; p < kReportPages; ++p) {
    for (int c = 0; c < ColumnsOf(p); ++c) ColumnTitles << texts->freeText(QString::fromLatin1(kTitleKeys[p][c]));
  }
  fillview();
  ReportCancelMessage = register_window_message("REPORTCANCEL");
  listener_ = std::make_unique<QtMessageListener>();
  connect(
      listener_.get(), &QtMessageListener::message, this,
      [this](quint32 id, qint64, qint64) {
        // The message only raises a flag. callfilter and btnrefreshallClick look at it between two
        // day folders, so the folder in hand is always finished first.
        if (id == ReportCancelMessage) CancelRequested = true;
      },
      Qt::DirectConnection);
  CancelRequested = false;
  CloseRequested = false;
  // No column has this number, so the first header click takes the "other column" branch and sorts
  // ascending. The column and the direction are shared by all pages.
  LastSortColumn = -1;
  SortAscending = true;
  // Each page but Daily is read when its tab is first shown, which keeps the opening short. Daily
  // is read at once by addLogs.
  PendingFirstLoad.fill(true);
  PendingFirstLoad[kDailyPage] = false;
  FolderCount = 0;
  RegenerateToday = false;
  // Must come before addLogs, which walks the folders under the ReportRoot found here.
  setdaily();
  addLogs();
  QApplication::restoreOverrideCursor();
}

void Tfrmreports::fillview() {
  // No language text for the first title means no titles at all, and the lists keep the English
  // ones from the constructor.
  if (ColumnTitles.value(0).isEmpty()) return;
  int at = 0;
  for (int p = 0; p < kReportPages; ++p) {
    QStringList titles = ColumnTitles.mid(at, ColumnsOf(p));
    // The pages start at 0, 10, 15, 21, 29 and 35 in the flat list. The extra title added below is
    // not in that list and so is not counted here.
    at += ColumnsOf(p);
    if (p == kAttachmentsPage) titles << QStringLiteral("Hiden");
    models[p]->setTitles(titles);
    fitColumns(p);
    // Has to follow fitColumns, which gives every column at least 100 pixels and would bring this
    // one into view.
    if (p == kAttachmentsPage) lists[p]->setColumnWidth(kExtensionColumn, 0);
  }
}

// Sets widths from the titles alone, before any rows are known. fitColumnsToRows refines them once
// a file has been read.
void Tfrmreports::fitColumns(int page) {
  QHeaderView* header = lists[page]->horizontalHeader();
  // A date column also shows a date with its time whole.
  const int dated = lists[page]->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 16;
  for (int c = 0; c < models[page]->columnCount(); ++c) {
    const int least = OrderOf(page, c) == RowOrder::kDate ? std::max(100, dated) : 100;
    lists[page]->setColumnWidth(c, std::max(least, header->sectionSizeHint(c)));
  }
}

void Tfrmreports::fitColumnsToRows(int page) {
  QTableView* list = lists[page];
  // The list of a tab that is not showing has no usable viewport width. The fit is noted and made
  // up later, by showEvent or when PageControl1Change brings the tab forward.
  if (!list->isVisible()) {
    rowsFitPending_[page] = true;
    return;
  }
  rowsFitPending_[page] = false;
  QHeaderView* header = list->horizontalHeader();
  const int dated = list->fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 16;
  const int columns = models[page]->columnCount();
  std::vector<int> least(static_cast<std::size_t>(columns)), want(least.size());
  int needed = 0;
  for (int c = 0; c < columns; ++c) {
    const auto i = static_cast<std::size_t>(c);
    // Its least and want stay 0, so it takes no room in the sums below.
    if (page == kAttachmentsPage && c == kExtensionColumn) continue;  // the hidden extension
    least[i] = std::max(OrderOf(page, c) == RowOrder::kDate ? std::max(100, dated) : 100, header->sectionSizeHint(c));
    // Called through the base class because QTableView makes its own override protected.
    want[i] = std::max(least[i], static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c));
    needed += want[i];
  }
  // Every value whole where the list is wide enough; otherwise the widest
  // columns give way first, none below its title.
  const int room = list->viewport()->width();
  int cap = 0;
  // Starting from the widest wish, the cap has no effect as long as everything fits.
  for (int w : want) cap = std::max(cap, w);
  if (needed > room) {
    // Binary search for the largest cap with which the columns fit. With wishes of 120, 300 and
    // 500, titles of 100 each and 600 pixels of room, it ends at 240: 120 + 240 + 240 = 600. When
    // even the titles are too wide it ends at 0, each column gets its least width, and the list
    // scrolls sideways.
    int low = 0, high = cap;
    while (low < high) {
      // Rounded up on purpose. With low 4 and high 5, rounding down would give 4 again and `low =
      // mid` would loop for ever.
      const int mid = (low + high + 1) / 2;
      int total = 0;
      for (std::size_t i = 0; i < want.size(); ++i) total += std::max(least[i], std::min(want[i], mid));
      if (total <= room) {
        low = mid;
      } else {
        high = mid - 1;
      }
    }
    cap = low;
  }
  for (int c = 0; c < columns; ++c) {
    if (page == kAttachmentsPage && c == kExtensionColumn) continue;
    const auto i = static_cast<std::size_t>(c);
    list->setColumnWidth(c, std::max(least[i], std::min(want[i], cap)));
  }
}

// The constructor already reads the Daily list before the window is on screen, so its fit is made
// up here. Lists on hidden tabs stay pending.
void Tfrmreports::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  for (int p = 0; p < kReportPages; ++p) {
    if (rowsFitPending_[p] && lists[p]->isVisible()) fitColumnsToRows(p);
  }
}

QSize Tfrmreports::DefaultSize() const {
  // The widest list with every column whole, and every tab's caption.
  int widest = 0;
  for (int p = 0; p < kReportPages; ++p) {
    const QTableView* list = lists[p];
    int columns = 0;
    for (int c = 0; c < models[p]->columnCount(); ++c) columns += list->columnWidth(c);
    // Room for the vertical scroll bar and both frame edges is added, so that a long list does not
    // lose part of its last column.
    widest = std::max(widest, columns + list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth());
  }
  const int captions = PageControl1->tabBar()->sizeHint().width();
  const QMargins outer = layout()->contentsMargins();
  const QMargins page = tabs[0]->layout()->contentsMargins();
  const int width = std::max(captions, widest + page.left() + page.right()) + outer.left() + outer.right() + 8;
  // Never smaller than the layout asks for, and at least 560 high.
  return {std::max(width, sizeHint().width()), std::max(560, sizeHint().height())};
}

// Finds ReportRoot and chooses the day the pages open on. The log and reports of today lie in
// ReportRoot itself, those of a past day in a subfolder named after it.
void Tfrmreports::setdaily() {
  const SettingFiles files(toLocalPath(AppFolder));
  const std::optional<std::string> root = ReadSetting(keys::general::kReportDirectory, files.Reader());
  QString dir = root ? QString::fromStdString(*root) : AppFolder;
  while (dir.size() > 1 && (dir.endsWith(u'/') || dir.endsWith(u'\\'))) dir.chop(1);
  // A relative setting counts from the program's folder and not from the working directory:
  // "reports" becomes AppFolder + "reports".
  if (QDir::isRelativePath(dir)) dir = AppFolder + dir;
  ReportRoot = resolvedPath(dir);
  // The pages open on the day before, as the tray closes each day; when
  // that day has no report at all and today's log is there (a new
  // installation, a day without mail), on today instead, so no page opens
  // empty while today has mail.
  const QDate today = now().date();
  QDate opening = today.addDays(-1);
  const QString before = DayFolder(opening);
  if (!HoldsLog(before) && FileIn(before, FileOf(kDetailsPage)).isEmpty() && HoldsLog(ReportRoot)) {
    opening = today;
  }
  for (int p = 1; p < kReportPages; ++p) setDate(dates[p], opening);
  CurrentDay = FolderName(opening);
  // Kept for PageControl1Change, which reads this day whenever a page is first shown, even if the
  // clock has passed midnight since.
  openingDay_ = opening;
}

// Fills the Daily list at opening. Unlike callfilter it reads every day folder, with no test of
// its date.
void Tfrmreports::addLogs() {
  LoadScope scope(*this);
  FolderCount = 0;
  bool first = true;
  for (const QString& folder : dayFolders()) {
    // A cancelled opening leaves the date boxes untouched and keeps the rows read so far.
    if (stopped()) return;
    if (!first) ++FolderCount;
    first = false;
    readDayFolder(ReportRoot + u'/' + folder);
  }
  const QDate today = now().date();
  // Held over both boxes: between the two calls From can lie after To, and the handlers would then
  // show the range message.
  settingDates_ = true;
  if (FolderCount > 0) {
    dtpfrom->setDate(today.addDays(-FolderCount));
    dtpto->setDate(today.addDays(-1));
  } else {
    dtpfrom->setDate(today);
    dtpto->setDate(today);
  }
  settingDates_ = false;
  // Goes by the boxes just set, so it must follow them. When the range ends yesterday it reads
  // nothing.
  readToday();
  // Nothing to generate until the user picks another date.
  for (int p = 1; p < kReportPages; ++p) enable(generates[p], false);
}

// A day folder's "Dailyanalysis.txt", generated first where the folder
// holds only its "report.log".
void Tfrmreports::readDayFolder(const QString& dir) {
  QString daily = FileIn(dir, QStringLiteral("Dailyanalysis.txt"));
  if (daily.isEmpty() && HoldsLog(dir)) {
    // The file is looked for again afterwards, because the run may have failed or been cancelled.
    RunGenerator(dir);
    daily = FileIn(dir, QStringLiteral("Dailyanalysis.txt"));
  }
  // Adds to the rows already in the list; that is how several days come to stand in one table.
  // Callers that want a fresh list clear it first.
  if (!daily.isEmpty() && !stopped()) readfiles(daily, kDailyPage);
}

// Today's figures when the range reaches today, generated first when
// Filter asked for it.
void Tfrmreports::readToday() {
  if (!isToday(dtpfrom->date()) && !isToday(dtpto->date())) return;
  if (RegenerateToday) {
    // Lowered before the run, so one request leads to one run of the generator.
    RegenerateToday = false;
    RunGenerator(ReportRoot);
  }
  const QString daily = FileIn(ReportRoot, QStringLiteral("Dailyanalysis.txt"));
  if (!daily.isEmpty() && !stopped()) readfiles(daily, kDailyPage);
}

// ---------------------------------------------------------------------------
// Reading and the generator

bool Tfrmreports::pump(int percent) {
  // busyClock_ belongs to the outermost scope, so the wait covers the whole command and not the
  // single file. The bar then stays until that scope ends.
  if (!ProgressBar1->isVisible() && busyClock_.elapsed() >= kProgressAfterMs) {
    ProgressBar1->show();
    btncancel->show();
  }
  if (ProgressBar1->isVisible()) {
    // A file of no known size (a pipe) shows a busy bar.
    ProgressBar1->setRange(0, percent < 0 ? 0 : 100);
    // Only with a known size; a negative percentage means the total is not known.
    if (percent >= 0) ProgressBar1->setValue(std::min(percent, 100));
  }
  // Lets clicks, key presses and repaints through in the middle of a load. This is why the command
  // handlers start by testing loading(): any of them could otherwise be entered again from here.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // False tells the reader or the sort to give up.
  return !stopped();
}

void Tfrmreports::readfiles(const QString& path, int page) {
  LoadScope scope(*this);
  LoadControl control;
  auto percent = [&] {
    const std::int64_t total = control.total.load();
    // 50 done of 200 gives 25. A total of 0 gives -1, which pump takes as an unknown size and
    // which also avoids dividing by zero.
    return total > 0 ? static_cast<int>(control.done.load() * 100 / total) : -1;
  };
  try {
    // The reader calls pump through the lambda, so the window stays alive and a Cancel is noticed
    // while the file is read. Rows are added to the model as they stand; nothing is cleared here.
    noteLoad(path, ReadReportFile(
                       path, *models[page], [&] { return pump(percent()); }, &control));
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported like any other outcome, and the rows read before it stay
    // in the list.
    LoadOutcome outcome;
    outcome.result = LoadResult::kNoMemory;
    noteLoad(path, outcome);
  }
  // Also done after a partial read, since the rows that did arrive are shown.
  fitColumnsToRows(page);
}

// Only collects sentences. The outermost LoadScope shows them at its end, so reading a hundred
// folders cannot raise a hundred message boxes.
void Tfrmreports::noteLoad(const QString& path, const LoadOutcome& outcome) {
  const QString name = QDir::toNativeSeparators(path);
  switch (outcome.result) {
    case LoadResult::kFull:
      problems_ << QStringLiteral("%1 holds more rows than a list can show; the first %2 are shown.")
                       .arg(name, QLocale().toString(kReportListRows));
      break;
    case LoadResult::kNoMemory:
      problems_ << QStringLiteral(
                       "%1 could not be read whole: there is not enough memory. "
                       "The rows read before are shown.")
                       .arg(name);
      break;
    case LoadResult::kReadError:
      problems_ << QStringLiteral("%1 could not be read whole. The rows read before are shown.").arg(name);
      break;
    case LoadResult::kUnreadable:
      problems_ << QStringLiteral("%1 cannot be read: %2.").arg(name, outcome.why);
      break;
    // Results not named above add no sentence of their own.
    default:
      break;
  }
  // The three tests from here on do not depend on the result above, so one file can add several
  // sentences.
  if (outcome.nul) {
    problems_ << QStringLiteral(
                     "%1 holds NUL bytes, which no report file holds: it cannot be read as it was written. "
                     "Its rows are shown as read.")
                     .arg(name);
  }
  if (outcome.unended) {
    problems_ << QStringLiteral(
                     "%1 ends inside a line, without its line end: the file was cut short. "
                     "Its last row is shown as read and may lack values.")
                     .arg(name);
  }
  if (outcome.cut) {
    problems_ << QStringLiteral(
                     "Some lines of %1 are longer than %2 bytes: their values are kept cut, ending "
                     "in \u2026.")
                     .arg(name, QLocale().toString(static_cast<qlonglong>(kReportValueBytes)));
  }
}

bool Tfrmreports::sortPage(int page, int column, RowOrder order, bool ascending) {
  LoadScope scope(*this);
  SortControl control;
  std::vector<std::uint32_t> sorted;
  bool noMemory = false;
  const ReportList& list = *models[page];
  // The order is worked out in a separate vector and the model is not touched meanwhile. The
  // second function passes the progress to pump and turns a Cancel into control.cancel.
  RunWhilePumping(
      [&] {
        try {
          sorted = SortedOrder(list, column, order, ascending, &control);
        } catch (const std::bad_alloc&) {
          // Caught inside the work itself and passed on as a flag, so the exception does not leave
          // the function given to RunWhilePumping.
          noMemory = true;
        }
      },
      [&] {
        if (!pump(control.percent.load())) control.cancel = true;
      },
      kPumpMs);
  if (noMemory) problems_ << QStringLiteral("The list could not be sorted: there is not enough memory.");
  // A vector of another length means the sort was cancelled or ran out of memory; the list then
  // keeps its order. An empty list gives 0 on both sides and counts as sorted.
  if (sorted.size() != static_cast<std::size_t>(list.rows())) return false;
  models[page]->applyOrder(std::move(sorted));
  return true;
}

void Tfrmreports::btncancelClick() {
  // stop_ is cleared only when an outermost load ends. Set with no load running, it would stop the
  // next one before it began.
  if (loading()) stop_ = true;
}

void Tfrmreports::pause(int ms) {
  if (ms <= 0) return;
  // A local event loop instead of a sleep, so the window keeps painting and answering while it
  // waits.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The subdirectories of the report directory in name order. A day folder
// a member swapped for a link leads elsewhere: it is named and left out.
QStringList Tfrmreports::dayFolders() {
  QStringList folders;
  // QDir::Dirs also lists links that lead to folders, which is why each name goes through
  // refusedFolder. Names that are no dates are returned too; callfilter and btnrefreshallClick
  // sort those out.
  for (const QString& name : QDir(ReportRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    if (refusedFolder(ReportRoot + u'/' + name)) continue;
    folders << name;
  }
  return folders;
}

bool Tfrmreports::refusedFolder(const QString& dir) {
  if (!planted_link(toLocalPath(dir))) return false;
  const QString said = QStringLiteral("%1 is a symbolic link in a folder others can write: it is not read.")
                           .arg(QDir::toNativeSeparators(dir));
  // The same folder may be asked about more than once in a command, but is named only once in the
  // message.
  if (!problems_.contains(said)) problems_ << said;
  return true;
}

void Tfrmreports::RunGenerator(const QString& location) {
  // The generator writes its files into the folder it is given: never
  // through a link a member put there.
  if (refusedFolder(location)) return;
  // Opened only once the folder is accepted. Both the busy count and Disableall are needed: the
  // first greys the commands, the second also greys the lists, labels and date boxes.
  LoadScope scope(*this);
  Disableall();
  QString program = fromLocalPath(find_program(toLocalPath(AppFolder), "Report.exe"));
  // The fallback path may not exist either. The run then fails to start, and noteGenerator says
  // so.
  if (program.isEmpty()) program = AppFolder + QStringLiteral("report");
  // The folder is passed with a trailing slash, and the program's own folder is the working
  // directory. The window is kept alive until the generator ends.
  noteGenerator(location, RunAndWaitPumping({program, location + u'/', QStringLiteral("/s")}, AppFolder));
  pause(generatorPauseMs);
  Enableall();
}

// A failed run is noted but does not stop the caller, which goes on to read whatever reports the
// folder holds.
void Tfrmreports::noteGenerator(const QString& location, int code) {
  if (code == 0) return;
  const QString dir = QDir::toNativeSeparators(location);
  // The two special codes must be tested before the general branch, which would report them as
  // plain exit numbers.
  if (code == kStillActive) {
    problems_ << QStringLiteral("The report generator could not be started for %1: its reports are not made afresh.")
                     .arg(dir);
  } else if (code == kReportLinesPassedOver) {
    problems_ << QStringLiteral(
                     "Some lines of the report log in %1 could not be read whole (a damaged log): the report "
                     "generator passed them over, and its reports there leave out what they said.")
                     .arg(dir);
  } else {
    problems_ << QStringLiteral(
                     "The report generator failed on %1 (exit status %2): its reports there may be missing or old.")
                     .arg(dir)
                     .arg(code);
  }
}

// ---------------------------------------------------------------------------
// Enabling

void Tfrmreports::enable(QWidget* control, bool on) {
  // The Daily page has no date box or Generate button, so a null is let through here and callers
  // need not test for it.
  if (control == nullptr) return;
  if (wanted_.contains(control)) {
    // The wish is stored even when it cannot take effect yet. Enableall inside a load records true
    // for Today, the button stays grey, and applyEnabling turns it on when the last scope ends.
    wanted_[control] = on;
    control->setEnabled(on && busy_ == 0);
  } else {
    control->setEnabled(on);
  }
}

void Tfrmreports::applyEnabling() {
  // Runs when the first scope opens and when the last one closes, so each command goes grey and
  // comes back in the state last wished for.
  for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it) it.key()->setEnabled(it.value() && busy_ == 0);
}

// The controls a generator run disables and enables again.
void Tfrmreports::setRunControls(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{btntoday, btnprint, GBfilter, dtpfrom, dtpto}) enable(w, on);
  // The labels have no members of their own and are found through their parent.
  for (QLabel* l : GBfilter->findChildren<QLabel*>()) l->setEnabled(on);
  for (int p = 1; p < kReportPages; ++p) {
    for (QLabel* l : tabs[p]->findChildren<QLabel*>()) l->setEnabled(on);
    enable(dates[p], on);
  }
  for (QTableView* l : lists) l->setEnabled(on);
}

// Needs a matching Enableall on every way out. The lists, labels and date boxes are not in
// wanted_, so the end of a LoadScope does not bring them back.
void Tfrmreports::Disableall() {
  setRunControls(false);
  for (QWidget* w : std::initializer_list<QWidget*>{btnrefresh, btnrefreshall, btnfilter}) enable(w, false);
  for (int p = 1; p < kReportPages; ++p) enable(generates[p], false);
}

void Tfrmreports::Enableall() {
  setRunControls(true);
  // The Filter and Generate buttons stay disabled, but for Att. Details'.
  enable(generates[kAttachmentsPage], true);
  // Sets Refresh and Refresh All by the page now showing, which may have changed during the run.
  refreshButtons();
}

void Tfrmreports::refreshButtons() {
  if (PageControl1->currentIndex() == kDailyPage) {
    // On the Daily page the day to refresh comes from the selected row, so without one there is
    // nothing to do. The other pages take it from their date box.
    enable(btnrefresh, SelectedRow(kDailyPage) >= 0);
    enable(btnrefreshall, true);
  } else {
    enable(btnrefreshall, false);
    enable(btnrefresh, true);
  }
}

// ---------------------------------------------------------------------------
// Pages and commands

QString Tfrmreports::DayFolder(const QDate& day) const { return ReportRoot + u'/' + FolderName(day); }

// The clock is read at each call. After midnight the same date no longer means ReportRoot but its
// own dated folder.
QString Tfrmreports::Location(const QDate& day) const { return isToday(day) ? ReportRoot : DayFolder(day); }

bool Tfrmreports::isToday(const QDate& day) const { return day == now().date(); }

QString Tfrmreports::FileOf(int page) { return QString::fromLatin1(kPages[page].file); }

// The Daily page has no single date and gives a null one, which callers can detect with isValid().
QDate Tfrmreports::PageDate(int page) const { return page == kDailyPage ? QDate() : dates[page]->date(); }

void Tfrmreports::setDate(QDateEdit* box, const QDate& day) {
  // Keeps the change from the dateChanged handlers, which treat it as the user's choice.
  settingDates_ = true;
  box->setDate(day);
  settingDates_ = false;
}

void Tfrmreports::clearPage(int page) { models[page]->clear(); }

bool Tfrmreports::loadPage(int page, const QString& dir, const QDate& day) {
  const QString file = FileIn(dir, FileOf(page));
  // With no file the page keeps both its rows and its date, so the two still belong together.
  if (file.isEmpty()) return false;
  // The page now counts as read. Otherwise its first showing would add the rows of the opening day
  // below these.
  PendingFirstLoad[page] = false;
  if (page == kDailyPage) {
    setDate(dtpfrom, day);
    setDate(dtpto, day);
  } else {
    setDate(dates[page], day);
  }
  clearPage(page);
  readfiles(file, page);
  return true;
}

// The folder is worked out once for all pages, so they show the same day even if midnight passes
// between two of them.
void Tfrmreports::loadDetailPages(const QDate& day) {
  const QString dir = Location(day);
  for (int p = 1; p < kReportPages && !stopped(); ++p) loadPage(p, dir, day);
}

void Tfrmreports::PageControl1Change() {
  const int page = PageControl1->currentIndex();
  refreshButtons();
  // Reads a page on its first showing only; later switches show the rows already there.
  if (page > kDailyPage && PendingFirstLoad[page]) {
    if (loading()) {
      // A second load is not started inside the running one. The outermost LoadScope calls this
      // method again when it ends.
      firstLoadWaiting_ = true;
      return;
    }
    PendingFirstLoad[page] = false;
    // Today's files are written afresh once, before the first page shows them.
    if (isToday(openingDay_) && !openingGenerated_ && HoldsLog(ReportRoot)) {
      // Set before the run, because the generator keeps the window alive and another tab may be
      // shown meanwhile.
      openingGenerated_ = true;
      RunGenerator(ReportRoot);
    }
    const QString file = FileIn(Location(openingDay_), FileOf(page));
    // Nothing is cleared first: each path that fills a page by another route lowers its
    // PendingFirstLoad, so a page that gets here has no rows yet.
    if (!file.isEmpty()) readfiles(file, page);
  }
  // Catches up the fit for rows that were read while this tab was hidden.
  if (rowsFitPending_[page]) fitColumnsToRows(page);
}

void Tfrmreports::dtpfromCloseUp() {
  // Equal dates are a valid range of one day. A reversed range keeps Filter disabled until one of
  // the boxes is changed.
  if (dtpto->date() < dtpfrom->date()) {
    enable(btnfilter, false);
    showStandardMessage(this, 3, ctx_.captions.information,
                        text("FromDateshouldnotexceedsToDate", "From Date should not exceeds To Date"));
  } else {
    enable(btnfilter, true);
  }
}

// Both boxes share one check, as either can reverse the range.
void Tfrmreports::dtptoCloseUp() { dtpfromCloseUp(); }

void Tfrmreports::btnfilterClick() {
  if (loading()) return;
  // Stays disabled until a date changes again.
  enable(btnfilter, false);
  // Has an effect only if the range starts or ends today; readToday then runs the generator before
  // reading.
  RegenerateToday = true;
  callfilter();
}

void Tfrmreports::callfilter() {
  LoadScope scope(*this);
  // Cleared once, before the loop, since each folder below adds its rows to the list.
  clearPage(kDailyPage);
  const QDate from = dtpfrom->date(), to = dtpto->date();
  bool first = true;
  for (const QString& folder : dayFolders()) {
    if (stopped()) return;
    // The bus message is heeded from the second folder on and is used up here. The Cancel button
    // goes through stopped() instead.
    if (!first && CancelRequested) {
      CancelRequested = false;
      return;
    }
    first = false;
    const QDate day = FolderDate(folder);
    // Both ends belong to the range. From the 3rd to the 5th, the folders of the 3rd, 4th and 5th
    // are read, and one whose name is no date is passed over.
    if (!day.isValid() || day < from || day > to) continue;
    readDayFolder(ReportRoot + u'/' + folder);
  }
  if (stopped()) return;
  readToday();
}

void Tfrmreports::btnrefreshallClick() {
  if (loading()) return;
  LoadScope scope(*this);
  Disableall();
  clearPage(kDailyPage);
  const QDate from = dtpfrom->date(), to = dtpto->date();
  // The generator runs here without its own disabling and enabling.
  QString program = fromLocalPath(find_program(toLocalPath(AppFolder), "Report.exe"));
  if (program.isEmpty()) program = AppFolder + QStringLiteral("report");
  // Disableall has already run for the whole command and Enableall follows at each exit, so the
  // controls stay grey from the first folder to the last.
  auto generate = [&](const QString& dir) {
    if (refusedFolder(dir)) return;
    noteGenerator(dir, RunAndWaitPumping({program, dir + u'/', QStringLiteral("/s")}, AppFolder));
    pause(generatorPauseMs);
  };
  bool first = true;
  for (const QString& folder : dayFolders()) {
    if (stopped() || (!first && CancelRequested)) {
      // Only the bus flag is lowered here. stop_ is left for the LoadScope, so that code further
      // up still sees the Cancel.
      if (!stopped()) CancelRequested = false;
      Enableall();
      return;
    }
    first = false;
    const QDate day = FolderDate(folder);
    if (!day.isValid() || day < from || day > to) continue;
    const QString dir = ReportRoot + u'/' + folder;
    // A folder without a log cannot be made afresh and is skipped, even if it holds an older
    // Dailyanalysis.txt. readDayFolder would show that one.
    if (!HoldsLog(dir)) continue;
    generate(dir);
    const QString daily = FileIn(dir, QStringLiteral("Dailyanalysis.txt"));
    if (!daily.isEmpty() && !stopped()) readfiles(daily, kDailyPage);
  }
  if (stopped()) {
    Enableall();
    return;
  }
  if (isToday(from) || isToday(to)) {
    generate(ReportRoot);
    const QString daily = FileIn(ReportRoot, QStringLiteral("Dailyanalysis.txt"));
    if (!daily.isEmpty() && !stopped()) readfiles(daily, kDailyPage);
  }
  Enableall();
}

void Tfrmreports::btntodayClick() {
  if (loading()) return;
  LoadScope scope(*this);
  RunGenerator(ReportRoot);
  const QDate today = now().date();
  // Page 0 is included, so loadPage also sets both Filter dates to today.
  for (int p = 0; p < kReportPages && !stopped(); ++p) loadPage(p, ReportRoot, today);
}

void Tfrmreports::btnrefreshClick() {
  if (loading()) return;
  LoadScope scope(*this);
  const int page = PageControl1->currentIndex();
  QDate day;
  QString chosen;
  if (page == kDailyPage) {
    const int row = SelectedRow(kDailyPage);
    if (row < 0) return;
    // The text is kept because callfilter rebuilds the list: the row number may then mean another
    // day, but the date text still finds the right one.
    chosen = models[kDailyPage]->value(row, 1).value_or(QString());
    day = ReportDate(chosen.toStdString());
    if (!day.isValid()) return;
  } else {
    day = PageDate(page);
  }
  const QString dir = Location(day);
  RunGenerator(dir);
  if (stopped()) return;
  // If no Daily file came of the run, the Daily list is left as it is instead of being emptied.
  if (!FileIn(dir, QStringLiteral("Dailyanalysis.txt")).isEmpty()) {
    clearPage(kDailyPage);
    // The generator has just run for this day, so callfilter need not start it again on account of
    // an earlier request.
    RegenerateToday = false;
    callfilter();
    if (page == kDailyPage) {
      ReportList& daily = *models[kDailyPage];
      for (int r = 0; r < daily.rows(); ++r) {
        if (daily.value(r, 1).value_or(QString()) == chosen) {
          SelectRow(kDailyPage, r);
          break;
        }
      }
    }
  }
  loadDetailPages(day);
}

void Tfrmreports::poprefreshClick() {
  // Menu actions are not in wanted_, so a running load does not grey this one; it is done by hand
  // here.
  poprefresh->setEnabled(false);
  btnrefreshClick();
  poprefresh->setEnabled(true);
}

void Tfrmreports::GenerateClick(int page) {
  if (loading()) return;
  clearPage(page);
  // A new date is needed before Generate can be pressed again.
  enable(generates[page], false);
  NewCallAll();
}

void Tfrmreports::NewCallAll() {
  LoadScope scope(*this);
  // The pages are about to be loaded for the chosen day, and a later first showing must not add
  // the opening day to them.
  PendingFirstLoad.fill(false);
  for (int p = 1; p < kReportPages; ++p) enable(generates[p], false);
  // Generate sits on the page being shown, so the current tab's date box is the one meant.
  const QDate day = PageDate(PageControl1->currentIndex());
  if (!day.isValid()) return;
  const QString dir = Location(day);
  if (!FileIn(dir, QStringLiteral("Dailyanalysis.txt")).isEmpty()) {
    clearPage(kDailyPage);
    callfilter();
  } else if (HoldsLog(dir)) {
    // Runs only when there is a log but no Daily file. With neither, the generator and the Daily
    // list are left alone, and the detail pages are still tried.
    RunGenerator(dir);
    clearPage(kDailyPage);
    enable(btnfilter, false);
    RegenerateToday = true;
    callfilter();
  }
  if (!stopped()) loadDetailPages(day);
}

void Tfrmreports::lstvdailyClick() {
  if (PageControl1->currentIndex() == kDailyPage) enable(btnrefresh, SelectedRow(kDailyPage) >= 0);
}

void Tfrmreports::BTNoptionClick() { ShowReportOptions(ctx_, this); }

void Tfrmreports::btnprintClick() {
  if (!HasDefaultPrinter()) {
    showStandardMessage(this, 2, ctx_.captions.error, text("Thereisnodefaultprinter", "There is no default printer"));
    return;
  }
  // The preview is handed Selectpage as a callback, so the export itself stays in this class,
  // which owns the models and captions.
  Tfrmprintreport preview([this] { Selectpage(); }, this);
  const QString exportCaption = FormTexts::of(this)->freeText(QStringLiteral("ExporttoExcel"));
  if (!exportCaption.isEmpty()) preview.BTNexporttoexcel->setText(exportCaption);
  preview.SetListView(lists[PageControl1->currentIndex()]);
  preview.exec();
}

void Tfrmreports::Selectpage() {
  const int page = PageControl1->currentIndex();
  const QString title = PageControl1->tabText(page);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const QString file = NewExportFile();
  // The lambda lets the window work while the rows are written. With no file name the write is not
  // tried at all.
  const bool written = !file.isEmpty() && ListDataToExcel(*models[page], title, file, [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  });
  // Restored before any message, so that it does not appear under a wait cursor.
  QApplication::restoreOverrideCursor();
  // ShellExecute keeps the Windows convention that a value above 32 means success.
  if (written && ShellExecute(QStringLiteral("open"), file) > 32) return;
  // Nobody opens what was begun.
  if (!file.isEmpty()) QFile::remove(file);
  showStandardMessage(this, 3, ctx_.captions.information, QStringLiteral("Excel transaction cancelled."));
}

void Tfrmreports::btncloseClick() {
  CloseRequested = true;
  // During a load only the request is noted, and the end of the outermost LoadScope closes the
  // window.
  if (!loading()) done(QDialog::Rejected);
}

void Tfrmreports::closeEvent(QCloseEvent* event) {
  // The event is refused because closing now would end exec() and destroy the form while the load
  // still works on its models.
  if (loading()) {
    CloseRequested = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void Tfrmreports::keyPressEvent(QKeyEvent* event) {
  // QDialog would answer Escape with reject() and close at once, past the loading test in
  // btncloseClick.
  if (event->key() == Qt::Key_Escape) {
    btncloseClick();
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Selection and sorting

int Tfrmreports::SelectedRow(int page) const {
  // The lists allow a single selected row, so the first is the only one; -1 stands for none.
  const QModelIndexList rows = lists[page]->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void Tfrmreports::SelectRow(int page, int row) {
  QTableView* list = lists[page];
  const QModelIndex at = models[page]->index(row, 0);
  list->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list->scrollTo(at);
  // The tab is switched without its change handler, which could start a first load on top of the
  // rows just selected.
  settingPage_ = true;
  PageControl1->setCurrentIndex(page);
  settingPage_ = false;
  list->setFocus();
}

RowOrder Tfrmreports::OrderOf(int page, int column) {
  // Column numbers here follow kFormColumns and must change with it. The answer also decides which
  // columns fitColumns keeps wide enough for a date and time.
  switch (page) {
    case kDailyPage:
      return column == 1 ? RowOrder::kDate : RowOrder::kNumber;
    case kReceivedPage:
      return column == 1 ? RowOrder::kText : RowOrder::kNumber;
    case kDetailsPage:
      if (column == 1) return RowOrder::kDate;
      return column == 0 || column == 4 ? RowOrder::kNumber : RowOrder::kText;
    case kAttachmentsPage:
      return column == 1 || column == kExtensionColumn ? RowOrder::kText : RowOrder::kNumber;
    default:
      // The Sent and Local Users pages share one layout, with the domain in column 1 and the user
      // in column 2.
      return column == 1 || column == 2 ? RowOrder::kText : RowOrder::kNumber;
  }
}

void Tfrmreports::ColumnClick(int page, int column) {
  if (loading()) return;
  const int lastColumn = LastSortColumn;
  const bool ascending = SortAscending;
  // Only a second click on the same column turns the direction. A first click on column 3 sorts
  // ascending and the next one descending; a click on column 1 after that is descending too, as
  // the direction is carried over.
  if (column == LastSortColumn) {
    SortAscending = !SortAscending;
  } else {
    LastSortColumn = column;
  }
  if (!sortPage(page, column, OrderOf(page, column), SortAscending)) {
    // A sort that did not happen leaves the state as it was.
    LastSortColumn = lastColumn;
    SortAscending = ascending;
    return;
  }
  // Sorting moves the rows about, so the selected one is brought back into view.
  const QModelIndex current = lists[page]->selectionModel()->currentIndex();
  if (current.isValid() && SelectedRow(page) >= 0) {
    lists[page]->setFocus();
    lists[page]->scrollTo(current);
  }
}

void Tfrmreports::s() {
  if (loading()) return;
  // Uses the current direction and changes neither it nor LastSortColumn, so choosing the command
  // twice gives the same order.
  if (!sortPage(kAttachmentsPage, kExtensionColumn, RowOrder::kText, SortAscending)) return;
  const QModelIndex current = lists[kAttachmentsPage]->selectionModel()->currentIndex();
  if (current.isValid() && SelectedRow(kAttachmentsPage) >= 0) {
    lists[kAttachmentsPage]->setFocus();
    lists[kAttachmentsPage]->scrollTo(current);
  }
}

// ---------------------------------------------------------------------------
// Pop-up views

void Tfrmreports::popupEnabling(int page) {
  const int row = SelectedRow(page);
  const bool selected = row >= 0;
  switch (page) {
    case kDailyPage:
      // Menu actions are outside wanted_, so the test for a running load is made here for each of
      // them.
      for (QAction* a : {popmreceived, popmailsent, popmaildetails, poprefresh}) a->setEnabled(selected && !loading());
      break;
    case kReceivedPage:
      popshowrecdetails->setEnabled(selected && !loading());
      break;
    case kSentPage:
      popshowsent->setEnabled(selected && !loading());
      break;
    case kDetailsPage:
      popupshowsend->setEnabled(selected && !loading());
      // Column 7 of Mail Details is Attachments; a mail with nothing there has no row to show on
      // the other page.
      popshowatt->setEnabled(selected && !loading() &&
                             !models[kDetailsPage]->value(row, 7).value_or(QString()).trimmed().isEmpty());
      break;
    case kAttachmentsPage: {
      popuserdetails->setEnabled(selected && !loading());
      popsortbyext->setEnabled(!loading());
      const SettingFiles files(toLocalPath(AppFolder));
      // Read from the settings at each opening of the menu, so a change in the options takes
      // effect without opening the window anew.
      const bool backup = ReadOn(keys::general::kAttachmentBackup, files.Reader());
      Showattfile->setVisible(backup);
      if (backup && selected) Showattfile->setEnabled(!ArchivedAttachment().isEmpty());
      break;
    }
    default:
      break;
  }
}

void Tfrmreports::DayView(int page) {
  if (loading()) return;
  const int row = SelectedRow(kDailyPage);
  if (row < 0) return;
  const QString value = models[kDailyPage]->value(row, 1).value_or(QString());
  const QDate day = ReportDate(value.toStdString());
  // The cell is text from a report file and may be no date at all; the user is told, and no page
  // is changed.
  if (!day.isValid()) {
    showStandardMessage(this, 2, ctx_.captions.error, QStringLiteral("'%1' is not a valid date").arg(value));
    return;
  }
  LoadScope scope(*this);
  // "Show Mail Details" sets the Foreign Domains date box, as the others do theirs.
  setDate(dates[page == kDetailsPage ? kReceivedPage : page], day);
  settingPage_ = true;
  PageControl1->setCurrentIndex(page);
  settingPage_ = false;
  // Loads all detail pages for the day and not just the one chosen, so the tabs agree when the
  // user moves between them.
  loadDetailPages(day);
}

// Goes from a row on one page to the matching row on another: fill the target if it is empty, sort
// it, look for the row, select it. Each key pairs a target column with the text to find there, so
// {2, user} and {3, domain} look for that user at that domain.
void Tfrmreports::Jump(const std::vector<std::pair<int, QString>>& keys, int target, int targetColumn,
                       const QDate& loadDay) {
  LoadScope scope(*this);
  // If the target column was the last one sorted, the direction goes back to ascending.
  if (LastSortColumn == targetColumn) SortAscending = true;
  // Rows already in the target are searched as they are; the file is read only into an empty list.
  if (models[target]->rows() == 0) {
    const QString file = FileIn(DayFolder(loadDay), FileOf(target));
    if (!file.isEmpty()) {
      PendingFirstLoad[target] = false;
      readfiles(file, target);
    }
  }
  if (stopped()) return;
  // Must come before findRow, because sorting changes the row numbers.
  if (!sortPage(target, targetColumn, OrderOf(target, targetColumn), SortAscending)) return;
  const int row = models[target]->findRow(keys);
  // With no match the user stays on the page they came from.
  if (row >= 0) SelectRow(target, row);
}

// Nothing comes back without a selected row or during a load. A cell with no value gives an empty
// string, which still counts as picked.
std::optional<QString> Tfrmreports::Picked(int page, int column) const {
  const int row = SelectedRow(page);
  if (row < 0 || loading()) return std::nullopt;
  return models[page]->value(row, column).value_or(QString()).trimmed();
}

void Tfrmreports::popshowrecdetailsClick() {
  if (const auto domain = Picked(kReceivedPage, 1)) Jump({{3, *domain}}, kDetailsPage, 3, PageDate(kReceivedPage));
}

void Tfrmreports::popshowsentClick() {
  // Both values are needed, as the same user name can occur under several domains.
  const auto domain = Picked(kSentPage, 1), user = Picked(kSentPage, 2);
  if (domain && user) Jump({{2, *user}, {3, *domain}}, kDetailsPage, 2, PageDate(kSentPage));
}

void Tfrmreports::popuserdetailsClick() {
  if (const auto id = Picked(kAttachmentsPage, 0)) Jump({{0, *id}}, kDetailsPage, 0, PageDate(kReceivedPage));
}

void Tfrmreports::popshowattClick() {
  // The Email Id in column 0 links the two detail pages, in both directions.
  if (const auto id = Picked(kDetailsPage, 0)) Jump({{0, *id}}, kAttachmentsPage, 0, PageDate(kDetailsPage));
}

QStringList Tfrmreports::localDomains() const {
  std::string ini = resolve_case(toLocalPath(AppFolder + QStringLiteral("smtp.ini")));
  if (!QFileInfo(fromLocalPath(ini)).isFile())
    ini = resolve_case(toLocalPath(AppFolder + QStringLiteral("Parcelox.ini")));
  QStringList domains;
  // The domains are the key names of the section, not the values behind them. The second ini file
  // is read only when the first is not there as a file.
  for (const std::string& key : profile_keys(ini, "Localdomains")) domains << QString::fromStdString(key);
  return domains;
}

void Tfrmreports::popupshowsendClick() {
  const auto sender = Picked(kDetailsPage, 2), domain = Picked(kDetailsPage, 3);
  if (!sender || !domain) return;
  // Domain names do not depend on letter case. A local sender is looked up on the Sent page by
  // name and domain, any other on the Received page by domain alone, as that page has no user
  // column.
  if (localDomains().contains(*domain, Qt::CaseInsensitive)) {
    Jump({{2, *sender}, {1, *domain}}, kSentPage, 1, PageDate(kSentPage));
  } else {
    Jump({{1, *domain}}, kReceivedPage, 1, PageDate(kSentPage));
  }
}

// Gives the path of the selected row's file in the backup folder, or an empty string when any test
// fails. popupEnabling uses it to enable the command and ShowattfileClick to open the file.
QString Tfrmreports::ArchivedAttachment() const {
  const int row = SelectedRow(kAttachmentsPage);
  if (row < 0) return {};
  const QString name = models[kAttachmentsPage]->value(row, 1).value_or(QString()).trimmed();
  // Only a bare file name inside the archive.
  if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name == u"." || name == u"..") return {};
  // A .desktop file is a launcher: opening it can start a program instead of showing a document.
  if (name.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return {};
  const SettingFiles files(toLocalPath(AppFolder));
  QString dir = QString::fromStdString(ReadText(keys::general::kAttachmentBackupPath, files.Reader())).trimmed();
  if (dir.isEmpty()) return {};
  // The setting may be written with Windows separators.
  dir.replace(u'\\', u'/');
  if (QDir::isRelativePath(dir)) dir = AppFolder + dir;
  // Empty when the folder does not exist. With its links resolved, it can be compared with the
  // resolved path of the file below.
  const QString archive = QFileInfo(resolvedPath(dir)).canonicalFilePath();
  if (archive.isEmpty()) return {};
  const QFileInfo file(resolvedPath(archive + u'/' + name));
  const QString real = file.canonicalFilePath();
  // The slash matters in the comparison: with the archive at /a/box, a link leading to /a/boxes/x
  // would pass a plain prefix test. A file that does not exist gives an empty path and ends here
  // too.
  if (real.isEmpty() || !real.startsWith(archive + u'/')) return {};
  struct stat st {};
  // Folders, FIFOs and devices are turned down; only a regular file can be shown.
  if (::stat(toLocalPath(real).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // One execute bit, for owner, group or others, is enough to refuse the file, since opening it
  // might run it.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return {};
  // Tested again on the resolved name, because "note.txt" may be a link to a launcher in the same
  // folder.
  if (real.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return {};
  return real;
}

void Tfrmreports::ShowattfileClick() {
  // All tests are made again at the click, as the file or the settings may have changed since the
  // menu opened.
  const QString file = ArchivedAttachment();
  if (!file.isEmpty()) ShellExecute(QStringLiteral("open"), file);
}

QTableView* NewReportListView(ReportList* model, QWidget* parent) {
  // Rows of one height, selected whole, no grid: a table view keeps nothing
  // per row but that height, so a million rows show at once.
  auto* list = new QTableView(parent);
  list->setModel(model);
  list->setShowGrid(false);
  list->setWordWrap(false);
  list->setCornerButtonEnabled(false);
  list->setTabKeyNavigation(false);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // SelectedRow and the menu commands count on there being one selected row at most.
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Needed for customContextMenuRequested, the signal the pop-up menus hang on.
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->verticalHeader()->hide();
  // With fixed heights Qt never measures a row by its contents, which would be slow on long lists.
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
  QHeaderView* columns = list->horizontalHeader();
  columns->setSectionsClickable(true);
  columns->setHighlightSections(false);
  columns->setStretchLastSection(false);
  // The user can drag the columns, and the widths set by fitColumns and fitColumnsToRows stay in
  // force.
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setDefaultSectionSize(100);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return list;
}

void ShowReports(const DesktopContext& ctx, QWidget* parent) {
  // Lives on the stack for as long as exec() runs, so the window must not close while a load is
  // still using it; closeEvent and btncloseClick see to that.
  Tfrmreports viewer(ctx, parent);
  viewer.exec();
}

}  // namespace px
