// TDomaintoipmap: the dialog that adds a local domain with its route, and
// RouteDialog, the route checks it shares with Tedittoipmap.
#include "console/gateway/domain_route_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "desktop/common/form_build.h"
#include "desktop/common/show_message.h"
#include "utility/gateway/validators.h"

namespace px {

namespace {

// Built at compile time from the new-domain variant of the shared table: eleven common keys, the
// domain message and three more messages make its 15 entries.
constexpr auto kDomainipnoKeys = RouteTextKeys<true>();
constexpr FormLoader kDomainipnoLoader{"LoadDomainipnoTexts", "TDomaintoipmap", "Domainipno", kDomainipnoKeys};

std::string Local(const QString& s) { return s.toStdString(); }

}  // namespace

const FormLoader& DomainipnoTexts() { return kDomainipnoLoader; }

// Creates the shared fields without a parent. They become the dialog's children only when the
// derived constructor calls layOut, so a new derived dialog must call it too. The context is kept
// by reference and has to outlive the dialog.
RouteDialog::RouteDialog(const DesktopContext& ctx, const QString& invalidAddress, QWidget* parent)
    : QDialog(parent), ctx_(ctx), invalidAddress_(invalidAddress) {
  setModal(true);
  setProperty("helpFile", ctx.appDir + QStringLiteral("PxlSmtp.hlp"));
  lbllocaldomainname = Named(new QLabel(QStringLiteral("Local Domain Name")), "lbllocaldomainname");
  lblLocalMailServerIPaddress =
      Named(new QLabel(QStringLiteral("Local Mail Server IP Address")), "lblLocalMailServerIPaddress");
  lblport = Named(new QLabel(QStringLiteral("Port")), "lblport");
  lblmes1 = Named(new QLabel(QStringLiteral("(e.g. 192.168.0.10 or mail.example.com)")), "lblmes1");
  lblmes2 = Named(new QLabel(QStringLiteral("(e.g. 25 or SMTP)")), "lblmes2");
  lblusername = Named(new QLabel(QStringLiteral("User Name")), "lblusername");
  lblpassword = Named(new QLabel(QStringLiteral("Password")), "lblpassword");
  txtipaddress = Named(new QLineEdit, "txtipaddress");
  txtport = Named(new QLineEdit(QStringLiteral("25")), "txtport");
  cbauth = Named(new QCheckBox(QStringLiteral("Authentication Required")), "cbauth");
  eduser = Named(new QLineEdit, "eduser");
  edpass = Named(new QLineEdit, "edpass");
  edpass->setEchoMode(QLineEdit::Password);
  edpass->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*"
  btncancel = Named(new QPushButton(QStringLiteral("&Cancel")), "btncancel");
  // Without this a focused Cancel would become the button that Enter presses, in place of the
  // accepting one.
  btncancel->setAutoDefault(false);
  // The captions are replaced by loaded texts; plain format shows characters such as "<" literally
  // instead of reading them as markup.
  for (QLabel* l :
       {lbllocaldomainname, lblLocalMailServerIPaddress, lblport, lblmes1, lblmes2, lblusername, lblpassword})
    l->setTextFormat(Qt::PlainText);
  // clicked comes from the user's action only. Code that calls setChecked on the box has to call
  // cbauthClick itself, as the constructor does below for the initial state.
  connect(cbauth, &QCheckBox::clicked, this, [this] { cbauthClick(); });
  connect(btncancel, &QPushButton::clicked, this, &QDialog::reject);
  cbauthClick();
}

// Call once per dialog, since a widget takes only one top-level layout. Installing it also hands
// the fields and buttons over to the dialog.
void RouteDialog::layOut(QLineEdit* domainField, QPushButton* okButton) {
  auto* grid = new QGridLayout;
  grid->addWidget(lbllocaldomainname, 0, 0);
  grid->addWidget(domainField, 0, 1);
  grid->addWidget(lblLocalMailServerIPaddress, 1, 0);
  grid->addWidget(txtipaddress, 1, 1);
  grid->addWidget(lblmes1, 2, 1);
  grid->addWidget(lblport, 3, 0);
  grid->addWidget(txtport, 3, 1);
  grid->addWidget(lblmes2, 4, 1);
  grid->addWidget(cbauth, 5, 0, 1, 2);
  grid->addWidget(lblusername, 6, 0);
  grid->addWidget(eduser, 6, 1);
  grid->addWidget(lblpassword, 7, 0);
  grid->addWidget(edpass, 7, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(okButton);
  buttons->addWidget(btncancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
}

// Reads the fields without checking them, so it belongs after a successful checkFields. Login text
// left in the disabled edits is ignored: with the box unticked and "bob" still in the user edit,
// the route gets auth "0" and an empty user.
gateway::Route RouteDialog::route() const {
  gateway::Route r;
  r.address = Local(txtipaddress->text());
  r.port = gateway::setmyport(Local(txtport->text()));
  r.auth = cbauth->isChecked() ? "1" : "0";
  if (cbauth->isChecked()) {
    r.user = Local(eduser->text());
    r.password = Local(edpass->text());
  }
  return r;
}

void RouteDialog::cbauthClick() {
  const bool on = cbauth->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{eduser, edpass, lblusername, lblpassword}) w->setEnabled(on);
}

QString RouteDialog::message(const char* name) const {
  return FormTexts::of(const_cast<RouteDialog*>(this))->message(QString::fromLatin1(name));
}

// Returns only after the box was closed, so the callers set the focus afterwards; set earlier, it
// could be lost to the box.
void RouteDialog::say(Caption caption, const QString& text) {
  ShowBmpMessage(ctx_, 1, CaptionText(ctx_, caption), text);
  messageClosed();
}

// Stops at the first field that fails, so the user sees one message at a time and the cursor
// stands in the field it speaks of.
bool RouteDialog::checkFields(const std::function<bool()>& domainOk) {
  if (cbauth->isChecked()) {
    // The address is passed empty because only the login is in question here. Emptiness is tested
    // separately on each edit, since blank parts are not what CheckRouteFields is asked about.
    const gateway::RouteField bad = gateway::CheckRouteFields("", Local(eduser->text()), Local(edpass->text()));
    if (eduser->text().isEmpty() || bad == gateway::RouteField::kUser) {
      say(Caption::kError, message("MSGinvalidusername"));
      eduser->setFocus();
      return false;
    }
    if (edpass->text().isEmpty() || bad == gateway::RouteField::kPassword) {
      say(Caption::kError, message("MSGinvalidpassword"));
      edpass->setFocus();
      return false;
    }
  }
  // The callback shows its own message and sets its own focus, so nothing more is said here.
  if (!domainOk()) return false;
  if (txtipaddress->text().isEmpty() ||
      gateway::CheckRouteFields(Local(txtipaddress->text()), "", "") != gateway::RouteField::kNone) {
    say(Caption::kConfirmation, invalidAddress_);
    txtipaddress->setFocus();
    return false;
  }
  // The normalised port is written back before it is tested: "SMTP" becomes "25" in the edit,
  // passes the number check, and is what the user sees and route() reads.
  txtport->setText(QString::fromStdString(gateway::setmyport(Local(txtport->text()))));
  if (!gateway::IsPortNumber(Local(txtport->text()))) {
    say(Caption::kConfirmation, message("MSGInvalidportspecified"));
    txtport->setFocus();
    return false;
  }
  return true;
}

// The texts are loaded last, when layOut has already made the named widgets children of the
// dialog.
TDomaintoipmap::TDomaintoipmap(const DesktopContext& ctx, const QString& invalidAddress, QWidget* parent)
    : RouteDialog(ctx, invalidAddress, parent) {
  setObjectName(QStringLiteral("TDomaintoipmap"));
  setWindowTitle(QStringLiteral("Add Local Domain"));
  Txtdomainname = Named(new QLineEdit, "Txtdomainname");
  btnadd = Named(new QPushButton(QStringLiteral("&Add")), "btnadd");
  btnadd->setDefault(true);

  layOut(Txtdomainname, btnadd);

  connect(btnadd, &QPushButton::clicked, this, [this] { btnaddClick(); });
  LoadFormTexts(kDomainipnoLoader, this, ctx_);
}

// Only closes the dialog as accepted. The caller then reads domain() and route() and does the
// writing; after a failed check the dialog stays open with its entries.
void TDomaintoipmap::btnaddClick() {
  const bool ok = checkFields([this] {
    if (Txtdomainname->text().isEmpty() || gateway::checkdomainname(Local(Txtdomainname->text())) != 1) {
      say(Caption::kConfirmation, message("MSGInvaliddomainnamespecified"));
      Txtdomainname->setFocus();
      return false;
    }
    return true;
  });
  if (ok) accept();
}

// Reads the texts again at each showing. The focus goes to the address because the gateway page
// has already filled in the domain.
void TDomaintoipmap::showEvent(QShowEvent* event) {
  RouteDialog::showEvent(event);
  LoadFormTexts(kDomainipnoLoader, this, ctx_);
  txtipaddress->setFocus();
}

}  // namespace px
