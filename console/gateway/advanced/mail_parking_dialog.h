#pragma once
// Tfrmparking: "Mail Parking & Delay for Outbound
// Mails", opened from the Internet tab of the Advanced Options dialog. It
// reads and writes the six parking and delay values of the SMTP server's
// "Router" key itself (OK, or Yes to the question when it is closed with
// changes) and then tells the Advanced Options dialog to run the converter
// at its Exit. A save holds the settings save lock around its re-read and
// writes; a value the dialog left as it showed it, that another console
// saved since, stays (loaded_value.h).
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <array>
#include <functional>
#include <string>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"

namespace px {

namespace gateway {
struct RouterValues;
}

class Tfrmparking : public QDialog {
  Q_OBJECT

 public:
  // `saved` runs after every save (sets the converter flag).
  Tfrmparking(const DesktopContext& ctx, std::function<void()> saved, QWidget* parent = nullptr);

  bool isChanged() const { return changed_; }
  void Readdetails();
  // Writes the six values; false (said) when they could not be written.
  bool Savedetails();
  void btnokClick();
  void btncancelClick();

  QCheckBox* cbenablemailparking;
  QSpinBox* semailsize;
  QSpinBox* sehour;
  QSpinBox* semin;
  QCheckBox* cbenablemaildelay;
  QSpinBox* seafterdalay;
  QCheckBox* cbhighpriority;
  QPushButton* BTNok;
  QPushButton* BTNcancel;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void enable();
  void setChanged();
  // FormCloseQuery: the question when closed with changes.
  void askToSave();
  // Shows the six values of `r`.
  void showValues(const gateway::RouterValues& r);
  // The six values as the dialog would write them: high priority, parking,
  // its size and time, delay, its minutes.
  std::array<std::string, 6> shown() const;
  // The re-read and the writes of a save, under the settings save lock;
  // the caller says what went wrong (`why`: why the registry could not be
  // read).
  enum class Stored { kSaved, kUnreadable, kFailed };
  Stored store(QString& why);

  DesktopContext ctx_;
  std::function<void()> saved_;
  bool changed_ = false;
  bool asked_ = false;
  // Why the registry could not be read when the dialog opened ("" when it
  // could): the dialog then shows no values of its own, and saves none.
  QString unreadable_;
  std::array<LoadedValue<std::string>, 6> loaded_;
};

}  // namespace px
