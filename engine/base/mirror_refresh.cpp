// Refreshing the registry mirror through the converters.
#include "engine/base/mirror_refresh.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine {

namespace {

// Why the last copy of the main ini into its mirror failed ("" when it did
// not).
std::string& MirrorFailure() {
  // Lives as long as the process: MirrorMainIni overwrites it at each attempt and MainIniFault
  // reads it, so a failure stands until a later copy succeeds.
  static std::string failure;
  return failure;
}

}  // namespace

// The exit code alone decides the result: 0 gives an empty string even if the converter printed
// something, a negative code means it could not be run, and any other is reported with the
// captured text, as in "WELBRIN.EXE ended with 2 (bad line)".
std::string RunConverter(const char* program, const std::string& argument) {
  std::vector<std::string> argv = {Engine().install_dir + program};
  if (!argument.empty()) argv.push_back(argument);
  px::StartOptions options;
  options.working_dir = px::no_trailing_slash(Engine().install_dir);
  // What the converter says on standard error goes into the report line.
  const int said = ::memfd_create("converter-stderr", MFD_CLOEXEC);
  // A memory file rather than a pipe: the converter can write as much as it likes without blocking
  // while nobody reads until it has ended.
  options.stderr_fd = said;
  const long code = px::run_and_wait(argv, options);
  std::string why;
  if (said >= 0) {
    char buf[2048];
    // Reads from offset 0 explicitly, since the converter's writes move the file offset it shares
    // with this descriptor. Text beyond 2048 bytes is dropped.
    const ssize_t n = ::pread(said, buf, sizeof buf, 0);
    if (n > 0) why = px::trim(OneLineText(std::string(buf, static_cast<std::size_t>(n))));
    ::close(said);
  }
  if (code == 0) return "";
  if (code < 0) {
    std::string reason;
    GetLastErrorText(reason);
    return std::string(program) + " could not be run: " + reason;
  }
  return std::string(program) + " ended with " + std::to_string(code) + (why.empty() ? "" : " (" + why + ")");
}

void RefreshRegistryMirror() {
  auto& e = Engine();
  // A file's attributes are read once per look.
  const auto changed = [](const std::string& path) {
    const std::uint32_t attributes = px::get_file_attributes(path);
    // A file whose attributes cannot be read counts as unchanged, so a missing ini file starts no
    // converter.
    return attributes != px::INVALID_FILE_ATTRIBUTES && (attributes & px::FILE_ATTRIBUTE_ARCHIVE);
  };
  if (changed(e.main_ini)) {
    // Has to come before the copy: MirrorMainIni sets the archive attribute again when it fails,
    // and changing the attribute afterwards could undo that mark for a retry.
    ChangeAttrib(e.main_ini);
    MirrorMainIni();
    ReportMessage("XXX", "Calling Export Function for PARCELOX.INI...\n");
    // The catalogue's own attribute is not looked at; it is copied along with a changed main ini.
    if (px::file_exists(e.install_dir + "PARCELOX.LAN")) {
      MirrorCatalogue();
      ReportMessage("xxx", "Calling Export Function for PARCELOX.LAN...\n");
    }
  }
  if (changed(e.smtp_ini)) {
    ChangeAttrib(e.smtp_ini);
    MirrorSmtpIni();
    ReportMessage("XXX", "Calling Export Function for SMTP.INI...\n");
  }
}

void MirrorMainIni() {
  const std::string& ini = Engine().main_ini;
  MirrorFailure() = RunConverter("WELBRIN.EXE", ini);
  // Done after a failure as well, since the converter may have changed part of the mirror before
  // it ended.
  ForgetMirrorValues();
  if (MirrorFailure().empty()) return;
  // Tried again at the next look, in this run or the next one (should the
  // attribute not take, the fault still stands for this run).
  px::set_file_attributes(ini, px::FILE_ATTRIBUTE_ARCHIVE);
  ReportMessage("xxx", "The registry mirror of %s was not refreshed: %s.\n", ini.c_str(), MirrorFailure().c_str());
}

// Unlike the main ini, a failure here is only reported: it is not stored in MirrorFailure, so it
// does not become a settings fault and mail is not held back for it.
void MirrorCatalogue() {
  const std::string catalogue = Engine().install_dir + "PARCELOX.LAN";
  const std::string failure = RunConverter("WELBRIN.EXE", catalogue);
  ForgetMirrorValues();
  if (!failure.empty())
    ReportMessage("xxx", "The registry mirror of %s was not refreshed: %s.\n", catalogue.c_str(), failure.c_str());
}

// The converter gets no argument here, and after a failure the archive attribute is not set again
// as it is for the main ini.
void MirrorSmtpIni() {
  const std::string failure = RunConverter("BRINMORE.EXE", "");
  ForgetMirrorValues();
  if (!failure.empty())
    ReportMessage("xxx", "The SMTP server's settings were not refreshed from %s: %s.\n", Engine().smtp_ini.c_str(),
                  failure.c_str());
}

std::optional<std::string> MainIniFault() {
  const std::string& ini = Engine().main_ini;
  // Looks at the file anew at each call and goes first, so an unreadable file is named as the
  // cause ahead of an earlier failed copy.
  if (const auto why = px::profile_unreadable(ini)) return "the main ini " + ini + " cannot be read whole: " + *why;
  if (!MirrorFailure().empty())
    return "the main ini " + ini + " could not be copied into its registry mirror (" + MirrorFailure() + ")";
  return std::nullopt;
}

std::optional<std::string> SmtpIniFault() {
  const std::string& ini = Engine().smtp_ini;
  if (const auto why = px::profile_unreadable(ini))
    return "the SMTP settings " + ini + " cannot be read whole: " + *why;
  return std::nullopt;
}

std::optional<std::string> RegistryFault() {
  const std::optional<std::string> why = px::registry_unreadable();
  if (!why) return std::nullopt;
  // Values looked up while the registry was unreadable may be defaults, so they are dropped before
  // the fault is returned.
  ForgetMirrorValues();
  return "the registry cannot be read: " + *why;
}

}  // namespace px::engine
