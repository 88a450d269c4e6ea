#pragma once
// What the lists of the Advanced Options dialog share: the key filters of
// their edits (a set of characters that pass, Enter running the list's Add)
// and the common Add / Delete / Remove All behaviour of an edit, a sorted
// multi-select list and its three buttons.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <functional>

namespace px::advopt {

// A control of the dialogs, made with its object name (and caption).
template <class T>
T* named(QWidget* parent, const char* name, const QString& text = {}) {
  T* w = new T(parent);
  w->setObjectName(QString::fromLatin1(name));
  if constexpr (requires { w->setText(text); }) {
    if (!text.isEmpty()) w->setText(text);
  }
  return w;
}

// A spin edit from `lo` to `hi`.
inline QSpinBox* spin(QWidget* parent, const char* name, int lo, int hi = 2147483647) {
  auto* s = named<QSpinBox>(parent, name);
  s->setRange(lo, hi);
  return s;
}

// The character sets of the list edits (Backspace always passes).
inline constexpr const char* kAddressSet = "*-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kIpSet = "*-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kNameSet = "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
inline constexpr const char* kDigitSet = "0123456789";

// The key filter of one edit: a key outside `set` is discarded with a beep.
// With `onEnter`, Enter first runs it when the trimmed text is not empty;
// the Enter key itself is then discarded with a beep as well.
class KeyFilter : public QObject {
  Q_OBJECT
 public:
  KeyFilter(QLineEdit* edit, const char* set, std::function<void()> onEnter = {});
  bool eventFilter(QObject* watched, QEvent* event) override;
  // How many keys were refused (the beeps).
  int beeps() const { return beeps_; }

 private:
  QLineEdit* edit_;
  QString set_;
  std::function<void()> onEnter_;
  int beeps_ = 0;
};

// One list group: label, edit, list and the Add, Delete and delete-all
// buttons, wired to the common behaviour. `tryAdd` decides about the
// edit's trimmed text and returns the entry to add, or an empty string when
// it refused (it shows its own message); `changed` sets the group's change
// flag and enables Save.
struct ListGroup {
  QLabel* label = nullptr;
  QLineEdit* edit = nullptr;
  QListWidget* list = nullptr;
  QPushButton* add = nullptr;
  QPushButton* del = nullptr;
  QPushButton* all = nullptr;
  KeyFilter* filter = nullptr;

  std::function<QString(const QString& text)> tryAdd;
  std::function<void()> changed;
  // Whether the Add button may be on for the edit's text (default: any text).
  std::function<bool(const QString& text)> addAllowed;
  // Run after Delete and Remove All (a list that another list follows).
  std::function<void()> afterDelete;

  // Connects the widgets; call once they exist.
  void wire(const char* set, bool enterAdds = true);
  void Add();
  void Delete();
  void RemoveAll();
  // Remove All on exactly when the list has items.
  void refreshAll() const;
  QStringList items() const;
  void setItems(const QStringList& items);
  bool contains(const QString& text, Qt::CaseSensitivity cs = Qt::CaseInsensitive) const;
  // Enables or disables the whole group, Remove All only with items.
  void setGroupEnabled(bool on) const;
};

}  // namespace px::advopt
