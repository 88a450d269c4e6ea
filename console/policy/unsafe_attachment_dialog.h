#pragma once
// Tfrmunsafeatt: what happens to infected mail and unsafe attachments (the
// "- - -" button of the scanner page's group "Delete Attachments of
// following Types"): delete all attachments of mail with a
// non-disinfectible virus, delete such mail, delete mail with any virus,
// quarantine unsafe attachments instead of deleting them, and the
// attachment types excluded from the unsafe-attachment rule (typed in
// capitals). The three delete options are independent.
#include <QLabel>

#include "console/policy/attach_rule_dialog.h"

namespace px {

class Tfrmunsafeatt : public AttachRuleDialog {
  Q_OBJECT

 public:
  explicit Tfrmunsafeatt(const DesktopContext& ctx, QWidget* parent = nullptr);

  QCheckBox* cbdeldisvirus;
  QLabel* lbldeldisvirus;
  QCheckBox* cbdelallemail;
  QCheckBox* cbdelallemailv;
  QCheckBox* cbquarantine;
  QLabel* lblrattexclude;
  QLineEdit* edrae;
  QListWidget* lbrae;
  QPushButton* btnraeadd;
  QPushButton* btnraedel;

  // The texts of the [Scanner Advanced] section.
  void ReadUnsafeAtt();
};

// Makes the dialog, shows it modally and frees it.
void ShowUnsafeatt(const DesktopContext& ctx, QWidget* parent);

}  // namespace px
