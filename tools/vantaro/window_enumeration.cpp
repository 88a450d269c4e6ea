// TfrmWI: the "Windows Enumeration" window.
#include "tools/vantaro/window_enumeration.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QVBoxLayout>

namespace px::vantaro {

namespace {

// Image 1: a hidden window (outline), image 2: a visible one (filled).
QIcon nodeIcon(bool visible) {
  // The one-pixel pen makes drawRect(1, 2, 13, 11) cover x 1 to 14 and y 2 to 13. The strip
  // painted afterwards covers x 2 to 13 and y 3 to 5, so it lies inside that outline like a title
  // bar.
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QColor(0x2b, 0x4c, 0x7e));
  p.setBrush(visible ? QColor(0xd6, 0xe6, 0xf8) : QColor(Qt::transparent));
  p.drawRect(1, 2, 13, 11);
  p.fillRect(2, 3, 12, 3, visible ? QColor(0x2b, 0x6c, 0xb0) : QColor(0xa0, 0xa0, 0xa0));
  return QIcon(pm);
}

// Adds the node first and then, by recursion, its children below the new item, keeping the order
// of the list. A null parent puts the item at the top level of the tree. The two icons are passed
// down so that they are drawn once per refresh and not once per window.
QTreeWidgetItem* addNode(const WindowNode& n, QTreeWidgetItem* parent, QTreeWidget* tree, const QIcon icons[2]) {
  auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  item->setText(0, nodeText(n));
  item->setIcon(0, icons[n.visible ? 1 : 0]);
  item->setData(0, Qt::UserRole, n.visible ? 2 : 1);
  for (const WindowNode& c : n.children) addNode(c, item, tree, icons);
  return item;
}

}  // namespace

// The window source is made once, here, and kept for the life of the window, because handles read
// by one call of tree() are later given back to the same source.
TfrmWI::TfrmWI(const VantaroContext& ctx, QWidget* owner) : QWidget(owner, Qt::Window), source_(ctx.windows()) {
  setObjectName(QStringLiteral("TfrmWI"));
  setWindowTitle(QStringLiteral("Windows Enumeration"));
  resize(640, 460);
  auto* layout = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  PageControl->setObjectName(QStringLiteral("PageControl"));
  tsTree = new QWidget(PageControl);
  tsTree->setObjectName(QStringLiteral("tsTree"));
  tv = new QTreeWidget(tsTree);
  tv->setObjectName(QStringLiteral("tv"));
  tv->setHeaderHidden(true);
  (new QVBoxLayout(tsTree))->addWidget(tv);
  tsProps = new QWidget(PageControl);
  tsProps->setObjectName(QStringLiteral("tsProps"));
  PropList = new QTreeWidget(tsProps);
  PropList->setObjectName(QStringLiteral("PropList"));
  PropList->setRootIsDecorated(false);
  PropList->setAlternatingRowColors(true);
  PropList->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
  PropList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  (new QVBoxLayout(tsProps))->addWidget(PropList);
  PageControl->addTab(tsTree, QStringLiteral("Windows"));
  PageControl->addTab(tsProps, QStringLiteral("Properties"));
  layout->addWidget(PageControl, 1);

  auto* buttons = new QHBoxLayout;
  bRefresh = new QPushButton(QStringLiteral("&Refresh"), this);
  bRefresh->setObjectName(QStringLiteral("bRefresh"));
  bOK = new QPushButton(QStringLiteral("OK"), this);
  bOK->setObjectName(QStringLiteral("bOK"));
  buttons->addStretch();
  buttons->addWidget(bRefresh);
  buttons->addWidget(bOK);
  layout->addLayout(buttons);
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(false);
  layout->addWidget(StatusBar);

  connect(bRefresh, &QPushButton::clicked, this, &TfrmWI::bRefreshClick);
  connect(bOK, &QPushButton::clicked, this, &QWidget::close);
  // Connected after both tabs are in place, so the page change that the first addTab causes does
  // not reach pageChanging.
  connect(PageControl, &QTabWidget::currentChanged, this, &TfrmWI::pageChanging);
  // The first fill uses the source, the tree and the status bar, so it has to come last.
  bRefreshClick();
}

void TfrmWI::bRefreshClick() {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  tv->clear();
  const QIcon icons[2] = {nodeIcon(false), nodeIcon(true)};
  const WindowNode root = source_->tree();
  QTreeWidgetItem* top = addNode(root, nullptr, tv, icons);
  top->setExpanded(true);
  // The desktop node becomes current, so after a refresh the properties page has a node to start
  // from.
  tv->setCurrentItem(top);
  // The count includes the desktop node: a desktop with three windows below it reads "4 windows".
  StatusBar->showMessage(QStringLiteral("%1 windows").arg(countNodes(root)));
  QGuiApplication::restoreOverrideCursor();
}

// currentChanged arrives when the page has already changed, so refusing means switching back. That
// emits the signal again inside this call, and turningBack_ makes the nested call return at once.
void TfrmWI::pageChanging(int index) {
  if (turningBack_ || PageControl->widget(index) != tsProps) return;
  quint32 handle = 0;
  const QTreeWidgetItem* node = tv->currentItem();
  // The handle is read back out of the text of the item, so nodeText and handleOfNodeText have to
  // change together.
  if (node == nullptr || !handleOfNodeText(node->text(0), handle)) {
    // Without a window to show the page is refused.
    turningBack_ = true;
    PageControl->setCurrentWidget(tsTree);
    turningBack_ = false;
    return;
  }
  // Cleared before the query: a window gone since the last refresh yields no rows, and the page is
  // then empty instead of showing the rows of the window before it.
  PropList->clear();
  for (const auto& row : source_->properties(handle))
    PropList->addTopLevelItem(new QTreeWidgetItem({row.first, row.second}));
}

}  // namespace px::vantaro
