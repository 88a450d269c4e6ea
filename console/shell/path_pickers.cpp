// TRPath and TQuaPath: the console's directory pickers.
#include "console/shell/path_pickers.h"

#include <QShowEvent>

#include "console/shell/form_texts.h"
#include "desktop/common/local_path.h"
#include "desktop/common/system_services.h"
#include "platform/files.h"
#include "platform/sysroot.h"

namespace px {

namespace {

// Empty text is turned down before the disk is asked, so a picker opened on a blank edit falls
// back to its start directory.
bool isDirectory(const QString& path) { return !path.isEmpty() && directory_exists(toLocalPath(path)); }

// Takes OK away from the chooser's own handler.
void takeOk(Tfrmdir* picker, const std::function<void()>& ok) {
  // The null slot drops each connection from this signal to picker. The new one below also has
  // picker as its receiver, so disconnecting after connecting would remove it too.
  QObject::disconnect(picker->BtnOk, &QPushButton::clicked, picker, nullptr);
  QObject::connect(picker->BtnOk, &QPushButton::clicked, picker, ok);
}

// Without an edit nothing happens at all, not even the changed call. The text is set first, so the
// callback already finds the new path in the edit.
void writePage(const PagePathTarget& page, const QString& path, const QString& status) {
  if (page.edit == nullptr) return;
  page.edit->setText(path);
  if (page.changed) page.changed(status);
}

}  // namespace

QString SharePath(const QString& address, const QString& share) {
  // A part has to be a single directory name. "srv" and "docs" give <system root>/shares/srv/docs,
  // while ".." or "a/b" as either part gives an empty result.
  auto plain = [](const QString& part) {
    return !part.isEmpty() && part != u"." && part != u".." && !part.contains(u'/') && !part.contains(u'\\');
  };
  if (!plain(address) || !plain(share)) return {};
  return fromLocalPath(sysroot_path("shares")) + u'/' + address + u'/' + share;
}

TRPath::TRPath(const DesktopContext& ctx, PagePathTarget page, QWidget* parent)
    : Tfrmdir(ctx, Variant::OwnTexts, parent), ctx_(ctx), page_(std::move(page)) {
  setObjectName(QStringLiteral("TRPath"));
  startDirectory = ctx.appDir;
  programDir = ctx.appDir;
  setProperty("helpContext", 10);
  takeOk(this, [this] { OkClick(); });
}

void TRPath::showEvent(QShowEvent* event) {
  // The mode is read at the first show because the caller sets it after construction. Later shows
  // skip this block and keep the directory the list then has.
  if (!shown_) {
    shown_ = true;
    if (mode == 1) {
      DriveComboBox->hide();
    } else {
      const QString current = page_.edit != nullptr ? page_.edit->text() : QString();
      const QString dir = isDirectory(current) ? current : startDirectory;
      setDrive(dir);
      DirectoryListBox->setDirectory(dir);
    }
    LoadRPathTexts(this, ctx_);
    statusText = FormTexts::of(this)->statusText();
    driveMessage = FormTexts::of(this)->message(QStringLiteral("MSGdriveisnotaccessible"));
  }
  Tfrmdir::showEvent(event);
}

void TRPath::OkClick() {
  const QString chosen = GetShortPath(DirectoryListBox->directory());
  // Network mode leaves the page's edit alone; the caller reads result after the dialog closes.
  if (mode == 1) {
    result = chosen;
  } else {
    writePage(page_, chosen, statusText);
  }
  accept();
}

TQuaPath::TQuaPath(const DesktopContext& ctx, PagePathTarget page, QWidget* parent)
    : Tfrmdir(ctx, Variant::OwnTexts, parent), ctx_(ctx), page_(std::move(page)) {
  setObjectName(QStringLiteral("TQuaPath"));
  startDirectory = ctx.appDir;
  programDir = ctx.appDir;
  helpFile = ctx.appDir + QStringLiteral("PxlSmtp.hlp");
  setProperty("helpContext", 26);
  // There is no mode to wait for, so the list is placed during construction, and a startDirectory
  // changed afterwards no longer moves it.
  const QString current = page_.edit != nullptr ? page_.edit->text() : QString();
  const QString dir = isDirectory(current) ? current : startDirectory;
  setDrive(dir);
  DirectoryListBox->setDirectory(dir);
  takeOk(this, [this] { OkClick(); });
}

void TQuaPath::showEvent(QShowEvent* event) {
  // Runs at each show. OkClick hands statusText to the page, so it has to be filled before the
  // user can press OK.
  LoadQuaPathTexts(this, ctx_);
  statusText = FormTexts::of(this)->statusText();
  driveMessage = FormTexts::of(this)->message(QStringLiteral("MSGdriveisnotaccessible"));
  Tfrmdir::showEvent(event);
}

void TQuaPath::OkClick() {
  writePage(page_, GetShortPath(DirectoryListBox->directory()), statusText);
  accept();
}

}  // namespace px
