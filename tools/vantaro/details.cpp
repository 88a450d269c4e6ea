/*
 * Shows the machine's inventory in a tabbed window, read anew from the context's root and facts on
 * each refresh. The constructor builds the frame and the buttons and then calls Refresh, so the
 * pages are there before the window is shown. Refresh throws the old pages away, makes one
 * property list for each report section and, in the extended mode, adds the process table.
 * Pointers to pages, ProcessList among them, therefore hold only until the next refresh.
 */
#include "tools/vantaro/details.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "tools/sysinfo/procfs.h"
#include "tools/sysinfo/report.h"

namespace px::vantaro {

namespace {

QTreeWidget* propertyList(const QString& name, QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setAlternatingRowColors(true);
  list->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  return list;
}

}  // namespace

TfrmDetails::TfrmDetails(const VantaroContext& ctx, QWidget* owner) : QWidget(owner, Qt::Window), ctx_(ctx) {
  setObjectName(QStringLiteral("TfrmDetails"));
  setWindowTitle(QStringLiteral("System Overview"));
  resize(640, 460);
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(PageControl, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnRefresh = new QPushButton(QStringLiteral("&Refresh"), this);
  btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  buttons->addWidget(btnRefresh);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  connect(btnRefresh, &QPushButton::clicked, this, &TfrmDetails::Refresh);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
  Refresh();
}

void TfrmDetails::Refresh() {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // This is -1 on the first call, when there are no pages yet.
  const int current = PageControl->currentIndex();
  while (PageControl->count() > 0) {
    QWidget* page = PageControl->widget(0);
    // removeTab() only takes the page out of the tabs and leaves it a living child, so it has to
    // be deleted as well.
    PageControl->removeTab(0);
    delete page;
  }
  // The table it pointed to went with the pages above; outside the extended mode it stays null.
  ProcessList = nullptr;
  const sysinfo::Inventory inv = sysinfo::collectInventory(ctx_.root, ctx_.facts());
  for (const sysinfo::Section& s : sysinfo::reportSections(inv)) {
    QTreeWidget* list = propertyList(QStringLiteral("tv") + s.name, PageControl);
    for (const auto& kv : s.items) list->addTopLevelItem(new QTreeWidgetItem({kv.first, kv.second}));
    PageControl->addTab(list, s.title);
  }
  if (ctx_.extended) {
    ProcessList = new QTreeWidget(PageControl);
    ProcessList->setObjectName(QStringLiteral("ProcessList"));
    ProcessList->setRootIsDecorated(false);
    ProcessList->setAlternatingRowColors(true);
    ProcessList->setSortingEnabled(true);
    ProcessList->setHeaderLabels({QStringLiteral("PID"), QStringLiteral("Name"), QStringLiteral("User"),
                                  QStringLiteral("State"), QStringLiteral("Threads"), QStringLiteral("Memory"),
                                  QStringLiteral("CPU Time"), QStringLiteral("Parent"),
                                  QStringLiteral("Command Line")});
    for (const sysinfo::ProcessInfo& p : sysinfo::readProcesses(ctx_.root)) {
      // The item is filled before it joins the table, whose sorting is already on; changing the
      // cells of an item inside could move it.
      auto* item = new QTreeWidgetItem;
      // PID, thread count and parent are stored as numbers so that they sort by value: 9 comes
      // before 10, where text would put "10" first.
      item->setData(0, Qt::DisplayRole, p.pid);
      item->setText(1, p.name);
      item->setText(2, p.user);
      item->setText(3, QString(p.state));
      item->setData(4, Qt::DisplayRole, p.threads);
      item->setText(5, sysinfo::formatSize(p.residentBytes));
      item->setText(6, QString::number(p.cpuSeconds, 'f', 2) + QStringLiteral(" s"));
      item->setData(7, Qt::DisplayRole, p.ppid);
      item->setText(8, p.commandLine);
      ProcessList->addTopLevelItem(item);
    }
    ProcessList->sortByColumn(0, Qt::AscendingOrder);
    // The last column, the command line, is left out, as it can be very long.
    for (int c = 0; c < 8; ++c) ProcessList->resizeColumnToContents(c);
    PageControl->addTab(ProcessList, QStringLiteral("Processes"));
  }
  // The page is found again by its index, not its name. The check covers the -1 of the first call
  // and a refresh that yields fewer pages.
  if (current >= 0 && current < PageControl->count()) PageControl->setCurrentIndex(current);
  QGuiApplication::restoreOverrideCursor();
}

}  // namespace px::vantaro
