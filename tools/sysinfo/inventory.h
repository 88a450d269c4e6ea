#pragma once
// The machine's inventory for the system-information viewer and its report
// writer: machine and user, up time, processor, memory, operating system,
// display, sound, network, printers and storage.
//
// Two sources: the files of /proc, /sys and /etc, read below a root
// directory ("" or "/" for the machine itself; tests give a fixture tree),
// and what Qt tells of the session (screens, network addresses, printers,
// mounted volumes, the user), gathered once into Facts so a test can give
// its own.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace px::sysinfo {

// ---------------------------------------------------------------------------
// What Qt tells

struct ScreenFacts {
  QString name;
  int width = 0;  // pixels
  int height = 0;
  int depth = 0;  // bits per pixel
  bool primary = false;
};

struct InterfaceFacts {
  QString name;
  QString mac;
  QStringList addresses;  // IPv4 first, then IPv6, as text
  bool loopback = false;
};

struct PrinterFacts {
  QString name;
  QString description;
  bool isDefault = false;
};

struct VolumeFacts {
  QString root;  // mount point
  QString device;
  QString fsType;
  qint64 total = 0;  // bytes
  qint64 free = 0;
  bool readOnly = false;
};

struct Facts {
  QString hostName;  // used when the root holds no host name
  QString userName;
  QString architecture;  // "x86_64"
  QList<ScreenFacts> screens;
  QList<InterfaceFacts> interfaces;
  QList<PrinterFacts> printers;
  QList<VolumeFacts> volumes;
};

// The facts of this session. Screens and printers need a QGuiApplication;
// without one those lists stay empty.
Facts probeFacts();

// ---------------------------------------------------------------------------
// The inventory

struct CpuInfo {
  QString description;  // "model name", else the first of "Hardware", "Processor", "cpu model"
  QString vendor;       // "vendor_id", else "CPU implementer"
  int mhz = 0;          // the nominal maximum when cpufreq tells it, else the first "cpu MHz"
  int packages = 0;
  int cores = 0;
  int logical = 0;
  QString cache;  // "cache size" as written
};

struct MemoryInfo {
  qint64 total = -1;      // bytes; -1 unknown
  qint64 available = -1;  // MemAvailable, or MemFree where the kernel has no MemAvailable
  qint64 swapTotal = -1;
  qint64 swapFree = -1;
};

struct OsInfo {
  QString name;     // os-release PRETTY_NAME, else NAME, else "Linux"
  QString release;  // the kernel's release text ("6.1.0-18-amd64")
  int major = 0;    // its leading numbers
  int minor = 0;
  int build = 0;
  QString id;
  QString versionId;
};

struct DisplayInfo {
  QString adapter;  // "Not Available" when no card is found
  QString driver;
  QList<ScreenFacts> screens;
};

struct SoundDevice {
  int index = 0;
  QString id;
  QString name;
};

struct NetworkAdapter {
  QString name;         // "eth0"
  QString description;  // the card's name, else its driver, else ""
  QString driver;
  QString mac;
  QStringList addresses;
  QString state;  // operstate
  int mtu = 0;
  int speedMbps = 0;  // 0 unknown
  bool physical = false;
};

struct PrinterInfo {
  QString name;
  QString port;  // the device address, "Not Available" when unknown
  QString description;
  bool isDefault = false;
};

struct DiskInfo {
  QString name;  // "sda"
  QString model;
  qint64 size = 0;  // bytes
  bool removable = false;
};

struct Inventory {
  QString machine;
  QString user;
  qint64 upTimeSeconds = -1;  // -1 unknown
  QString architecture;
  CpuInfo cpu;
  MemoryInfo memory;
  OsInfo os;
  DisplayInfo display;
  QList<SoundDevice> sound;
  QList<NetworkAdapter> network;  // without loopback; cards first, then virtual ones, each by name
  QList<PrinterInfo> printers;
  QList<DiskInfo> disks;
  QList<VolumeFacts> volumes;
};

// The inventory from the files below `root` and the facts.
Inventory collectInventory(const QString& root, const Facts& facts);

// "<root><absolute>" ("/" and "" stand for the machine's own root).
QString underRoot(const QString& root, const QString& absolute);

// "Not Available": what a value the system does not give reads.
QString notAvailable();

// The kernel release's leading numbers: "6.1.0-18-amd64" -> 6, 1, 0.
void kernelVersion(const QString& release, int& major, int& minor, int& build);

}  // namespace px::sysinfo
