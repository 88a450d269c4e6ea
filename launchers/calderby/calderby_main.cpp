// calderby: see launchers/calderby/calderby.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launchers/calderby/calderby.h"
#include "platform/process.h"

#if defined(PX_BOX_QT)
#include <QApplication>
#include <QMessageBox>

#include "desktop/common/msgbox_seam.h"
#endif

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// A box where there is a desktop to show it on (or the message-box seam
// records it), else the same text as a line on standard error.
void ShowBox(int& argc, char** argv, const std::string& caption, const std::string& text, bool warning) {
#if defined(PX_BOX_QT)
  const bool display = Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
  if (display || Set("PARCELOX_MSGBOX_LOG")) {
    if (!display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A run shows at most one box.
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("calderby"));
    px::showStandardMessage(nullptr, warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                            QString::fromLocal8Bit(caption.c_str()), QString::fromLocal8Bit(text.c_str()));
    return;
  }
#else
  (void)argc;
  (void)argv;
  (void)warning;
#endif
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  px::launchers::CalderbyRun run;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) run.arguments += ' ';
    run.arguments += argv[i];
  }
  run.programDir = px::module_dir() + "/";
  run.showBox = [&argc, argv](const std::string& caption, const std::string& text, bool warning) {
    ShowBox(argc, argv, caption, text, warning);
  };
  return px::launchers::RunCalderby(run);
}
