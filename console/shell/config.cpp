/*
 * Asks for the mail gateway's first settings and writes them on Finish. The free functions check
 * and convert field texts without touching the dialog; the constructor builds the form and fills
 * in the DNS servers found in the given resolv.conf. BTNfinishClick validates the fields first and
 * starts writing after all of them have passed, so refused input changes no settings.
 * BTNabortClick, once confirmed, deletes the files named in the list the dialog was given. Both
 * end the dialog, with accept or reject, which is how the caller learns the outcome.
 */
#include "console/shell/config.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "console/shell/admin_glyphs.h"
#include "console/shell/form_texts.h"
#include "desktop/common/input_rule.h"
#include "desktop/common/local_path.h"
#include "desktop/common/show_message.h"
#include "desktop/common/text_codec.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "utility/setting_catalogue.h"

namespace px {

namespace {

// What the domain and address fields take: "-", ".", "_", digits, letters.
bool isNameCharacter(QChar c) {
  // The limit of 128 keeps this to ASCII, since isLetterOrNumber alone would also take letters
  // such as "é".
  return c == u'-' || c == u'.' || c == u'_' || (c.unicode() < 128 && c.isLetterOrNumber());
}
// A plain range test, because QChar::isDigit also accepts the digits of other scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QLabel* makeLabel(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setWordWrap(true);
  return l;
}

QLineEdit* makeEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

}  // namespace

bool IsIpNumber(const QString& text) {
  for (QChar c : text) {
    // A blank is refused here as well, so a caller whose text may have blanks around it must trim
    // it first, as the DNS loop in BTNfinishClick does.
    if (!isDigit(c) && c != u'.' && c != u'*') return false;
  }
  // The split keeps empty parts: "1..2.3" yields four parts and fails on the empty one, while
  // "1.2.3" fails on the count.
  const QStringList parts = text.split(u'.');
  if (parts.size() != 4) return false;
  for (const QString& raw : parts) {
    const QString part = raw.trimmed();
    if (part.isEmpty()) return false;
    // A star stands for a whole part or not at all: "10.0.*.*" passes, "10.0.1*.2" does not.
    if (part.contains(u'*') && part != u"*") return false;
  }
  return true;
}

QString NameServersOf(const QString& resolvConf) {
  QStringList servers;
  for (const QString& line : resolvConf.split(u'\n')) {
    const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
    // Only what Finish takes: an IPv6 server would make the field refused.
    if (words.size() >= 2 && words[0] == u"nameserver" && IsIpNumber(words[1])) servers << words[1];
  }
  return servers.join(u',');
}

QString PortWord(const QString& text) {
  const QString port = text.trimmed();
  if (port.compare(u"SMTP", Qt::CaseInsensitive) == 0) return QStringLiteral("25");
  if (port.compare(u"HTTP", Qt::CaseInsensitive) == 0) return QStringLiteral("80");
  // Other words come back unchanged, and the number check in BTNfinishClick then refuses them.
  return port;
}

QString DnsServersValue(const QString& field) {
  if (!field.contains(u',')) return field;
  return field.trimmed().replace(u',', u' ');
}

QString RouteValue(const QString& address, const QString& port) {
  QString route = QStringLiteral("2020 1 14 10 10 48;") + address.trimmed();
  if (port.trimmed() != u"25") route += u':' + port.trimmed();
  return route;
}

Tunitconfig::Tunitconfig(const DesktopContext& ctx, const QStringList& createdFiles, const QString& resolvConf,
                         QWidget* parent)
    : QDialog(parent), ctx_(ctx), created_(createdFiles) {
  setObjectName(QStringLiteral("Tunitconfig"));
  setWindowTitle(QStringLiteral("Domain Configuration"));
  setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  // A picture loaded from the console's directory may have any size; scaling fits it to the fixed
  // 150 x 280 label.
  Image1->setScaledContents(true);
  Image1->setFixedSize(150, 280);
  QPixmap picture;
  if (!picture.load(fromLocalPath(resolve_case(toLocalPath(ctx.inAppDir(QStringLiteral("about.bmp")))))))
    picture = AboutPicture(false);
  Image1->setPixmap(picture);

  QLabel* mes1 = makeLabel(this, "LBLmes1", "Please enter the primary local domain name of this mail gateway.");
  QLabel* domain = makeLabel(this, "lblPrimaryLocalDomainName", "Primary Local Domain Name :");
  eddomainname = makeEdit(this, "eddomainname");
  QLabel* mes2 =
      makeLabel(this, "LBLmes2", "Mail for the local domain is delivered to this local mail server after scanning.");
  QLabel* address = makeLabel(this, "lblLocalMailServerIPAddress", "Local Mail Server IP Address :");
  edipaddress = makeEdit(this, "edipaddress");
  QLabel* port = makeLabel(this, "lblport", "Port :");
  txtport = makeEdit(this, "txtport");
  txtport->setText(QStringLiteral("25"));
  QLabel* mes3 = makeLabel(this, "LBLmes3", "DNS servers, separated by commas.");
  QLabel* dns = makeLabel(this, "lblPrimaryDNSServerIP", "DNS Server IP Address :");
  eddnsaddress = makeEdit(this, "eddnsaddress");
  BTNfinish = new QPushButton(QStringLiteral("&Finish"), this);
  BTNfinish->setObjectName(QStringLiteral("BTNfinish"));
  BTNabort = new QPushButton(QStringLiteral("&Abort"), this);
  BTNabort->setObjectName(QStringLiteral("BTNabort"));
  for (QPushButton* b : {BTNfinish, BTNabort}) b->setAutoDefault(false);
  // Typed or pasted alike: names and addresses take letters, digits, "-",
  // "." and "_", the port digits.
  SetInputRule(eddomainname, kNameChars);
  SetInputRule(edipaddress, kNameChars);
  // The DNS field gets no such rule, as it has to take the commas between addresses; its contents
  // are checked on Finish.
  SetInputRule(txtport, kDigitChars);

  auto* fields = new QGridLayout;
  // row moves on with the last widget of each line, so a caption and its field share one row.
  // After the fields it is 7, an empty row whose stretch takes the spare height and keeps the
  // fields together at the top.
  int row = 0;
  fields->addWidget(mes1, row++, 0, 1, 2);
  fields->addWidget(domain, row, 0);
  fields->addWidget(eddomainname, row++, 1);
  fields->addWidget(mes2, row++, 0, 1, 2);
  fields->addWidget(address, row, 0);
  fields->addWidget(edipaddress, row++, 1);
  fields->addWidget(port, row, 0);
  fields->addWidget(txtport, row++, 1);
  fields->addWidget(mes3, row++, 0, 1, 2);
  fields->addWidget(dns, row, 0);
  fields->addWidget(eddnsaddress, row++, 1);
  fields->setRowStretch(row, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BTNfinish);
  buttons->addWidget(BTNabort);
  auto* right = new QVBoxLayout;
  right->addLayout(fields);
  right->addLayout(buttons);
  auto* all = new QHBoxLayout(this);
  all->addWidget(Image1, 0, Qt::AlignTop);
  all->addLayout(right, 1);
  setFixedSize(433, 342);

  connect(BTNfinish, &QPushButton::clicked, this, [this] { BTNfinishClick(); });
  connect(BTNabort, &QPushButton::clicked, this, [this] { BTNabortClick(); });

  // The DNS servers the machine already uses.
  if (const std::optional<DecodedText> conf = readTextFile(resolvConf))
    eddnsaddress->setText(NameServersOf(conf->text));
  LoadUnitConfigTexts(this, ctx_);
}

QString Tunitconfig::message(const char* name) const {
  // The cast is needed because this method is const while the text lookup is handed a non-const
  // dialog pointer.
  return FormTexts::of(const_cast<Tunitconfig*>(this))->message(QString::fromLatin1(name));
}

bool Tunitconfig::checkipnumber(const QString& text) {
  if (IsIpNumber(text)) return true;
  ShowBmpMessage(ctx_, 1, ctx_.captions.confirmation, message("MSGinvalidipnumber"));
  return false;
}

void Tunitconfig::BTNfinishClick() {
  // Every character is checked again: pasted text never met the key filter.
  const QString domainText = eddomainname->text();
  // The empty test has to be separate, since all_of is true for an empty text.
  if (domainText.isEmpty() || !std::all_of(domainText.begin(), domainText.end(), isNameCharacter)) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message("MSGInvalidlocaldomainnamespecified"));
    eddomainname->clear();
    eddomainname->setFocus();
    return;
  }
  // A refused address stays in its field to be corrected, unlike the domain and the port, which
  // are cleared.
  if (!checkipnumber(edipaddress->text())) {
    edipaddress->setFocus();
    return;
  }
  // Splitting an empty field still yields one empty entry, so at least one server is required; a
  // trailing comma is refused for the same reason.
  for (const QString& entry : eddnsaddress->text().split(u',')) {
    if (!checkipnumber(entry.trimmed())) {
      eddnsaddress->setFocus();
      return;
    }
  }
  const QString portText = PortWord(txtport->text());
  // The converted port is put back, so the field shows the number that is checked and stored.
  txtport->setText(portText);
  bool number = false;
  const int portNumber = portText.toInt(&number);
  // Both tests count: toInt fails on an empty text, which all_of would pass, and the digit test
  // refuses "+25", which toInt would accept.
  if (!number || !std::all_of(portText.begin(), portText.end(), isDigit) || portNumber < 1 || portNumber > 65535) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.warning, message("MSGInvalidportspecified"));
    txtport->clear();
    txtport->setFocus();
    return;
  }

  const SettingFiles files(toLocalPath(ctx_.appDir));
  const std::string domain = toLocalPath(domainText);
  const SettingKey& local = keys::smtp_domains::kLocalDomains;
  const SettingKey& routes = keys::mxcache::kDomains;
  // The writes run in this order and stop at the first that fails. The dialog then stays open with
  // its fields intact, so Finish can be pressed again.
  const bool saved =
      files.Put(local, local.section, domain, "#") &&
      WriteText(keys::smtp_config::kThisDomain, files.Writer(), domain) &&
      WriteText(keys::smtp::kDnsServers, files.Writer(), toLocalPath(DnsServersValue(eddnsaddress->text()))) &&
      files.Put(routes, routes.section, toLocalPath(domainText.trimmed()),
                toLocalPath(RouteValue(edipaddress->text(), portText))) &&
      WriteText(keys::general::kAdminEmailID, files.Writer(), "Postmaster@" + domain);
  if (!saved) {
    ShowBmpMessage(ctx_, 1, ctx_.captions.error, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return;
  }
  accept();
}

void Tunitconfig::BTNabortClick() {
  // Any answer other than "Yes" returns to the form with nothing deleted.
  if (ShowBmpMessage(ctx_, 2, ctx_.captions.confirmation, message("MSGDoyouwishtoabortsetup")) != u"Yes") return;
  for (const QString& name : created_) delete_file(resolve_case(toLocalPath(ctx_.inAppDir(name))));
  reject();
}

}  // namespace px
