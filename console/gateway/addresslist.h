#pragma once
// One forwarding or routing list of the Advanced Options dialog, the class
// its "Mails From User" and "Mails To User" tabs use four times: senders
// (or recipients, domains, user names) on the left, each with the
// addresses that get a copy of its mail (or to which it is routed) on the
// right. The list keeps one data line per pattern ("pattern,target,...");
// the right list box shows the targets of the selected pattern only. The
// two lists of a tab are partners: a pattern may stand in only one of them.
// Nothing reaches the registry before save().
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "console/gateway/smtpregistry.h"
#include "desktop/common/context.h"

namespace px {

// Object names and design captions of one list's controls.
struct AddressListDesign {
  gateway::AddressList key;
  const char* leftLabel;
  const char* leftCaption;
  const char* leftEdit;
  const char* leftList;
  const char* leftAdd;
  const char* leftDel;
  const char* leftDelAll;
  const char* rightLabel;
  const char* rightCaption;
  const char* rightEdit;
  const char* rightList;
  const char* rightAdd;
  const char* rightDel;
  const char* rightDelAll;
};

inline constexpr AddressListDesign kForwardFrom{
    gateway::AddressList::kForwardMailFrom, "lblmfud1", "Mail From Users/Domain", "edmailfrom1", "lbmailfrom1",
    "btnmf1add", "btnmf1del", "btnmf1delall", "lblsct1", "Send Copy To ", "edsend1", "lbsend1", "btnsct1add",
    "btnsct1del", "btnsct1delall"};
inline constexpr AddressListDesign kRoutingFrom{
    gateway::AddressList::kRoutingMailFrom, "lblmfud2", "Mails From Users/Domain", "edmailfrom2", "lbmailfrom2",
    "btnmf2add", "btnmf2del", "btnmf2delall", "lblrt1", "Route To", "edroute1", "lbroute1", "btnrt1add",
    "btnrt1del", "btnrt1delall"};
inline constexpr AddressListDesign kForwardTo{
    gateway::AddressList::kForwardMailTo, "lblmtud1", "Mail To Users/Domain", "edmailto1", "lbmailto1", "btnmt1add",
    "btnmt1del", "btnmt1delall", "lblsct2", "Send Copy To", "edsend2", "lbsend2", "btnsct2add", "btnsct2del",
    "btnsct2delall"};
inline constexpr AddressListDesign kRoutingTo{
    gateway::AddressList::kRoutingMailTo, "lblmtud2", "Mail To Users/Domain", "edmailto2", "lbmailto2", "btnmt2add",
    "btnmt2del", "btnmt2delall", "lblrt2", "Route To", "edroute2", "lbroute2", "btnrt2add", "btnrt2del",
    "btnrt2delall"};

class TAddressList : public QWidget {
  Q_OBJECT

 public:
  TAddressList(const AddressListDesign& design, const DesktopContext& ctx, QWidget* parent = nullptr);

  // The other list of the tab.
  void setPartner(TAddressList* partner) { partner_ = partner; }
  // Called by every change (the tab's change flag and Save).
  std::function<void()> changed;
  // A message text of the dialog by key; "" keeps the English text.
  std::function<QString(const char* key)> message;

  QLabel* leftLabel;
  QLineEdit* leftEdit;
  QListWidget* leftList;
  QPushButton* leftAdd;
  QPushButton* leftDel;
  QPushButton* leftDelAll;
  QLabel* rightLabel;
  QLineEdit* rightEdit;
  QListWidget* rightList;
  QPushButton* rightAdd;
  QPushButton* rightDel;
  QPushButton* rightDelAll;

  // One line per pattern: the pattern, then "," and each target.
  QStringList lines;

  // readuserlist and readsendcopy: the patterns and their targets from the
  // registry; the targets of the first pattern are shown, none selected.
  void load();
  // savemailtoreg: the list key's subkeys replaced by the data lines.
  bool save() const;
  // Shows the targets of a pattern (lower case).
  void changesendto(const QString& pattern);
  // The pattern the right side belongs to ("" when none is selected).
  QString selectedPattern() const;
  // True when a pattern of this list equals `text` ignoring case.
  bool holds(const QString& text) const;

  void addPatternClick();
  void deletePatternClick();
  void deleteAllPatternsClick();
  void addTargetClick();
  void deleteTargetClick();
  void deleteAllTargetsClick();
  // Each "Del All" enabled when its list has items.
  void enablebtns();

 private:
  void say(const char* key, const char* english, const QString& suffix = {}) const;
  void touch() const {
    if (changed) changed();
  }
  // The index of the data line of a pattern (ignoring case), or -1.
  int lineOf(const QString& pattern) const;

  const AddressListDesign& design_;
  const DesktopContext& ctx_;
  TAddressList* partner_ = nullptr;
};

}  // namespace px
