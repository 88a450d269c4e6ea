#pragma once
// Tgatewayf: the console page "Gateway Configuration". It edits what the
// SMTP server needs to act as the organisation's gateway: the local
// domains, the DNS servers for outbound delivery, the addresses allowed to
// relay, the incoming and outgoing switches (all in smtp.ini), the inbound
// routes (mxcache.ini, one per domain: mail server, port, login) and the
// server's DNS cache (the registry).
//
// Save writes the switches, the DNS and relay lists and the local domains
// to smtp.ini in one rewrite. Local domains and routes are written at once
// when they are added, edited or removed (a local domain only together with
// its route, through TDomaintoipmap); they are not part of the page's Save.
// Each of those writes holds the settings save lock, so that two consoles
// never add the same domain twice nor one's Save put back what the other
// removed; a new domain or route is checked again, under the lock, against
// what another console stored since, and afterwards the grid and the
// local-domain list show what the files hold.
// After every write of smtp.ini or mxcache.ini "brinmore" is started from
// the install directory (by path, hidden, not waited for), except after
// removing a local domain that had no route.
//
// The page protocol differs from the other pages': leaving the page for
// another prompts only after the first Exit or close request; Exit, close
// and leaving are refused (with "No DNS IP address specified!") while the
// DNS list is empty, and Save saves anyway after saying so.
//
// The grid shows passwords masked; the edit dialog gets the real one.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <functional>

#include "console/shell/console_page.h"
#include "utility/gateway/gateway_ini.h"
#include "utility/gateway/mx_cache.h"

namespace px {

class Tgatewayf : public ConsolePage {
  Q_OBJECT

 public:
  explicit Tgatewayf(PageHost& host, QWidget* parent = nullptr);

  QCheckBox* cbincoming;
  QCheckBox* cboutgoing;
  QCheckBox* cbosmtprelay;
  QLineEdit* edlocaldomain;
  QListWidget* lstlocaldomainlist;
  QPushButton* btnaddlocaldomain;
  QPushButton* btnremovelocaldomain;
  QLineEdit* eddnsname;
  QListWidget* lstdnsnamelist;
  QPushButton* BTNadddnsname;
  QPushButton* BTNdeletednsname;
  QLineEdit* edrelayfromipaddress;
  QListWidget* lstrelayipaddresslist;
  QPushButton* BTNaddrelayipaddress;
  QPushButton* BTNdeleterelayipaddress;
  QTableWidget* GRDdomaingrid;
  QLineEdit* edorigdomain;
  QLineEdit* eddestdomain;
  QLineEdit* eddestport;
  QPushButton* btnadddtoipmap;
  QPushButton* btndeletedtoipmap;
  QPushButton* btnflushdns;
  QPushButton* btnSubstituteDomains;
  QPushButton* btnsave;
  QPushButton* btnrefresh;
  QPushButton* btnexit;

  // Runs a modal dialog (tests answer it instead); the dialog's result.
  std::function<int(QDialog&)> execDialog = [](QDialog& d) { return d.exec(); };
  // What the Advanced Options button opens (the button is disabled
  // without it).
  void setAdvancedOptions(std::function<void(QWidget* owner)> open);

  // ---- Load and save ------------------------------------------------------
  void readdetails();
  // Writes smtp.ini and starts brinmore; false when it cannot be written.
  bool SaveDetails();
  // The Save button.
  void saveallgateway();
  // Tests only: called in a save between its re-read of smtp.ini and its
  // write, and in a route's add between its check of mxcache.ini and its
  // write, to let another console try to come between them.
  void setSavePause(std::function<void()> pause) { savePause_ = std::move(pause); }

  // ---- Checks -------------------------------------------------------------
  // An address of the DNS and relay lists (1 to 254 or "0" per part);
  // shows "Invalid IP address specified!" when it fails.
  bool checkipnumber(const QString& text) const;

  // ---- Routes ----------------------------------------------------------------
  void cleargrid();
  void initialisegrid();
  void loadgrid();
  // Appends a row after its own checks (domain, address, port); false
  // after its message.
  bool addtogrid(const QString& domain, const gateway::Route& route);
  // Writes the route of `domain` (its key as passed); false when mxcache.ini
  // cannot be written (after a message).
  bool addmxentries(const QString& domain, const gateway::Route& route);
  // Takes back the row addtogrid appended (its route was not written).
  void dropAddedRow();
  void aligngrid();
  int searchgridforduplicates(const QString& domain) const;
  int searchlocaldomain(const QString& domain) const;
  // The route of a grid row (data row `row`, from 0), its password unmasked.
  gateway::Route gridRoute(int row) const;

  // ---- Handlers ----------------------------------------------------------------
  void btnaddlocaldomainClick();
  void btnremovelocaldomainClick();
  void BTNadddnsnameClick();
  void BTNdeletednsnameClick();
  void BTNaddrelayipaddressClick();
  void BTNdeleterelayipaddressClick();
  void cbosmtprelayClick();
  void btnflushdnsClick();
  void btnadddtoipmapClick();
  void btndeletedtoipmapClick();
  void GRDdomaingridDblClick();
  void btnSubstituteDomainsClick();
  void BTNexitClick();

  // ---- Page protocol ---------------------------------------------------------------
  bool save() override { return SaveDetails(); }
  void saveAll() override { saveallgateway(); }
  void discard() override { readdetails(); }
  bool closeQuery() override;
  void deactivated() override;
  void refreshClicked() override;
  bool deactivationArmed() const { return armed_; }

  QString smtpIni() const;
  QString mxcacheIni() const;

 private:
  QString message(const char* name) const { return texts().message(QString::fromLatin1(name)); }
  void say(Caption caption, const char* name) const;
  void writeFailed() const;
  void startBrinmore() const;
  void relayEnabling(bool on);
  bool dnsEmpty() const { return lstdnsnamelist->count() == 0; }
  void setRow(int row, const QString& domain, const gateway::Route& route);
  void routeEditsChanged();
  void showIni(const gateway::GatewayIni& ini);
  // The re-read and write of smtp.ini under the settings save lock.
  bool saveSmtpIni();
  // The rows of `lines`; with `reportDuplicates` a domain on several lines
  // is logged and said once.
  void showRoutes(const std::vector<gateway::MxLine>& lines, bool reportDuplicates);
  // The grid as mxcache.ini holds it now, another console's routes too
  // (nothing reported); kept as it is when the file cannot be read.
  void reloadRoutes();
  // The local-domain list as smtp.ini holds it now (and what a Save weighs
  // it against); kept as it is when the file cannot be read.
  void showStoredDomains();
  // Why `domain` cannot be a new local domain (it is listed, or in a route
  // row), in the words of the page's message; "" when it can.
  QString notNewLocalDomain(const QString& domain) const;
  // What became of a route or local domain added.
  enum class Outcome { kNone, kExists, kWritten, kNotWritten };

  std::function<void(QWidget* owner)> advancedOptions_;
  QString thisDomain_;
  gateway::GatewayIni loaded_;  // smtp.ini as the page last loaded or saved it
  bool armed_ = false;
  std::function<void()> savePause_;
};

// The page for the main window's list of units.
ConsolePage* MakeGatewayPage(PageHost& host, QWidget* parent);

}  // namespace px
