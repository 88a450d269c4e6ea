#pragma once
// What the two attachment rule dialogs of the scanner page share
// (Tfrmreservatt, Tfrmunsafeatt): switches of the main ini's [General],
// each written "1" or "0" and set exactly when "1", and one list kept as
// comma text (its items joined with ",", read back by the comma text
// rule). The dialog reads its keys when it is made and writes them on Save
// or on a Yes to the question asked when it closes with unsaved changes
// (Exit, Escape, the close box); it always closes.
//
// An entry that the comma text would split (a blank, a double quote or a
// comma in it) is refused with "Invalid Entry", as is one that fails the
// dialog's own test; an entry already listed, ignoring case, with "Already
// Exists".
//
// Two administrators may have the dialog open at once: at Save, a list the
// other saved since this dialog read it, and this one left as it was, stays
// and shows; a list both changed is written as theirs with this dialog's
// additions and removals, and one that would then run past its key's limit
// is refused with the save's failure box, nothing written.
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <functional>
#include <vector>

#include "desktop/common/context.h"
#include "desktop/common/loaded_value.h"
#include "utility/setting_keys.h"

namespace px {

class AttachRuleDialog : public QDialog {
  Q_OBJECT

 public:
  bool modified() const { return modified_; }
  void readdetails();
  // False when a key could not be written (the dialog stays modified).
  bool Savedetails();
  // The list's items joined with ",".
  QString getcommatext() const;
  void addClick();
  void delClick();

  QPushButton* btnsave = nullptr;
  QPushButton* btnexit = nullptr;

 protected:
  AttachRuleDialog(const DesktopContext& ctx, QWidget* parent);

  // Set by the dialog before finish(): its switches in the order they are
  // written, its list with edit and buttons, the list's key.
  struct Flag {
    QCheckBox* box;
    const SettingKey* key;
  };
  std::vector<Flag> flags_;
  QLineEdit* edit_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* del_ = nullptr;
  const SettingKey* listKey_ = nullptr;
  // The dialog's own test of an entry, made before it is trimmed: false
  // shows "Invalid Entry" and the edit keeps its text.
  std::function<bool(const QString&)> entryTest_;

  // Wires the controls, loads the texts (by `loadTexts`) and the keys.
  void finish(const std::function<void()>& loadTexts);
  QString message(const char* name) const;
  const DesktopContext& context() const { return ctx_; }

  void closeEvent(QCloseEvent* event) override;
  void reject() override { close(); }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setModified();
  // Shows a stored list (comma text) in the list box.
  void showList(const std::string& value);

  DesktopContext ctx_;
  bool modified_ = false;
  // The list as stored and as shown (joined) when it was last read or saved.
  LoadedValue<std::string, QString> loadedList_;
};

}  // namespace px
