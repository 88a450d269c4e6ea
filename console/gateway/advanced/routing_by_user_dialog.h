#pragma once
// TFrmruser: "Routing by User", one row of the routing
// list of the Advanced Options dialog: an address, the host (an IPv4
// address or a host name) and the port its mail goes to.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "desktop/common/context.h"

namespace px {

class TFrmruser : public QDialog {
  Q_OBJECT

 public:
  // `listed` tells whether the list has the address already; `add` takes
  // the accepted row (address, host, port).
  TFrmruser(const DesktopContext& ctx, std::function<bool(const QString&)> listed,
            std::function<void(const QString&, const QString&, const QString&)> add, QWidget* parent = nullptr);

  void btnokClick();

  QLineEdit* edmail;
  QLineEdit* Edip;
  QLineEdit* EDport;
  QPushButton* btnok;
  QPushButton* btncancel;

 private:
  DesktopContext ctx_;
  std::function<bool(const QString&)> listed_;
  std::function<void(const QString&, const QString&, const QString&)> add_;
};

// An IPv4 address in dotted form, or a host name (letters, digits, "-",
// "." and "_"; no ":" and no blanks).
bool IsRouteHost(const QString& text);

}  // namespace px
