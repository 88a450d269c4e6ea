// download: fetches the anti-virus updates and hands them to the engine.
//   download        shown, "Update Now" of the console
//   download /a     hidden, started by the tray monitor
//   download /b     hidden, no "success.sem"
//
// The automatic runs show nothing: they run here, on QtCore alone, so that
// they start without the GUI libraries. Any other command line is the
// window's: this process becomes the program "download_window" installed
// beside it, with the same arguments. The process stays the same one, so
// whoever started `download` and waits for it or for its lock sees no
// difference.
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/common/context.h"
#include "desktop/common/window_state.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tools/download/update_run.h"

namespace {

// Becomes the window program; returns only when it cannot.
int ShowWindow(int argc, char** argv) {
  const std::string program = px::join_path(px::module_dir(), "download_window");
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(program.c_str());
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  std::fprintf(stderr, "download: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}

// The automatic run; its exit status.
int Run(QCoreApplication& app) {
  px::DesktopContext ctx = px::DesktopContext::forRunningProgram();
  ctx.languageFile = ctx.inAppDir(ctx.program + QStringLiteral(".lan"));
  px::download::UpdateRun run(ctx, app.arguments().mid(1));
  return px::download::RunToTheEnd(app, run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 0) return 1;
  if (!(argc == 2 && px::download::IsSwitch(QString::fromLocal8Bit(argv[1])))) return ShowWindow(argc, argv);
  // A window state asked for applies to no window here, and the programs
  // the run starts do not inherit it (as the window programs drop it).
  qunsetenv(px::kWindowStateVariable);
  QCoreApplication app(argc, argv);
  return Run(app);
}
