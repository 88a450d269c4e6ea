#pragma once
// TFrmaddproblem "Please type your Problem here ...": the user's
// description of the problem, kept in "log/Problem.txt" of the program's
// directory, and in the product family's mode the addresses and the SMTP
// server of the debug mail ("DebInf.ini" and the main ini [General]).
//
// The dialog answers through the message-box seam (msgbox_seam.h) like a
// message box: a test's "Ok" presses OK (which may keep the dialog open
// when an address is wrong), anything else presses Cancel.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "desktop/common/context.h"
#include "desktop/common/msgbox_seam.h"

namespace px::tarrist {

class TFrmaddproblem : public QDialog, public SeamedMessageBox {
  Q_OBJECT

 public:
  // Loads "log/Problem.txt" of the program's directory when it exists.
  // `family`: the product family's mode (mail fields shown).
  TFrmaddproblem(const DesktopContext& ctx, bool family, QWidget* parent = nullptr);

  // Shows the dialog modally through the seam; true when OK closed it.
  bool ShowProblemDialog();

  bool okFlag() const { return ok_; }
  bool familyMode() const { return family_; }

  // The problem file: "<program directory>log/Problem.txt".
  QString problemFile() const;

  // SeamedMessageBox
  MessageBoxRequest request() const override;
  void answerWith(const QString& word) override;
  QString answerWord() const override;
  QDialog* dialog() override { return this; }

  QTextEdit* RVproblem;
  QLabel* lblmailfrom;
  QLineEdit* edmailfrom;
  QLabel* lblmailto;
  QLineEdit* edmailto;
  QLabel* lblwartosmtp;
  QLineEdit* edwartosmtp;
  QLabel* lblwartoport;
  QLineEdit* edwartoport;
  QPushButton* Btnok;
  QPushButton* btncancel;

 public slots:
  // Fills or hides the mail fields for the mode (done before each show).
  void FormShow();
  void BtnokClick();
  void btncancelClick();

 private:
  DesktopContext ctx_;
  bool family_;
  bool ok_ = false;
};

}  // namespace px::tarrist
