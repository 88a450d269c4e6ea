// Tpassword: the Change Password dialog.
#include "console/shell/change_password_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/shell/form_texts.h"
#include "desktop/common/form_build.h"
#include "desktop/common/local_path.h"
#include "desktop/common/show_message.h"

namespace px {

// Builds the widgets, connects them and then sets the starting state from the stored password.
// That password is read once, here; later comparisons with the old password use this copy, not the
// file.
Tpassword::Tpassword(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tpassword"));
  setWindowTitle(QStringLiteral("Change Password"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  GBold = Named(new QGroupBox(this), "GBold");
  GBnew = Named(new QGroupBox(this), "GBnew");
  LBLoldpass = Named(new QLabel(QStringLiteral("Enter Old Password"), GBold), "LBLoldpass");
  edoldpass = Named(new QLineEdit(GBold), "edoldpass");
  LBLnewpass = Named(new QLabel(QStringLiteral("Enter New Password"), GBnew), "LBLnewpass");
  ednewpass = Named(new QLineEdit(GBnew), "ednewpass");
  LBLconfirmpass = Named(new QLabel(QStringLiteral("Confirm Password"), GBnew), "LBLconfirmpass");
  edconfirmpass = Named(new QLineEdit(GBnew), "edconfirmpass");
  for (QLineEdit* e : {edoldpass, ednewpass, edconfirmpass}) e->setEchoMode(QLineEdit::Password);
  btnok = Named(new QPushButton(QStringLiteral("Ok"), this), "btnok");
  btncancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "btncancel");
  // With auto-default off, Enter typed in one of the password fields does not press Ok or Cancel.
  for (QPushButton* b : {btnok, btncancel}) b->setAutoDefault(false);

  auto* oldGrid = new QGridLayout(GBold);
  oldGrid->addWidget(LBLoldpass, 0, 0);
  oldGrid->addWidget(edoldpass, 0, 1);
  auto* newGrid = new QGridLayout(GBnew);
  newGrid->addWidget(LBLnewpass, 0, 0);
  newGrid->addWidget(ednewpass, 0, 1);
  newGrid->addWidget(LBLconfirmpass, 1, 0);
  newGrid->addWidget(edconfirmpass, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnok);
  buttons->addWidget(btncancel);
  auto* column = new QVBoxLayout(this);
  column->addWidget(GBold);
  column->addWidget(GBnew);
  column->addLayout(buttons);
  setFixedSize(320, 210);

  connect(edoldpass, &QLineEdit::textChanged, this, [this] { edoldpassChange(); });
  connect(ednewpass, &QLineEdit::textChanged, this, [this] { ednewpassChange(); });
  // Both new-password fields share one handler, since a change in either can make the pair equal
  // or different.
  connect(edconfirmpass, &QLineEdit::textChanged, this, [this] { ednewpassChange(); });
  connect(btnok, &QPushButton::clicked, this, [this] { btnokClick(); });
  connect(btncancel, &QPushButton::clicked, this, &QDialog::reject);

  LoadChangePassTexts(this, ctx_);
  password_ = ReadConsolePassword(SettingFiles(toLocalPath(ctx_.appDir)));
  // With no password stored there is nothing to prove, so the old-password group is switched off
  // and the new fields open at once. Ok may start enabled, because the two empty fields are equal.
  // Otherwise all of this stays shut until edoldpassChange finds a match.
  if (!password_.isSet()) {
    LBLoldpass->setEnabled(false);
    edoldpass->setEnabled(false);
    enableNew(true);
    btnok->setEnabled(true);
  } else {
    enableNew(false);
    btnok->setEnabled(false);
  }
}

void Tpassword::enableNew(bool on) {
  // The list type is spelled out because labels and line edits have different pointer types, from
  // which no common element type could be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{LBLnewpass, ednewpass, LBLconfirmpass, edconfirmpass})
    w->setEnabled(on);
}

// Runs on each edit of the old password, so access is also withdrawn: one more character after the
// right password disables the new fields and Ok again.
void Tpassword::edoldpassChange() {
  const bool right = password_.matches(edoldpass->text());
  enableNew(right);
  btnok->setEnabled(right);
}

void Tpassword::ednewpassChange() {
  // Compares the normalised forms, so "Secret" and "secret " count as equal. Two empty fields are
  // equal too, which is how an empty password can be chosen to remove the protection. The old
  // password need not be looked at here, as these fields are disabled while it is wrong.
  btnok->setEnabled(PasswordForm(ednewpass->text()) == PasswordForm(edconfirmpass->text()));
}

void Tpassword::btnokClick() {
  // Ok is enabled only in the states above; a click that reached here in
  // another state (keyboard, script) still checks what Ok stands for.
  if (password_.isSet() && !password_.matches(edoldpass->text())) return;
  if (PasswordForm(ednewpass->text()) != PasswordForm(edconfirmpass->text())) return;
  if (!WriteConsolePassword(SettingFiles(toLocalPath(ctx_.appDir)), ednewpass->text())) {
    // The old password (or none) still holds: say so, and stay open.
    ShowBmpMessage(
        ctx_, 1, ctx_.captions.error,
        WithWriteFailure(QStringLiteral("The new password could not be saved; the console keeps the one it had.")));
    return;
  }
  // Reached after a successful write, so an accepted dialog means that the new password was
  // stored.
  accept();
}

}  // namespace px
