// Tfrmchkdomain: the dialog of the SMTP server's sender domain check.
#include "console/gateway/advanced/sender_domain_check_dialog.h"

#include <QVBoxLayout>
#include <cstdlib>

#include "console/shell/form_texts.h"
#include "desktop/common/settings_save_lock.h"
#include "desktop/common/show_message.h"
#include "utility/setting_catalogue.h"

namespace px {

Tfrmchkdomain::Tfrmchkdomain(const DesktopContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("Tfrmchkdomain"));
  setWindowTitle(QStringLiteral("Select One"));
  auto* top = new QVBoxLayout(this);
  auto radio = [&](const char* name, const QString& text) {
    auto* r = new QRadioButton(text, this);
    r->setObjectName(QString::fromLatin1(name));
    top->addWidget(r);
    return r;
  };
  cbchecka = radio("cbchecka", QStringLiteral("Check A-Record"));
  cbcheckmx = radio("cbcheckmx", QStringLiteral("Check MX-Record"));
  cbcheckaandmx = radio("cbcheckaandmx", QStringLiteral("Check both A and MX-Records"));
  btnok = new QPushButton(QStringLiteral("Ok"), this);
  btnok->setObjectName(QStringLiteral("btnok"));
  top->addWidget(btnok);
  LoadChkDomainTexts(this, ctx_);
  Readdetails();
  connect(btnok, &QPushButton::clicked, this, &Tfrmchkdomain::btnokClick);
}

void Tfrmchkdomain::Readdetails() {
  const SettingFiles files(ctx_.appDir.toStdString());
  const SettingReader reader = files.Reader();
  const std::string mode = ReadText(keys::smtp::kCheckFromDomains, reader);
  (mode == "1" ? cbchecka : mode == "3" ? cbcheckaandmx : cbcheckmx)->setChecked(true);
  // The number read, whichever button shows it: "0" (no check) is not "2".
  loaded_ = std::atoi(mode.c_str());
  loadedMode_ = {ReadSetting(keys::smtp::kCheckFromDomains, reader), shownTag()};
}

int Tfrmchkdomain::shownTag() const { return cbchecka->isChecked() ? 1 : cbcheckaandmx->isChecked() ? 3 : 2; }

bool Tfrmchkdomain::savedetails() {
  if (saved_) return true;
  bool ok = false;
  {
    // No other console's save comes between the re-read and the write.
    const SettingsSaveLock lock;
    if (lock.held()) {
      const SettingFiles files(ctx_.appDir.toStdString());
      const std::optional<std::string> now = ReadSetting(keys::smtp::kCheckFromDomains, files.Reader());
      if (TheirsSince(loadedMode_, shownTag(), now)) {
        // Another console chose since, and this dialog left the choice as
        // it showed it: theirs stays, and nothing changed here.
        ok = saved_ = true;
        changed_ = false;
      } else {
        const int tag = shownTag();
        ok = WriteText(keys::smtp::kCheckFromDomains, files.Writer(), std::to_string(tag));
        if (ok) {
          saved_ = true;
          changed_ = tag != loaded_;
        }
      }
    }
  }
  // The box comes after the lock is let go.
  if (!ok) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
  }
  return ok;
}

void Tfrmchkdomain::btnokClick() {
  if (savedetails()) accept();
}

void Tfrmchkdomain::reject() {
  // Esc saves the shown mode too.
  savedetails();
  QDialog::reject();
}

}  // namespace px
