/*
 * Gives the shell tests a small page that runs the real binding code. The constructor builds the
 * widgets, names them as the table expects, then loads texts and values and starts watching for
 * edits. The table is the link between the two halves: a row finds its widget by object name, so a
 * name changed in one place must be changed in the other. Save and discard note themselves in a
 * caller's list before doing their work, and a helper registers such pages with the console's
 * units.
 */
#pragma once
// A stand-in settings page for the shell's own tests: one widget of every
// kind the key-to-widget table binds, Save, Refresh and Exit buttons, and a
// record of the main window's calls ("TComCtrl.discard").
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <vector>

#include "console/shell/console_page.h"
#include "console/shell/console_units.h"
#include "console/shell/form_texts.h"
#include "utility/setting_catalogue.h"

namespace px::stub {

// Rows with two lists pair them by position: RBDisinfect stands for "0" and RBDelete for "1".
// Likewise "1,6,9" follows the order of the method box's items, so reordering one means reordering
// the other. Scale(1000) shows a stored 5000 as 5.
inline constexpr Binding kBindings[] = {
    bind::Switch(keys::general::kEnableTips, "chbtips"),
    bind::Switch(keys::general::kScanType, "ChBFgrndSc").Inverted().ReadsInteger(),
    bind::Switch(keys::warning::kEnabled, "ChBEnbleUpdate").In("UpdatedMessageToAdmin").ReadsInteger(),
    bind::Text(keys::general::kWarningMailsFromUser, "edsender"),
    bind::Number(keys::zip::kMinCompressionPercentage, "edRatio")
        .Range(1, kNoLimit)
        .Invalid("MSGInvalidpercentagespecified", Caption::kInformation),
    bind::Number(keys::general::kMaxQuarantineSize, "CBMaxQuarsize").Range(0, 100).Scale(1000),
    bind::Choice(keys::zip::kCompressionMethod, "CBOCompMethod", "1,6,9"),
    bind::Choice(keys::general::kAction, "RBDisinfect,RBDelete", "0,1"),
    bind::List(keys::zip::kDoNotCompressAttachmentsOfExtensions, "LstAttachments"),
    bind::Items(keys::general::kScanMailsOnlyFromUser, "lstscanmailsonlyfromuser"),
};

class StubPage : public ConsolePage {
 public:
  StubPage(PageHost& host, const PageSlot& slot, std::vector<std::string>* events)
      : ConsolePage(host, slot), events_(events) {
    auto* grid = new QGridLayout(this);
    int row = 0;
    auto add = [&](QWidget* w, const char* name) {
      w->setObjectName(QString::fromLatin1(name));
      grid->addWidget(w, row / 3, row % 3);
      ++row;
      return w;
    };
    add(new QCheckBox(QStringLiteral("Enable tips")), "chbtips");
    add(new QCheckBox(QStringLiteral("Foreground Scanning")), "ChBFgrndSc");
    add(new QCheckBox(QStringLiteral("Enable Update Notification")), "ChBEnbleUpdate");
    add(new QLineEdit, "edsender");
    add(new QLineEdit, "edRatio");
    auto* size = new QComboBox;
    size->setEditable(true);
    size->addItems({"0", "5", "10", "100"});
    add(size, "CBMaxQuarsize");
    auto* method = new QComboBox;
    method->setEditable(true);
    method->addItems({"Default", "Best Compression", "Best Speed"});
    // Adding items to an empty combo box selects the first one. Clearing that lets the box begin
    // with no choice made.
    method->setCurrentIndex(-1);
    add(method, "CBOCompMethod");
    auto* disinfect = new QRadioButton(QStringLiteral("Disinfect"));
    add(disinfect, "RBDisinfect");
    add(new QRadioButton(QStringLiteral("Delete")), "RBDelete");
    add(new QListWidget, "LstAttachments");
    add(new QListWidget, "lstscanmailsonlyfromuser");
    auto* save = add(new QPushButton(QStringLiteral("&Save")), "btnsave");
    auto* refresh = add(new QPushButton(QStringLiteral("&Refresh")), "btnrefresh");
    auto* exit = add(new QPushButton(QStringLiteral("&Exit")), "btnexit");
    connect(static_cast<QPushButton*>(save), &QPushButton::clicked, this, [this] { saveAll(); });
    connect(static_cast<QPushButton*>(refresh), &QPushButton::clicked, this, [this] { refreshClicked(); });
    connect(static_cast<QPushButton*>(exit), &QPushButton::clicked, this, [this] { closePage(); });

    // These calls come last because every widget must exist under its name by then. Values are
    // loaded before watching starts, and the page ends with Save disabled.
    LoadComCtrlTexts(this, context());
    readBindings();
    watchBindings();
    btnsavedisable();
  }

  std::span<const Binding> bindings() const override { return kBindings; }
  bool save() override {
    // Recorded before the attempt, so a save that is refused appears in the list too.
    record("save");
    return saveBindings();
  }
  // Drops edits by loading the stored values over them.
  void discard() override {
    record("discard");
    readBindings();
  }

 private:
  void record(const char* what) {
    if (events_ != nullptr) events_->push_back(objectName().toStdString() + "." + what);
  }
  // Not owned, and may be null, in which case nothing is recorded. Otherwise the list must outlive
  // the page.
  std::vector<std::string>* events_;
};

// Registers a stub for every slot (or the given ones).
inline void addStubPages(ConsoleUnits& units, std::vector<std::string>* events,
                         std::initializer_list<const PageSlot*> which = {}) {
  // An empty list stands for all slots, so a call cannot ask for no pages at all.
  auto all = which.size() == 0 ? std::vector<const PageSlot*>(std::begin(kPageSlots), std::end(kPageSlots))
                               : std::vector<const PageSlot*>(which);
  for (const PageSlot* slot : all) {
    // The factory runs later, so it captures the two pointers by value; the loop variable itself
    // would be gone by then. The slot and the event list must stay alive as long as pages can
    // still be made.
    units.addPage(*slot, [slot, events](PageHost& host, QWidget*) { return new StubPage(host, *slot, events); });
  }
}

}  // namespace px::stub
