#pragma once
// Tzip: the debug-information collector's window. It asks for the problem
// (TFrmaddproblem), has the system report written (tesquin /E), gathers
// the installation's logs, settings and registry exports (collect.h) with
// their secrets blanked, packs them into "Debug/debugpxl.zip" (the product
// family's mode: "Debug/debugivk.zip") and offers to mail the archive
// through the report mailer "fennock", waiting for it so that a mail that
// does not go is said in a box.
#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <cstdint>
#include <string>

#include "desktop/common/context.h"

namespace px::tarrist {

// The single-instance mutex.
inline constexpr const char* kInstanceMutex = "SendDebug";

class Tzip : public QWidget {
  Q_OBJECT

 public:
  // `family`: the product family's mode (argument "1").
  Tzip(const DesktopContext& ctx, bool family, QWidget* parent = nullptr);

  // Makes "Debug" and removes the archives of earlier runs; false (after
  // its message) when one cannot be removed: the program ends.
  bool FormCreate();
  // The problem dialog; its answer decides whether FormActivate collects.
  void FormShow();
  // Without the dialog's OK the window closes; with it the collection
  // runs, the archive is made and the mail is offered, then it closes.
  void FormActivate();

  // The archive of this mode: "<program directory>Debug/debugpxl.zip" or
  // ".../debugivk.zip".
  QString archivePath() const;

  QLabel* Label1;
  QProgressBar* progress;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Steps 1 and 2 of the collection and the selection; false when the
  // program ends (no main ini).
  bool Selectfilestozip(std::vector<std::string>* items);
  // Packs, asks and mails.
  void Execute(const std::vector<std::string>& items);
  void MailTarrist();
  void setStatus(const QString& text);

  DesktopContext ctx_;
  bool family_;
  bool ok_ = false;
  bool busy_ = false;
  std::int64_t divisor_ = 1;  // bytes per step of the progress bar
};

}  // namespace px::tarrist
