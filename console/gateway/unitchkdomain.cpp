/*
 * Lets the user pick one of three domain checks by radio button and stores the choice as a number.
 * The button ids in the group are the stored numbers, so loading and saving need no translation
 * between them. Saving compares the choice with the number read at construction to set the changed
 * flag, and both OK and Esc go through it.
 */
#include "console/gateway/unitchkdomain.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/shell/consolepage.h"
#include "console/shell/unitlanguage.h"
#include "desktop/common/localpath.h"
#include "desktop/common/unitmes.h"
#include "utility/settingcatalogue.h"

namespace px {

Tfrmchkdomain::Tfrmchkdomain(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmchkdomain"));
  setWindowTitle(QStringLiteral("Select One"));
  cbchecka = new QRadioButton(QStringLiteral("Check A-Record"));
  cbchecka->setObjectName(QStringLiteral("cbchecka"));
  cbcheckmx = new QRadioButton(QStringLiteral("Check MX-Record"));
  cbcheckmx->setObjectName(QStringLiteral("cbcheckmx"));
  cbcheckaandmx = new QRadioButton(QStringLiteral("Check both A and MX-Records"));
  cbcheckaandmx->setObjectName(QStringLiteral("cbcheckaandmx"));
  btnok = new QPushButton(QStringLiteral("&Ok"));
  btnok->setObjectName(QStringLiteral("btnok"));
  group = new QButtonGroup(this);
  group->addButton(cbchecka, 1);
  group->addButton(cbcheckmx, 2);
  group->addButton(cbcheckaandmx, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnok);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(cbchecka);
  layout->addWidget(cbcheckmx);
  layout->addWidget(cbcheckaandmx);
  layout->addLayout(buttons);
  connect(btnok, &QPushButton::clicked, this, [this] { btnokClick(); });
  LoadChkDomainTexts(this, ctx_);
  Readdetails();
}

void Tfrmchkdomain::Readdetails() {
  const SettingFiles files(toLocalPath(ctx_.appDir));
  read_ = QString::fromStdString(ReadText(keys::smtp::kCheckFromDomains, files.Reader())).toInt();
  // Non-numeric text parses as 0, and anything outside 1 to 3 selects 2, but read_ keeps the
  // parsed number: a stored 7 shows as 2, and saving that 2 counts as a change.
  group->button(read_ >= 1 && read_ <= 3 ? read_ : 2)->setChecked(true);
}

bool Tfrmchkdomain::savedetails() {
  const int tag = group->checkedId();
  const SettingFiles files(toLocalPath(ctx_.appDir));
  if (!WriteText(keys::smtp::kCheckFromDomains, files.Writer(), std::to_string(tag))) return false;
  // Reached only after the write succeeded, so a failed save leaves both flags as they were.
  changed_ = tag != read_;
  saved_ = true;
  return true;
}

void Tfrmchkdomain::btnokClick() {
  if (!savedetails()) {
    ShowBmpMessage(ctx_, 1, CaptionText(ctx_, Caption::kError), QStringLiteral("The settings could not be saved."));
    return;
  }
  accept();
}

void Tfrmchkdomain::reject() {
  // saved_ prevents a second write. A failed save is reported, yet the dialog still closes, unlike
  // OK, which keeps it open.
  if (!saved_ && !savedetails()) {
    ShowBmpMessage(ctx_, 1, CaptionText(ctx_, Caption::kError), QStringLiteral("The settings could not be saved."));
  }
  QDialog::reject();
}

}  // namespace px
