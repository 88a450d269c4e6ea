#pragma once
// Tunitconfig: the first-run domain configuration. After a fresh set-up
// ("/a" without a main ini) it asks for the primary local domain, the
// address and port of the local mail server that receives the scanned mail
// and the DNS servers, and writes them into "smtp.ini", "mxcache.ini" and
// the main ini. Abort deletes the settings files the set-up created.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include "desktop/common/context.h"

namespace px {

// The address check of the dialog: digits, "." and "*" only, exactly three
// dots, four non-empty parts (trimmed), a part holding "*" is exactly "*".
// No range check: "300.1.1.1" and "10.*.*.*" pass.
bool IsIpNumber(const QString& text);
// The addresses of the "nameserver" lines of a resolv.conf text, joined
// with ",".
QString NameServersOf(const QString& resolvConf);
// The port field as stored: trimmed, "SMTP" -> "25", "HTTP" -> "80"
// (ignoring case).
QString PortWord(const QString& text);
// The [SMTP] "DnsServers" value of the DNS field: as typed without a comma,
// else trimmed with every comma a blank.
QString DnsServersValue(const QString& field);
// The mxcache.ini route of the mail server.
QString RouteValue(const QString& address, const QString& port);

class Tunitconfig : public QDialog {
  Q_OBJECT

 public:
  // `createdFiles`: the settings files ("SMTP.INI", "PARCELOX.INI",
  // "SORBEK.INI") this set-up created, the only ones Abort deletes.
  // `resolvConf`: where the machine's DNS servers are read.
  Tunitconfig(const DesktopContext& ctx, const QStringList& createdFiles,
              const QString& resolvConf = QStringLiteral("/etc/resolv.conf"), QWidget* parent = nullptr);

  QLabel* Image1;
  QLineEdit* eddomainname;
  QLineEdit* edipaddress;
  QLineEdit* txtport;
  QLineEdit* eddnsaddress;
  QPushButton* BTNfinish;
  QPushButton* BTNabort;

  void BTNfinishClick();
  void BTNabortClick();
  // The address check with its message ("Invalid IP address specified!").
  bool checkipnumber(const QString& text);

 protected:
 private:
  QString message(const char* name) const;

  DesktopContext ctx_;
  QStringList created_;
};

}  // namespace px
