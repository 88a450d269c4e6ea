#pragma once
// Tfrmchkdomain: how the SMTP server checks that a sender's domain exists
// (smtp.ini [SMTP] CheckFromDomains: 1 an address record, 2 a mail
// exchanger record, 3 both). OK and Esc both save the shown choice and
// close; there is no cancel. changed() tells the Advanced Options dialog
// whether the converter has to run.
#include <QButtonGroup>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>

#include "desktop/common/context.h"

namespace px {

class Tfrmchkdomain : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmchkdomain(const DesktopContext& ctx, QWidget* parent = nullptr);

  QRadioButton* cbchecka;       // tag 1
  QRadioButton* cbcheckmx;      // tag 2
  QRadioButton* cbcheckaandmx;  // tag 3
  QPushButton* btnok;
  QButtonGroup* group;

  void Readdetails();
  // Writes the chosen tag; false when smtp.ini cannot be written.
  bool savedetails();
  void btnokClick();
  // The saved mode differs from the one read.
  bool changed() const { return changed_; }

  // Esc saves too.
  void reject() override;

 private:
  const DesktopContext& ctx_;
  int read_ = 2;
  bool changed_ = false;
  bool saved_ = false;
};

}  // namespace px
