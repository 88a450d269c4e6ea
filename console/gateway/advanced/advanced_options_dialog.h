#pragma once
// Tfrmdlist: the Advanced Options dialog over the SMTP
// server's settings. Eleven tabs: substitute domains, authentication users,
// the forwarding and routing lists by sender and by recipient, the Internet
// lists and size limits, the restriction lists, the SMTP settings, cluster
// settings, SMTP controls, spam control, acknowledgements and routing by
// user. It reads everything when it is made and writes, on Save (or Yes at
// Exit), each group of settings whose change flag is set, in a fixed order;
// then it starts "brinmore" (a group written into an ini file) or
// broadcasts "TBNESMTP_CONFIGURE" (registry only). Exit and Esc leave it;
// it has no close box.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <array>
#include <functional>
#include <vector>

#include "console/gateway/advanced/advanced_options.h"
#include "console/gateway/advanced/key_filter.h"
#include "console/gateway/advanced/mail_lists.h"
#include "console/shell/list_edit.h"
#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"
#include "utility/gateway/smtp_registry.h"
#include "utility/setting_keys.h"

class QKeyEvent;

namespace px {

class Tfrmdlist : public QDialog {
  Q_OBJECT

 public:
  // The groups of settings the save writes separately, in save order.
  enum Group {
    kCluster,
    kSubstitute,
    kAuthentication,
    kMailsFrom,
    kMailsTo,
    kInternet,
    kRestriction,
    kSmtpSettings,
    kSmtpControls,
    kSpamControl,
    kAckRouting,
    kGroupCount
  };

  Tfrmdlist(const DesktopContext& ctx, const RelayListQuery* relay, QWidget* owner = nullptr);
  ~Tfrmdlist() override;

  // Runs a modal dialog (the parking, check-mode and routing dialogs);
  // tests answer it instead.
  std::function<int(QDialog&)> execDialog = [](QDialog& d) { return d.exec(); };
  // The machine's IPv4 addresses for the bind list (getifaddrs).
  static QStringList LocalIP();

  bool changed(Group g) const { return changed_[g]; }
  bool anyChanged() const;
  // Asks for the SMTP server's converter at Exit (the parking dialog's
  // save, the check-mode dialog's answer).
  bool converterFlag() const { return converter_; }
  void setConverterFlag(bool on) { converter_ = on; }
  bool loaded() const { return loaded_; }
  const std::vector<gateway::SmtpUser>& users() const { return users_; }

  void Readdetails();
  // Writes every changed group; false when a group could not be written
  // whole (it stays changed, the others are done).
  bool savedetails();
  // Save: a failed write says so and keeps Save on.
  bool btnmainsaveClick();
  void btnexitClick();
  void btnimportClick();
  void BTNmailparkClick();
  void btnnewClick();
  void popaddClick();
  // Sets a group's change flag and enables Save.
  void setChanged(Group g);
  void enablebtns();

  // The dialog's message texts (language file or English).
  QString text(const char* key) const;

  QTabWidget* PageControl1;
  QPushButton* btnmainsave;
  QPushButton* btnexit;
  // Substitute Domains.
  QListWidget* lstdomainlist;
  QLineEdit* eddomain;
  QLineEdit* edforward;
  QPushButton* btnsave;
  QPushButton* btndelete;
  QPushButton* btncancel;
  // Authentication.
  QCheckBox* cbauthan;
  QCheckBox* cbproxyaut;
  QCheckBox* CBforceauth;
  ListEdit forceAuth;
  QListWidget* clbuserlist;
  QLineEdit* eduser;
  QLineEdit* edpass;
  QCheckBox* cbaccauthen;
  QPushButton* btninsave;
  QPushButton* btnindelete;
  QPushButton* btnincancel;
  QPushButton* btnimport;
  // Forwarding and routing.
  advopt::MailList* forwardFrom;
  advopt::MailList* routeFrom;
  advopt::MailList* forwardTo;
  advopt::MailList* routeTo;
  // Internet.
  QCheckBox* cbenablemailsize;
  QCheckBox* cbloctoint;
  QCheckBox* cbinttoloc;
  QCheckBox* cbloctoloc;
  QSpinBox* sploctoint;
  QSpinBox* spinttoloc;
  QSpinBox* sploctoloc;
  QPushButton* BTNmailpark;
  ListEdit inter;
  ListEdit donotreceive;
  // Restriction.
  ListEdit dnamails;
  ListEdit amails;
  // SMTP Settings.
  QLineEdit* edsmtport;
  QSpinBox* semaxin;
  QSpinBox* semaxout;
  QCheckBox* cbsendehlo;
  ListEdit retry;
  ListEdit warning;
  QRadioButton* RBallowconnection;
  QRadioButton* RBbintoip;
  QComboBox* COBbindtoip;
  // Cluster Settings.
  QCheckBox* cbcluster;
  QLineEdit* edclterinipno;
  QLineEdit* edclterinshare;
  QLineEdit* edclterindir;
  QLineEdit* edclteroutipno;
  QLineEdit* edclteroutshare;
  QLineEdit* edclteroutdir;
  QPushButton* btndir1;
  QPushButton* btndir2;
  QListWidget* lstcluster;
  QPushButton* btnclsteradd;
  QPushButton* btnclsterdel;
  QPushButton* btnclsterremoveall;
  // SMTP Controls.
  QCheckBox* CBsendmailline;
  QCheckBox* CBsmtptrafic;
  QSpinBox* SEprogress;
  QLineEdit* EDextrachar;
  QSpinBox* SErcptlimit;
  QSpinBox* SEtarpitcount;
  QSpinBox* SEtarpitdelay;
  QSpinBox* SEnoofconnection;
  // Spam Control.
  QCheckBox* CBOsenderdomain;
  QPushButton* btnnew;
  QCheckBox* CBrbl;
  QLineEdit* EDrbl;
  QCheckBox* CBdul;
  QLineEdit* EDdul;
  // Acknowledgement & Routing by Users.
  QCheckBox* CBsendack;
  QCheckBox* CBackfornon;
  ListEdit ack;
  QCheckBox* CHKrouting;
  QTreeWidget* LSVrouting;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void buildSubstitute();
  void buildAuthentication();
  void buildMailLists();
  void buildInternet();
  void buildRestriction();
  void buildSmtpSettings();
  void buildCluster();
  void buildSmtpControls();
  void buildSpamControl();
  void buildAcknowledgement();
  void warn(const QString& message);
  QString iniPath(const char* name) const;
  void startConverter();
  void notify();
  void refreshUsers();
  void readUsers(RegistryReadFault& fault);
  bool saveUsers();
  void applyAuthRule();
  void applyForceRule();
  void applySizeRule();
  void applyRcptRule();
  void applyClusterRule();
  void clusterEditsChanged();
  void pickShare(bool input);
  void addRoutingRow(const QString& address, const QString& ip, const QString& port);
  void setmyport();
  // What the load (or this dialog's last save) read of the Internet and
  // restriction tabs, and, at a save, another console's changes of them
  // since kept (loaded_value.h). A registry read that fails is noted in
  // `fault`: what it answered is no one's save to keep.
  void rememberInternet(RegistryReadFault& fault);
  void rememberRestriction(RegistryReadFault& fault);
  void rememberAuthentication(RegistryReadFault& fault);
  void keepTheirsAuthentication(RegistryReadFault& fault);
  void rememberMailLists(bool from, bool to, RegistryReadFault& fault);
  void rememberSubstitutes(std::optional<std::vector<std::string>> stored);
  void keepTheirsMailLists(bool to, RegistryReadFault& fault);
  void keepTheirsSubstitutes(const SettingFiles& files);
  // forwardFrom, routeFrom, forwardTo, routeTo by index.
  advopt::MailList* mailList(std::size_t i) const;
  void keepTheirsInternet(RegistryReadFault& fault);
  void keepTheirsRestriction(RegistryReadFault& fault);
  // The same for the SMTP settings, cluster, SMTP controls, spam control and
  // acknowledgement tabs. keepTheirsSmtpSettings is false, with nothing
  // changed and the reason noted for the failure box, when the warning
  // levels kept and merged would go beyond the retry levels kept and merged.
  void rememberSmtpSettings(const SettingFiles& files, RegistryReadFault& fault);
  bool keepTheirsSmtpSettings(const SettingFiles& files, RegistryReadFault& fault);
  void rememberCluster(const SettingFiles& files);
  void keepTheirsCluster(const SettingFiles& files);
  void rememberSmtpControls(RegistryReadFault& fault);
  void keepTheirsSmtpControls(RegistryReadFault& fault);
  void rememberSpamControl(const SettingFiles& files, RegistryReadFault& fault);
  void keepTheirsSpamControl(const SettingFiles& files, RegistryReadFault& fault);
  void rememberAckRouting(RegistryReadFault& fault);
  void keepTheirsAckRouting(RegistryReadFault& fault);
  std::vector<gateway::UserRoute> userRoutes() const;
  // The bind address as the save writes it ("0.0.0.0": any interface), and
  // as the tab shows a stored one.
  std::string bindIPText() const;
  void showBindIP(const QString& bind);
  void applyBlocklistRule();

  DesktopContext ctx_;
  const RelayListQuery* relay_;
  std::array<bool, kGroupCount> changed_{};
  bool converter_ = false;
  bool loaded_ = false;
  // Why the registry could not be read when the dialog loaded ("" when it
  // could): the dialog then shows defaults, not the SMTP server's settings,
  // and saves nothing.
  QString unreadable_;
  std::uint32_t configureMessage_ = 0;
  std::vector<gateway::SmtpUser> users_;
  QString primaryDomain_;
  bool closing_ = false;
  struct InternetAsLoaded {
    std::array<bool, 4> switches{};                 // size check, local to Internet, Internet to local, local to local
    std::array<LoadedValue<std::string>, 3> sizes;  // the same three directions
    LoadedValue<std::vector<std::string>> inter, donotreceive;
  } internet_;
  LoadedValue<std::vector<std::string>> accept_, reject_, substitutes_;
  std::array<LoadedValue<std::vector<std::string>>, 4> mailLists_;
  struct AuthenticationAsLoaded {
    std::array<bool, 3> switches{};  // proxy authentication, authentication, force authentication
    LoadedValue<std::vector<gateway::SmtpUser>> users;
    LoadedValue<std::vector<std::string>> ips;
  } auth_;
  struct SmtpSettingsAsLoaded {
    std::array<LoadedValue<std::string>, 3> values;  // port, incoming threads, outgoing threads
    LoadedValue<std::string, bool> ehlo;
    LoadedValue<std::vector<std::string>> retry, warning;
    LoadedValue<std::string> bind;  // as written: "0.0.0.0" for any interface
  } smtpSettings_;
  struct ClusterAsLoaded {
    LoadedValue<std::string, bool> on;
    LoadedValue<std::vector<std::string>> pairs;
  } cluster_;
  struct SmtpControlsAsLoaded {
    std::array<bool, 2> switches{};  // line by line, traffic control
    LoadedValue<std::string> extraChar;
    std::array<LoadedValue<std::string>, 5> spins;  // progress, RCPT limit, tarpit count and delay, connections
  } controls_;
  struct SpamControlAsLoaded {
    LoadedValue<std::string, bool> senderCheck;
    std::array<bool, 2> switches{};                 // RBL, DUL
    std::array<LoadedValue<std::string>, 2> zones;  // RBLServer, DULServer
  } spam_;
  struct AckRoutingAsLoaded {
    std::array<bool, 3> switches{};  // send acknowledgement, for non-local users, routing by user
    LoadedValue<std::vector<std::string>> noAck;
    LoadedValue<std::vector<gateway::UserRoute>> routes;
  } ackRouting_;
};

}  // namespace px
