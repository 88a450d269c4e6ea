// TfrmMain: the system-information viewer's main window.
#include "tools/vantaro/main_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <exception>

#include "tools/sysinfo/report.h"
#include "tools/sysinfo/ulog.h"
#include "tools/vantaro/details.h"
#include "tools/vantaro/performance_counters.h"
#include "tools/vantaro/share_points.h"
#include "tools/vantaro/window_enumeration.h"

namespace px::vantaro {

namespace {

// The summary lines: a coloured glyph with the line's initial, the label
// in bold, the value after it.
class SummaryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The fixed height fits the glyph of paint(): 4 pixels above, 17 for the square and 4 below make
  // 25.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), 25};
  }

  // The base class is not called, so the background, the selection and the alternating colours all
  // have to be drawn here.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    static const QColor kColours[] = {QColor(0x2b, 0x6c, 0xb0), QColor(0x2f, 0x85, 0x5a), QColor(0xb7, 0x79, 0x1f),
                                      QColor(0x6b, 0x46, 0xc1), QColor(0xc5, 0x30, 0x30), QColor(0x31, 0x82, 0xce)};
    // The view uses the same painter for the other rows, so the font, pen, brush and render hint
    // changed below must be put back.
    p->save();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    p->fillRect(option.rect, selected ? option.palette.highlight()
                                      : (index.row() % 2 ? option.palette.alternateBase() : option.palette.base()));
    const QString text = index.data().toString();
    // The first colon splits the line and later ones stay in the value: "A: b:c" gives the label
    // "A:" and the value " b:c", whose leading space makes the gap. Without a colon the whole line
    // is the value.
    const int colon = text.indexOf(u':');
    const QString label = colon >= 0 ? text.left(colon + 1) : QString();
    const QString value = colon >= 0 ? text.mid(colon + 1) : text;

    const QRect glyph(option.rect.left() + 4, option.rect.top() + 4, 17, 17);
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    // The colours repeat after the sixth, so row 6 has that of row 0.
    p->setBrush(kColours[index.row() % std::size(kColours)]);
    p->drawRoundedRect(glyph, 4, 4);
    QFont f = option.font;
    f.setBold(true);
    p->setFont(f);
    p->setPen(Qt::white);
    p->drawText(glyph, Qt::AlignCenter, text.left(1));

    p->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    // In a row that starts at x = 0 the glyph covers 4 to 20, and the text begins at 28.
    QRect r = option.rect.adjusted(glyph.right() + 8, 0, -4, 0);
    p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, label);
    // The label is drawn in bold and must be measured in bold; the narrower plain font would let
    // the value run into it.
    r.setLeft(r.left() + QFontMetrics(f).horizontalAdvance(label));
    p->setFont(option.font);
    // `r` has already lost the label's width, so the value is shortened to the room that is really
    // left.
    p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(option.font).elidedText(value, Qt::ElideRight, r.width()));
    p->restore();
  }
};

QPushButton* sideButton(const QString& name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setMinimumHeight(30);
  return b;
}

}  // namespace

// `ctx` has been moved from when `cpu_` is initialised, hence ctx_.root. This relies on ctx_ being
// declared before cpu_ in the class. The constructor leaves the list empty and the timer off;
// FormCreate fills and starts them.
TfrmMain::TfrmMain(VantaroContext ctx, QWidget* parent) : QMainWindow(parent), ctx_(std::move(ctx)), cpu_(ctx_.root) {
  setObjectName(QStringLiteral("TfrmMain"));
  setWindowTitle(QStringLiteral("System Information 1.0.9"));
  resize(620, 420);

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(6, 6, 6, 6);

  TitlePanel = new QLabel(central);
  TitlePanel->setObjectName(QStringLiteral("TitlePanel"));
  TitlePanel->setTextFormat(Qt::PlainText);
  TitlePanel->setFrameShape(QFrame::StyledPanel);
  TitlePanel->setMargin(6);
  outer->addWidget(TitlePanel);

  auto* middle = new QHBoxLayout;
  LeftPanel = new QFrame(central);
  LeftPanel->setObjectName(QStringLiteral("LeftPanel"));
  LeftPanel->setFrameShape(QFrame::StyledPanel);
  LeftPanel->setFixedWidth(120);
  auto* left = new QVBoxLayout(LeftPanel);
  Details = sideButton(QStringLiteral("Details"), QStringLiteral("&Details"), LeftPanel);
  Sharepoints = sideButton(QStringLiteral("Sharepoints"), QStringLiteral("&Sharepoints"), LeftPanel);
  Performance = sideButton(QStringLiteral("Performance"), QStringLiteral("&Performance"), LeftPanel);
  Windows = sideButton(QStringLiteral("Windows"), QStringLiteral("&Windows"), LeftPanel);
  for (QPushButton* b : {Details, Sharepoints, Performance, Windows}) left->addWidget(b);
  left->addStretch();
  Label1 = new QLabel(QStringLiteral("CPU:"), LeftPanel);
  Label1->setObjectName(QStringLiteral("Label1"));
  Gauge = new QProgressBar(LeftPanel);
  Gauge->setObjectName(QStringLiteral("Gauge"));
  Gauge->setRange(0, 100);
  Gauge->setValue(0);
  left->addWidget(Label1);
  left->addWidget(Gauge);
  middle->addWidget(LeftPanel);

  ListBox = new QListWidget(central);
  ListBox->setObjectName(QStringLiteral("ListBox"));
  // The view does not take ownership of a delegate; as its child it is deleted along with it.
  ListBox->setItemDelegate(new SummaryDelegate(ListBox));
  ListBox->setAlternatingRowColors(true);
  middle->addWidget(ListBox, 1);
  outer->addLayout(middle, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  Button5 = sideButton(QStringLiteral("Button5"), QStringLiteral("&Refresh"), central);
  Button3 = sideButton(QStringLiteral("Button3"), QStringLiteral("&Close"), central);
  bottom->addWidget(Button5);
  bottom->addWidget(Button3);
  outer->addLayout(bottom);
  setCentralWidget(central);

  // The extended windows and the gauge wait for FormCreate.
  Performance->setVisible(false);
  // Being disabled matters as well as being hidden: PerformanceClick and WindowsClick are public
  // slots and test isEnabled() themselves.
  Performance->setEnabled(false);
  Windows->setVisible(false);
  Windows->setEnabled(false);
  Label1->setVisible(false);
  Gauge->setVisible(false);

  CpuTimer = new WindowTimer(this);
  CpuTimer->setEnabled(false);
  connect(CpuTimer, &WindowTimer::timeout, this, &TfrmMain::cpuTick);
  connect(Details, &QPushButton::clicked, this, &TfrmMain::DetailsClick);
  connect(Sharepoints, &QPushButton::clicked, this, &TfrmMain::SharepointsClick);
  connect(Performance, &QPushButton::clicked, this, &TfrmMain::PerformanceClick);
  connect(Windows, &QPushButton::clicked, this, &TfrmMain::WindowsClick);
  connect(Button5, &QPushButton::clicked, this, &TfrmMain::Button5Click);
  connect(Button3, &QPushButton::clicked, this, &TfrmMain::Button3Click);
}

TfrmMain::~TfrmMain() = default;

// These are defined here because QPointer needs the complete class to hand out its pointer, and
// the header only declares the names. Each gives null once its window has been deleted, which
// follows closing but waits for the event loop.
TfrmSL* TfrmMain::sharesWindow() const { return shares_; }
TfrmPerfLib* TfrmMain::performanceWindow() const { return performance_; }
TfrmWI* TfrmMain::windowsWindow() const { return windows_; }
TfrmDetails* TfrmMain::lastDetailsWindow() const { return details_; }

// To be called once after construction; until then the window has no summary and the gauge is
// hidden.
void TfrmMain::FormCreate() {
  if (ctx_.extended) {
    Performance->setVisible(true);
    Performance->setEnabled(true);
    Windows->setVisible(true);
    Windows->setEnabled(true);
  }
  BuildSummary();
  // The gauge runs on every system this viewer runs on.
  CpuTimer->setInterval(1000);
  CpuTimer->setEnabled(true);
  // This first reading is thrown away. The gauge stays at the 0 set by the constructor until the
  // timer's first tick, a second later.
  cpu_.sample();
  Label1->setVisible(true);
  Gauge->setVisible(true);
}

void TfrmMain::BuildSummary() {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  TitlePanel->setText(QStringLiteral("Parcelox System Information - Copyright (C) Tarnbridge. All rights reserved."));
  setWindowTitle(QStringLiteral("System Information 1.0.9"));
  // Cleared before the inventory is read, so a failure does not leave old lines looking current.
  ListBox->clear();
  try {
    const sysinfo::Inventory inv = sysinfo::collectInventory(ctx_.root, ctx_.facts());
    for (const QString& line : sysinfo::summaryLines(inv)) ListBox->addItem(line);
    // Reached only when the summary succeeded; after a failure the system of the last good summary
    // is kept. SharepointsClick hands it to the window it makes.
    os_ = inv.os;
  } catch (const std::exception& e) {
    // Writing the log can fail in its turn. That error is dropped, since this also runs from the
    // Refresh button's slot, where nothing would catch it.
    try {
      sysinfo::Log(QStringLiteral("Exception while building the summary : ") + QString::fromLocal8Bit(e.what()),
                   ctx_.desktop.appDir);
    } catch (const sysinfo::LogError&) {
    }
  }
  // The override cursor is a stack, so each set needs its restore; the handler above falls through
  // to here after a failed summary.
  QGuiApplication::restoreOverrideCursor();
}

void TfrmMain::cpuTick() { Gauge->setValue(cpu_.sample()); }

template <class W, class Make>
void TfrmMain::showOrMake(QPointer<W>& window, Make make) {
  // `window` is a reference to the member, so a window made here is remembered for the next click.
  // QPointer turns null when the window is deleted, and the attribute below makes closing delete
  // it; without that a closed window would merely be shown again.
  if (!window) {
    window = make();
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  // For a window already open, show() changes nothing, and the two calls after it bring it to the
  // front.
  window->show();
  window->raise();
  window->activateWindow();
}

void TfrmMain::DetailsClick() {
  // Unlike the other buttons, this makes a new window on each click. `details_` follows only the
  // newest; earlier ones stay open until closed or until this window, their parent, goes.
  details_ = new TfrmDetails(ctx_, this);
  details_->setAttribute(Qt::WA_DeleteOnClose);
  details_->show();
}

void TfrmMain::SharepointsClick() {
  // The system is passed only when a window is made, so a refresh does not reach one already open.
  showOrMake(shares_, [this] { return new TfrmSL(os_, this); });
}

void TfrmMain::PerformanceClick() {
  // Keeps a direct call of the slot from opening the window outside the extended mode, where
  // FormCreate leaves the button disabled.
  if (!Performance->isEnabled()) return;
  showOrMake(performance_, [this] { return new TfrmPerfLib(ctx_, this); });
}

void TfrmMain::WindowsClick() {
  if (!Windows->isEnabled()) return;
  showOrMake(windows_, [this] { return new TfrmWI(ctx_, this); });
}

}  // namespace px::vantaro
