/*
 * Writes and removes the per-user files that start the dispatcher with a Linux session. Paths are
 * built from the user's configuration directory, and texts from the program directory, whose
 * command is first quoted for the format it goes into. The unit and its link are handled as a
 * pair: the unit is written before the link and removed after it. Nothing is remembered between
 * calls, so a removal finds the files only when XDG_CONFIG_HOME and HOME lead to the same
 * directory as when they were written.
 */
#include "launchers/yarrowick/user_start.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/replace_file.h"

namespace px::launchers {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnitName = "parcelox-dispatcher.service";
constexpr const char* kAutostartName = "parcelox-dispatcher.desktop";

// A HOME that is empty or relative is passed over, since the files would otherwise land below the
// current directory. Next comes the password entry of the effective user, then "/".
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// Replaces `path` whole with `text` (directories made as needed), readable
// by the session that starts it.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return false;
  return px::replace_file(path, text, 0644);
}

// A file that is not there counts as removed: fs::remove then returns false but sets no error. A
// repeated removal thus succeeds.
bool RemoveIfThere(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return !ec;
}

// Always two hex digits, so 0x1b becomes "\x1b" and a digit after it cannot be mistaken for a part
// of it.
void AppendControl(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
  out += kHex[c & 15];
}

}  // namespace

std::string UserConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    // "/home/u/cfg//" becomes "/home/u/cfg"; the size test keeps a lone "/" from becoming empty.
    std::string dir = xdg;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  std::string home = HomeDir();
  if (home.back() != '/') home += '/';
  return home + ".config";
}

std::string DispatcherUnitPath() { return UserConfigDir() + "/systemd/user/" + kUnitName; }
std::string DispatcherUnitLinkPath() { return UserConfigDir() + "/systemd/user/default.target.wants/" + kUnitName; }
std::string DispatcherAutostartPath() { return UserConfigDir() + "/autostart/" + kAutostartName; }

// "%" would start a specifier and "$" a variable in ExecStart, hence the doubling: /opt/50% a
// becomes "/opt/50%% a" with its quotes. Bytes from 0x80 up pass unchanged; the cast keeps them
// from comparing as negative and being taken for control characters.
std::string SystemdWord(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          AppendControl(out, c);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The two passes must keep this order, as a reader undoes them in reverse. A "$" becomes \$ and
// then \\$, and a single backslash ends up as four.
std::string DesktopExecWord(std::string_view word) {
  // The quoting of the Exec value first ...
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // ... then the escapes of a string value, and "%" kept from the field codes.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// " -start" stays outside the quoted word, or it would be read as part of the program's name.
std::string DispatcherUnitText(const std::string& programDir) {
  return "[Unit]\n"
         "Description=Parcelox Dispatcher\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "RemainAfterExit=yes\n"
         "KillMode=process\n"
         "ExecStart=" +
         SystemdWord(programDir + "yarrowick") +
         " -start\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::string DispatcherAutostartText(const std::string& programDir) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Parcelox Dispatcher\n"
         "Exec=" +
         DesktopExecWord(programDir + "launch") +
         "\n"
         "Terminal=false\n";
}

bool WriteDispatcherUnit(const std::string& programDir) {
  if (!WriteWhole(DispatcherUnitPath(), DispatcherUnitText(programDir))) return false;
  const std::string link = DispatcherUnitLinkPath();
  std::error_code ec;
  fs::create_directories(fs::path(link).parent_path(), ec);
  if (ec) return false;
  // create_symlink fails on an existing name, so a link from an earlier installation has to go
  // first. If it cannot be removed, the next call reports that.
  RemoveIfThere(link);
  fs::create_symlink(DispatcherUnitPath(), link, ec);
  return !ec;
}

bool RemoveDispatcherUnit() {
  // Both removals run before their results are joined; calling them inside the && would leave the
  // unit in place whenever the link could not be removed.
  const bool link = RemoveIfThere(DispatcherUnitLinkPath());
  const bool unit = RemoveIfThere(DispatcherUnitPath());
  return link && unit;
}

bool WriteDispatcherAutostart(const std::string& programDir) {
  return WriteWhole(DispatcherAutostartPath(), DispatcherAutostartText(programDir));
}

}  // namespace px::launchers
