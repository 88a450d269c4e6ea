#pragma once
// Tedittoipmap: edits the route of one row of the gateway page's grid. The
// domain cannot be changed; each time the dialog becomes active (when it
// opens and after each of its messages) it shows the row as it stands.
// Save runs the login, address and port checks of TDomaintoipmap and
// accepts the dialog; the page then writes the row and the route.
#include "console/gateway/domain_route_dialog.h"

namespace px {

class Tedittoipmap : public RouteDialog {
  Q_OBJECT

 public:
  Tedittoipmap(const DesktopContext& ctx, const QString& invalidAddress, const QString& domain,
               const gateway::Route& row, QWidget* parent = nullptr);

  QLineEdit* txtdomain;
  QPushButton* btnsave;

  // Shows the row: domain, address, port, authentication, login.
  void showRow();
  void btnsaveClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void messageClosed() override { showRow(); }

 private:
  gateway::Route row_;
};

// The loader of the dialog's texts ([edittoipmap], the login texts from
// [Domainipno]).
const FormLoader& EdittoipmapTexts();

}  // namespace px
