#pragma once
// The preview's tool bar: print, page and zoom buttons, a close and a user
// button, and the scale box, placed from the left in button-kind order with
// the scale box standing before the button of kind ScaleBoxPos.
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <array>
#include <functional>

#include "console/shell/print/print_preview.h"

class QToolButton;

namespace px {

class TPreviewComboBox;

enum TButtonKind {
  btnPrint,
  btnPrintDialog,
  btnPrinterSetupDialog,
  btnFirstPage,
  btnPrevPage,
  btnNextPage,
  btnLastPage,
  btnWholePage,
  btnPageWidth,
  btnZoomOut,
  btnZoomIn,
  btnRefresh,
  btnClose,
  btnUser
};
inline constexpr int kButtonKinds = btnUser + 1;
using TButtonKinds = EnumSet<TButtonKind>;

// The object name of the button of `kind` ("btnPrint", ...).
QString ButtonName(TButtonKind kind);

class TCustomPreviewToolbar : public QFrame, public TPreviewCompanion {
  Q_OBJECT

 public:
  explicit TCustomPreviewToolbar(QWidget* parent = nullptr);
  ~TCustomPreviewToolbar() override;

  TCustomPreview* Preview() const { return preview_; }
  void SetPreview(TCustomPreview* preview);
  TButtonKinds Buttons() const { return buttons_; }
  void SetButtons(TButtonKinds buttons);
  bool Flat() const { return flat_; }
  void SetFlat(bool on);
  bool ScaleBox() const { return scaleBoxOn_; }
  void SetScaleBox(bool on);
  TButtonKind ScaleBoxPos() const { return scaleBoxPos_; }
  void SetScaleBoxPos(TButtonKind kind);
  bool UserButtonEnabled() const { return userEnabled_; }
  void SetUserButtonEnabled(bool on);
  QPixmap UserButtonGlyph() const { return userGlyph_; }
  void SetUserButtonGlyph(const QPixmap& glyph);
  QString UserButtonHint() const { return userHint_; }
  void SetUserButtonHint(const QString& hint);

  std::function<void(TCustomPreviewToolbar*)> OnUpdate, OnUserButtonClick;

  // The button states, then OnUpdate.
  void Update() override;
  void PreviewDestroyed(TCustomPreview* preview) override;
  void ButtonClick(TButtonKind kind);

  QToolButton* Button(TButtonKind kind) const { return buttonsByKind_[kind]; }
  TPreviewComboBox* ScaleBoxControl() const { return scaleBox_; }

 private:
  void LayOutButtons();

  TCustomPreview* preview_ = nullptr;
  TButtonKinds buttons_{btnPrint,    btnPrinterSetupDialog, btnFirstPage, btnPrevPage,
                        btnNextPage, btnLastPage,           btnZoomOut,   btnZoomIn};
  bool flat_ = true;
  bool scaleBoxOn_ = true;
  TButtonKind scaleBoxPos_ = btnZoomOut;
  bool userEnabled_ = true;
  QPixmap userGlyph_;
  QString userHint_;
  std::array<QToolButton*, kButtonKinds> buttonsByKind_{};
  TPreviewComboBox* scaleBox_ = nullptr;
};

class TPreviewToolbar : public TCustomPreviewToolbar {
  Q_OBJECT

 public:
  using TCustomPreviewToolbar::TCustomPreviewToolbar;
};

}  // namespace px
