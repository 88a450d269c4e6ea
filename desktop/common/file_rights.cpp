// The link to the outside file-rights driver.
#include "desktop/common/file_rights.h"

#include <QFile>

#include "desktop/common/local_path.h"
#include "desktop/common/system_services.h"
#include "desktop/common/text_codec.h"
#include "platform/device.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "utility/install.h"
#include "utility/setting_catalogue.h"
#include "utility/setting_keys.h"
#include "utility/win_ini.h"

namespace px {

namespace {

constexpr int kSlots = 4;
constexpr int kSlotBytes = kFileRightsSlotUnits * 2;
constexpr const char* kServiceName = "ivrelmx";

// The order here is the order of the slots: list i starts at byte i * 2048, so the first exclusion
// list is at 4096.
const char* const kListKeys[kSlots] = {
    "DoNotAllowModificationoffiles",
    "DoNotAllowCreationAndModificationoffiles",
    "DoNotAllowModificationoffiles_Exclusion",
    "DoNotAllowCreationAndModificationoffiles_Exclusion",
};

std::string deviceName() { return GetOSKind() == 1 ? "\\\\.\\IVRELMX.VXD" : "\\\\.\\IVRELMX"; }

// An empty directory stays empty, so a name joined to it does not land in the root.
QString withSlash(QString dir) {
  if (!dir.isEmpty() && !dir.endsWith(u'/')) dir += u'/';
  return dir;
}

QString quoted(const QString& path) { return u'"' + path + u'"'; }

}  // namespace

QByteArray FileRightsBlock(const QString& installDirectory, QString* unreadable) {
  const std::string ini = join_path(toLocalPath(GetShortPath(installDirectory)), "parcelox.ini");
  // The zeros are the padding of each slot and the terminator of its list; nothing writes a
  // terminator later.
  QByteArray block(kSlots * kSlotBytes, '\0');
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string raw = profile_get_string(ini, "General", kListKeys[slot]);
    QString list = ExpandPathMacros(decodeText(QByteArray::fromStdString(raw)).text, unreadable);
    // Room for "," and the terminator; a surrogate pair stays whole.
    const int room = kFileRightsSlotUnits - 2;
    // Looks at unit 1021, the last that would be kept: a high surrogate there has its partner
    // beyond the cut, so the list then ends after 1021 units instead of 1022.
    if (list.size() > room) list.truncate(list[room - 1].isHighSurrogate() ? room - 1 : room);
    // After at most 1022 units the comma is unit 1022 at the latest, which leaves unit 1023 zero.
    // An empty list becomes a lone comma.
    list += u',';
    char* out = block.data() + slot * kSlotBytes;
    for (int i = 0; i < list.size(); ++i) {
      // Low byte first whatever the host's order: U+6587 goes out as 87 65.
      const char16_t u = list[i].unicode();
      out[2 * i] = static_cast<char>(u & 0xFF);
      out[2 * i + 1] = static_cast<char>(u >> 8);
    }
  }
  return block;
}

int ApplyFileRights(const QString& installDirectory) {
  QString unreadable;
  const QByteArray block = FileRightsBlock(installDirectory, &unreadable);
  // Lists with a folder put in place of the one the registry names would
  // guard the wrong files.
  if (!unreadable.isEmpty()) return 1;
  std::string answer;
  const bool ok = device_io_control(deviceName(), kSetFileRightsLists,
                                    std::string_view(block.constData(), static_cast<std::size_t>(block.size())),
                                    static_cast<std::size_t>(block.size()), &answer);
  return ok ? 0 : 1;
}

int NotifyFileRightsDriver(int value) {
  const auto v = static_cast<std::uint32_t>(value);
  // The unsigned copy lets the shifts work on the plain bit pattern; 1 is sent as 01 00 00 00.
  const char request[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  std::string answer;
  return device_io_control(deviceName(), kSwitchFileRights, std::string_view(request, 4), 4, &answer) ? 0 : 1;
}

bool ServiceKeyExists(const QString& name) {
  if (name.isEmpty()) return false;
  return reg_key_exists(HKEY_LOCAL_MACHINE, std::string(keys::outside::kServicesKey) + "\\" + toLocalPath(name));
}

bool ServiceMarkedForDeletion(const QString& name) { return CheckIfDeleteFlagSet(toLocalPath(name).c_str()); }

// The result tells the caller whether to switch a driver, not whether the call succeeded: on the
// NT family, turning on answers true when the service was there already and false after the
// control programs have been run to install it.
bool InstallFileRightsDriver(bool enable, bool* recorded) {
  std::string dir;
  ReadWinIniString("Ivrel", "InstallDirectory", "", dir, 260);
  const QString service = QString::fromLatin1(kServiceName);
  const bool nt = GetOSKind() != 1;
  // A registry that cannot be read is no driver without its service: the
  // driver is left as it is and the switch as it was.
  const bool installed = nt && ServiceKeyExists(service);
  // A missing key and an unreadable registry both give false above, so the failure flag of that
  // lookup has to be asked before going on. On 95/98 no service is looked up and this is skipped.
  if (nt && !installed && reg_read_failed()) {
    NoteWriteFailureText("the registry cannot be read: " + registry_diagnostic());
    if (recorded) *recorded = false;
    return false;
  }
  // Recorded before any control program runs, so a switch that cannot be written leaves the driver
  // untouched.
  const bool written = WriteWinIniString("Ivrel", "IvrelFileRights", enable ? "1" : "0");
  if (recorded) *recorded = written;
  if (!written) return false;
  const QString install = withSlash(fromLocalPath(dir));
  // The control programs are the install directory's own.
  const auto run = [&](const char* program, const char* parameters, bool wait) {
    RunAndWait(quoted(install + QString::fromLatin1(program)), QString::fromLatin1(parameters), install, 1, wait);
  };

  if (nt) {
    if (enable) {
      if (installed) return true;
      run("Brockle.exe", "ivrelmx.exe", true);
      run("ivrelmx.exe", "/H", true);
      return false;
    }
    if (!installed) return false;
    // The removal is already pending, so the programs are not run again, but the caller is still
    // told to switch the driver off.
    if (ServiceMarkedForDeletion(service)) return true;
    run("Brockle.exe", "ivrelmx.exe", true);
    run("ivrelmx.exe", "/U", true);
    return true;
  }

  // 95/98: the control program holds its lock file while it runs; a lock
  // that can be deleted was stale and is gone afterwards.
  const std::string lock = toLocalPath(install + QStringLiteral("Ivrelmx.lck"));
  // Trying the deletion is the test itself: only a lock that exists and resists it counts as held.
  // A stale one is removed here even when turning off.
  const bool held = file_exists(lock) && !delete_file(lock);
  if (enable) {
    if (held) return true;
    run("ivrelmx.exe", "", false);
    return false;
  }
  // Without a held lock no control program is running, so no semaphore file is left for it.
  if (!held) return false;
  (void)write_file(toLocalPath(install + QStringLiteral("IVRELMX.SEM")), "");
  return true;
}

}  // namespace px
