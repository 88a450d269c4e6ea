#pragma once
// The directory pickers of the console, on the drive and directory chooser
// (desktop/common/directory_chooser.h):
//  - TRPath: the report path of the scanner administration page (page
//    mode), or a directory on a network share (network mode: the caller
//    points the list at the share and reads `result` afterwards);
//  - TQuaPath: the quarantine path of the scanner administration page.
// In page mode OK writes the chosen directory (its short form: the path
// itself here) into the page's path edit and marks the page changed.
//
// A network share "\\<address>\<share>" is the directory
// "<system root>/shares/<address>/<share>", where the administrator mounts
// it (SharePath).
#include <QLineEdit>
#include <QString>
#include <functional>

#include "desktop/common/directory_chooser.h"

namespace px {

// The directory of a network share; "" when the address or the share is
// empty or would leave the shares directory.
QString SharePath(const QString& address, const QString& share);

// What a picker in page mode writes: the page's path edit, and the call
// that marks the page changed with the picker's status text.
struct PagePathTarget {
  QLineEdit* edit = nullptr;
  std::function<void(const QString& statusText)> changed;
};

class TRPath : public Tfrmdir {
  Q_OBJECT

 public:
  TRPath(const DesktopContext& ctx, PagePathTarget page, QWidget* parent = nullptr);

  unsigned char mode = 0;  // 0 page mode, 1 network mode
  QString startDirectory;
  QString statusText;
  QString result;  // network mode: the directory chosen with OK

  void OkClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  DesktopContext ctx_;
  PagePathTarget page_;
  bool shown_ = false;
};

class TQuaPath : public Tfrmdir {
  Q_OBJECT

 public:
  TQuaPath(const DesktopContext& ctx, PagePathTarget page, QWidget* parent = nullptr);

  QString startDirectory;
  QString statusText;
  QString helpFile;

  void OkClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  DesktopContext ctx_;
  PagePathTarget page_;
};

}  // namespace px
