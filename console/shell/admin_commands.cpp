/*
 * Runs the main window's commands and start-up dialogs as free functions on a TAdmin;
 * RegisterShellUnits wraps them in lambdas and stores these in a ConsoleUnits table. The functions
 * find their files from admin.Apppath or the report directory, build a SettingFiles when they need
 * a setting, and show a message box when a file is missing or a setting cannot be saved. The tips
 * are the flow that outlives its call: readtips has the list read on another thread and starts the
 * timer, and showNextTip then walks admin.tips by admin.tipPosition, one step a tick.
 */
#include "console/shell/admin_commands.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <filesystem>
#include <system_error>

#include "console/shell/about_box.h"
#include "console/shell/change_password_dialog.h"
#include "console/shell/common_message.h"
#include "console/shell/config.h"
#include "console/shell/log_viewer.h"
#include "console/shell/main_window.h"
#include "console/shell/password_prompt.h"
#include "console/shell/splash.h"
#include "desktop/common/background.h"
#include "desktop/common/file_reading.h"
#include "desktop/common/local_path.h"
#include "desktop/common/shell.h"
#include "desktop/common/show_message.h"
#include "desktop/common/text_codec.h"
#include "desktop/common/text_tail.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "utility/setting_catalogue.h"
#include "utility/win_ini.h"

namespace px {

namespace {

// Flush Log uses this one list to look for logs and to delete them in both directories, so its "no
// logs" answer and its deletion agree on what a log is.
const QStringList kLogPatterns = {QStringLiteral("*.log"), QStringLiteral("*.txt"), QStringLiteral("*.rep"),
                                  QStringLiteral("*.hdr")};

// Built anew at each call and not kept, so a change made in the settings files between two
// commands or timer ticks counts from the next one on.
SettingFiles filesOf(const TAdmin& admin) { return SettingFiles(toLocalPath(admin.Apppath)); }

// `message` is a key that admin.message() turns into the text. Callers use kind 1 for a notice and
// kind 2 for a question, whose answer they compare with "Yes".
QString box(TAdmin& admin, int kind, const QString& caption, const char* message) {
  return ShowBmpMessage(admin.context(), kind, caption, admin.message(QString::fromLatin1(message)));
}

// The file of the console's directory by its name, found ignoring case.
QString inConsoleDir(const TAdmin& admin, const char* name) {
  // Name and directory are joined as they are, so Apppath has to end in "/". Callers check that
  // the result exists before they use it.
  return fromLocalPath(resolve_case(toLocalPath(admin.Apppath + QString::fromLatin1(name))));
}

// The report directory, read afresh.
QString reportDirectory(TAdmin& admin) {
  // The member is refreshed along with the returned value, so later readers of
  // admin.reportDirectory see the directory this command used.
  admin.reportDirectory = QString::fromStdString(ReadText(keys::general::kReportDirectory, filesOf(admin).Reader()));
  return admin.reportDirectory;
}

// A log viewer: the log of the report directory in the viewer, or, when
// that fails, with the desktop's program for it.
void viewLog(TAdmin& admin, const char* fileName, const char* caption) {
  QString dir = reportDirectory(admin);
  // The setting may come with or without its last slash: "/a/logs" and "/a/logs/" both lead to
  // "/a/logs/Report.log".
  if (!dir.endsWith(u'/')) dir += u'/';
  const QString file = fromLocalPath(resolve_case(toLocalPath(dir + QString::fromLatin1(fileName))));
  // A path with nothing at it is reported as an empty log. A folder or FIFO of that name passes
  // here and is left to loadFile, which supplies the reason shown below.
  if (!path_exists(toLocalPath(file))) {
    box(admin, 1, admin.context().captions.warning, "MSGLogfileisempty");
    return;
  }
  Tlogeditfile viewer(&admin);
  viewer.setWindowTitle(QString::fromLatin1(caption));
  QString why;
  if (!viewer.loadFile(file, &why)) {
    // What is no file (a FIFO, a device, a folder in the log's place) is
    // named, never handed to a program that would wait on it.
    struct stat st {};
    // stat follows links, so a link to a regular log still goes to the desktop's program. When
    // stat fails, for example because the log has gone since the check above, the message is shown
    // instead.
    if (::stat(toLocalPath(file).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ShellExecute(QStringLiteral("open"), file);
    else
      ShowBmpMessage(admin.context(), 1, admin.context().captions.error,
                     QStringLiteral("%1 cannot be read: %2.").arg(QDir::toNativeSeparators(file), why));
    return;
  }
  viewer.exec();
}

// Brings the item's text and the stored setting in line with its check mark: checked stores 1,
// unchecked 0. MenuSpScreen has to be an item of the menu.
void splashSwitch(TAdmin& admin) {
  QAction* item = admin.menuItem(QStringLiteral("MenuSpScreen"));
  // The click has already toggled the item: its state is the new one.
  const bool on = item->isChecked();
  item->setText(
      admin.message(on ? QStringLiteral("MENUsplashscreenenable") : QStringLiteral("MENUsplashscreendisable")));
  if (!WriteNumber(keys::general::kDisplaySplash, filesOf(admin).Writer(), on ? 1 : 0))
    ShowBmpMessage(admin.context(), 1, admin.context().captions.error,
                   WithWriteFailure(QStringLiteral("The settings could not be saved.")));
}

// The program is looked up first so that a missing one gives a message and no launch.
// `withDirectory` is the one difference between the menu item and the tool button: it passes
// Apppath as the third argument, which is otherwise empty.
void sendTestMail(TAdmin& admin, bool withDirectory) {
  if (find_program(toLocalPath(admin.Apppath), "tessmark.exe").empty()) {
    box(admin, 1, admin.context().captions.warning, "MSGCannotfindTessmarkexe");
    return;
  }
  ShellExecute(QStringLiteral("open"), admin.Apppath + QStringLiteral("tessmark.exe"),
               withDirectory ? admin.Apppath : QString());
}

// The help: the page "pxlsmtp.htm" an installation ships, which the
// desktop's browser shows, or else a help file "pxlsmtp.hlp".
void openHelp(TAdmin& admin) {
  QString help = inConsoleDir(admin, "pxlsmtp.htm");
  if (!file_exists(toLocalPath(help))) help = inConsoleDir(admin, "pxlsmtp.hlp");
  if (!file_exists(toLocalPath(help))) {
    box(admin, 1, admin.context().captions.warning, "MSGNoHelpfilesfound");
    return;
  }
  // Apppath is the fourth argument here, after an empty third one; openLinks passes it as the
  // third.
  ShellExecute(QStringLiteral("open"), help, {}, admin.Apppath);
}

void openLinks(TAdmin& admin) {
  const QString links = inConsoleDir(admin, "links.htm");
  if (!file_exists(toLocalPath(links))) {
    box(admin, 1, admin.context().captions.error, "MSGCannotfindLinkshtm");
    return;
  }
  ShellExecute(QStringLiteral("open"), links, admin.Apppath);
}

// Filled by position, so the order has to follow the members of OwnMessageCaptions. Two captions
// swapped here would make ownmessage answer with the wrong word.
OwnMessageCaptions captionsOf(const TAdmin& admin) {
  const DesktopContext& c = admin.context();
  return {c.buttons.yes,     c.buttons.no,       c.buttons.ok,       c.buttons.cancel,
          admin.helpCaption, admin.abortCaption, admin.retryCaption, admin.ignoreCaption};
}

}  // namespace

// For "old#tips\r\nnew one#two\r\n" the split gives three entries; the empty third is dropped,
// "new one#two\r" loses its "\r", and the tips are "new one" and "two". split() returns at least
// one entry even for an empty text, so back() is valid throughout.
QStringList TipsOf(const QString& tipsText) {
  QStringList lines = tipsText.split(u'\n');
  // A line end after the last line starts no line of its own.
  if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
  QString last = lines.back();
  if (last.endsWith(u'\r')) last.chop(1);
  QStringList tips = last.split(u'#');
  if (tips.back().isEmpty()) tips.removeLast();
  return tips;
}

// Runs on the worker thread, so it works from the path alone and touches no window. A file that
// cannot be read gives an empty list and no message.
QStringList LastTips(const QString& path) {
  // The last line and a little more: no tips line is that long.
  const TextSlice tail = ReadTextBefore(path, -1, kTipsBytes);
  if (!tail.ok) return {};
  QStringList tips = TipsOf(tail.text);
  // A last line longer than what was read: its first tip is cut.
  const QStringView text(tail.text);
  const QStringView body = text.endsWith(u'\n') ? text.chopped(1) : text;
  // Without a line end in the body, the slice lies wholly inside the last line, and if it does not
  // start at a line start its first tip has lost its beginning. With a line end in it, the last
  // line is whole and keeps its first tip.
  if (!tail.lineStart && !body.contains(u'\n') && !tips.isEmpty()) tips.removeFirst();
  return tips;
}

// Does nothing when tips are switched off. Otherwise the file is tried first, and the timer starts
// only once it has opened; a "Yes" to the question switches the setting off, so the next start
// does not ask.
void readtips(TAdmin& admin) {
  const SettingFiles files = filesOf(admin);
  if (!ReadOn(keys::general::kEnableTips, files.Reader())) return;
  const QString file = inConsoleDir(admin, "Tips.txt");
  QFile tipsFile;
  if (!file_exists(toLocalPath(file)) || !openFileToRead(tipsFile, file)) {
    if (box(admin, 2, admin.context().captions.warning, "MSGErrorreadingtipsfromtipsfileDoyouwishtodisabletips") ==
        u"Yes")
      if (!WriteOn(keys::general::kEnableTips, files.Writer(), false))
        ShowBmpMessage(admin.context(), 1, admin.context().captions.error,
                       WithWriteFailure(QStringLiteral("The settings could not be saved.")));
    return;
  }
  // The file was opened just to learn that it can be read, while the question could still be asked
  // here. LastTips opens it again by its path.
  tipsFile.close();
  // The tips come in from another thread; the timer shows them as they are.
  admin.tips.clear();
  // The worker's lambda holds its own copy of the path, as it may outlive this call, and touches
  // nothing of admin. The second lambda receives the list and stores it.
  RunOffWindowThread<QStringList>(
      &admin, [file] { return LastTips(file); },
      [&admin](QStringList tips) {
        admin.tips = std::move(tips);
        admin.tipPosition = 0;
      });
  admin.tipPosition = 0;
  // Connected once, whatever calls this again.
  if (!admin.tipsTimer->property("tipsConnected").toBool()) {
    // The mark is kept on the timer itself. A second connection would call showNextTip twice a
    // tick, and every other tip would be passed over unseen.
    admin.tipsTimer->setProperty("tipsConnected", true);
    QObject::connect(admin.tipsTimer, &WindowTimer::timeout, &admin, [&admin] { showNextTip(admin); });
  }
  // Ticks that come before the list has arrived find admin.tips empty and change nothing.
  admin.tipsTimer->setEnabled(true);
}

void showNextTip(TAdmin& admin) {
  // The tick reads the switch as a number that is missing when off.
  const std::optional<std::string> raw = ReadSetting(keys::general::kEnableTips, filesOf(admin).Reader());
  bool number = false;
  const int on = raw ? QString::fromStdString(*raw).trimmed().toInt(&number) : 0;
  // " 1 " counts as on; a missing value, a word or any other number does not. The panel keeps its
  // last tip and the timer runs on, so tips resume once the setting is 1 again.
  if (!number || on != 1 || admin.tips.isEmpty()) return;
  if (admin.tipPosition >= admin.tips.size()) admin.tipPosition = 0;
  const QString tip = QStringLiteral("Tip :") + admin.tips[admin.tipPosition];
  admin.statusPanel1->setText(tip);
  admin.statusPanel1->setToolTip(tip);  // the whole tip where the panel shows it cut
  admin.tipPosition = (admin.tipPosition + 1) % static_cast<int>(admin.tips.size());
}

// Uses the error_code form to open the directory, so a missing one gives an empty result and not
// an exception. `listed` tells that case from a directory that merely holds no logs.
std::vector<std::string> LogFilesIn(const QString& directory, const QStringList& patterns, bool* listed) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(resolve_case(toLocalPath(directory)), ec);
  if (listed != nullptr) *listed = !ec;
  if (ec) return out;
  for (const fs::directory_entry& e : it) {
    // The link test is needed because is_regular_file follows links: a link to a log elsewhere
    // would otherwise count as a log of this directory.
    if (e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
    const std::string name = e.path().filename().string();
    for (const QString& pattern : patterns) {
      if (wildcard_match(toLocalPath(pattern), name)) {
        out.push_back(e.path().string());
        // One match is enough; going on could add a file twice if its name fits two patterns.
        break;
      }
    }
  }
  return out;
}

// The list is complete before the first deletion, so the directory is not changed while it is
// being read.
bool removefiles(const QString& directory, const QStringList& patterns) {
  bool listed = false;
  for (const std::string& file : LogFilesIn(directory, patterns, &listed)) delete_file(file);
  return listed;
}

// Looks for logs before asking, so the question comes up only when the report directory holds one.
// The family's directory is reached only after a "Yes".
void MenuFLogClick(TAdmin& admin) {
  const QString dir = reportDirectory(admin);
  if (dir.isEmpty() || LogFilesIn(dir, kLogPatterns).empty()) {
    box(admin, 1, admin.context().captions.information, "MSGNologsfound");
    return;
  }
  if (box(admin, 2, admin.context().captions.confirmation, "MSGDoyouwishtodeletealllogs") != u"Yes") return;
  bool listed = removefiles(dir, kLogPatterns);
  std::string family;
  ReadWinIniString(keys::win_ini::kIvrelInstallDirectory.section, keys::win_ini::kIvrelInstallDirectory.name, "",
                   family, 256);
  if (!family.empty()) {
    QString logs = fromLocalPath(family);
    if (!logs.endsWith(u'/')) logs += u'/';
    // The family's log directory may well not exist.
    if (path_exists(toLocalPath(logs + QStringLiteral("log"))))
      listed = removefiles(logs + QStringLiteral("log"), kLogPatterns) && listed;
  }
  if (!listed) box(admin, 1, admin.context().captions.information, "MSGLogFileslocked");
}

// The lambdas capture nothing and receive the TAdmin when called, so the table can be filled
// before a main window exists. The keys of `commands` are the names of menu items and tool buttons
// and have to match them.
void RegisterShellUnits(ConsoleUnits& units) {
  units.passwordPrompt = [](TAdmin& admin) {
    Tfrmpassword prompt(admin.context());
    prompt.exec();
    return prompt.accepted();
  };
  units.splash = [](TAdmin& admin) {
    TSplash splash(admin.context(), admin.partnerEdition());
    splash.exec();
  };
  units.firstRun = [](TAdmin& admin) {
    Tunitconfig dialog(admin.context(), admin.createdBySetUp);
    dialog.exec();
  };
  units.readtips = [](TAdmin& admin) { readtips(admin); };
  units.ownmessage = [](TAdmin& admin, const QString& caption, const QString& text, const QString& b1,
                        const QString& b2, const QString& b3, int picture) {
    return ownmessage(admin.context().program, captionsOf(admin), caption, text, b1, b2, b3, picture);
  };
  auto& c = units.commands;
  // The first string is the file looked for, ignoring case, and the second the window's title;
  // they may differ, as for "AutoFtp.log" and "Auto Update Log".
  c.insert(QStringLiteral("MenuViewParcelox"), [](TAdmin& a) { viewLog(a, "Report.log", "Report.Log"); });
  c.insert(QStringLiteral("MenuViewAutoFLog"), [](TAdmin& a) { viewLog(a, "AutoFtp.log", "Auto Update Log"); });
  c.insert(QStringLiteral("MenuViewDownLog"), [](TAdmin& a) { viewLog(a, "Download.log", "Download.log"); });
  c.insert(QStringLiteral("menusmtplog"), [](TAdmin& a) { viewLog(a, "smtp.log", "smtp.log"); });
  c.insert(QStringLiteral("MenuFLog"), [](TAdmin& a) { MenuFLogClick(a); });
  c.insert(QStringLiteral("MenuSpScreen"), [](TAdmin& a) { splashSwitch(a); });
  c.insert(QStringLiteral("MenuEicarVirus"), [](TAdmin& a) { sendTestMail(a, true); });
  c.insert(QStringLiteral("tbtneicarvirus"), [](TAdmin& a) { sendTestMail(a, false); });
  c.insert(QStringLiteral("MenuScanHelp"), [](TAdmin& a) { openHelp(a); });
  c.insert(QStringLiteral("menulinks"), [](TAdmin& a) { openLinks(a); });
  c.insert(QStringLiteral("menuchangepass"), [](TAdmin& a) {
    Tpassword dialog(a.context(), &a);
    dialog.exec();
  });
  c.insert(QStringLiteral("MenuAbout"), [](TAdmin& a) {
    TAbout about(a.context(), a.partnerEdition(), &a);
    about.exec();
  });
}

}  // namespace px
