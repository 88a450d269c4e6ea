/*
 * Shows a preview's scale in an editable combo box and lets the user change it. A chosen entry
 * goes through Choose and a typed number through Enter to the linked preview; both end in Update,
 * which writes the preview's own state back over the text. The preview is not owned and may be
 * null, and PreviewDestroyed drops the pointer when it goes.
 */
#include "console/shell/print/scale_box.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <cmath>

#include "console/shell/print/preview_hints.h"

namespace px {

TPreviewComboBox::TPreviewComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // 125 x 21, wider when the font needs more for the longest scale text.
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QSize text(fontMetrics().horizontalAdvance(QStringLiteral("Page width (1000%)")), fontMetrics().height());
  const QSize need = style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this);
  setFixedSize(std::max(125, need.width()), std::max(21, need.height()));
  setToolTip(kScaleBoxHint);
  addItem(QStringLiteral("Whole page"));
  addItem(QStringLiteral("Page width"));
  for (int step : kZoomSteps) addItem(QStringLiteral("%1%").arg(step));
  // Comes after the entries, since adding the first one to an empty box makes it current and
  // changes the edit text.
  setEditText(ScaleText(nullptr));
  lineEdit()->installEventFilter(this);
  // The signal comes from a user's choice and not from calls such as setEditText, so Update does
  // not set off Choose again.
  connect(this, qOverload<int>(&QComboBox::activated), this, &TPreviewComboBox::Choose);
}

TPreviewComboBox::~TPreviewComboBox() { Relink(this, preview_, nullptr); }

void TPreviewComboBox::SetPreview(TCustomPreview* preview) {
  if (!Relink(this, preview_, preview)) return;
  Update();
}

void TPreviewComboBox::PreviewDestroyed(TCustomPreview* preview) {
  if (preview != preview_) return;
  preview_ = nullptr;
  Update();
}

void TPreviewComboBox::Update() {
  setEditText(ScaleText(preview_));
  lineEdit()->setCursorPosition(0);
  if (OnUpdate) OnUpdate(this);
}

// Takes the first number in the text and rounds it: "12.5%" gives 13, "Page width (87%)" gives 87,
// a text without digits -1. Huge numbers stop at 1e9, which still fits an int.
int TPreviewComboBox::ScaleOfText(const QString& text) {
  static const QRegularExpression number(QStringLiteral(R"(\d+(\.\d*)?|\.\d+)"));
  const QRegularExpressionMatch m = number.match(text);
  if (!m.hasMatch()) return -1;
  const double value = m.captured(0).toDouble();
  return value >= 1e9 ? 1000000000 : static_cast<int>(std::lround(value));
}

void TPreviewComboBox::Choose(int index) {
  if (!preview_) return;
  if (index == 0) {
    preview_->SetViewMode(vmWholePage);
  } else if (index == 1) {
    preview_->SetViewMode(vmPageWidth);
  } else if (index > 1) {
    // The mode comes first, since the preview ignores SetViewScale outside vmCustom.
    preview_->SetViewMode(vmCustom);
    preview_->SetViewScale(ScaleOfText(itemText(index)));
  }
  Update();
}

void TPreviewComboBox::Enter() {
  if (preview_) {
    const int scale = ScaleOfText(currentText());
    // 0 passes too and is raised to 10 by the preview. A text without a number leaves the view
    // alone and is overwritten by Update.
    if (scale >= 0) {
      preview_->SetViewMode(vmCustom);
      preview_->SetViewScale(scale);
    }
    preview_->setFocus(Qt::OtherFocusReason);
  }
  Update();
}

void TPreviewComboBox::Escape() {
  if (preview_) preview_->setFocus(Qt::OtherFocusReason);
  Update();
}

bool TPreviewComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched != lineEdit() || event->type() != QEvent::KeyPress) return QComboBox::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Enter();
      return true;
    case Qt::Key_Escape:
      Escape();
      return true;
    case Qt::Key_Backspace:
      return false;
    default:
      break;
  }
  const QString text = key->text();
  if (text.isEmpty() || !text.at(0).isPrint()) return false;  // editing and moving keys
  for (QChar c : text) {
    // Returning true swallows the key press, so the character does not reach the text.
    if (!c.isDigit() && c != QLatin1Char('.')) return true;
  }
  return false;
}

}  // namespace px
