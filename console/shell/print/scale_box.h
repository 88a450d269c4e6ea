#pragma once
// The scale box: the view mode and scale of a preview. Choosing "Whole
// page" or "Page width" sets that mode, a zoom step sets that scale; typed
// text takes digits and "." only, Enter takes the first number of the text
// (a fraction rounded) as the scale, Escape gives the text back.
#include <QComboBox>
#include <functional>

#include "console/shell/print/print_preview.h"

namespace px {

class TPreviewComboBox : public QComboBox, public TPreviewCompanion {
  Q_OBJECT

 public:
  explicit TPreviewComboBox(QWidget* parent = nullptr);
  ~TPreviewComboBox() override;

  TCustomPreview* Preview() const { return preview_; }
  void SetPreview(TCustomPreview* preview);

  std::function<void(TPreviewComboBox*)> OnUpdate;

  // Shows the preview's scale text.
  void Update() override;
  void PreviewDestroyed(TCustomPreview* preview) override;

  // The scale Enter takes from `text`: its first number, rounded; -1 when
  // it holds no digit.
  static int ScaleOfText(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Choose(int index);
  void Enter();
  void Escape();

  TCustomPreview* preview_ = nullptr;
};

}  // namespace px
