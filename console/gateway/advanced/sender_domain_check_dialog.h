#pragma once
// Tfrmchkdomain: how the SMTP server checks a sender's
// domain (A record, MX record, both), smtp.ini [SMTP] "CheckFromDomains" of
// the console's directory. OK and Esc both save the shown choice and close;
// there is no Cancel. A save holds the settings save lock around its re-read
// and write; a choice the dialog left as it showed it, that another console
// saved since, stays (loaded_value.h).
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <optional>
#include <string>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"

namespace px {

class Tfrmchkdomain : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmchkdomain(const DesktopContext& ctx, QWidget* parent = nullptr);

  // Set when the saved mode differs from the one read.
  bool changed() const { return changed_; }
  void Readdetails();
  // Writes the chosen mode; false (said) when it cannot be written.
  bool savedetails();
  void btnokClick();

  QRadioButton* cbchecka;
  QRadioButton* cbcheckmx;
  QRadioButton* cbcheckaandmx;
  QPushButton* btnok;

 protected:
  void reject() override;

 private:
  // The chosen button's tag.
  int shownTag() const;

  DesktopContext ctx_;
  int loaded_ = 2;
  LoadedValue<std::string, int> loadedMode_;
  bool changed_ = false;
  bool saved_ = false;
};

}  // namespace px
