#pragma once
// Tfrmpassword: the password prompt at start-up. Ok is enabled exactly
// while the field holds the console's password (ignoring case and the
// blanks around it); Ok accepts, Cancel or the close button do not. A
// password still in the older letter form is rewritten in the hashed form
// as soon as it has been accepted.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console/shell/user_password.h"
#include "desktop/common/context.h"

namespace px {

class Tfrmpassword : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmpassword(const DesktopContext& ctx, QWidget* parent = nullptr);

  // Ok was pressed with the right password.
  bool accepted() const { return accepted_; }

  QLabel* LBLpassword;
  QLineEdit* edpassword;
  QPushButton* btnok;
  QPushButton* btncancel;

  void edpasswordChange();
  void btnokClick();

 private:
  DesktopContext ctx_;
  ConsolePassword password_;
  bool accepted_ = false;
};

}  // namespace px
