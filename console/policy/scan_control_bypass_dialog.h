#pragma once
// Tfrmadv: the bypass policy of the scan control lists ("Advanced" on the
// Scan Control page). Four boxes, one bit each of [General]
// ScanControlPolicy: the checks that mail exempted by the lists still gets
// (1 virus scanning, 2 content control, 4 reserved attachments and
// multiple extensions, 8 dangerous attachments). A missing value reads as
// 9. A value that is not a plain decimal number, as the engine reads it
// (digits only), is reported and shows four clear boxes.
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QPushButton>

#include "desktop/common/context.h"

namespace px {

class Tfrmadv : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmadv(const DesktopContext& ctx, QWidget* parent = nullptr);

  QFrame* Panel1;
  QCheckBox* cbviruschk;
  QCheckBox* cbcontentchk;
  QCheckBox* cbreservedchk;
  QCheckBox* cbdangerouschk;
  QPushButton* btnsave;
  QPushButton* btnexit;

  bool modified() const { return modified_; }
  void btnsaveClick();
  void btnexitClick() { close(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }

 private:
  void readPolicy();
  void setModified();

  DesktopContext ctx_;
  bool modified_ = false;
};

}  // namespace px
