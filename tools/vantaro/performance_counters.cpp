// TfrmPerfLib: the "Performance Counters" window.
#include "tools/vantaro/performance_counters.h"

#include <QSplitter>
#include <QVBoxLayout>

#include "tools/vantaro/counter_properties.h"

namespace px::vantaro {

namespace {
// An object's node carries only the first role, a counter's leaf both. An empty counter text
// therefore tells RefreshBox() that an object is selected.
constexpr int kObjectRole = Qt::UserRole;
constexpr int kCounterRole = Qt::UserRole + 1;
}  // namespace

TfrmPerfLib::TfrmPerfLib(const VantaroContext& ctx, QWidget* owner) : QWidget(owner, Qt::Window), library_(ctx.root) {
  setObjectName(QStringLiteral("TfrmPerfLib"));
  setWindowTitle(QStringLiteral("Performance Counters"));
  resize(680, 440);
  auto* layout = new QVBoxLayout(this);
  auto* split = new QSplitter(Qt::Horizontal, this);
  Tree = new QTreeWidget(split);
  Tree->setObjectName(QStringLiteral("Tree"));
  Tree->setHeaderHidden(true);
  Box = new QListWidget(split);
  Box->setObjectName(QStringLiteral("Box"));
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  StatusBar->setSizeGripEnabled(false);
  layout->addWidget(StatusBar);

  // The library has no objects before its first refresh, so this must precede the loop. The tree
  // is filled only here; later ticks change the values, not the nodes.
  library_.refresh();
  StatusBar->showMessage(QStringLiteral("Performance Library %1.%2").arg(library_.major()).arg(library_.minor()));
  for (const PerfObject& o : library_.objects()) {
    auto* node = new QTreeWidgetItem(Tree, {o.name});
    node->setData(0, kObjectRole, o.name);
    for (const CounterDef& c : o.counters) {
      auto* leaf = new QTreeWidgetItem(node, {c.name});
      leaf->setData(0, kObjectRole, o.name);
      leaf->setData(0, kCounterRole, c.name);
    }
  }
  connect(Tree, &QTreeWidget::currentItemChanged, this, &TfrmPerfLib::RefreshBox);
  connect(Tree, &QTreeWidget::itemDoubleClicked, this, [this] { OpenCounterDialog(); });
  Timer = new WindowTimer(this);
  connect(Timer, &WindowTimer::timeout, this, &TfrmPerfLib::tick);
}

void TfrmPerfLib::tick() {
  // The new sample has to be in place before the list is filled, or Box would lag one tick behind.
  library_.refresh();
  RefreshBox();
}

void TfrmPerfLib::RefreshBox() {
  const QTreeWidgetItem* node = Tree->currentItem();
  // Clearing Box loses the selection, so the row is remembered first and set again at the end. It
  // is restored by position, not by text.
  const int row = Box->currentRow();
  Box->clear();
  if (node == nullptr) return;
  const QString object = node->data(0, kObjectRole).toString();
  const QString counter = node->data(0, kCounterRole).toString();
  const PerfObject* o = library_.object(object);
  // A node outlives its object if a later sample lacks the source; Box then stays empty.
  if (o == nullptr) return;
  if (counter.isEmpty()) {
    if (o->instances.isEmpty()) {
      Box->addItem(QStringLiteral("(no instances)"));
    } else {
      Box->addItems(o->instances);
    }
  } else if (o->instances.isEmpty()) {
    Box->addItem(library_.value(object, counter));
  } else {
    // One line for each instance, such as "eth0 = 1500".
    for (const QString& i : o->instances) Box->addItem(i + QStringLiteral(" = ") + library_.value(object, counter, i));
  }
  if (row >= 0 && row < Box->count()) Box->setCurrentRow(row);
}

TdlgCounter* TfrmPerfLib::OpenCounterDialog() {
  const QTreeWidgetItem* node = Tree->currentItem();
  if (node == nullptr) return nullptr;
  auto* dlg =
      new TdlgCounter(library_, node->data(0, kObjectRole).toString(), node->data(0, kCounterRole).toString(), this);
  // The dialog deletes itself when closed, so a caller must not use the returned pointer after
  // that.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setModal(true);
  // show() returns at once, so Timer keeps refreshing library_ while the dialog is open.
  dlg->show();
  return dlg;
}

}  // namespace px::vantaro
