#pragma once
// Tbmpmsg: the picture message box. The product picture at the left, the
// text at the right, one to three buttons under the text; the answer is a
// fixed English word whatever the buttons say.
//
//   kind  buttons                      answers
//   1     btnyes (the Ok caption)      "Ok"
//   2     btnyes, btnno                "Yes", "No"
//   3     btnyes, btnno, btncancel     "Yes", "No", "Cancel"
//
// Closed without a button (close key, Esc): "Cancel" for kind 3, else
// "Ok". Kinds other than 1 to 3 behave as kind 1.
//
// Two variants:
//  - Console: picture "About.bmp" of the program directory (a failed load
//    is tried once more after a second; then the box has no picture).
//  - Tray: picture "about.bmp" without the retry, the three button captions
//    from "<program>.lan" [MesgDlg] "BtnYes", "BtnNo", "BtnCancel" (missing
//    or empty keeps "Yes", "No", "Cancel"), and the numeric result 1 (Ok),
//    6 (Yes), 7 (No), 2 (Cancel).
//
// Layout, W x H being the picture's size (105 x 89 without one): client
// area (W + 309) x (H + 40) (the classic dialog frame of 6 x 25 pixels
// taken off the window's W + 315 by H + 65), the picture frame Panel2 at
// (17, 18) W x H, Panel1 at (W + 35, 18) 255 x H, the buttons on one line at
// H - 40 inside Panel1, Label1 at (10, 18) 220 wide. A text taller than the
// room above the buttons makes the box that much taller (the buttons move
// down with it), so no text is ever cut off or covered; a word wider than
// the label breaks inside the word. The box grows no taller than the
// screen: a text that would need more scrolls in the label, with the
// scroll bar LabelScroll beside it.
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QString>

#include "desktop/common/context.h"
#include "desktop/common/msgbox_seam.h"

namespace px {

// Dialog result codes of the tray variant.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The message text: plain text, wrapped at word boundaries and, for a word
// wider than the label, inside the word.
class MessageLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // The text drawn from this many pixels down (a text taller than the label).
  void setScrollOffset(int offset);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int offset_ = 0;
};

class Tbmpmsg : public QDialog, public SeamedMessageBox {
  Q_OBJECT

 public:
  enum class Variant { Console, Tray };

  explicit Tbmpmsg(const DesktopContext& ctx, Variant variant = Variant::Console, QWidget* parent = nullptr);

  Variant variant() const { return variant_; }
  int kind() const { return kind_; }
  void setKind(int kind);
  void setText(const QString& text) { Label1->setText(text); }
  // The answer word: "Ok" until a button or the close key says otherwise.
  QString answer() const { return answer_; }
  // The tray's numeric result: 1 Ok, 6 Yes, 7 No, 2 Cancel.
  int modalResult() const;
  // Whether a picture file was loaded.
  bool hasPicture() const { return pictureLoaded_; }

  // Shows the box modally through the message-box seam; returns
  // modalResult().
  int showModal();
  // Lays the box out for its picture, kind and text (done on every show).
  void applyLayout();

  // SeamedMessageBox
  MessageBoxRequest request() const override;
  void answerWith(const QString& word) override;
  QString answerWord() const override { return answer_; }
  QDialog* dialog() override { return this; }

  // The program directory, with its trailing "/".
  QString programDir;

  QFrame* Panel1;
  MessageLabel* Label1;
  QScrollBar* LabelScroll;  // shown only when the text is taller than the box may grow
  QPushButton* btnyes;
  QPushButton* btnno;
  QPushButton* btncancel;
  QFrame* Panel2;
  QLabel* Image1;

 public slots:
  void btnyesClick();
  void btnnoClick();
  void btncancelClick();
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void loadPicture(const QString& name, bool retry);

  Variant variant_;
  int kind_ = 1;
  QString answer_;
  bool pictureLoaded_ = false;
};

}  // namespace px
