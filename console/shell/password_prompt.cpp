// Tfrmpassword: the password prompt at start-up.
#include "console/shell/password_prompt.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include "console/shell/form_texts.h"
#include "desktop/common/local_path.h"

namespace px {

Tfrmpassword::Tfrmpassword(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmpassword"));
  setWindowTitle(QStringLiteral("Password"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  LBLpassword = new QLabel(QStringLiteral("Enter Password"), this);
  LBLpassword->setObjectName(QStringLiteral("LBLpassword"));
  edpassword = new QLineEdit(this);
  edpassword->setObjectName(QStringLiteral("edpassword"));
  edpassword->setEchoMode(QLineEdit::Password);
  btnok = new QPushButton(QStringLiteral("Ok"), this);
  btnok->setObjectName(QStringLiteral("btnok"));
  btncancel = new QPushButton(QStringLiteral("Cancel"), this);
  btncancel->setObjectName(QStringLiteral("btncancel"));
  // In a QDialog, Enter presses an auto-default button. With that off for both, Enter in the field
  // goes through the returnPressed handler below alone and cannot set off Cancel.
  for (QPushButton* b : {btnok, btncancel}) b->setAutoDefault(false);
  // An empty field sends no textChanged, so Ok has to start disabled here.
  btnok->setEnabled(false);

  auto* grid = new QGridLayout(this);
  grid->addWidget(LBLpassword, 0, 0);
  grid->addWidget(edpassword, 0, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnok);
  buttons->addWidget(btncancel);
  grid->addLayout(buttons, 1, 0, 1, 2);
  setFixedSize(300, 100);

  connect(edpassword, &QLineEdit::textChanged, this, [this] { edpasswordChange(); });
  // Enter follows the state of the button: with a wrong password it does nothing and the prompt
  // stays open.
  connect(edpassword, &QLineEdit::returnPressed, this, [this] {
    if (btnok->isEnabled()) btnokClick();
  });
  connect(btnok, &QPushButton::clicked, this, [this] { btnokClick(); });
  connect(btncancel, &QPushButton::clicked, this, &QDialog::reject);

  LoadPasswordTexts(this, ctx_);
  // Read once, here; a later change of the file does not reach an open prompt. Nothing is typed
  // before this line, so no text is compared with an unread password.
  password_ = ReadConsolePassword(SettingFiles(toLocalPath(ctx_.appDir)));
}

void Tfrmpassword::edpasswordChange() { btnok->setEnabled(password_.matches(edpassword->text())); }

void Tfrmpassword::btnokClick() {
  // Checked again because this method is public and can be called without going through the
  // button.
  if (!password_.matches(edpassword->text())) return;
  accepted_ = true;
  // The older letter form goes at once; a failed write keeps it readable.
  if (password_.legacy()) WriteConsolePassword(SettingFiles(toLocalPath(ctx_.appDir)), edpassword->text());
  accept();
}

}  // namespace px
