/*
 * Builds one button per kind plus a scale box, places them from left to right and passes clicks on
 * to the linked preview and its print job. The setters that change what is shown go through
 * LayOutButtons, which ends in Update, and a click ends there too, so enabled states are worked
 * out in one place. All tables and arrays are indexed by the button kind, whose numbering
 * therefore fixes names, glyphs, hints and positions together.
 */
#include "console/shell/print/preview_tool_bar.h"

#include <QIcon>
#include <QToolButton>

#include "console/shell/print/preview_glyphs.h"
#include "console/shell/print/preview_hints.h"
#include "console/shell/print/scale_box.h"

namespace px {

namespace {

constexpr int kButtonSize = 24;
constexpr int kBarHeight = 26;

// Must stay in the order of TButtonKind, since ButtonName indexes it with the kind.
constexpr const char* kButtonNames[kButtonKinds] = {
    "btnPrint",    "btnPrintDialog", "btnPrinterSetupDialog", "btnFirstPage", "btnPrevPage", "btnNextPage",
    "btnLastPage", "btnWholePage",   "btnPageWidth",          "btnZoomOut",   "btnZoomIn",   "btnRefresh",
    "btnClose",    "btnUser"};

}  // namespace

QString ButtonName(TButtonKind kind) { return QString::fromLatin1(kButtonNames[kind]); }

TCustomPreviewToolbar::TCustomPreviewToolbar(QWidget* parent) : QFrame(parent) {
  setFixedHeight(kBarHeight);
  setFrameShape(QFrame::NoFrame);
  // The strip is drawn once and cut up for all buttons.
  const QPixmap glyphs = SmallGlyphs();
  for (int k = 0; k < kButtonKinds; ++k) {
    auto* button = new QToolButton(this);
    const auto kind = static_cast<TButtonKind>(k);
    button->setObjectName(ButtonName(kind));
    button->setProperty("tag", k);
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setIconSize(QSize(kGlyphSize, kGlyphSize));
    button->setAutoRaise(flat_);
    // A click on a button leaves the keyboard focus where it is.
    button->setFocusPolicy(Qt::NoFocus);
    // The glyph strip and the hint table have 13 entries, and btnUser is number 13, so it would
    // read past their end. Its picture and hint come from the setters instead.
    if (kind != btnUser) {
      button->setIcon(QIcon(SmallGlyph(glyphs, k)));
      button->setToolTip(QString::fromLatin1(kPreviewButtonHints[k]));
    }
    // `kind` is captured by value, because the loop variable is gone by the time of a click.
    connect(button, &QToolButton::clicked, this, [this, kind] { ButtonClick(kind); });
    buttonsByKind_[k] = button;
  }
  buttonsByKind_[btnUser]->setEnabled(userEnabled_);
  scaleBox_ = new TPreviewComboBox(this);
  scaleBox_->setObjectName(QStringLiteral("ScaleBox"));
  // Comes last, as it moves every button and the scale box.
  LayOutButtons();
}

TCustomPreviewToolbar::~TCustomPreviewToolbar() { Relink(this, preview_, nullptr); }

void TCustomPreviewToolbar::SetPreview(TCustomPreview* preview) {
  if (!Relink(this, preview_, preview)) return;
  // The scale box keeps its own link to the preview and has to be told separately.
  scaleBox_->SetPreview(preview);
  LayOutButtons();
}

void TCustomPreviewToolbar::PreviewDestroyed(TCustomPreview* preview) {
  if (preview == preview_) preview_ = nullptr;
}

void TCustomPreviewToolbar::SetButtons(TButtonKinds buttons) {
  buttons_ = buttons;
  LayOutButtons();
}

void TCustomPreviewToolbar::SetFlat(bool on) {
  flat_ = on;
  for (QToolButton* b : buttonsByKind_) b->setAutoRaise(on);
}

void TCustomPreviewToolbar::SetScaleBox(bool on) {
  scaleBoxOn_ = on;
  LayOutButtons();
}

void TCustomPreviewToolbar::SetScaleBoxPos(TButtonKind kind) {
  scaleBoxPos_ = kind;
  LayOutButtons();
}

void TCustomPreviewToolbar::SetUserButtonEnabled(bool on) {
  userEnabled_ = on;
  buttonsByKind_[btnUser]->setEnabled(on);
}

void TCustomPreviewToolbar::SetUserButtonGlyph(const QPixmap& glyph) {
  userGlyph_ = glyph;
  buttonsByKind_[btnUser]->setIcon(QIcon(glyph));
}

void TCustomPreviewToolbar::SetUserButtonHint(const QString& hint) {
  userHint_ = hint;
  buttonsByKind_[btnUser]->setToolTip(hint);
}

// Visible buttons stand 24 pixels apart from x = 1; the scale box takes the
// place of the button of kind ScaleBoxPos, which moves right with all later
// ones.
void TCustomPreviewToolbar::LayOutButtons() {
  scaleBox_->setVisible(scaleBoxOn_);
  int x = 1;
  for (int k = 0; k < kButtonKinds; ++k) {
    // Tested before the button's visibility, so the box gets its place even when the button of
    // that kind is hidden. By default six buttons stand before it, which brings x to 1 + 6 * 24 =
    // 145: the box goes to 147 and the next button to 145 + its width + 4, two pixels free on each
    // side.
    if (scaleBoxOn_ && k == scaleBoxPos_) {
      scaleBox_->move(x + 2, (kBarHeight - scaleBox_->height()) / 2);
      x += scaleBox_->width() + 4;
    }
    QToolButton* button = buttonsByKind_[k];
    const bool visible = buttons_.Contains(static_cast<TButtonKind>(k));
    button->setVisible(visible);
    // A hidden button leaves no gap, as x does not advance.
    if (!visible) continue;
    button->move(x, 1);
    x += kButtonSize;
  }
  Update();
}

// Without a job or an available printer the enabled states are left as they are, but OnUpdate is
// called all the same. Pages count from 1, so on page 1 of 3 first and previous are off, next and
// last on.
void TCustomPreviewToolbar::Update() {
  TCustomPrintJob* job = preview_ ? preview_->PrintJob() : nullptr;
  if (job && job->PrinterAvailable()) {
    const int page = preview_->PageIndex(), count = preview_->PageCount(), scale = preview_->ViewScale();
    buttonsByKind_[btnFirstPage]->setEnabled(page > 1);
    buttonsByKind_[btnPrevPage]->setEnabled(page > 1);
    buttonsByKind_[btnNextPage]->setEnabled(page < count);
    buttonsByKind_[btnLastPage]->setEnabled(page < count);
    buttonsByKind_[btnZoomOut]->setEnabled(scale > kMinViewScale);
    buttonsByKind_[btnZoomIn]->setEnabled(scale < kMaxViewScale);
    scaleBox_->setEnabled(true);
  }
  if (OnUpdate) OnUpdate(this);
}

// Does not look at whether the button is enabled, so code may call it directly. Close and user
// work without a preview; the other kinds need one with a print job and otherwise do nothing.
void TCustomPreviewToolbar::ButtonClick(TButtonKind kind) {
  if (kind == btnClose) {
    window()->close();
  } else if (kind == btnUser) {
    if (OnUserButtonClick) OnUserButtonClick(this);
  }
  // Read after the user handler has run, so a preview linked by that handler is the one used.
  TCustomPrintJob* job = preview_ ? preview_->PrintJob() : nullptr;
  if (job) {
    switch (kind) {
      case btnPrint:
        job->Print();
        break;
      case btnPrintDialog:
        job->PrintDialog();
        break;
      case btnPrinterSetupDialog:
        job->PrinterSetupDialog();
        break;
      case btnFirstPage:
        preview_->SetPageIndex(1);
        break;
      case btnPrevPage:
        preview_->SetPageIndex(preview_->PageIndex() - 1);
        break;
      case btnNextPage:
        preview_->SetPageIndex(preview_->PageIndex() + 1);
        break;
      case btnLastPage:
        preview_->SetPageIndex(preview_->PageCount());
        break;
      case btnWholePage:
        preview_->SetViewMode(vmWholePage);
        break;
      case btnPageWidth:
        preview_->SetViewMode(vmPageWidth);
        break;
      case btnZoomOut:
        preview_->ZoomOut();
        break;
      case btnZoomIn:
        preview_->ZoomIn();
        break;
      case btnRefresh:
        job->Update();
        break;
      // Handled above; listed here to complete the switch.
      case btnClose:
      case btnUser:
        break;
    }
  }
  // Brings the enabled states in line with the new page or scale.
  if (preview_) Update();
}

}  // namespace px
