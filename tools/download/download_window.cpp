// TFDwnload: the update downloader's window.
#include "tools/download/download_window.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "desktop/common/msgbox_seam.h"

namespace px::download {

TFDwnload::TFDwnload(const DesktopContext& ctx, const QStringList& args, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("FDwnload"));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  Label3 = label("Label3");
  Source = label("Source");
  Destination = label("Destination");
  size = label("size");
  Label1 = label("Label1");
  Label2 = label("Label2");
  lastupdated = label("lastupdated");
  Label1->setText(QStringLiteral("Size: "));
  Label2->setText(QStringLiteral("To: "));
  Gauge1 = new QProgressBar(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Button1 = new QPushButton(QStringLiteral("Exit"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Label3->setWordWrap(true);
  Source->setMinimumWidth(380);
  for (QLabel* l : {Source, Destination, size, Label1, Label2}) l->setVisible(false);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(8);
  grid->addWidget(Label3, 0, 0, 1, 4);
  grid->addWidget(Source, 1, 0, 1, 4);
  grid->addWidget(Label2, 2, 0);
  grid->addWidget(Destination, 2, 1);
  grid->addWidget(Label1, 2, 2, Qt::AlignRight);
  grid->addWidget(size, 2, 3);
  grid->addWidget(Gauge1, 3, 0, 1, 4);
  grid->addWidget(lastupdated, 4, 0, 1, 3);
  grid->addWidget(Button1, 4, 3, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  setFixedSize(440, 170);

  run_ = std::make_unique<UpdateRun>(ctx, args, static_cast<RunView*>(this));
  setWindowTitle(run_->caption());
  connect(Button1, &QPushButton::clicked, this, &TFDwnload::Button1Click);
  connect(run_.get(), &UpdateRun::programEnded, this, &TFDwnload::programEnded);
}

TFDwnload::~TFDwnload() = default;

void TFDwnload::showTexts(const DownloadTexts& texts) {
  Button1->setText(texts.ExitButton);
  Label1->setText(texts.SizeCaption);
  Label2->setText(texts.ToCaption);
}

void TFDwnload::showWindow() {
  const QRect screen = QGuiApplication::primaryScreen() != nullptr
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect(0, 0, 1024, 768);
  move(screen.center() - rect().center());
  showNormal();
}

void TFDwnload::showTransfer(const QString& source, const QString& name, const QString& sizeText, int maximum) {
  Source->setText(source);
  for (QLabel* l : {Source, size, Destination, Label1, Label2}) l->setVisible(true);
  Destination->setText(name);
  size->setText(sizeText);
  Gauge1->setRange(0, maximum);
  Gauge1->setValue(0);
}

void TFDwnload::showBox(Box kind, const QString& text) {
  if (kind == Box::Information) {
    showStandardMessage(this, QMessageBox::Information, ctx_.captions.information, text);
  } else {
    showStandardMessage(this, QMessageBox::Critical, ctx_.captions.error, text);
  }
}

}  // namespace px::download
