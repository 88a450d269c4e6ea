// Tedittoipmap: the route edit dialog of the gateway page.
#include "console/gateway/route_edit_dialog.h"

namespace px {

namespace {

constexpr auto kEdittoipmapKeys = RouteTextKeys<false>();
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

// Refills the fields from row_, so whatever was typed since is dropped. Only a stored "1" ticks
// the authentication box.
void Tedittoipmap::showRow() {
  txtipaddress->setText(QString::fromStdString(row_.address));
  txtport->setText(QString::fromStdString(row_.port));
  cbauth->setChecked(row_.auth == "1");
  eduser->setText(QString::fromStdString(row_.user));
  edpass->setText(QString::fromStdString(row_.password));
  // setChecked emits no clicked signal, so the handler is called directly once the box and the
  // login fields are filled.
  cbauthClick();
  txtport->setFocus();
}

// The callable adds no condition of its own to checkFields. row_ is not updated here, so the
// edited values stay in the controls.
void Tedittoipmap::btnsaveClick() {
  if (checkFields([] { return true; })) accept();
}

// Runs at each showing, so a dialog opened again starts from row_ and freshly loaded texts, not
// from earlier typing.
void Tedittoipmap::showEvent(QShowEvent* event) {
  RouteDialog::showEvent(event);
  LoadFormTexts(kEdittoipmapLoader, this, ctx_);
  showRow();
}

}  // namespace px
