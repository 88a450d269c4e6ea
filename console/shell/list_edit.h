#pragma once
// The console's list edit: an edit, a list and its "Add", "Delete" and
// (optionally) "Remove All" buttons, with an optional label, editing one
// list value. The pages differ only in what is given here: the controls'
// names and captions, how the list orders its items, what Enter does, the
// steps an entry goes through before it is added (trimming, refusals with
// their messages, duplicate tests, the page's own checks) and what follows
// a refusal. Where the list is stored stays with the page (its key table,
// its own read and save, or the registry).
//
// Add runs the steps in order on the edit's text; a step either passes the
// entry on (changed or not) or refuses it after showing its message. An
// added entry empties the edit, enables Remove All, marks the page changed
// and puts the focus back in the edit. Delete removes the selected items
// (the neighbour is selected next), Remove All empties the list; both mark
// the page changed. Clicking or selecting an item enables Delete; the Add
// button is on while the edit holds text.
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "console/shell/setting_binding.h"

namespace px {

// A list box that keeps its items sorted ignoring case, several items
// selectable (add items with AddListBoxItem, desktop/common/list_helpers.h).
QListWidget* MakeSortedListBox(const char* name, QWidget* parent = nullptr);
// True when an item equals `text` ignoring case.
bool ListHasText(const QListWidget* list, const QString& text);

// The controls of one list edit: object names and captions. A null label
// or Remove All name leaves that control out.
struct ListEditDesign {
  const char* label = nullptr;
  const char* labelCaption = "";
  const char* edit = "";
  const char* list = "";
  const char* add = "";
  const char* del = "";
  const char* removeAll = nullptr;
  const char* addCaption = "Add";
  const char* delCaption = "Delete";
  const char* removeAllCaption = "Remove All";
  // Buttons keep the dialog's default-button behaviour (else never default).
  bool autoDefaultButtons = false;
};

class ListEdit {
 public:
  // A message of the page (its name in the page's texts) and its caption;
  // a null name shows nothing.
  struct Notice {
    const char* message = nullptr;
    Caption caption = Caption::kWarning;
  };
  // What follows a refused entry: the edit keeps its text, is emptied, or
  // is emptied with the page marked changed and Remove All enabled as
  // after an add. The edit gets the focus in every case.
  enum class AfterRefusal : unsigned char { kKeepText, kClearText, kClearAsAdded };
  // The order of the items: sorted ignoring case, sorted by their text as
  // it stands, or in the order added.
  enum class Order : unsigned char { kIgnoringCase, kByText, kAsAdded };
  // What Enter in the edit does: Add when the trimmed text is not empty,
  // Add whatever the edit holds, or nothing (a key filter of the page
  // handles it).
  enum class Enter : unsigned char { kAddsWhenTyped, kAdds, kNothing };

  // One step of Add: the entry passed on, or nullopt when refused.
  struct Step {
    std::function<std::optional<QString>(const ListEdit& self, const QString& entry)> apply;
    Notice notice;
    AfterRefusal after = AfterRefusal::kKeepText;
  };
  static Step Trimmed();
  static Step LeadingBlanksRemoved();
  static Step RefuseEmpty(Notice notice, AfterRefusal after = AfterRefusal::kKeepText);
  static Step Refuse(std::function<bool(const QString& entry)> refused, Notice notice,
                     AfterRefusal after = AfterRefusal::kKeepText);
  // Refuses an entry already in this list, or in `partner`, ignoring case.
  static Step RefuseListed(Notice notice, AfterRefusal after = AfterRefusal::kKeepText,
                           const ListEdit* partner = nullptr);
  // Refuses an entry that would make the list, its items joined with ",",
  // longer than `limit` bytes (its key's readers take no more), with
  // kListFull.
  static Step RefuseOverLimit(std::int64_t limit, AfterRefusal after = AfterRefusal::kKeepText);
  // The page's own step: the entry to go on with, or nullopt when it
  // refused (it showed its own message).
  static Step Check(std::function<std::optional<QString>(const QString& entry)> check);

  ListEdit() = default;
  ListEdit(const ListEdit&) = delete;
  ListEdit& operator=(const ListEdit&) = delete;

  // Makes the controls (below `parent` when given, in the order label,
  // edit, list, Add, Delete, Remove All; else without a parent until laid
  // out) and wires them. Call once, with the rules below already set.
  void build(const ListEditDesign& design, QWidget* parent = nullptr);

  // Lays the controls out on `host`: the label across the top, the edit
  // with Add beside it, the list below with Delete and Remove All beside
  // it. Returns the grid (its next free row is 4 with a label, else 3).
  QGridLayout* layBeside(QWidget* host) const;
  // Lays the controls into `grid` from (`row`, `col`), three columns wide:
  // label, edit and list one below the other, the buttons in a row below.
  void layBelow(QGridLayout* grid, int row, int col) const;

  void Add();
  void Delete();
  void RemoveAll();

  QStringList items() const;
  // Replaces the items (sorted once when the list sorts).
  void setItems(const QStringList& items);
  bool contains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseInsensitive) const;
  // Remove All on exactly when the list has items.
  void refreshRemoveAll() const;
  // The label, edit and list on or off; on, Add follows the edit's text,
  // Delete the selection and Remove All the items; off, all buttons off.
  void setGroupEnabled(bool on) const;
  // Whether the Add button may be on for this text.
  bool addAllowed(const QString& text) const;

  QLabel* label = nullptr;
  QLineEdit* edit = nullptr;
  QListWidget* list = nullptr;
  QPushButton* add = nullptr;
  QPushButton* del = nullptr;
  QPushButton* removeAll = nullptr;

  // ---- The rules (set before build) ---------------------------------------
  Order order = Order::kIgnoringCase;
  Enter enter = Enter::kAddsWhenTyped;
  // Typed letters become capitals.
  bool upperCase = false;
  // Add's steps, in order.
  std::vector<Step> steps;
  // Shown by Delete with nothing selected.
  Notice notSelected;
  // Remove All empties the edit as well.
  bool removeAllClearsText = false;
  // A successful Add puts the focus back in the edit.
  bool focusAfterAdd = true;
  // When the Add button may be on (default: the edit holds any text).
  std::function<bool(const QString& text)> addRule;
  // Shows a notice of the page.
  std::function<void(Caption caption, const char* message)> tell;
  // The page's change flag (every add, delete and remove all).
  std::function<void()> changed;
  // Run after items were deleted and after Remove All (a list that another
  // follows).
  std::function<void()> afterDelete;
  // Run after every Delete, whether or not an item was selected, and after
  // every Remove All (what the page does on the button itself, whatever
  // was deleted).
  std::function<void()> afterDeleteClick;
  std::function<void()> afterRemoveAll;

 private:
  void refused(const Step& step);
  void insert(const QString& entry) const;
};

}  // namespace px
