/*
 * Moves settings between stored UTF-8 text and the widgets of a page, driven by a table whose rows
 * name a key, its widgets and a kind. Widgets are looked up by object name at each use, so no
 * widget pointers are kept between calls. Loading shows each stored value and at once reads the
 * widget back; that pair becomes the baseline a later save compares against, matched to the table
 * by position. Saving reads the whole page first, then merges lists that were changed on both
 * sides, and only then writes row by row, so a refusal comes before the first write. Showing and
 * reading share the same splitting and choice helpers, and a change to one side usually needs the
 * matching change on the other.
 */
#include "console/shell/setting_binding.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QWidget>
#include <cmath>
#include <memory>
#include <vector>

#include "console/shell/form_texts.h"
#include "desktop/common/list_helpers.h"

namespace px {

namespace {

QString fromStored(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The object named `name` below `page` (or `page` itself), ignoring case.
QObject* findNamed(QWidget* page, const QString& name) {
  if (page->objectName().compare(name, Qt::CaseInsensitive) == 0) return page;
  // Searches QObject rather than QWidget children because a QButtonGroup is no widget and would be
  // missed otherwise.
  for (QObject* o : page->findChildren<QObject*>()) {
    if (o->objectName().compare(name, Qt::CaseInsensitive) == 0) return o;
  }
  return nullptr;
}

// Splits both widget names and choice values. Pieces are not trimmed, so a blank after a comma
// becomes part of the name. Positions matter: in "1,6,9" the value "6" is choice 1. A null list
// gives an empty result.
QStringList names(const char* list) { return QString::fromUtf8(list).split(u',', Qt::SkipEmptyParts); }

// A whole decimal number, blanks around it allowed.
std::optional<std::int64_t> wholeNumber(const QString& text) {
  bool ok = false;
  // Digits beyond the 64-bit range also clear ok, so such a text counts as no number instead of
  // being cut to fit.
  const qlonglong n = text.trimmed().toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return n;
}

// n / d rounded to the nearest integer, halves to the even neighbour.
std::int64_t divideRounded(std::int64_t n, std::int64_t d) {
  // Returns early to keep the number exact: where long double is no wider than double, large
  // 64-bit values would lose digits in the division below. With a divisor of 1024, 1536 gives 1.5
  // and rounds to 2, while 2560 gives 2.5 and also rounds to 2.
  if (d == 1) return n;
  return static_cast<std::int64_t>(std::nearbyint(static_cast<long double>(n) / static_cast<long double>(d)));
}

// The text a missing or empty value reads as, by the catalogue.
QString storedText(const Binding& b, const std::optional<std::string>& stored) {
  return fromStored(SettingText(*b.key, stored, b.place().section));
}

// The items a list row shows of its text, as ShowBinding splits it.
QStringList listItems(const Binding& b, const QString& text) {
  // Splitting an empty string would give one empty item, and a merge would then treat it as a real
  // entry.
  if (text.isEmpty()) return {};
  QStringList items = text.split(u',');
  // "a,b," splits into "a", "b" and an empty piece. A kList row drops that last piece, a kItems
  // row keeps it; an empty piece in the middle stays for both.
  if (b.as == BindAs::kList && text.endsWith(u',')) items.removeLast();
  return items;
}

QString editText(QObject* o) {
  if (auto* e = qobject_cast<QLineEdit*>(o)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(o)) return c->currentText();
  if (auto* p = qobject_cast<QPlainTextEdit*>(o)) return p->toPlainText();
  if (auto* s = qobject_cast<QSpinBox*>(o)) return QString::number(s->value());
  return {};
}

void setEditText(QObject* o, const QString& text) {
  if (auto* e = qobject_cast<QLineEdit*>(o)) {
    e->setText(text);
  } else if (auto* c = qobject_cast<QComboBox*>(o)) {
    if (c->isEditable()) {
      c->setEditText(text);
    } else {
      // A text that is none of the items gives -1 here, which clears the selection.
      c->setCurrentIndex(c->findText(text));
    }
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(o)) {
    p->setPlainText(text);
  } else if (auto* s = qobject_cast<QSpinBox*>(o)) {
    // A text that is no whole number leaves the box alone. QSpinBox also clamps to its own range,
    // so reading the box back can give another number than the one shown here.
    if (auto n = wholeNumber(text)) s->setValue(static_cast<int>(*n));
  }
}

// The selected choice (-1: none) of a combo box, a button group or radio buttons.
int selectedChoice(const Binding& b, QWidget* page) {
  const QStringList widgets = names(b.widget);
  if (widgets.size() == 1) {
    QObject* o = findNamed(page, widgets.front());
    if (auto* c = qobject_cast<QComboBox*>(o)) {
      // An edited text selects the item it equals, or none.
      return c->isEditable() ? c->findText(c->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive)
                             : c->currentIndex();
    }
    // The id is used directly as an index into the row's choices, so a group's buttons need the
    // ids 0, 1, 2 and so on in that order. Ids that Qt assigns by itself are negative and read as
    // no selection.
    if (auto* g = qobject_cast<QButtonGroup*>(o)) return g->checkedId();
  }
  for (int i = 0; i < widgets.size(); ++i) {
    // The position of the name is the choice index, so the order of the radio button names must
    // match the order of the choices. A name that is not found still takes up its position.
    if (auto* r = qobject_cast<QAbstractButton*>(findNamed(page, widgets[i])); r != nullptr && r->isChecked()) return i;
  }
  return -1;
}

void selectChoice(const Binding& b, QWidget* page, int index) {
  const QStringList widgets = names(b.widget);
  if (widgets.size() == 1) {
    QObject* o = findNamed(page, widgets.front());
    if (auto* c = qobject_cast<QComboBox*>(o)) {
      // A choice the combo box has no item for leaves the current selection in place.
      if (index < c->count()) c->setCurrentIndex(index);
      return;
    }
    if (auto* g = qobject_cast<QButtonGroup*>(o)) {
      if (QAbstractButton* button = g->button(index)) button->setChecked(true);
      return;
    }
  }
  if (index < widgets.size()) {
    if (auto* r = qobject_cast<QAbstractButton*>(findNamed(page, widgets[index]))) r->setChecked(true);
  }
}

// Shows a list row's text in its list box (no default put in for an empty
// text).
void showList(const Binding& b, QObject* target, const QString& text) {
  auto* list = qobject_cast<QListWidget*>(target);
  if (list == nullptr) return;
  if (b.as == BindAs::kList) {
    CommaTextToListBox(text, list);
    return;
  }
  list->clear();
  QString rest = text;
  SplitCommaToListBox(rest, list);
}

// Blocks the change signals of the row's widgets (and of a group's buttons).
struct Silence {
  // Signals stay blocked for as long as this object lives, so it has to be a named local; a
  // temporary would release them before the widget is touched.
  std::vector<std::unique_ptr<QSignalBlocker>> blockers;
  Silence(const Binding& b, QWidget* page) {
    for (const QString& n : names(b.widget)) {
      QObject* o = findNamed(page, n);
      if (o == nullptr) continue;
      blockers.push_back(std::make_unique<QSignalBlocker>(o));
      if (auto* g = qobject_cast<QButtonGroup*>(o)) {
        // Blocking the group does not silence its buttons, which emit toggled on their own.
        for (QAbstractButton* button : g->buttons()) blockers.push_back(std::make_unique<QSignalBlocker>(button));
      }
    }
  }
};

}  // namespace

QList<QWidget*> BindingWidgets(const Binding& b, QWidget* page) {
  QList<QWidget*> out;
  for (const QString& n : names(b.widget)) {
    QObject* o = findNamed(page, n);
    if (auto* w = qobject_cast<QWidget*>(o)) out << w;
    // A group is no widget itself, so its buttons stand in for it, for example when the page wants
    // something to focus.
    if (auto* g = qobject_cast<QButtonGroup*>(o)) {
      for (QAbstractButton* button : g->buttons()) out << button;
    }
  }
  return out;
}

void ShowBinding(const Binding& b, QWidget* page, const std::optional<std::string>& stored) {
  // Held until the function returns, so that showing a stored value does not reach the callback of
  // WatchBindings as if the user had edited the page.
  const Silence quiet(b, page);
  const QString text = storedText(b, stored);
  QObject* target = findNamed(page, names(b.widget).value(0));
  switch (b.as) {
    case BindAs::kSwitch: {
      bool on = b.readsInteger ? wholeNumber(text) == 1 : text == u"1";
      // Not simply the opposite of the line above: a stored "2" leaves the button unchecked
      // whether the row is inverted or not.
      if (b.inverted) on = b.readsInteger ? wholeNumber(text) == 0 : text == u"0";
      if (auto* button = qobject_cast<QAbstractButton*>(target)) button->setChecked(on);
      break;
    }
    case BindAs::kText:
      setEditText(target, text);
      break;
    case BindAs::kNumber: {
      std::optional<std::int64_t> n = wholeNumber(text);
      // The default is a stored number too, so it goes through the same division by the scale. If
      // it is no whole number either, 0 is shown.
      if (!n) n = wholeNumber(QString::fromUtf8(b.key->def));
      setEditText(target, QString::number(divideRounded(n.value_or(0), b.scale)));
      break;
    }
    case BindAs::kChoice: {
      const int i = names(b.choices).indexOf(text.trimmed());
      if (i >= 0) selectChoice(b, page, i);
      break;
    }
    case BindAs::kList:
    case BindAs::kItems:
      showList(b, target, text);
      break;
  }
}

BoundValue ReadBinding(const Binding& b, QWidget* page) {
  QObject* target = findNamed(page, names(b.widget).value(0));
  BoundValue v;
  switch (b.as) {
    case BindAs::kSwitch: {
      const auto* button = qobject_cast<QAbstractButton*>(target);
      const bool on = button != nullptr && button->isChecked();
      // Undoes the inversion made when showing: a checked button of an inverted row gives true !=
      // true, hence "0", and an unchecked one gives "1".
      v.text = (on != b.inverted) ? QStringLiteral("1") : QStringLiteral("0");
      break;
    }
    case BindAs::kText:
      v.text = editText(target);
      break;
    case BindAs::kNumber: {
      const std::optional<std::int64_t> n = wholeNumber(editText(target));
      // The range applies to the number as shown, before scaling. With a range from 1 and a scale
      // of 1024, an entry of 0 is refused and an entry of 5 is written as 5120.
      if (!n || *n < b.min || *n > b.max) {
        v.state = BoundValue::State::kRefused;
      } else {
        v.text = QString::number(*n * b.scale);
      }
      break;
    }
    case BindAs::kChoice: {
      const int i = selectedChoice(b, page);
      const QStringList choices = names(b.choices);
      if (i < 0 || i >= choices.size()) {
        v.state = BoundValue::State::kUnchanged;
      } else {
        v.text = choices[i];
      }
      break;
    }
    case BindAs::kList:
    case BindAs::kItems:
      if (auto* list = qobject_cast<QListWidget*>(target)) v.text = ListBoxToCommaText(list);
      break;
  }
  // Applies to every kind of row, after its text is built. The limit counts UTF-8 bytes, not
  // characters, so an accented letter can use up two; a limit of 0 or less means none.
  if (v.state == BoundValue::State::kValue && b.key->max > 0 && v.text.toUtf8().size() > b.key->max) {
    v.state = BoundValue::State::kRefused;
  }
  return v;
}

LoadedTable LoadBindings(std::span<const Binding> table, QWidget* page, const SettingFiles& files) {
  const SettingReader reader = files.Reader();
  LoadedTable loaded;
  loaded.reserve(table.size());
  for (const Binding& b : table) {
    std::optional<std::string> stored = ReadSetting(*b.key, reader, b.place());
    ShowBinding(b, page, stored);
    // What was shown is read back from the widget because it can differ from what is stored. At a
    // scale of 1024 a stored 1536 shows as 2 and reads back as 2048; measured against the stored
    // text, an untouched row would look edited.
    loaded.push_back(LoadedRow{std::move(stored), ReadBinding(b, page)});
  }
  return loaded;
}

const Binding* RefusedBinding(std::span<const Binding> table, QWidget* page) {
  for (const Binding& b : table) {
    if (ReadBinding(b, page).state == BoundValue::State::kRefused) return &b;
  }
  return nullptr;
}

bool StoreBindings(std::span<const Binding> table, QWidget* page, const SettingFiles& files, const Binding** refused,
                   LoadedTable* loaded) {
  if (refused != nullptr) *refused = nullptr;
  std::vector<BoundValue> values;
  values.reserve(table.size());
  for (const Binding& b : table) {
    // Every row is read before anything is written, so a refusal in the last row still leaves the
    // files untouched.
    values.push_back(ReadBinding(b, page));
    if (values.back().state == BoundValue::State::kRefused) {
      if (refused != nullptr) *refused = &b;
      return false;
    }
  }
  if (loaded != nullptr && loaded->size() != table.size()) loaded = nullptr;  // not this table's
  const SettingReader reader = files.Reader();
  // A list both this page and another administrator changed since the load
  // is written merged: theirs with this page's additions and removals. One
  // that would run past its key's limit is refused before anything is
  // written, and the page keeps its change.
  std::vector<bool> merged(table.size(), false);
  for (std::size_t i = 0; loaded != nullptr && i < table.size(); ++i) {
    const Binding& b = table[i];
    const LoadedRow& was = (*loaded)[i];
    if ((b.as != BindAs::kList && b.as != BindAs::kItems) || values[i].state != BoundValue::State::kValue) continue;
    if (values[i] == was.shown) continue;  // unchanged here: theirs stays by the rule below
    const std::optional<std::string> now = ReadSetting(*b.key, reader, b.place());
    // A value that is missing now, or is the same as at load time, leaves nothing to merge, and
    // this page's list goes on to be written as it stands.
    if (!now || now == was.stored) continue;
    // The arguments are the list as loaded, this page's list and the list stored now. If "a,b" was
    // loaded, the page added "c" and the file now holds "b,d", the result holds b, d and c: the
    // other side's removal of "a" stands.
    const QString text = MergeList(listItems(b, was.shown.text), listItems(b, values[i].text),
                                   listItems(b, storedText(b, now)), SameIgnoringCase)
                             .join(u',');
    if (b.key->max > 0 && text.toUtf8().size() > b.key->max) {
      if (refused != nullptr) *refused = &b;
      return false;
    }
    values[i].text = text;
    merged[i] = true;
  }
  const SettingWriter writer = files.Writer();
  bool ok = true;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Binding& b = table[i];
    // A merged row skips the comparison below, since its text already contains the other writer's
    // changes.
    if (merged[i]) {
      // Shown as merged, and written as the widget holds it (a sorted list
      // box sorts it).
      {
        const Silence quiet(b, page);
        // ShowBinding would pass the text through the catalogue's reading of empty values; calling
        // showList directly lets a merge that ends up empty stay empty. It does not block signals
        // itself, hence the blocker above.
        showList(b, findNamed(page, names(b.widget).value(0)), values[i].text);
      }
      values[i] = ReadBinding(b, page);
    } else if (loaded != nullptr) {
      LoadedRow& was = (*loaded)[i];
      std::optional<std::string> now = ReadSetting(*b.key, reader, b.place());
      if (TheirsSince(was, values[i], now)) {
        // Another administrator saved this value since the page was loaded,
        // and this page left it as it was: theirs stays, and shows.
        ShowBinding(b, page, now);
        // The new baseline is taken after the value is shown, so the next save compares against
        // what the widget holds now.
        was = LoadedRow{std::move(now), ReadBinding(b, page)};
        continue;
      }
    }
    if (values[i].state != BoundValue::State::kValue) continue;
    // Needs its own variable, because the string view passed to WriteText points into these bytes.
    const QByteArray bytes = values[i].text.toUtf8();
    const bool written = WriteText(
        *b.key, writer, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), b.place());
    // A failed write does not stop the remaining rows; it only turns the final result to false.
    ok = written && ok;
    // The value is read again so that the baseline holds what the file gives after the write. A
    // row whose write failed keeps its old baseline.
    if (loaded != nullptr && written) (*loaded)[i] = LoadedRow{ReadSetting(*b.key, reader, b.place()), values[i]};
  }
  return ok;
}

// Each connection holds its own copy of the callback and uses the page as context, so it ends when
// the page is destroyed. Call this once per page, since a second call would connect everything
// again.
void WatchBindings(std::span<const Binding> table, QWidget* page, const std::function<void()>& changed) {
  for (const Binding& b : table) {
    for (const QString& n : names(b.widget)) {
      QObject* o = findNamed(page, n);
      if (auto* button = qobject_cast<QAbstractButton*>(o)) {
        QObject::connect(button, &QAbstractButton::toggled, page, [changed] { changed(); });
      } else if (auto* group = qobject_cast<QButtonGroup*>(o)) {
        QObject::connect(group, &QButtonGroup::idToggled, page, [changed](int, bool on) {
          // Moving from one button to another emits this signal twice, once for the button going
          // off and once for the one going on; the test keeps one call.
          if (on) changed();
        });
      } else if (auto* edit = qobject_cast<QLineEdit*>(o)) {
        QObject::connect(edit, &QLineEdit::textChanged, page, [changed] { changed(); });
      } else if (auto* combo = qobject_cast<QComboBox*>(o)) {
        QObject::connect(combo, &QComboBox::currentIndexChanged, page, [changed] { changed(); });
        // Typing in an editable combo box need not change its index, so both signals are needed.
        // Picking an item can raise both, so the callback must cope with being called twice for
        // one action.
        QObject::connect(combo, &QComboBox::editTextChanged, page, [changed] { changed(); });
      } else if (auto* text = qobject_cast<QPlainTextEdit*>(o)) {
        QObject::connect(text, &QPlainTextEdit::textChanged, page, [changed] { changed(); });
      } else if (auto* spin = qobject_cast<QSpinBox*>(o)) {
        QObject::connect(spin, &QSpinBox::valueChanged, page, [changed] { changed(); });
      }
    }
  }
}

}  // namespace px
