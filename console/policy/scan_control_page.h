#pragma once
// TScancctrl: the console page "Scan Control". Four lists of address
// patterns in the main ini's [General] decide which mail the engine scans
// fully: scan only mail from or to the listed users, or exempt mail from
// or to them; "Delete Mails From User" has the engine delete mail from the
// senders of the do-not-scan-from list instead. The "Advanced" button opens
// Tfrmadv (scan_control_bypass_dialog.h), which sets the checks exempted mail still gets.
//
// The lists are read whole, split at every comma (empty pieces are items)
// and kept sorted ignoring case; they are written as their items joined
// with ",". A list longer than the engine reads (19,999 characters) is
// refused with a message naming it, and nothing is written.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <array>

#include "console/shell/console_page.h"
#include "console/shell/list_edit.h"

namespace px {

class TScancctrl : public ConsolePage {
  Q_OBJECT

 public:
  explicit TScancctrl(PageHost& host, QWidget* parent = nullptr);

  // Scan only from, scan only to, do not scan from, do not scan to; each
  // list in its group box.
  std::array<ListEdit, 4> lists;
  std::array<QGroupBox*, 4> groups{};
  ListEdit& scanOnlyFrom() { return lists[0]; }
  ListEdit& scanOnlyTo() { return lists[1]; }
  ListEdit& doNotScanFrom() { return lists[2]; }
  ListEdit& doNotScanTo() { return lists[3]; }
  QCheckBox* cbdeletemailfromuser;
  QPushButton* btnadvanced;
  QPushButton* btnsave;
  QPushButton* btnrefresh;
  QPushButton* btnexit;

  // Loads the controls from the main ini, discarding the edits.
  void showdetail();
  // Writes the five keys; false (nothing written) when a list is refused.
  bool savedetails();
  void btnadvancedClick();

  std::span<const Binding> bindings() const override;
  bool save() override { return savedetails(); }
  void discard() override;
  void saveAll() override;
  void refreshClicked() override;
  void deactivated() override;
  void sayRefused(const Binding& row) override;

 private:
  void setRemoveAllButtons();
  // The box of list i too long to be saved; focuses its edit.
  void sayTooLong(std::size_t i);
  QString message(const char* name) const { return texts().message(QString::fromLatin1(name)); }
};

// The page for the main window's list of units.
ConsolePage* MakeScancctrl(PageHost& host, QWidget* parent);

}  // namespace px
