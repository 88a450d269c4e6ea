#pragma once
// Tfrmcctrladv: the advanced content options ("- - -" on the content
// control page): five switches of the main ini's [General], each shown as
// the engine reads it (a missing or empty "CheckContentForOutgoingMailsAlso",
// "CheckHTMLforContent" or "DeleteAdvtMessages" is on) and written "1" or
// "0". The page enables "Send Original Mail to User Also" only while a
// phrase has the forward mark; a disabled box keeps its tick, which is
// saved.
//
// Two administrators may have the dialog open at once: at a save, a switch
// the other saved since this dialog read it, and this one left as it
// showed it, stays and shows. A save that fails on a Yes to the
// question on closing keeps the dialog open.
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <array>
#include <string>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"

namespace px {

class Tfrmcctrladv : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmcctrladv(const DesktopContext& ctx, QWidget* parent = nullptr);

  QCheckBox* cborignaltouser;
  QCheckBox* cbchkcontent;
  QCheckBox* cbchkhtml;
  QCheckBox* CBContentCheckDisabledForRepliedOrForwardedMail;
  QCheckBox* CBdeleteadv;
  QPushButton* btnsave;
  QPushButton* btnexit;

  bool modified() const { return modified_; }
  void Readdetails();
  // False when a switch could not be written, or the settings save lock
  // could not be had (nothing is written then); the failure box says why.
  bool Writedetails();
  // The texts of [Cctrl] (read at every showing).
  void callan();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }

 private:
  // The five boxes, in the order of their keys (kSwitches).
  std::array<QCheckBox*, 5> boxes() const;

  DesktopContext ctx_;
  bool modified_ = false;
  // Each switch as stored and as shown when last read or saved.
  std::array<LoadedValue<std::string, bool>, 5> loaded_;
};

}  // namespace px
