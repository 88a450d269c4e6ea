#pragma once
// What every window of a desktop program is given when it is made: the
// program's name and directory, its language file and the captions it
// passes to the picture message box. Pages and dialogs take one
// DesktopContext (or a program's own context holding one) in their
// constructors and read nothing of the kind from globals.
#include <QString>

namespace px {

// The captions of the message box buttons. The console fills them from
// "language.ini" [Common] at start-up; these are the built-in texts.
struct ButtonCaptions {
  QString yes = QStringLiteral("Yes");
  QString no = QStringLiteral("No");
  QString ok = QStringLiteral("Ok");
  QString cancel = QStringLiteral("Cancel");
};

// The four window captions of the console's messages.
struct WindowCaptions {
  QString warning = QStringLiteral("Warning");
  QString error = QStringLiteral("Error");
  QString information = QStringLiteral("Information");
  QString confirmation = QStringLiteral("Confirmation");
};

struct DesktopContext {
  // The running program's name in lower case ("quarvel", "lanter"):
  // names its ".lan" file, its screenshots and its message-box log lines.
  QString program;
  // The directory of the program file, with a trailing "/".
  QString appDir;
  // The language file the program's windows read ("" = none):
  // "<appDir>language.ini" for the console, "<appDir><program>.lan" for the
  // tray monitor and the update downloader.
  QString languageFile;
  ButtonCaptions buttons;
  WindowCaptions captions;

  // The context of the running program: program() and programDir(), no
  // language file.
  static DesktopContext forRunningProgram();
  // appDir + name.
  QString inAppDir(const QString& name) const { return appDir + name; }
};

// The running program's name: the application name when one is set, else
// the base name of the executable file (also when the program was started
// under another name, such as "Quenby.exe" for quenby).
QString programName();
// The directory of the running program file, with a trailing "/".
QString programDir();

}  // namespace px
