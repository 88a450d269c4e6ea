#pragma once
// Tfrmcctrladv: the advanced content options ("- - -" on the content
// control page): five switches of the main ini's [General], each shown as
// the engine reads it (a missing or empty "CheckContentForOutgoingMailsAlso",
// "CheckHTMLforContent" or "DeleteAdvtMessages" is on) and written "1" or
// "0". The page enables "Send Original Mail to User Also" only while a
// phrase has the forward mark; a disabled box keeps its tick, which is
// saved.
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

#include "desktop/common/context.h"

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
  bool Writedetails();
  // The texts of [Cctrl] (read at every showing).
  void callan();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }

 private:
  DesktopContext ctx_;
  bool modified_ = false;
};

}  // namespace px
