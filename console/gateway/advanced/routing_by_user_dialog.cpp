// TFrmruser: the "Routing by User" dialog.
#include "console/gateway/advanced/routing_by_user_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "console/gateway/advanced/key_filter.h"
#include "desktop/common/list_helpers.h"
#include "desktop/common/msgbox_seam.h"

namespace px {

bool IsRouteHost(const QString& text) {
  static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9_.-]+$"));
  if (!host.match(text).hasMatch()) return false;
  const QStringList parts = text.split(u'.');
  bool allDigits = true;
  for (const QString& p : parts)
    for (QChar c : p) allDigits = allDigits && c.isDigit();
  // Dots may only separate non-empty labels, so ".local", "local." and "mail..local" fail.
  if (!allDigits) return !text.startsWith(u'.') && !text.endsWith(u'.') && !text.contains(QStringLiteral(".."));
  // All digits: it has to be a dotted IPv4 address.
  if (parts.size() != 4) return false;
  for (const QString& p : parts) {
    bool ok = false;
    const int v = p.toInt(&ok);
    // The length limit refuses padded parts such as "0010", whose value alone would pass; an empty
    // part, as in "1..2.3", fails here too.
    if (!ok || p.isEmpty() || p.size() > 3 || v > 255) return false;
  }
  return true;
}

TFrmruser::TFrmruser(const DesktopContext& ctx, std::function<bool(const QString&)> listed,
                     std::function<void(const QString&, const QString&, const QString&)> add, QWidget* parent)
    : QDialog(parent), ctx_(ctx), listed_(std::move(listed)), add_(std::move(add)) {
  setObjectName(QStringLiteral("TFrmruser"));
  setWindowTitle(QStringLiteral("Routing by User"));
  auto* form = new QFormLayout(this);
  auto edit = [&](const char* name, const QString& label) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    form->addRow(label, e);
    return e;
  };
  edmail = edit("edmail", QStringLiteral("eMail Address"));
  Edip = edit("Edip", QStringLiteral("IP"));
  EDport = edit("EDport", QStringLiteral("Port"));
  new advopt::KeyFilter(EDport, advopt::kDigitSet);
  auto* row = new QHBoxLayout;
  btnok = new QPushButton(QStringLiteral("Ok"), this);
  btnok->setObjectName(QStringLiteral("btnok"));
  // Both fields start empty and okRule first runs on a text change, so the button has to start
  // disabled.
  btnok->setEnabled(false);
  btncancel = new QPushButton(QStringLiteral("Cancel"), this);
  btncancel->setObjectName(QStringLiteral("btncancel"));
  row->addWidget(btnok);
  row->addWidget(btncancel);
  form->addRow(row);
  // This looks at the untrimmed text, so blanks alone enable the button; btnokClick trims and does
  // the real checks.
  auto okRule = [this] { btnok->setEnabled(!edmail->text().isEmpty() && !Edip->text().isEmpty()); };
  connect(edmail, &QLineEdit::textChanged, this, okRule);
  connect(Edip, &QLineEdit::textChanged, this, okRule);
  connect(btnok, &QPushButton::clicked, this, &TFrmruser::btnokClick);
  connect(btncancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The first check that fails shows its box, puts the focus on the field at fault and leaves the
// dialog open with the typed text.
void TFrmruser::btnokClick() {
  const QString address = edmail->text().trimmed();
  const QString host = Edip->text().trimmed();
  if (!IsValidEmailAddress(address)) {
    showStandardMessage(this, QMessageBox::Question, windowTitle(), QStringLiteral("Invalid eMailID"));
    edmail->setFocus();
    return;
  }
  // The question uses the trimmed address, the same text that add_ receives. With an empty
  // callback, duplicates are not looked for.
  if (listed_ && listed_(address)) {
    showStandardMessage(this, QMessageBox::Critical, windowTitle(), QStringLiteral("Already exists"));
    edmail->setFocus();
    return;
  }
  if (!IsRouteHost(host)) {
    showStandardMessage(this, QMessageBox::Critical, windowTitle(), QStringLiteral("Invalid IP"));
    Edip->setFocus();
    return;
  }
  // An empty port field means 25, the standard SMTP port.
  const QString port = EDport->text().isEmpty() ? QStringLiteral("25") : EDport->text();
  // The row is handed over before accept(), so it has been delivered by the time the dialog
  // reports its result.
  if (add_) add_(address, host, port);
  accept();
}

}  // namespace px
