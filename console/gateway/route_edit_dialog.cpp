// Tedittoipmap: the route edit dialog of the gateway page.
#include "console/gateway/route_edit_dialog.h"

namespace px {

namespace {

using textkey::Message;
using textkey::Text;

constexpr TextKey kEdittoipmapKeys[] = {
    textkey::Caption("FRMcaption"),
    Text("lbllocaldomainname"),
    Text("lblLocalMailServerIPaddress"),
    Text("lblport"),
    Text("lblmes1"),
    Text("lblmes2"),
    Text("btnsave"),
    Text("btncancel"),
    Text("LBLAuthentication").To("cbauth").In("Domainipno"),
    Text("LBLusername").To("lblusername").In("Domainipno"),
    Text("LBLpassword").To("lblpassword").In("Domainipno"),
    Message("MSGInvalidportspecified", "Invalid port specified!"),
    Message("MSGinvalidusername", "Invalid User Name!").In("Domainipno"),
    Message("MSGinvalidpassword", "Invalid Password!").In("Domainipno"),
};
constexpr FormLoader kEdittoipmapLoader{"LoadEdittoipmapTexts", "Tedittoipmap", "edittoipmap", kEdittoipmapKeys};

}  // namespace

const FormLoader& EdittoipmapTexts() { return kEdittoipmapLoader; }

Tedittoipmap::Tedittoipmap(const DesktopContext& ctx, const QString& invalidAddress, const QString& domain,
                           const gateway::Route& row, QWidget* parent)
    : RouteDialog(ctx, invalidAddress, parent), row_(row) {
  setObjectName(QStringLiteral("Tedittoipmap"));
  setWindowTitle(QStringLiteral("Edit Inbound Mail Route"));
  txtdomain = new QLineEdit(domain);
  txtdomain->setObjectName(QStringLiteral("txtdomain"));
  txtdomain->setReadOnly(true);
  btnsave = new QPushButton(QStringLiteral("&Save"));
  btnsave->setObjectName(QStringLiteral("btnsave"));
  btnsave->setDefault(true);

  layOut(txtdomain, btnsave);

  connect(btnsave, &QPushButton::clicked, this, [this] { btnsaveClick(); });
  LoadFormTexts(kEdittoipmapLoader, this, ctx_);
  showRow();
}

void Tedittoipmap::showRow() {
  txtipaddress->setText(QString::fromStdString(row_.address));
  txtport->setText(QString::fromStdString(row_.port));
  cbauth->setChecked(row_.auth == "1");
  eduser->setText(QString::fromStdString(row_.user));
  edpass->setText(QString::fromStdString(row_.password));
  cbauthClick();
  txtport->setFocus();
}

void Tedittoipmap::btnsaveClick() {
  if (checkFields([] { return true; })) accept();
}

void Tedittoipmap::showEvent(QShowEvent* event) {
  RouteDialog::showEvent(event);
  LoadFormTexts(kEdittoipmapLoader, this, ctx_);
  showRow();
}

}  // namespace px
