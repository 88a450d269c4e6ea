#pragma once
// The link to the outside file-rights driver: installing or removing its
// service, switching it on or off, and sending it the four lists of
// "Parcelox.ini".
#include <QByteArray>
#include <QString>

namespace px {

// The driver's devices ("\\.\IVRELMX" on the NT family, "\\.\IVRELMX.VXD"
// on 95/98) are reached through platform/device.h.

inline constexpr unsigned kSetFileRightsLists = 0x8300002C;
inline constexpr unsigned kSwitchFileRights = 0x83000030;
inline constexpr int kFileRightsSlotUnits = 1024;  // UTF-16 units per list

// The 8,192-byte block of the four lists of "Parcelox.ini" [General]
// ("DoNotAllowModificationoffiles", "DoNotAllowCreationAndModificationoffiles"
// and their "_Exclusion" lists) in the install directory: each expanded
// (ExpandPathMacros), cut to 1,022 UTF-16 units (never inside a surrogate
// pair), followed by "," and a terminator, in its 2,048-byte slot. A path
// macro whose value the registry cannot give puts why into *unreadable
// (when given; ExpandPathMacros).
QByteArray FileRightsBlock(const QString& installDirectory, QString* unreadable = nullptr);
// Sends the block to the driver: 0 done, 1 when the device cannot be
// opened or refuses the request, and when a list names a folder the
// registry cannot give (nothing is sent then).
int ApplyFileRights(const QString& installDirectory);
// Switches the driver on (1) or off (0): 0 done, 1 failed.
int NotifyFileRightsDriver(int value);
// HKLM "SYSTEM\CurrentControlSet\Services\<name>" exists (false for "";
// false also when the registry cannot be read, reg_read_failed() telling
// the two apart).
bool ServiceKeyExists(const QString& name);
// That key exists and its DWORD "DeleteFlag" is 1.
bool ServiceMarkedForDeletion(const QString& name);
// Records the switch in WIN.INI [Ivrel] "IvrelFileRights" and installs,
// starts or removes the driver through its control programs in [Ivrel]
// "InstallDirectory". True when the caller should switch a running driver
// with NotifyFileRightsDriver. When the switch cannot be recorded, the
// driver is left as it is, *recorded (when given) is false and the answer
// false; so too on the NT family when the registry cannot be read to tell
// whether the driver's service is there (the reason noted for
// WithWriteFailure): the switch is then not recorded either.
bool InstallFileRightsDriver(bool enable, bool* recorded = nullptr);

}  // namespace px
