#pragma once
// Tfrmafter: the program the update downloader runs after every successful
// update (the scanner page's "After Update" button): the program file, its
// parameters, its window state, its start directory, and whether the
// downloader terminates it after a number of seconds or leaves it running.
// The dialog reads the main ini's [General] Runafter keys when it is made
// and writes them all on Ok (or on a Yes when it closes with changes);
// with "Run this Program" ticked the program must be an existing file and
// the start directory an existing directory.
//
// A missing wait shows 1 second, while the downloader waits 30 for it: a
// value is always written, so the two agree once the dialog has saved.
//
// Two consoles may have the dialog open at once: a save holds the settings
// save lock around its re-read and writes, and a value this dialog left as
// it showed it, that another console saved since, stays (loaded_value.h).
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"

namespace px {

class Tfrmafter : public QDialog {
  Q_OBJECT

 public:
  explicit Tfrmafter(const DesktopContext& ctx, QWidget* parent = nullptr);

  QCheckBox* cbrunafter;
  QGroupBox* GroupBox1;
  QLabel* lblrunprogram;
  QLineEdit* edrunafter;
  QPushButton* btnbrowse;
  QLabel* lblparam;
  QLineEdit* edparam;
  QLabel* lblrun;
  QComboBox* cbrun;
  QLabel* lblstartin;
  QLineEdit* edstartin;
  QPushButton* Button1;
  QLabel* lblwhile;
  QSpinBox* spseconds;
  QLabel* lblsecondes;
  QRadioButton* rbforce;
  QRadioButton* rbwait;
  QPushButton* btnok;
  QPushButton* btncancel;

  // The choosers (replaced in tests): the program file chosen (nullopt:
  // cancelled) and the directory chosen from a start directory.
  std::function<std::optional<QString>()> chooseProgram;
  std::function<std::optional<QString>(const QString& start)> chooseDirectory;

  bool modified() const { return modified_; }
  void readdetails();
  // The checks, then the keys; false (nothing written) when a check failed.
  bool savedetails();
  void cbrunafterClick();
  void btnbrowseClick();
  void Button1Click();
  void btnokClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }

 private:
  void setModified();
  QString message(const char* name) const;
  // The keys as they would be written, in the order of the save.
  std::array<QString, 7> shown() const;
  // The re-read, the checks and the writes of a save, under the settings
  // save lock; the caller says what went wrong.
  enum class Stored { kSaved, kNoProgram, kNoFolder, kFailed };
  Stored store();

  DesktopContext ctx_;
  std::array<LoadedValue<std::string, QString>, 7> loaded_;
  bool modified_ = false;
  bool closing_ = false;
};

// Makes the dialog, shows it modally and frees it.
void ShowAfter(const DesktopContext& ctx, QWidget* parent);

}  // namespace px
