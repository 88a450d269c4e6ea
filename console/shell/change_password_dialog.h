#pragma once
// Tpassword: Help > Change Password. With a password set, the new and
// confirm fields and Ok open up only once the old password has been typed;
// Ok then needs the new and confirm fields equal (ignoring case and the
// blanks around them). Ok stores the new password in its hashed form; an
// empty one removes the protection.
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console/shell/user_password.h"
#include "desktop/common/context.h"

namespace px {

class Tpassword : public QDialog {
  Q_OBJECT

 public:
  explicit Tpassword(const DesktopContext& ctx, QWidget* parent = nullptr);

  QGroupBox* GBold;
  QGroupBox* GBnew;
  QLabel* LBLoldpass;
  QLineEdit* edoldpass;
  QLabel* LBLnewpass;
  QLineEdit* ednewpass;
  QLabel* LBLconfirmpass;
  QLineEdit* edconfirmpass;
  QPushButton* btnok;
  QPushButton* btncancel;

  void edoldpassChange();
  void ednewpassChange();
  void btnokClick();

 private:
  void enableNew(bool on);

  DesktopContext ctx_;
  ConsolePassword password_;
};

}  // namespace px
