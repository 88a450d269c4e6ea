/*
 * Runs the life of a settings page around one modified flag, which steers the Save and Refresh
 * buttons, the status text and the questions asked before edits are lost. The derived page
 * supplies save() and discard(); the code here decides when they run, and clears a modified page's
 * flag only after a successful save or a reload. A page with a binding table loads it through
 * readBindings, which records what was shown, and saveBindings hands that record to the store
 * while the settings lock is held.
 */
#include "console/shell/console_page.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "desktop/common/local_path.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/show_message.h"
#include "platform/profile.h"

namespace px {

// The warning caption is returned after the switch, so a value outside the enumeration gets it
// too. Without a default label the compiler can warn about an enumerator that has no case.
QString CaptionText(const DesktopContext& ctx, Caption caption) {
  switch (caption) {
    case Caption::kError:
      return ctx.captions.error;
    case Caption::kInformation:
      return ctx.captions.information;
    case Caption::kConfirmation:
      return ctx.captions.confirmation;
    case Caption::kWarning:
      break;
  }
  return ctx.captions.warning;
}

// Host and slot are kept as references, so both must outlive the page.
ConsolePage::ConsolePage(PageHost& host, const PageSlot& slot, QWidget* parent)
    : QWidget(parent), host_(host), slot_(slot) {
  setObjectName(QString::fromLatin1(slot.className));
}

SettingFiles ConsolePage::files() const { return SettingFiles(toLocalPath(context().appDir)); }

void ConsolePage::setModified() {
  modified_ = true;
  btnsaveenable();
  host_.setStatusText(texts().statusText());
}

void ConsolePage::setSaved() {
  clearModifiedFlags();
  btnsavedisable();
  host_.setStatusText(QString());
}

// The buttons are looked up by object name at each call, and a page that lacks one of them is
// simply skipped.
void ConsolePage::btnsaveenable() {
  for (const char* name : {"btnsave", "btnrefresh"}) {
    if (auto* w = findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(true);
  }
}

void ConsolePage::btnsavedisable() {
  for (const char* name : {"btnsave", "btnrefresh"}) {
    if (auto* w = findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(false);
  }
}

void ConsolePage::saveAll() {
  if (save()) setSaved();
}

QString ConsolePage::saveQuestion() const { return texts().message(QString::fromLatin1(slot_.saveQuestion)); }

QString ConsolePage::ask(int kind, Caption caption, const QString& text) const {
  return ShowBmpMessage(context(), kind, CaptionText(context(), caption), text);
}

bool ConsolePage::closeQuery() {
  if (!isModified()) return true;
  const QString answer = ask(3, Caption::kConfirmation, saveQuestion());
  if (answer == u"Yes") {
    // Returns before setSaved, so a failed save keeps the flag, the edits and the open page.
    if (!save()) return false;
    setSaved();
    return true;
  }
  if (answer == u"No") {
    discard();
    // Clearing the flag also keeps the question from coming twice: when the main window has
    // already asked, closeEvent calls closeQuery again and gets true at once.
    setSaved();
    return true;
  }
  return false;
}

void ConsolePage::deactivated() {
  if (isModified()) {
    if (ask(2, Caption::kConfirmation, saveQuestion()) == u"Yes") {
      if (save()) setSaved();
    } else {
      // This question has no Cancel: whatever is not "Yes" throws the edits away.
      discard();
      setSaved();
    }
  }
  host_.setStatusText(QString());
}

void ConsolePage::refreshClicked() {
  if (isModified()) {
    if (ask(2, Caption::kConfirmation, saveQuestion()) == u"Yes") {
      // Stops before discard(), which would wipe the very input the user has to correct.
      if (!save()) return;
    }
    discard();
  }
  // A page without edits comes straight here: it is not read again, only its buttons and the panel
  // are reset.
  setSaved();
}

void ConsolePage::closePage() {
  if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget())) {
    // Closing only the page would leave its frame behind. The frame asks its inner widget to close
    // first, so closeEvent can still refuse.
    frame->close();
  } else {
    close();
  }
}

void ConsolePage::closeEvent(QCloseEvent* event) {
  if (!closeQuery()) {
    event->ignore();
    return;
  }
  host_.setStatusText(QString());
  host_.pageClosed(*this);
  event->accept();
}

void ConsolePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Pages are no top-level windows, so the screenshot seam does not see
  // them: each takes its own picture once, after its first showing.
  QPointer<ConsolePage> self(this);
  // With the page as context object, Qt drops the pending call when the page is destroyed before
  // the delay is over.
  QTimer::singleShot(kSettleMs, this, [self] {
    if (self) takeScreenshot(self);
  });
}

// The lock is returned even when it was not obtained, so the caller must test held() before
// writing and keep the object until the write is done.
SettingsSaveLock ConsolePage::lockForSave(bool say) const {
  SettingsSaveLock lock;
  if (!lock.held() && say)
    ask(1, Caption::kError, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
  return lock;
}

void ConsolePage::readBindings() {
  loadedBindings_ = LoadBindings(bindings(), this, files());
  // A file that cannot be read whole reads as its defaults: they are not
  // to be taken for what it holds (its writers leave it as it is).
  std::vector<std::string> looked;
  for (const Binding& b : bindings()) {
    const std::string path = files().PathOf(b.key->file);
    // Many rows share a file, so each path is checked and reported once; rows without a path are
    // skipped.
    if (path.empty() || std::find(looked.begin(), looked.end(), path) != looked.end()) continue;
    looked.push_back(path);
    if (const auto why = profile_unreadable(path)) {
      ask(1, Caption::kError,
          QStringLiteral("%1 cannot be read whole: %2. The page does not show what it holds, and nothing is saved "
                         "over it.")
              .arg(fromLocalPath(path), QString::fromStdString(*why)));
    }
  }
}

bool ConsolePage::saveBindings() {
  const SettingsSaveLock lock = lockForSave();
  if (!lock.held()) return false;
  const Binding* refused = nullptr;
  if (StoreBindings(bindings(), this, files(), &refused, &loadedBindings_)) return true;
  // A null row after a failed store means that no value was at fault, which separates a write
  // error from a refused entry.
  if (refused == nullptr) {
    // A write failed (no room, no right): the page stays modified.
    ask(1, Caption::kError, WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return false;
  }
  sayRefused(*refused);
  return false;
}

void ConsolePage::sayRefused(const Binding& row) {
  const QString message =
      row.invalidMessage != nullptr ? texts().message(QString::fromLatin1(row.invalidMessage)) : QString();
  ask(1, row.invalidCaption, message.isEmpty() ? QStringLiteral("Invalid Entry") : message);
  const QList<QWidget*> widgets = BindingWidgets(row, this);
  // Set after the box is answered, so the cursor lands in the field to correct; of several widgets
  // the first takes it.
  if (!widgets.isEmpty()) widgets.front()->setFocus();
}

void ConsolePage::watchBindings() {
  WatchBindings(bindings(), this, [this] { setModified(); });
}

}  // namespace px
