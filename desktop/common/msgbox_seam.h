#pragma once
// The message-box seam: every modal message box of the desktop programs
// (the picture message box in both its variants, the standard warning) is
// shown through runMessageBox, which lets a test answer it:
//
//  - an in-process handler (setMessageBoxHandler) answers the box; it is not
//    shown;
//  - PARCELOX_MSGBOX_LOG=<file>: the box is not shown; it takes the next
//    answer of PARCELOX_MSGBOX_ANSWER (none left: it is closed without a
//    button), and one line is appended to the file: program, kind, caption,
//    text, the captions of the shown buttons joined by ",", the answer
//    (seam_log.h: tabs separate, "\n" stands for a line break);
//  - PARCELOX_MSGBOX_ANSWER alone (answers in order, e.g. "Yes,Ok"): the box
//    is shown, photographed after its first paint (screenshot.h) and then
//    answered; once the answers are used up, boxes are shown for the user.
//
// An answer is the fixed word of a shown button ("Ok", "Yes", "No",
// "Cancel", compared ignoring case) or "Close": the box is closed without
// a button (the close key). Any other word counts as "Close".
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace px {

struct MessageBoxRequest {
  QString program;
  int kind = 1;
  QString caption;
  QString text;
  QStringList buttons;  // captions of the shown buttons, left to right
  QStringList answers;  // the answer word of each of them
};

// Answers a box in place of the user; returns an answer word (above).
using MessageBoxHandler = std::function<QString(const MessageBoxRequest&)>;
// Installs the handler (an empty one removes it); returns the one before.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// What a message box offers the seam.
class SeamedMessageBox {
 public:
  virtual ~SeamedMessageBox() = default;
  virtual MessageBoxRequest request() const = 0;
  // Presses the button of the answer word, or closes the box without one.
  virtual void answerWith(const QString& word) = 0;
  // The answer word the box ended with.
  virtual QString answerWord() const = 0;
  virtual QDialog* dialog() = 0;
};

// Shows the box modally, or answers it, as described above; returns once
// it is closed.
void runMessageBox(SeamedMessageBox& box);

// The platform's standard warning box (warning icon, one OK button),
// through the seam (kind 1).
void showStandardWarning(QWidget* parent, const QString& caption, const QString& text);
// The same box with another icon (information, error).
void showStandardMessage(QWidget* parent, int icon, const QString& caption, const QString& text);

// The next answer of PARCELOX_MSGBOX_ANSWER in this process, if any.
std::optional<QString> nextScriptedAnswer();

}  // namespace px
