#pragma once
// Tfrmadv: the bypass policy of the scan control lists ("Advanced" on the
// Scan Control page). Four boxes, one bit each of [General]
// ScanControlPolicy: the checks that mail exempted by the lists still gets
// (1 virus scanning, 2 content control, 4 reserved attachments and
// multiple extensions, 8 dangerous attachments). A missing value reads as
// 9. A value that is not a plain decimal number, as the engine reads it
// (digits only), is reported and shows four clear boxes.
//
// Two consoles may have the dialog open at once: Save holds the settings
// save lock around its re-read and write, and a box this dialog left as it
// showed it, that another console changed since, keeps theirs.
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <optional>
#include <string>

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
  // The sum of the ticked boxes' bits, and the boxes of a sum.
  int shownPolicy() const;
  void showPolicy(int policy);
  // Keeps the boxes another console changed since the load (under the
  // save lock); false when a write failed.
  bool store();

  DesktopContext ctx_;
  bool modified_ = false;
  std::optional<std::string> loaded_;  // the value as stored at the load
  int loadedShown_ = 0;                // the boxes shown then
};

}  // namespace px
