#pragma once
// The page interface of the console: what every settings page (gateway,
// scanner administration, content control, compression, warning messages,
// scan control) offers the main window, and what the main window offers
// the pages (PageHost). A page is a ConsolePage made by the factory it
// registers for its slot (ConsoleUnits, console_units.h); the main window
// shows it as a borderless, maximised MDI child.
//
// The protocol every page follows:
//  1. An edit sets the modified flag (setModified): Save and Refresh are
//     enabled (btnsaveenable) and the page's status text ([Common]
//     "TXTmodified", or "Modified", loaded by its text loader) shows in
//     panel 0 of the main window's status bar.
//  2. Saving (its Save button: saveAll; the plain save: save) writes the
//     settings, clears the flag, disables Save (btnsavedisable) and empties
//     panel 0 (setSaved). A refused value writes nothing, keeps the flag and
//     does not count as saved.
//  3. Leaving the page for another page while modified (deactivated): the
//     Yes/No question with the confirmation caption and the page's save
//     question; Yes saves, No reloads (discard) and clears the flag; then
//     panel 0 is emptied.
//  4. Refresh while modified (refreshClicked): the same question; Yes saves
//     and reloads, No reloads.
//  5. Closing while modified (closeQuery): Yes/No/Cancel; Yes saves (a
//     refused value keeps the page open), No reloads, Cancel keeps it open.
//     When the page closes it empties panel 0, and the main window unchecks
//     its menu item and sets its page-closed flag; the page is destroyed.
// A page with a key-to-widget table (bindings()) loads it with
// readBindings, saves it with saveBindings and gets the modified flag from
// watchBindings; its special cases are its own code.
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <span>

#include "console/shell/form_texts.h"
#include "console/shell/setting_binding.h"
#include "desktop/common/context.h"
#include "desktop/common/settings_save_lock.h"
#include "utility/setting_keys.h"

class QCloseEvent;
class QShowEvent;

namespace px {

class ConsolePage;

// What the main window offers its pages (and a test host offers them in
// the pages' own tests).
class PageHost {
 public:
  virtual ~PageHost() = default;

  // Apppath (the console's directory, ending in "/"), the language file,
  // the message box captions.
  virtual const DesktopContext& context() const = 0;
  // The console's help file (Apppath + "PxlSmtp.hlp").
  virtual QString helpFile() const = 0;
  // The partner edition (the partner flag begins with "1"), and the
  // pictures the pages' headers take in it (0 gateway, 1 scanner
  // administration, 2 content control, 3 compression, 4 warning messages,
  // 5 scan control).
  virtual bool partnerEdition() const = 0;
  virtual QPixmap partnerPicture(int index) const = 0;
  // Panel 0 of the main window's status bar.
  virtual QString statusText() const = 0;
  virtual void setStatusText(const QString& text) = 0;
  // Set by the advanced scanner settings when they saved changed file
  // rights lists: the lists go to the driver when the console closes.
  virtual bool fileRightsChanged() const = 0;
  virtual void setFileRightsChanged(bool changed) = 0;
  // A page closed: its menu item is unchecked, the page-closed flag set.
  virtual void pageClosed(ConsolePage& page) = 0;
  // One line "dd-mmm-yyyy hh:mm:ss <text>" in the change log.
  virtual void updatelog(const QString& text) = 0;
  // Discards the edits of every open, modified page.
  virtual void refreshallno() = 0;
  // Reads the message box captions from the language file again.
  virtual void lanmess() = 0;
  // The opener of a dialog of another unit a page shows ("Tfrmscanset"),
  // empty when that dialog is not built in.
  virtual std::function<void(ConsolePage& owner)> pageDialog(const QString& /*className*/) const { return {}; }
};

// Where a page stands in the main window.
struct PageSlot {
  const char* className;      // the page's object name ("TComCtrl")
  const char* menuItem;       // its menu item ("MenuComCtrl")
  const char* toolButton;     // its tool button ("tbtncomctrl")
  const char* title;          // the main window's message with the page's title ("Comctrl/FRMcaption")
  const char* saveQuestion;   // the page's message asking whether to save
  int createOrder;            // place among the pages made at the first showing (1 first)
  int refreshOrder;           // place in refreshallno (1 first)
  int partnerPicture;         // its header picture in the partner edition
  bool reloadedByCloseAllNo;  // closeallqno reloads it (every page but the gateway page)
};

// The six pages.
inline constexpr PageSlot kCompressionPage{
    "TComCtrl", "MenuComCtrl", "tbtncomctrl", "Comctrl/FRMcaption", "MSGDoyouwishtosaveChanges", 1, 2, 3, true};
inline constexpr PageSlot kGatewayPage{
    "Tgatewayf", "menugateway", "tbtngateway", "Gateway/FRMcaption", "MSGDoyouwishtosavechanges", 2, 6, 0, false};
inline constexpr PageSlot kScannerAdminPage{
    "TGenAdmin", "MenuScAdmin", "tbtnscadmin", "Genadmin/FRMcaption", "MSGdoyouwishtosavechanges", 3, 3, 1, true};
inline constexpr PageSlot kContentControlPage{
    "TCCtrl", "MenuCCon", "tbtnccon", "Cctrl/FRMcaption", "MSGDoyouwishtosavechanges", 4, 1, 2, true};
inline constexpr PageSlot kWarningMessagesPage{
    "Tmsgparcelox", "MenuScanMsg", "tbtnscanmsg", "Msgparcelox/FRMcaption", "MSGDoyouwishtosaveChanges", 5, 5, 4, true};
inline constexpr PageSlot kScanControlPage{
    "TScancctrl", "menuscancctrl", "tbtnscancctrl", "Scancctrl/FRMcaption", "MSGDoyouwishtosaveChanges", 6, 4, 5, true};
inline constexpr const PageSlot* kPageSlots[] = {&kCompressionPage,    &kGatewayPage,         &kScannerAdminPage,
                                                 &kContentControlPage, &kWarningMessagesPage, &kScanControlPage};

class ConsolePage : public QWidget {
  Q_OBJECT

 public:
  ConsolePage(PageHost& host, const PageSlot& slot, QWidget* parent = nullptr);

  PageHost& host() const { return host_; }
  const PageSlot& slot() const { return slot_; }
  const DesktopContext& context() const { return host_.context(); }
  // The page's messages and status text (its text loader fills them).
  FormTexts& texts() const { return *FormTexts::of(const_cast<ConsolePage*>(this)); }
  // The files of the installation the console runs in.
  SettingFiles files() const;

  // ---- What the main window calls ----------------------------------------
  // Any of the page's modified flags is set.
  virtual bool isModified() const { return modified_; }
  // Clears the flags only (refreshallno).
  virtual void clearModifiedFlags() { modified_ = false; }
  // The save-all entry (the Save button's routine): saves, and when nothing
  // was refused clears the flag, disables Save and empties panel 0.
  virtual void saveAll();
  // The plain save: writes the settings; false when a value was refused
  // (nothing written).
  virtual bool save() = 0;
  // Reloads the page from the files, discarding its edits.
  virtual void discard() = 0;
  // False when the page's input is incomplete for a save without the user
  // (the gateway page's relay map check).
  virtual bool readyToSave() { return true; }
  // Asked before the page closes, also when the main window closes: true
  // when it may close (kind 3 question while modified).
  virtual bool closeQuery();
  // Another page became active (kind 2 question while modified).
  virtual void deactivated();

  // ---- The protocol steps -------------------------------------------------
  void setModified();
  void setSaved();
  virtual void btnsaveenable();   // enables "btnsave" and "btnrefresh"
  virtual void btnsavedisable();  // disables them
  // The Refresh button.
  virtual void refreshClicked();
  // The Exit button: closes the page through closeQuery.
  void closePage();
  // The text of the save question: the page's message named by its slot.
  virtual QString saveQuestion() const;
  // Shows a message box with the main window's captions; the fixed answer.
  QString ask(int kind, Caption caption, const QString& text) const;

  // ---- The key-to-widget table ------------------------------------------------
  virtual std::span<const Binding> bindings() const { return {}; }
  void readBindings();
  // Writes the table unless a row is refused; then shows its message,
  // focuses its widget and answers false.
  bool saveBindings();
  // Says why a row of the table was refused and focuses its widget: the
  // row's message ("Invalid Entry" without one). A page whose rows have a
  // box of their own says that instead.
  virtual void sayRefused(const Binding& row);
  // Every user change of a bound widget calls setModified.
  void watchBindings();

  // The settings save lock, held around a save's re-read and write so that
  // another console's save cannot come between them. When another
  // administrator's save holds it past the bound, nothing is to be written:
  // the reason is noted for WithWriteFailure and, with `say`, the error box
  // "The settings could not be saved." says it (without: the caller's
  // failure box does).
  SettingsSaveLock lockForSave(bool say = true) const;

 protected:
  // What the table showed when it was last loaded or saved: a save leaves
  // alone what another console saved since and this page did not change.
  LoadedTable& loadedBindings() { return loadedBindings_; }

  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

  bool modified_ = false;

 private:
  PageHost& host_;
  const PageSlot& slot_;
  bool closeAsked_ = false;  // closeQuery already agreed for this close
  LoadedTable loadedBindings_;
};

// The caption text of the context for a caption kind.
QString CaptionText(const DesktopContext& ctx, Caption caption);

}  // namespace px
