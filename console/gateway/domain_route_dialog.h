#pragma once
// TDomaintoipmap: the dialog that adds a new local domain together with its
// inbound route (domain, mail server address, port, optional login), and
// Tedittoipmap (route_edit_dialog.h), which edits one route. Both only check
// and hand back what was entered: the gateway page writes the route, the
// local domain and the grid when the dialog was accepted, so nothing is
// written for a refused entry.
//
// Checks on Add, in this order, each with its message and the field
// focused: with "Authentication Required" an empty or unfit user ("Invalid
// User Name!") or password ("Invalid Password!"); a domain that is empty or
// no domain name ("Invalid Domain Name Specified "); an empty or unfit
// address (the page's "Invalid IP address specified!"); a port that is no
// whole number above 0 after "SMTP"/"HTTP" became 25/80 ("Invalid port
// specified!"). Route fields may hold no ";", ":", ",", "=", blanks or
// control characters; a password may hold "," but no control character.
// The password edit echoes "*".
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <cstddef>
#include <functional>

#include "console/shell/console_page.h"
#include "console/shell/form_texts.h"
#include "desktop/common/context.h"
#include "utility/gateway/mx_cache.h"

namespace px {

// The fields and the checks both route dialogs share.
class RouteDialog : public QDialog {
  Q_OBJECT

 public:
  // `invalidAddress`: the page's message for an unfit address.
  RouteDialog(const DesktopContext& ctx, const QString& invalidAddress, QWidget* parent);

  QLabel* lbllocaldomainname;
  QLabel* lblLocalMailServerIPaddress;
  QLabel* lblport;
  QLabel* lblmes1;
  QLabel* lblmes2;
  QLabel* lblusername;
  QLabel* lblpassword;
  QLineEdit* txtipaddress;
  QLineEdit* txtport;
  QCheckBox* cbauth;
  QLineEdit* eduser;
  QLineEdit* edpass;
  QPushButton* btncancel;

  // The route as entered (port normalised; no login without authentication).
  gateway::Route route() const;
  // Enables the login fields and their labels by cbauth.
  void cbauthClick();

 protected:
  // The login, address and port checks (`domainOk` runs between the
  // login and the address checks); false after showing the message.
  bool checkFields(const std::function<bool()>& domainOk);
  QString message(const char* name) const;
  // The dialog's layout: the domain field first, the login last, the
  // accepting button beside Cancel.
  void layOut(QLineEdit* domainField, QPushButton* okButton);
  // Shows a message with the console's captions; afterwards the dialog
  // becomes active again (messageClosed).
  void say(Caption caption, const QString& text);
  virtual void messageClosed() {}

  const DesktopContext& ctx_;
  QString invalidAddress_;
};

// The keys of a route dialog's texts, in the order they are read, one table
// for both: the new-domain dialog (`kNewDomain`) has "btnadd" and the
// message of an unfit domain; the edit dialog has "btnsave" and reads the
// login texts from the new-domain dialog's section, [Domainipno].
template <bool kNewDomain>
constexpr std::array<TextKey, kNewDomain ? 15 : 14> RouteTextKeys() {
  using textkey::Message;
  using textkey::Text;
  const char* const login = kNewDomain ? nullptr : "Domainipno";
  std::array<TextKey, kNewDomain ? 15 : 14> keys{};
  std::size_t n = 0;
  for (const TextKey& key :
       {textkey::Caption("FRMcaption"), Text("lbllocaldomainname"), Text("lblLocalMailServerIPaddress"),
        Text("lblport"), Text("lblmes1"), Text("lblmes2"), Text(kNewDomain ? "btnadd" : "btnsave"), Text("btncancel"),
        Text("LBLAuthentication").To("cbauth").In(login), Text("LBLusername").To("lblusername").In(login),
        Text("LBLpassword").To("lblpassword").In(login)})
    keys[n++] = key;
  if constexpr (kNewDomain) keys[n++] = Message("MSGInvaliddomainnamespecified", "Invalid Domain Name Specified ");
  keys[n++] = Message("MSGInvalidportspecified", "Invalid port specified!");
  keys[n++] = Message("MSGinvalidusername", "Invalid User Name!").In(login);
  keys[n++] = Message("MSGinvalidpassword", "Invalid Password!").In(login);
  // Evaluated at compile time: a size other than the number of keys does
  // not compile.
  if (n != keys.size()) throw "RouteTextKeys: the table's size is not its number of keys";
  return keys;
}

class TDomaintoipmap : public RouteDialog {
  Q_OBJECT

 public:
  TDomaintoipmap(const DesktopContext& ctx, const QString& invalidAddress, QWidget* parent = nullptr);

  QLineEdit* Txtdomainname;
  QPushButton* btnadd;

  // Accepts the dialog when every check passed.
  void btnaddClick();
  QString domain() const { return Txtdomainname->text(); }

 protected:
  void showEvent(QShowEvent* event) override;
};

// The loader of the dialog's texts ([Domainipno]).
const FormLoader& DomainipnoTexts();

}  // namespace px
