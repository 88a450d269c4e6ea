#pragma once
// The console's text loaders: every window is designed with English texts
// and "language.ini" in the console's directory replaces them, one section
// per window. One engine reads a window's keys from a table and writes the
// texts into the window; the 24 loaders below are those tables.
//
// Kinds of text (a missing file, section or key, or an empty value, leaves
// the designed text):
//  - control text: the caption of the controls named by the key (or by the
//    table), found by object name ignoring case; "@" is the window itself
//    (its caption), "name#n" column n of a list view or grid;
//  - hint: the tool tip of the controls named by the key without its "HINT"
//    prefix or "Hint" suffix;
//  - message: the window keeps it in its FormTexts under the key's name,
//    the value or else the built-in English text, so after loading every
//    message is set;
//  - free text: kept in the FormTexts only when the value is not empty;
//  - status text: the [Common] "TXTmodified" (or "Modified") message, also
//    kept as the window's status-bar text.
// Where the partner edition reads another key, that key is read instead.
// Each loader parses the file once (desktop/common/text_codec.h: UTF-8 or
// Windows-1252, values cut at 2,047 characters) and never writes it. Texts
// are never used as formats.
#include <QHash>
#include <QObject>
#include <QString>
#include <span>

#include "desktop/common/context.h"

class QListWidget;
class QWidget;

namespace px {

// A message every window of the console may show without a key of its own
// in the language file: an entry that would make a list longer than its
// readers take is refused at Add with it.
inline constexpr const char* kListFull = "MSGlistfull";
inline constexpr const char* kListFullText =
    "The list cannot take this entry: it would be longer than the engine reads.";

// The texts a window keeps besides its controls' captions: its messages,
// its free texts (found ignoring case) and its status-bar text. A window
// has one, made when a loader first writes into it.
class FormTexts : public QObject {
  Q_OBJECT

 public:
  explicit FormTexts(QObject* window);

  // The window's texts; made on first use.
  static FormTexts* of(QObject* window);

  // The message of that name ("" when no loader set it; kListFullText for
  // kListFull); a name in another letter case finds it when no message has
  // the name exactly.
  QString message(const QString& name) const;
  void setMessage(const QString& name, const QString& text) { messages_.insert(name, text); }
  bool hasMessage(const QString& name) const { return messages_.contains(name); }
  // The free text of that key, or `otherwise` when none was loaded.
  QString freeText(const QString& key, const QString& otherwise = {}) const;
  void setFreeText(const QString& key, const QString& text) { free_.insert(key.toLower(), text); }
  bool hasFreeText(const QString& key) const { return free_.contains(key.toLower()); }
  QString statusText() const { return status_; }
  void setStatusText(const QString& text) { status_ = text; }

 private:
  QHash<QString, QString> messages_;
  QHash<QString, QString> free_;
  QString status_;
};

enum class TextKind : unsigned char {
  kText,           // caption of the targets
  kCaption,        // the window's own caption
  kAppCaption,     // the window's caption: the value, a blank and the application's title
  kHint,           // tool tip of the targets
  kMessage,        // message: the value or the built-in text
  kStatus,         // message that is also the status-bar text
  kFree,           // free text: the value when not empty
  kFreeOrDefault,  // free text read with the built-in text as default (missing: default; empty: empty)
  kFixed,          // free text set to the built-in text whatever the file holds
};

// One key of a loader's table.
struct TextKey {
  TextKind kind = TextKind::kText;
  const char* key = "";
  const char* section = nullptr;  // another section than the loader's
  const char* targets = nullptr;  // object names separated by ","; null: named by the key
  const char* builtIn = nullptr;  // the English text of a message or free text
  const char* partner = nullptr;  // the key read instead in the partner edition
  const char* name = nullptr;     // the message's or free text's name when it is not the key

 private:
  // Defined before its callers: clang evaluates them in constant tables
  // before it would reach a later definition.
  template <class F>
  constexpr TextKey With(F f) const {
    TextKey copy = *this;
    f(copy);
    return copy;
  }

 public:
  constexpr TextKey To(const char* t) const {
    return With([&](TextKey& k) { k.targets = t; });
  }
  constexpr TextKey In(const char* s) const {
    return With([&](TextKey& k) { k.section = s; });
  }
  constexpr TextKey Partner(const char* p) const {
    return With([&](TextKey& k) { k.partner = p; });
  }
  constexpr TextKey Named(const char* n) const {
    return With([&](TextKey& k) { k.name = n; });
  }
};

// Builders of the rows of a loader's table (a window whose loader lives
// with the window builds its table with these too).
namespace textkey {
constexpr TextKey Make(TextKind kind, const char* key, const char* builtIn = nullptr) {
  TextKey k;
  k.kind = kind;
  k.key = key;
  k.builtIn = builtIn;
  return k;
}
constexpr TextKey Text(const char* key) { return Make(TextKind::kText, key); }
constexpr TextKey Caption(const char* key) { return Make(TextKind::kCaption, key); }
constexpr TextKey Hint(const char* key) { return Make(TextKind::kHint, key); }
constexpr TextKey Message(const char* key, const char* builtIn) { return Make(TextKind::kMessage, key, builtIn); }
}  // namespace textkey

// A loader: the window class it serves, its main section and its keys in
// the order they are read.
struct FormLoader {
  const char* name;         // "LoadComCtrlTexts"
  const char* windowClass;  // "TComCtrl"
  const char* section;      // "Comctrl"
  std::span<const TextKey> keys;
};

// The 24 loaders.
std::span<const FormLoader> FormLoaders();
// The loader of that name (ignoring case), or null.
const FormLoader* FindFormLoader(const QString& name);

// The language file of the console of `ctx`: its languageFile, or
// "<appDir>language.ini".
QString LanguageFilePath(const DesktopContext& ctx);

// Reads the loader's keys from the language file and writes them into
// `window` (the rules above). `partner` chooses the partner edition's keys.
void LoadFormTexts(const FormLoader& loader, QObject* window, const QString& languageFile, bool partner);
// The same with the context's language file and the edition the WIN.INI
// store names (IsPartnerEdition), asked afresh.
void LoadFormTexts(const FormLoader& loader, QObject* window, const DesktopContext& ctx);

// The names a loader's captions and hints go to (its targets) that no
// object of `window` carries: keys a language file would give in vain.
QStringList MissingTextTargets(const FormLoader& loader, QObject* window);

// Sets the caption of one control as a control text does ("#n": a column).
void SetControlText(QObject* window, QObject* target, int column, const QString& text);

// The loaders by name: each fills `window` from its section.
void LoadAdminTexts(QObject* window, const DesktopContext& ctx);
void LoadUnitConfigTexts(QObject* window, const DesktopContext& ctx);
void LoadAboutTexts(QObject* window, const DesktopContext& ctx);
void LoadPasswordTexts(QObject* window, const DesktopContext& ctx);
void LoadChangePassTexts(QObject* window, const DesktopContext& ctx);
void LoadGenAdminTexts(QObject* window, const DesktopContext& ctx);
void LoadRPathTexts(QObject* window, const DesktopContext& ctx);
void LoadQuaPathTexts(QObject* window, const DesktopContext& ctx);
void LoadOpenDirTexts(QObject* window, const DesktopContext& ctx);
void LoadGatewayTexts(QObject* window, const DesktopContext& ctx);
void LoadDListTexts(QObject* window, const DesktopContext& ctx);
void LoadParkingTexts(QObject* window, const DesktopContext& ctx);
void LoadChkDomainTexts(QObject* window, const DesktopContext& ctx);
void LoadScanCCtrlTexts(QObject* window, const DesktopContext& ctx);
void LoadAdvTexts(QObject* window, const DesktopContext& ctx);
void LoadMsgParceloxTexts(QObject* window, const DesktopContext& ctx);
void LoadComCtrlTexts(QObject* window, const DesktopContext& ctx);
void LoadCCtrlTexts(QObject* window, const DesktopContext& ctx);
void LoadConSetTexts(QObject* window, const DesktopContext& ctx);
void LoadScanSetTexts(QObject* window, const DesktopContext& ctx);
void LoadReservAttTexts(QObject* window, const DesktopContext& ctx);
void LoadEUpdateTexts(QObject* window, const DesktopContext& ctx);
void LoadAfterTexts(QObject* window, const DesktopContext& ctx);
void LoadReportsTexts(QObject* window, const DesktopContext& ctx);

// Appends the comma-separated items of `text` to the list box, in order,
// untrimmed, without clearing it; an empty item between two commas and the
// empty rest after a trailing comma are added too. False, adding nothing,
// for an empty text. The text is consumed: it holds the last item after.
bool SplitCommaToListBox(QString& text, QListWidget* listBox);

}  // namespace px
