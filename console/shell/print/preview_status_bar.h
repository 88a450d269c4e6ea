/*
 * Declares a status bar that follows one preview as its companion. The preview is referred to by a
 * plain pointer and not owned, so the link has to be cleared from both ends, by the destructor
 * here and by PreviewDestroyed there.
 */
#pragma once
// The preview's status bar: "Page %d from %d", the scale text and a user
// text, in panels of set widths.
#include <QStatusBar>
#include <functional>

#include "console/shell/print/print_preview.h"

class QLabel;

namespace px {

// The user panel has no kind, so SetPanels cannot hide it.
enum TPanelKind { pnPage, pnScale };
using TPanelKinds = EnumSet<TPanelKind>;

class TCustomPreviewStatusBar : public QStatusBar, public TPreviewCompanion {
  Q_OBJECT

 public:
  explicit TCustomPreviewStatusBar(QWidget* parent = nullptr);
  ~TCustomPreviewStatusBar() override;

  TCustomPreview* Preview() const { return preview_; }
  void SetPreview(TCustomPreview* preview);
  TPanelKinds Panels() const { return panels_; }
  void SetPanels(TPanelKinds panels);
  // The width asked for; the panel itself can be wider when its text needs it.
  int PagePanelWidth() const { return pageWidth_; }
  void SetPagePanelWidth(int width);
  int ScalePanelWidth() const { return scaleWidth_; }
  void SetScalePanelWidth(int width);
  // The stored text, which the user panel does not show until an Update with a preview linked.
  const QString& UserText() const { return userText_; }
  void SetUserText(const QString& text);
  bool SizeGrip() const { return isSizeGripEnabled(); }
  void SetSizeGrip(bool on) { setSizeGripEnabled(on); }

  // Called at the end of Update, after the texts are written, so a handler may replace them; not
  // called without a preview.
  std::function<void(TCustomPreviewStatusBar*)> OnUpdate;

  void Update() override;
  void PreviewDestroyed(TCustomPreview* preview) override;

  // The panels, for reading their texts.
  QLabel* PagePanel() const { return page_; }
  QLabel* ScalePanel() const { return scale_; }
  QLabel* UserPanel() const { return user_; }

 private:
  void LayOutPanels();

  TCustomPreview* preview_ = nullptr;
  TPanelKinds panels_{pnPage, pnScale};
  int pageWidth_ = 100, scaleWidth_ = 100;
  QString userText_;
  // Children of the bar, which deletes them.
  QLabel *page_, *scale_, *user_;
};

class TPreviewStatusBar : public TCustomPreviewStatusBar {
  Q_OBJECT

 public:
  using TCustomPreviewStatusBar::TCustomPreviewStatusBar;
};

}  // namespace px
