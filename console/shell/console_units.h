#pragma once
// What a console is built with: its pages (each registered for its slot
// with the factory that makes it) and the entry points of the dialogs and
// menu commands that other units provide. The main window looks here for
// everything it shows; what is missing is skipped (a menu item without its
// page or command is disabled).
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "console/shell/console_page.h"

namespace px {

class TAdmin;

using PageFactory = std::function<ConsolePage*(PageHost& host, QWidget* parent)>;
using AdminCommand = std::function<void(TAdmin& admin)>;
using PageDialog = std::function<void(ConsolePage& owner)>;
// The console's own message dialog: caption, text, up to three button
// captions ("" for none), the picture (1 warning, 2 error, 3 information,
// 4 confirmation); the fixed answer word.
using OwnMessage =
    std::function<QString(TAdmin& admin, const QString& caption, const QString& text, const QString& button1,
                          const QString& button2, const QString& button3, int picture)>;

struct ConsoleUnits {
  struct Page {
    const PageSlot* slot = nullptr;
    PageFactory create;
  };
  std::vector<Page> pages;

  // Registers the page of a slot (a later registration of the slot wins).
  void addPage(const PageSlot& slot, PageFactory create);
  // The page whose menu item or tool button has that name, or null.
  const Page* pageFor(const QString& menuItemOrButton) const;

  // Start-up: the password prompt (true when the password was accepted),
  // the splash, the first-run domain configuration, the tips.
  std::function<bool(TAdmin&)> passwordPrompt;
  AdminCommand splash;
  AdminCommand firstRun;
  AdminCommand readtips;
  OwnMessage ownmessage;
  // Menu and tool bar commands that are no pages, by the object name of
  // their menu item or tool button.
  QHash<QString, AdminCommand> commands;
  // Dialogs a page opens with itself as owner (modal), by class name
  // ("Tfrmscanset"); a page's button for a dialog not built in is disabled.
  QHash<QString, PageDialog> dialogs;
};

}  // namespace px
