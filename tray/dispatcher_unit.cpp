/*
 * Finds the systemd unit that runs the dispatcher of a given installation and passes start, stop
 * and similar verbs to it through systemctl. FindDispatcherUnit asks the system manager and then
 * the user's, and its result records which of them knows the unit; DriveDispatcherUnit needs that
 * result to address the same manager. Both build their command lines with Command and wait a
 * limited time for the answer.
 */
#include "tray/dispatcher_unit.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/common/local_path.h"
#include "desktop/common/system_services.h"
#include "platform/test_seams.h"

namespace px::lanter {

namespace {

// A test can put its own program in place of systemctl; otherwise the fixed path is used and PATH
// is not searched.
std::string Systemctl() {
  const char* program = seam::Value(seam::kSystemctl);
  return program != nullptr ? program : "/usr/bin/systemctl";
}

std::vector<std::string> Command(const DispatcherUnit& unit, std::vector<std::string> words) {
  std::vector<std::string> argv{Systemctl()};
  if (unit.user) argv.push_back("--user");
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

// The path as the file system finally names it (links followed), so two
// spellings of one program compare equal.
std::string Canonical(const std::string& path) {
  // weakly_canonical also accepts a path whose last parts do not exist. On an error the path is
  // compared as it was spelled.
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

// The program of the unit's first command: "path=" of its ExecStart value
// ("{ path=/x/sorbek ; argv[]=/x/sorbek /x ; ... }").
std::string ExecPath(const std::string& execStart) {
  const std::size_t at = execStart.find("path=");
  if (at == std::string::npos) return {};
  const std::size_t end = execStart.find(" ; ", at);
  // The 5 is the length of "path=". In the example above the match is at 2 and the separator at
  // 16, so 9 characters from index 7 give "/x/sorbek".
  return execStart.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// The exit code is not enough, since systemctl show also succeeds for a unit it does not know and
// reports that in LoadState. The unit counts only when it is loaded and its program is this
// installation's dispatcher, so a unit belonging to another installation is passed over.
bool HasUnit(const DispatcherUnit& unit, const std::string& dispatcher) {
  std::string out, err;
  const long code =
      RunCapturing(Command(unit, {"show", "--property=LoadState", "--property=ExecStart", kDispatcherUnit}),
                   kSystemctlWaitMs, &out, &err);
  if (code != 0) return false;
  std::string loadState, execStart;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // A last line without a line break is still read.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // Both prefixes are 10 characters long.
    if (line.starts_with("LoadState=")) loadState = line.substr(10);
    if (line.starts_with("ExecStart=")) execStart = line.substr(10);
    at = end + 1;
  }
  return loadState == "loaded" && !execStart.empty() && Canonical(ExecPath(execStart)) == Canonical(dispatcher);
}

}  // namespace

std::optional<DispatcherUnit> FindDispatcherUnit(const QString& installDir) {
  // The name is appended without a separator, so installDir has to end with a slash.
  const std::string dispatcher = toLocalPath(installDir) + "sorbek";
  // The system's unit wins when both managers have a matching one.
  for (const bool user : {false, true}) {
    if (HasUnit(DispatcherUnit{user}, dispatcher)) return DispatcherUnit{user};
  }
  return std::nullopt;
}

QString DriveDispatcherUnit(const DispatcherUnit& unit, const QString& verb) {
  std::string out, err;
  // With --no-block systemctl returns once the job is queued, so an empty result means the request
  // was accepted, not that the unit has reached its new state. No password is asked for, so a
  // refusal comes back as an error text.
  const long code = RunCapturing(Command(unit, {"--no-block", "--no-ask-password", toLocalPath(verb), kDispatcherUnit}),
                                 kSystemctlWaitMs, &out, &err);
  if (code == 0) return {};
  // The error output is preferred, then the normal output, and last a sentence made from the exit
  // code. simplified() folds several lines into one and turns blank output into an empty text, so
  // the next choice is tried.
  QString said = fromLocalPath(err).simplified();
  if (said.isEmpty()) said = fromLocalPath(out).simplified();
  if (said.isEmpty()) {
    said = code < 0 ? QStringLiteral("systemctl could not be run or did not end")
                    : QStringLiteral("systemctl ended with %1").arg(code);
  }
  return said;
}

}  // namespace px::lanter
