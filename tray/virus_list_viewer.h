#pragma once
// Tlogeditfile: the read-only text viewer of the virus lists, with a find
// dialog. Ctrl+F (in the text, on either button or on the form) and "&Find"
// open the find dialog; while it is open "&Close" is disabled. Each "Find
// Next" searches from one character after the start of the selection (or
// from the caret) to the end of the text, with the dialog's match-case and
// whole-word choices; at the end it says "End of document reached.", puts
// the caret at the start and closes the find dialog.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

#include "desktop/common/context.h"

namespace px::lanter {

// The find dialog (non-modal).
class FindDialog : public QDialog {
  Q_OBJECT

 public:
  explicit FindDialog(QWidget* parent);

  QLineEdit* findText;
  QCheckBox* matchCase;
  QCheckBox* wholeWord;
  QPushButton* findNext;
  QPushButton* cancel;

 signals:
  void find();
};

class Tlogeditfile : public QDialog {
  Q_OBJECT

 public:
  explicit Tlogeditfile(const DesktopContext& ctx, QWidget* parent = nullptr);

  // Loads the file into the text; false when it cannot be read whole, the
  // reason in `why`.
  bool loadFile(const QString& path, QString* why = nullptr);
  bool findOpen() const { return findOpen_; }

  QPlainTextEdit* richedit1;
  QPushButton* Button1;
  QPushButton* Button2;
  FindDialog* FDialog;

 public slots:
  void Button1Click();
  void Button2Click();
  void FDialogFind();
  void FDialogClose();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate(const DesktopContext& ctx);

  QString endOfDocument_;
  bool findOpen_ = false;
};

}  // namespace px::lanter
