#pragma once
// ownmessage: the console's own message dialog, built at run time on the
// empty form Tcommonmessage (client area 279 x 86). Up to three buttons,
// 80 wide at top 50, the first at left 10 + 23 * (6 - 2n) for n buttons and
// each next one 90 further right; the text in a word-wrapped label at
// (70, 10), 200 x 40; the picture (1 warning, 2 error, 3 information,
// 4 confirmation) in a frame 81 x 57 at (16, 11). The answer is the fixed
// word of the main window's caption the pressed button carries ("Yes",
// "No", "Ok", "Cancel", "Help", "Abort", "Retry", "Ignore"; the last one
// when captions coincide), "" when the dialog is closed without a button.
// It is shown through the message-box seam like every other message box.
#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include "desktop/common/msgbox_seam.h"

namespace px {

// The main window's eight button captions, in the order the answer words
// are matched.
struct OwnMessageCaptions {
  QString yes, no, ok, cancel, help, abort, retry, ignore;
};

class Tcommonmessage : public QDialog, public SeamedMessageBox {
  Q_OBJECT

 public:
  Tcommonmessage(const QString& program, const OwnMessageCaptions& captions, const QString& caption,
                 const QString& text, const QStringList& buttons, int pictureKind, QWidget* parent = nullptr);

  QList<QPushButton*> buttons;
  QLabel* label;
  QLabel* picture;

  // The fixed word of a button caption ("" when it is none of the eight).
  QString answerOf(const QString& buttonCaption) const;

  // SeamedMessageBox
  MessageBoxRequest request() const override;
  void answerWith(const QString& word) override;
  QString answerWord() const override { return answer_; }
  QDialog* dialog() override { return this; }

 private:
  QString program_;
  OwnMessageCaptions captions_;
  QString answer_;
};

// Shows the dialog modally; returns the answer ("" with no button caption
// given: then no dialog is shown).
QString ownmessage(const QString& program, const OwnMessageCaptions& captions, const QString& caption,
                   const QString& text, const QString& button1, const QString& button2, const QString& button3,
                   int pictureKind);

}  // namespace px
