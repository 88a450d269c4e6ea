/*
 * Opens an address, a program or a file and answers with a code in the manner of ShellExecute. The
 * order of the checks decides the outcome: the log seam records and returns, then web addresses go
 * to the desktop, then an executable is started, and last an existing file is opened by the
 * desktop.
 */
#include "desktop/common/shell.h"

#include <unistd.h>

#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include "desktop/common/context.h"
#include "desktop/common/local_path.h"
#include "desktop/common/seam_log.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/process.h"
#include "platform/test_seams.h"

namespace px {

namespace {

bool isWebAddress(const QString& file) {
  const QUrl url(file);
  // The scheme is compared with a fixed list, so a drive letter that parses as one, as in
  // "C:\report", is still treated as a path.
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"ftp");
}

}  // namespace

int ShellExecute(const QString& verb, const QString& file, const QString& parameters, const QString& directory) {
  const QString log = seamLogPath(seam::kShellLog);
  if (!log.isEmpty()) {
    appendSeamLog(log, {programName(), verb, file, parameters, directory});
    return kShellDone;
  }
  if (isWebAddress(file)) return QDesktopServices::openUrl(QUrl(file)) ? kShellDone : kShellNoAssociation;

  // A relative name is looked for in the directory given, as the shell does.
  std::string path = toLocalPath(file);
  if (!directory.isEmpty() && !path.empty() && path[0] != '/') path = join_path(toLocalPath(directory), path);
  path = resolve_case(path);
  const std::string program = find_program(dir_name(path), base_name(path));
  // A file that is found but may not be executed falls through to the desktop's default program
  // below.
  if (!program.empty() && ::access(program.c_str(), X_OK) == 0) {
    std::vector<std::string> argv{program};
    // The word "x" stands where the program name would be. Parameters "two words" in quotes split
    // into x and two words, and erasing index 1 leaves the program and its one argument.
    for (std::string& a : split_command_line("x " + toLocalPath(parameters))) argv.push_back(std::move(a));
    argv.erase(argv.begin() + 1);  // the placeholder program word
    StartOptions options;
    options.working_dir = toLocalPath(directory);
    Process child = Process::start(argv, options);
    if (!child) return static_cast<int>(last_error());
    child.detach();
    return kShellDone;
  }
  if (!path_exists(path)) return kShellFileNotFound;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(fromLocalPath(path))) ? kShellDone : kShellNoAssociation;
}

}  // namespace px
