/*
 * Shows the page, scale and user texts of a linked preview in three labels. The setters store
 * their value and then call LayOutPanels, Update or both; Update is the one place that writes the
 * labels. Without a preview Update returns at once, so stored values wait until one is linked, and
 * the last texts stay when it goes.
 */
#include "console/shell/print/preview_status_bar.h"

#include <QLabel>
#include <algorithm>

namespace px {

namespace {

QLabel* Panel(QStatusBar* bar, const char* name) {
  auto* label = new QLabel(bar);
  label->setObjectName(QString::fromLatin1(name));
  // Text with markup in it is shown as typed instead of being rendered.
  label->setTextFormat(Qt::PlainText);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return label;
}

}  // namespace

TCustomPreviewStatusBar::TCustomPreviewStatusBar(QWidget* parent)
    : QStatusBar(parent),
      page_(Panel(this, "PagePanel")),
      scale_(Panel(this, "ScalePanel")),
      user_(Panel(this, "UserPanel")) {
  setSizeGripEnabled(true);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  addWidget(page_);
  addWidget(scale_);
  addWidget(user_, 1);
  // Needs all three labels, which the initializer list has created by now.
  LayOutPanels();
}

TCustomPreviewStatusBar::~TCustomPreviewStatusBar() { Relink(this, preview_, nullptr); }

void TCustomPreviewStatusBar::SetPreview(TCustomPreview* preview) {
  // Relinking that reports no change skips the refresh.
  if (!Relink(this, preview_, preview)) return;
  Update();
}

void TCustomPreviewStatusBar::PreviewDestroyed(TCustomPreview* preview) {
  // A notice from a preview other than the linked one is ignored.
  if (preview == preview_) preview_ = nullptr;
}

void TCustomPreviewStatusBar::SetPanels(TPanelKinds panels) {
  panels_ = panels;
  LayOutPanels();
  Update();
}

void TCustomPreviewStatusBar::SetPagePanelWidth(int width) {
  pageWidth_ = width;
  LayOutPanels();
  Update();
}

void TCustomPreviewStatusBar::SetScalePanelWidth(int width) {
  scaleWidth_ = width;
  LayOutPanels();
  Update();
}

void TCustomPreviewStatusBar::SetUserText(const QString& text) {
  userText_ = text;
  Update();
}

// A panel is never narrower than the longest text it shows.
void TCustomPreviewStatusBar::LayOutPanels() {
  const QFontMetrics fm = page_->fontMetrics();
  const int frame = 2 * page_->frameWidth() + 6;
  page_->setVisible(panels_.Contains(pnPage));
  // The sample text stands for the widest expected page text, so a set width of 100 is raised when
  // the font needs more; the extra 6 pixels are spare room besides the frame.
  page_->setFixedWidth(std::max(pageWidth_, fm.horizontalAdvance(QStringLiteral("Page 8888 from 8888")) + frame));
  scale_->setVisible(panels_.Contains(pnScale));
  scale_->setFixedWidth(std::max(scaleWidth_, fm.horizontalAdvance(QStringLiteral("Page width (1000%)")) + frame));
}

void TCustomPreviewStatusBar::Update() {
  if (!preview_) return;
  page_->setText(QStringLiteral("Page %1 from %2").arg(preview_->PageIndex()).arg(preview_->PageCount()));
  scale_->setText(ScaleText(preview_));
  user_->setText(userText_);
  if (OnUpdate) OnUpdate(this);
}

}  // namespace px
