// yarrowick: see launchers/yarrowick/yarrowick.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launchers/yarrowick/yarrowick.h"
#include "platform/files.h"
#include "platform/process.h"

#if defined(PX_HELP_BOX_QT)
#include <QApplication>

#include "desktop/common/msgbox_seam.h"
#endif

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The help box: a warning box where there is a desktop to show it on (or
// the message-box seam records it), else the same text on standard error.
void ShowHelp(int argc, char** argv, const std::string& caption, const std::string& text) {
#if defined(PX_HELP_BOX_QT)
  const bool display = Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
  if (display || Set("PARCELOX_MSGBOX_LOG")) {
    if (!display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("yarrowick"));
    px::showStandardWarning(nullptr, QString::fromLocal8Bit(caption.c_str()), QString::fromLocal8Bit(text.c_str()));
    return;
  }
#else
  (void)argc;
  (void)argv;
#endif
  std::fprintf(stderr, "%s\n%s", caption.c_str(), text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  px::launchers::YarrowickRun run;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) run.arguments += ' ';
    run.arguments += argv[i];
  }
  run.programDir = px::module_dir() + "/";
  run.showHelp = [argc, argv](const std::string& caption, const std::string& text) {
    ShowHelp(argc, argv, caption, text);
  };
  return px::launchers::RunYarrowick(run);
}
