// TfrmSL: the "Sharepoints" window.
#include "tools/vantaro/share_points.h"

#include <QSplitter>
#include <QVBoxLayout>

namespace px::vantaro {

namespace {

QTreeWidget* list(const QString& name, const QStringList& columns, QWidget* parent) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(name);
  l->setRootIsDecorated(false);
  l->setHeaderLabels(columns);
  return l;
}

// The page joins the tabs at once, so the order of the calls is the order of the tabs. The caller
// gives it a layout afterwards.
QWidget* page(const QString& name, QTabWidget* tabs, const QString& title) {
  auto* p = new QWidget(tabs);
  p->setObjectName(name);
  tabs->addTab(p, title);
  return p;
}

}  // namespace

// For the name "Linux" and the version 6, 1, 20 the row reads "Not Available in  Linux [6.1.20]",
// with two spaces before the name.
QString TfrmSL::notAvailableRow(const sysinfo::OsInfo& os) {
  return QStringLiteral("Not Available in  %1 [%2.%3.%4]").arg(os.name).arg(os.major).arg(os.minor).arg(os.build);
}

TfrmSL::TfrmSL(const sysinfo::OsInfo& os, QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("TfrmSL"));
  setWindowTitle(QStringLiteral("Sharepoints"));
  resize(640, 420);
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  layout->addWidget(PageControl, 1);
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(false);
  layout->addWidget(StatusBar);

  tsShares = page(QStringLiteral("tsShares"), PageControl, QStringLiteral("Shares"));
  // Shares above, their connections below; both lists have the splitter as parent, which places
  // them in the order they are created.
  auto* split = new QSplitter(Qt::Vertical, tsShares);
  List = list(QStringLiteral("List"),
              {QStringLiteral("Name"), QStringLiteral("Path"), QStringLiteral("Type"), QStringLiteral("Descriptor"),
               QStringLiteral("Max Users"), QStringLiteral("Curr Users"), QStringLiteral("Permissions"),
               QStringLiteral("Comment")},
              split);
  ConnList = list(QStringLiteral("ConnList"),
                  {QStringLiteral("Name"), QStringLiteral("Username"), QStringLiteral("Type"),
                   QStringLiteral("Open Files"), QStringLiteral("Users"), QStringLiteral("Time")},
                  split);
  (new QVBoxLayout(tsShares))->addWidget(split);

  tsSessions = page(QStringLiteral("tsSessions"), PageControl, QStringLiteral("Sessions"));
  SessionList =
      list(QStringLiteral("SessionList"),
           {QStringLiteral("Machine"), QStringLiteral("User"), QStringLiteral("Type"), QStringLiteral("Open Files"),
            QStringLiteral("Connected Time"), QStringLiteral("Idle Time"), QStringLiteral("Guest")},
           tsSessions);
  (new QVBoxLayout(tsSessions))->addWidget(SessionList);

  tsOpenFiles = page(QStringLiteral("tsOpenFiles"), PageControl, QStringLiteral("Open Files"));
  FileList = list(QStringLiteral("FileList"),
                  {QStringLiteral("Filename"), QStringLiteral("Accessed By"), QStringLiteral("# Locks"),
                   QStringLiteral("Open Mode")},
                  tsOpenFiles);
  (new QVBoxLayout(tsOpenFiles))->addWidget(FileList);

  const QString row = notAvailableRow(os);
  // ConnList is not in this loop and shows only its column headers.
  for (QTreeWidget* l : {List, SessionList, FileList}) {
    auto* item = new QTreeWidgetItem({row});
    l->addTopLevelItem(item);
    // Spanning works only for an item already in a tree, so it follows addTopLevelItem(). It lets
    // the long text run across all columns instead of being cut at the first.
    item->setFirstColumnSpanned(true);
  }
  connect(PageControl, &QTabWidget::currentChanged, this, &TfrmSL::pageChanged);
  // The first tab became current when it was added, before the signal was connected, so the
  // opening status text has to be set by a direct call.
  pageChanged(0);
}

void TfrmSL::pageChanged(int index) {
  // Pages are told apart by widget, not by number, so the texts stay right if the tabs are
  // reordered. An index of -1, when no tab is current, gives null and leaves the status text
  // alone.
  QWidget* p = PageControl->widget(index);
  if (p == tsShares) StatusBar->showMessage(QStringLiteral("No share(s)"));
  if (p == tsSessions) StatusBar->showMessage(QStringLiteral("%1 session(s)").arg(0));
  if (p == tsOpenFiles) StatusBar->showMessage(QStringLiteral("%1 file(s)").arg(0));
}

}  // namespace px::vantaro
