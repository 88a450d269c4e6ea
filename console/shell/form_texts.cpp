// FormTexts and the console's text loaders of language.ini; no window of their
// own.
#include "console/shell/form_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop/common/list_helpers.h"
#include "desktop/common/system_services.h"
#include "desktop/common/text_codec.h"

namespace px {

// The window is the parent, so it deletes this object with itself and of() can find it among the
// children.
FormTexts::FormTexts(QObject* window) : QObject(window) { setObjectName(QStringLiteral("pxFormTexts")); }

FormTexts* FormTexts::of(QObject* window) {
  if (window == nullptr) return nullptr;
  // Only direct children are searched, so the texts of a window nested deeper are not taken for
  // this window's own.
  for (QObject* child : window->children()) {
    if (auto* texts = qobject_cast<FormTexts*>(child)) return texts;
  }
  return new FormTexts(window);
}

// Tries the exact name by hash, then scans all messages ignoring case. The built-in list-full text
// comes last, so a message loaded under that name wins over it.
QString FormTexts::message(const QString& name) const {
  if (const auto it = messages_.constFind(name); it != messages_.constEnd()) return *it;
  for (auto it = messages_.constBegin(); it != messages_.constEnd(); ++it) {
    if (it.key().compare(name, Qt::CaseInsensitive) == 0) return *it;
  }
  if (name == QLatin1String(kListFull)) return QString::fromLatin1(kListFullText);
  return {};
}

QString FormTexts::freeText(const QString& key, const QString& otherwise) const {
  // setFreeText stores keys in lower case, so the lookup must lower them too. A text stored empty
  // is returned as empty and does not give way to `otherwise`.
  const auto it = free_.constFind(key.toLower());
  return it == free_.constEnd() ? otherwise : *it;
}

QString LanguageFilePath(const DesktopContext& ctx) {
  return ctx.languageFile.isEmpty() ? ctx.inAppDir(QStringLiteral("language.ini")) : ctx.languageFile;
}

namespace {

// The tab widget whose sheet `w` is, or null.
QTabWidget* tabOf(QWidget* w) {
  // Qt keeps the sheets of a tab widget in an inner stacked widget, so the tab widget is the
  // sheet's grandparent. A stacked widget used on its own gives null here.
  auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
  return stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

// Editors whose "text" is their content, never a caption.
bool holdsContent(const QObject* o) {
  return qobject_cast<const QLineEdit*>(o) != nullptr || qobject_cast<const QComboBox*>(o) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(o) != nullptr || qobject_cast<const QTextEdit*>(o) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(o) != nullptr;
}

// QObject::setProperty would add a dynamic property for an unknown name and show nothing. Checking
// the meta object first lets the caller learn that the name does not exist and try another.
bool setProperty(QObject* o, const char* name, const QString& text) {
  const QMetaObject* meta = o->metaObject();
  const int i = meta->indexOfProperty(name);
  if (i < 0 || !meta->property(i).isWritable()) return false;
  return o->setProperty(name, text);
}

// Object names compared ignoring case, looked up without copies.
struct NoCaseHash {
  using is_transparent = void;
  // Must agree with NoCaseEqual: names that compare equal need the same hash. Each character is
  // lowered before it is mixed in, so "BtnOK" and "btnok" meet in one bucket, whether they come as
  // Latin-1 or as UTF-16.
  std::size_t operator()(QAnyStringView s) const {
    std::size_t h = 1469598103934665603ull;
    s.visit([&h](auto view) {
      for (auto c : view) {
        h ^= QChar(c).toLower().unicode();
        h *= 1099511628211ull;
      }
    });
    return h;
  }
};
struct NoCaseEqual {
  using is_transparent = void;
  bool operator()(QAnyStringView a, QAnyStringView b) const {
    return QAnyStringView::compare(a, b, Qt::CaseInsensitive) == 0;
  }
};

// The objects below `window` (and the window) by object name.
class NameIndex {
 public:
  explicit NameIndex(QObject* window) {
    add(window);
    // findChildren goes down through all levels. The index holds plain pointers taken at this
    // moment, so it must not outlive the objects, and objects made later are not found.
    for (QObject* o : window->findChildren<QObject*>()) add(o);
  }
  template <typename F>
  void forEach(QAnyStringView name, F f) const {
    // Several objects may carry the same name; each of them is passed to `f`.
    const auto [first, last] = names_.equal_range(name);
    for (auto it = first; it != last; ++it) f(it->second);
  }

 private:
  void add(QObject* o) {
    QString name = o->objectName();
    if (!name.isEmpty()) names_.emplace(std::move(name), o);
  }
  std::unordered_multimap<QString, QObject*, NoCaseHash, NoCaseEqual> names_;
};

// Calls `f` with each target name of a key (its table's list, or the key
// itself; a hint's key without its "HINT" prefix or "Hint" suffix) and the
// column it names (-1 for none).
template <typename F>
void forEachTarget(const TextKey& k, F f) {
  std::string_view list = k.targets != nullptr ? std::string_view(k.targets) : std::string_view(k.key);
  // An explicit target list is taken as it stands; the hint marker is cut only from a key that
  // serves as the target name itself.
  if (k.targets == nullptr && k.kind == TextKind::kHint) {
    auto starts = [&list](std::string_view p) {
      return list.size() >= p.size() &&
             QLatin1StringView(list.substr(0, p.size())).compare(QLatin1StringView(p), Qt::CaseInsensitive) == 0;
    };
    auto ends = [&list](std::string_view p) {
      return list.size() >= p.size() && QLatin1StringView(list.substr(list.size() - p.size()))
                                                .compare(QLatin1StringView(p), Qt::CaseInsensitive) == 0;
    };
    // At most one marker is removed, the prefix first: "HINTbtnOk" and "btnOkHint" both give
    // "btnOk", but "HintboxHint" gives "boxHint".
    if (starts("hint")) {
      list.remove_prefix(4);
    } else if (ends("hint")) {
      list.remove_suffix(4);
    }
  }
  // Cuts one name off the front in each round: "list#0,list#1,@" gives ("list", 0), ("list", 1)
  // and ("@", -1). Blanks are not trimmed, so one after a comma becomes part of the name. Empty
  // names are passed over.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    int column = -1;
    if (const std::size_t hash = name.find('#'); hash != std::string_view::npos) {
      // The view is not null-terminated, hence the copy for atoi. Anything that is not a number
      // after "#" gives column 0.
      column = std::atoi(std::string(name.substr(hash + 1)).c_str());
      name = name.substr(0, hash);
    }
    if (!name.empty()) f(name, column);
  }
}

void applyToTargets(const TextKey& k, QObject* window, const NameIndex& index, const QString& text) {
  forEachTarget(k, [&](std::string_view name, int column) {
    auto apply = [&](QObject* o) {
      if (k.kind == TextKind::kHint) {
        // Set by property name because widgets and actions both have a toolTip but share no base
        // class that declares it. A column number plays no part for hints.
        o->setProperty("toolTip", text);
      } else {
        SetControlText(window, o, column, text);
      }
    };
    if (name == "@") {
      apply(window);
    } else {
      index.forEach(QLatin1StringView(name), apply);
    }
  });
}

}  // namespace

// Walks the targets exactly as loading does, so both agree on what a key names. A name missing for
// several keys is listed once for each.
QStringList MissingTextTargets(const FormLoader& loader, QObject* window) {
  const NameIndex index(window);
  QStringList missing;
  for (const TextKey& k : loader.keys) {
    // The other kinds go to the window itself or to its FormTexts and need no named control.
    if (k.kind != TextKind::kText && k.kind != TextKind::kHint) continue;
    forEachTarget(k, [&](std::string_view name, int) {
      bool found = name == "@";
      index.forEach(QLatin1StringView(name), [&found](QObject*) { found = true; });
      if (!found) missing << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    });
  }
  return missing;
}

// Tries the control types in a fixed order, and the first match takes the text. The order matters
// because the types overlap: a menu is also a widget, and a group box may also be the sheet of a
// tab.
void SetControlText(QObject* window, QObject* target, int column, const QString& text) {
  if (target == nullptr) return;
  if (column >= 0) {
    if (auto* tree = qobject_cast<QTreeWidget*>(target)) {
      // A column past the end is ignored; setting its text would otherwise widen the header item
      // beyond the view's columns.
      if (column < tree->columnCount()) tree->headerItem()->setText(column, text);
    } else if (auto* table = qobject_cast<QTableWidget*>(target)) {
      if (column >= table->columnCount()) return;
      if (QTableWidgetItem* item = table->horizontalHeaderItem(column)) {
        item->setText(text);
      } else {
        // A table has no header item until one is set; the table takes ownership of the new one.
        table->setHorizontalHeaderItem(column, new QTableWidgetItem(text));
      }
    }
    // A text meant for a column ends here even when the target is no list or grid, so it never
    // becomes a caption.
    return;
  }
  // Must come before the window test: a QMenu is a popup window, so its text would end up as the
  // window title and not as the menu's title.
  if (auto* menu = qobject_cast<QMenu*>(target)) {
    menu->setTitle(text);
    return;
  }
  auto* widget = qobject_cast<QWidget*>(target);
  // The comparison with `window` covers a window embedded in a parent, for which isWindow() is
  // false.
  if (widget != nullptr && (target == window || widget->isWindow())) {
    widget->setWindowTitle(text);
    return;
  }
  if (auto* label = qobject_cast<QLabel*>(target)) {
    // Without this the label would guess the format, and a language text that looks like markup
    // would be shown as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(target)) {
    button->setText(text);
    return;
  }
  if (auto* action = qobject_cast<QAction*>(target)) {
    action->setText(text);
    return;
  }
  if (auto* group = qobject_cast<QGroupBox*>(target)) {
    group->setTitle(text);
    return;
  }
  if (widget != nullptr) {
    // Reached only for sheets that are no label, button or group box; those have taken the text as
    // their own.
    if (QTabWidget* tabs = tabOf(widget)) {
      tabs->setTabText(tabs->indexOf(widget), text);
      return;
    }
  }
  // The generic fallback below would find a writable "text" property in a line edit and overwrite
  // what the user or the program entered.
  if (holdsContent(target)) return;
  // "title" goes first, so a control that has both properties gets its title set; one that has
  // neither is left alone.
  if (!setProperty(target, "title", text)) setProperty(target, "text", text);
}

// Goes through the table in order, so of two rows that write the same control or name the later
// one wins.
void LoadFormTexts(const FormLoader& loader, QObject* window, const QString& languageFile, bool partner) {
  if (window == nullptr) return;
  const LanguageFile lan(languageFile);
  const NameIndex index(window);
  FormTexts* texts = FormTexts::of(window);
  for (const TextKey& k : loader.keys) {
    const char* section = k.section != nullptr ? k.section : loader.section;
    // The partner key changes only what is read from the file. Targets and names still come from
    // the row's own key, so the code that asks for a message needs no knowledge of the edition.
    const char* key = partner && k.partner != nullptr ? k.partner : k.key;
    const QString name = QString::fromUtf8(k.name != nullptr ? k.name : k.key);
    const QString builtIn = k.builtIn != nullptr ? QString::fromUtf8(k.builtIn) : QString();
    const std::optional<QString> value = lan.find(section, key);
    // A key stored without a value counts as not given, which keeps the designed caption or the
    // built-in message.
    const bool given = value.has_value() && !value->isEmpty();
    switch (k.kind) {
      case TextKind::kText:
      case TextKind::kHint:
        if (given) applyToTargets(k, window, index, *value);
        break;
      case TextKind::kCaption:
        if (given) SetControlText(window, window, -1, *value);
        break;
      case TextKind::kAppCaption:
        if (given) SetControlText(window, window, -1, *value + u' ' + QCoreApplication::applicationName());
        break;
      case TextKind::kMessage:
        // Stored in either case, so a reload with another language file replaces the earlier text
        // and leaves no stale one.
        texts->setMessage(name, given ? *value : builtIn);
        break;
      case TextKind::kStatus:
        texts->setMessage(name, given ? *value : builtIn);
        texts->setStatusText(given ? *value : builtIn);
        break;
      case TextKind::kFree:
        // Nothing is stored for an empty value, so freeText() answers with its caller's default.
        if (given) texts->setFreeText(name, *value);
        break;
      case TextKind::kFreeOrDefault:
        // Tests for presence, not for `given`: a key that is there but empty sets an empty text,
        // and only a missing key takes the built-in one.
        texts->setFreeText(name, value.has_value() ? *value : builtIn);
        break;
      case TextKind::kFixed:
        texts->setFreeText(name, builtIn);
        break;
    }
  }
}

void LoadFormTexts(const FormLoader& loader, QObject* window, const DesktopContext& ctx) {
  LoadFormTexts(loader, window, LanguageFilePath(ctx), IsPartnerEdition());
}

const FormLoader* FindFormLoader(const QString& name) {
  for (const FormLoader& l : FormLoaders()) {
    if (name.compare(QLatin1String(l.name), Qt::CaseInsensitive) == 0) return &l;
  }
  return nullptr;
}

namespace {
void load(const char* name, QObject* window, const DesktopContext& ctx) {
  // An unknown name does nothing and reports nothing, so the strings below must match the names in
  // the loader table; a mistyped one leaves its window with the designed texts.
  if (const FormLoader* l = FindFormLoader(QString::fromLatin1(name))) LoadFormTexts(*l, window, ctx);
}
}  // namespace

void LoadAdminTexts(QObject* w, const DesktopContext& c) { load("LoadAdminTexts", w, c); }
void LoadUnitConfigTexts(QObject* w, const DesktopContext& c) { load("LoadUnitConfigTexts", w, c); }
void LoadAboutTexts(QObject* w, const DesktopContext& c) { load("LoadAboutTexts", w, c); }
void LoadPasswordTexts(QObject* w, const DesktopContext& c) { load("LoadPasswordTexts", w, c); }
void LoadChangePassTexts(QObject* w, const DesktopContext& c) { load("LoadChangePassTexts", w, c); }
void LoadGenAdminTexts(QObject* w, const DesktopContext& c) { load("LoadGenAdminTexts", w, c); }
void LoadRPathTexts(QObject* w, const DesktopContext& c) { load("LoadRPathTexts", w, c); }
void LoadQuaPathTexts(QObject* w, const DesktopContext& c) { load("LoadQuaPathTexts", w, c); }
void LoadOpenDirTexts(QObject* w, const DesktopContext& c) { load("LoadOpenDirTexts", w, c); }
void LoadGatewayTexts(QObject* w, const DesktopContext& c) { load("LoadGatewayTexts", w, c); }
void LoadDListTexts(QObject* w, const DesktopContext& c) { load("LoadDListTexts", w, c); }
void LoadParkingTexts(QObject* w, const DesktopContext& c) { load("LoadParkingTexts", w, c); }
void LoadChkDomainTexts(QObject* w, const DesktopContext& c) { load("LoadChkDomainTexts", w, c); }
void LoadScanCCtrlTexts(QObject* w, const DesktopContext& c) { load("LoadScanCCtrlTexts", w, c); }
void LoadAdvTexts(QObject* w, const DesktopContext& c) { load("LoadAdvTexts", w, c); }
void LoadMsgParceloxTexts(QObject* w, const DesktopContext& c) { load("LoadMsgParceloxTexts", w, c); }
void LoadComCtrlTexts(QObject* w, const DesktopContext& c) { load("LoadComCtrlTexts", w, c); }
void LoadCCtrlTexts(QObject* w, const DesktopContext& c) { load("LoadCCtrlTexts", w, c); }
void LoadConSetTexts(QObject* w, const DesktopContext& c) { load("LoadConSetTexts", w, c); }
void LoadScanSetTexts(QObject* w, const DesktopContext& c) { load("LoadScanSetTexts", w, c); }
void LoadReservAttTexts(QObject* w, const DesktopContext& c) { load("LoadReservAttTexts", w, c); }
void LoadEUpdateTexts(QObject* w, const DesktopContext& c) { load("LoadEUpdateTexts", w, c); }
void LoadAfterTexts(QObject* w, const DesktopContext& c) { load("LoadAfterTexts", w, c); }
void LoadReportsTexts(QObject* w, const DesktopContext& c) { load("LoadReportsTexts", w, c); }

// Adds the part before each comma, then whatever is left: "a,,b" adds "a", "" and "b" and leaves
// "b" in `text`.
bool SplitCommaToListBox(QString& text, QListWidget* listBox) {
  if (text.isEmpty()) return false;
  qsizetype p = text.indexOf(u',');
  while (!text.isEmpty() && p >= 0) {
    AddListBoxItem(listBox, text.left(p));
    text = text.mid(p + 1);
    p = text.indexOf(u',');
  }
  // Runs even when the rest is empty: "a," has added "a" in the loop and adds "" here, leaving
  // `text` empty. A caller that still needs the whole list must pass a copy.
  AddListBoxItem(listBox, text);
  return true;
}

}  // namespace px
