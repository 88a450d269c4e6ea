#pragma once
// Tfrmreservatt: the reserved-attachment check options (the "- - -" button
// of the scanner page's group "Forward Attachments of following Types"):
// whether the check also applies to mail from local senders
// (CheckReservedAttachmentsForOutgoingMailsAlso) and the recipients whose
// mail is exempt from it (ReservedAttachmentsCheckExcludedForUsers; the
// engine matches each recipient). An entry must hold "@".
#include <QLabel>

#include "console/policy/attach_rule_dialog.h"

namespace px {

class Tfrmreservatt : public AttachRuleDialog {
  Q_OBJECT

 public:
  explicit Tfrmreservatt(const DesktopContext& ctx, QWidget* parent = nullptr);

  QCheckBox* cbchkfout;
  QLabel* lblcforuser;
  QLineEdit* edracuser;
  QListWidget* lstracuser;
  QPushButton* btnracuseradd;
  QPushButton* btnracuserdel;
};

// Makes the dialog, shows it modally and frees it.
void ShowReservatt(const DesktopContext& ctx, QWidget* parent);

}  // namespace px
