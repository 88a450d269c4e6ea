/*
 * Turns the text files of a Linux system into one Inventory value. collectInventory calls one
 * reader per section; the readers share no state, so each depends only on the root it is given
 * and, for display, network and printers, on the Facts as well. probeFacts is the one place that
 * asks the live session, and its result is passed in rather than fetched by the readers. Values
 * that cannot be read are left at a default, such as -1, 0 or an empty string, or become the
 * notAvailable() text.
 */
#include "tools/sysinfo/inventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTextStream>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "desktop/common/local_path.h"
#include "platform/process.h"
#include "tools/sysinfo/root_files.h"

namespace px::sysinfo {

namespace {

// The pairs "key : value" of /proc/cpuinfo, one map per processor block.
QList<QList<QPair<QString, QString>>> cpuBlocks(const QString& root) {
  QList<QList<QPair<QString, QString>>> blocks;
  // One empty block is open from the start, so blocks.last() is valid for the first line read.
  blocks.emplace_back();
  for (const QString& line : readLines(root, QStringLiteral("/proc/cpuinfo"))) {
    if (line.trimmed().isEmpty()) {
      // A new block opens only after one with content, so several blank lines in a row do not
      // produce empty blocks.
      if (!blocks.last().isEmpty()) blocks.emplace_back();
      continue;
    }
    const int colon = line.indexOf(u':');
    if (colon < 0) continue;
    // The split is at the first colon, so a value may contain colons itself.
    blocks.last().append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  // Drops the block left open by a trailing blank line, or the initial one when nothing was read.
  // An unreadable file therefore gives an empty list.
  if (blocks.last().isEmpty()) blocks.removeLast();
  return blocks;
}

QString field(const QList<QPair<QString, QString>>& block, const QString& key) {
  // The first match wins and case is ignored, so asking for "Processor" also finds "processor". An
  // absent key and an empty value look the same to the caller.
  for (const auto& kv : block)
    if (kv.first.compare(key, Qt::CaseInsensitive) == 0) return kv.second;
  return {};
}

CpuInfo readCpu(const QString& root) {
  CpuInfo cpu;
  const auto blocks = cpuBlocks(root);
  QSet<QString> packages;
  QSet<QString> cores;
  for (const auto& block : blocks) {
    // A block without this key, such as a closing one that only names the hardware, adds no
    // processor but can still supply the description or vendor.
    const bool processor = !field(block, QStringLiteral("processor")).isEmpty();
    if (processor) ++cpu.logical;
    if (cpu.description.isEmpty()) {
      // The keys are tried in order of preference within a block, and the first block that yields
      // a text settles it. Since field() ignores case, "Processor" can return the plain index of a
      // "processor : 0" line; the digits-only test rejects that.
      for (const char* key : {"model name", "Hardware", "Processor", "cpu model", "cpu"}) {
        const QString v = field(block, QString::fromLatin1(key));
        // ARM kernels write "Processor : 0" style numbers in some versions.
        if (!v.isEmpty() && !v.contains(QRegularExpression(QStringLiteral("^\\d+$")))) {
          cpu.description = v;
          break;
        }
      }
    }
    if (cpu.vendor.isEmpty()) {
      cpu.vendor = field(block, QStringLiteral("vendor_id"));
      if (cpu.vendor.isEmpty()) cpu.vendor = field(block, QStringLiteral("CPU implementer"));
    }
    // A missing or unparsable value converts to 0, which leaves the field open for the next block.
    if (cpu.mhz == 0) cpu.mhz = qRound(field(block, QStringLiteral("cpu MHz")).toDouble());
    if (cpu.cache.isEmpty()) cpu.cache = field(block, QStringLiteral("cache size"));
    const QString package = field(block, QStringLiteral("physical id"));
    if (!package.isEmpty()) {
      packages.insert(package);
      // Core ids repeat from one package to the next, so the package is part of the key. Two
      // packages with cores 0 and 1 give "0/0", "0/1", "1/0" and "1/1", hence 4 cores, while
      // hardware threads of one core fall onto the same entry.
      cores.insert(package + u'/' + field(block, QStringLiteral("core id")));
    }
  }
  bool ok = false;
  const qint64 khz =
      readText(root, QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")).toLongLong(&ok);
  // cpufreq counts in kHz, so 2400000 becomes 2400 MHz. It replaces the "cpu MHz" figure, which
  // can be the momentary clock rate.
  if (ok && khz > 0) cpu.mhz = static_cast<int>(khz / 1000);
  // Without any "physical id" a machine with processors counts as one package; if no processor was
  // found either, the count stays 0.
  cpu.packages = packages.isEmpty() ? (cpu.logical > 0 ? 1 : 0) : static_cast<int>(packages.size());
  // Without topology data each logical processor counts as a core.
  cpu.cores = cores.isEmpty() ? cpu.logical : static_cast<int>(cores.size());
  if (cpu.description.isEmpty()) cpu.description = notAvailable();
  return cpu;
}

MemoryInfo readMemory(const QString& root) {
  QHash<QString, qint64> kb;
  for (const QString& line : readLines(root, QStringLiteral("/proc/meminfo"))) {
    const int colon = line.indexOf(u':');
    if (colon < 0) continue;
    bool ok = false;
    // "MemTotal:  8167424 kB" leaves "8167424" after trimming and cutting at the first space.
    // Lines whose value is not a number are not stored.
    const qint64 v = line.mid(colon + 1).trimmed().section(u' ', 0, 0).toLongLong(&ok);
    if (ok) kb.insert(line.left(colon).trimmed(), v);
  }
  MemoryInfo m;
  auto bytes = [&](const char* key) {
    // An absent key gives -1, so it stays distinct from a real 0, such as the swap size of a
    // machine without swap.
    return kb.contains(QString::fromLatin1(key)) ? kb.value(QString::fromLatin1(key)) * 1024 : -1;
  };
  m.total = bytes("MemTotal");
  m.available = bytes("MemAvailable");
  if (m.available < 0) m.available = bytes("MemFree");
  m.swapTotal = bytes("SwapTotal");
  m.swapFree = bytes("SwapFree");
  return m;
}

// KEY=value lines, the value unquoted.
QHash<QString, QString> osRelease(const QString& root) {
  QStringList lines = readLines(root, QStringLiteral("/etc/os-release"));
  // The second path is read only when the first gives no lines; the two files are not merged.
  if (lines.isEmpty()) lines = readLines(root, QStringLiteral("/usr/lib/os-release"));
  QHash<QString, QString> out;
  for (const QString& line : lines) {
    const int eq = line.indexOf(u'=');
    if (eq <= 0 || line.startsWith(u'#')) continue;
    QString v = line.mid(eq + 1).trimmed();
    // Quotes come off only as a matching pair. The size test keeps a lone quote character from
    // serving as its own closing quote.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
      const QChar quote = v.front();
      v = v.mid(1, v.size() - 2);
      // Backslash escapes are resolved only in double quotes, as in a shell: \" becomes " and \$
      // becomes $. Inside single quotes a backslash stays as written.
      if (quote == u'"') v.replace(QRegularExpression(QStringLiteral("\\\\(.)")), QStringLiteral("\\1"));
    }
    out.insert(line.left(eq).trimmed(), v);
  }
  return out;
}

OsInfo readOs(const QString& root) {
  OsInfo os;
  const QHash<QString, QString> rel = osRelease(root);
  os.name = rel.value(QStringLiteral("PRETTY_NAME"));
  if (os.name.isEmpty()) os.name = rel.value(QStringLiteral("NAME"));
  if (os.name.isEmpty()) os.name = QStringLiteral("Linux");
  os.id = rel.value(QStringLiteral("ID"));
  os.versionId = rel.value(QStringLiteral("VERSION_ID"));
  os.release = readText(root, QStringLiteral("/proc/sys/kernel/osrelease"));
  kernelVersion(os.release, os.major, os.minor, os.build);
  return os;
}

// "KEY=value" lines of a sysfs "uevent" file.
QHash<QString, QString> uevent(const QString& root, const QString& path) {
  QHash<QString, QString> out;
  for (const QString& line : readLines(root, path)) {
    const int eq = line.indexOf(u'=');
    if (eq > 0) out.insert(line.left(eq), line.mid(eq + 1));
  }
  return out;
}

// The card's name from the PCI id list below the root, or "".
QString pciName(const QString& root, const QString& pciId) {
  // The id has the form "vendor:device" in hex, lower-cased here for comparison. A device without
  // a PCI id passes "", which splits into one part and returns "", so callers fall back to the
  // driver name.
  const QStringList ids = pciId.toLower().split(u':');
  if (ids.size() != 2) return {};
  // The second list is consulted only if the first cannot be opened or does not know the vendor.
  for (const char* list : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    QFile f(underRoot(root, QString::fromLatin1(list)));
    if (!f.open(QIODevice::ReadOnly)) continue;
    QString vendor;
    QTextStream in(&f);
    while (!in.atEnd()) {
      const QString line = in.readLine();
      if (line.isEmpty() || line.startsWith(u'#')) continue;
      // In this format vendors start in the first column, their devices are indented by one tab
      // and subsystems by two. The scan finds the vendor first and then looks only at the lines
      // below it.
      if (!line.startsWith(u'\t')) {
        if (!vendor.isEmpty()) break;  // past our vendor's devices
        if (line.left(4).toLower() == ids[0]) vendor = line.mid(4).trimmed();
        continue;
      }
      if (vendor.isEmpty() || line.startsWith(QStringLiteral("\t\t"))) continue;
      // For "\t5912  HD Graphics 630" the id is characters 1 to 4 and the name is the trimmed
      // rest, which is put after the vendor's name.
      if (line.mid(1, 4).toLower() == ids[1]) return vendor + u' ' + line.mid(5).trimmed();
    }
    // The vendor is known but the device is not: the vendor's name alone is still returned.
    if (!vendor.isEmpty()) return vendor;
  }
  return {};
}

DisplayInfo readDisplay(const QString& root, const Facts& facts) {
  DisplayInfo d;
  d.screens = facts.screens;
  // The anchored pattern keeps "card0" but drops connector entries such as "card0-HDMI-A-1".
  const QStringList cards =
      listDir(root, QStringLiteral("/sys/class/drm")).filter(QRegularExpression(QStringLiteral("^card\\d+$")));
  for (const QString& card : cards) {
    const auto ev = uevent(root, QStringLiteral("/sys/class/drm/") + card + QStringLiteral("/device/uevent"));
    if (ev.isEmpty()) continue;
    d.driver = ev.value(QStringLiteral("DRIVER"));
    d.adapter = pciName(root, ev.value(QStringLiteral("PCI_ID")));
    if (d.adapter.isEmpty()) d.adapter = d.driver;
    // The first card with a name or at least a driver wins; later cards are not looked at.
    if (!d.adapter.isEmpty()) break;
  }
  // Reached with an empty adapter only if no card gave a driver either, so the driver field stays
  // empty beside the framebuffer's name.
  if (d.adapter.isEmpty()) d.adapter = readText(root, QStringLiteral("/sys/class/graphics/fb0/name"));
  if (d.adapter.isEmpty()) d.adapter = notAvailable();
  return d;
}

QList<SoundDevice> readSound(const QString& root) {
  // " 0 [PCH   ]: HDA-Intel - HDA Intel PCH" gives index 0, id "PCH" and name "HDA Intel PCH". The
  // dash needs spaces around it, so the one in "HDA-Intel" does not split the text. The indented
  // second line of a card does not match and is skipped.
  static const QRegularExpression card(QStringLiteral("^\\s*(\\d+)\\s+\\[([^\\]]*)\\]:\\s*(.*?)\\s+-\\s+(.*)$"));
  QList<SoundDevice> out;
  for (const QString& line : readLines(root, QStringLiteral("/proc/asound/cards"))) {
    const auto m = card.match(line);
    if (!m.hasMatch()) continue;
    out.append({m.captured(1).toInt(), m.captured(2).trimmed(), m.captured(4).trimmed()});
  }
  return out;
}

QList<NetworkAdapter> readNetwork(const QString& root, const Facts& facts) {
  QList<NetworkAdapter> out;
  for (const QString& name : listDir(root, QStringLiteral("/sys/class/net"))) {
    const QString dir = QStringLiteral("/sys/class/net/") + name;
    if (readText(root, dir + QStringLiteral("/type")) == u"772") continue;  // loopback
    NetworkAdapter a;
    a.name = name;
    a.mac = readText(root, dir + QStringLiteral("/address"));
    a.state = readText(root, dir + QStringLiteral("/operstate"));
    a.mtu = readText(root, dir + QStringLiteral("/mtu")).toInt();
    // The kernel can report -1 for an unknown speed, and the clamp turns that into 0. A value that
    // cannot be read also gives 0.
    a.speedMbps = std::max(0, readText(root, dir + QStringLiteral("/speed")).toInt());
    const auto ev = uevent(root, dir + QStringLiteral("/device/uevent"));
    // Adapters backed by hardware have a "device" entry; bridges and other virtual interfaces do
    // not.
    a.physical = QFileInfo::exists(underRoot(root, dir + QStringLiteral("/device")));
    a.driver = ev.value(QStringLiteral("DRIVER"));
    a.description = pciName(root, ev.value(QStringLiteral("PCI_ID")));
    if (a.description.isEmpty()) a.description = a.driver;
    // Facts only add to adapters found in the tree and never create one. The tree's MAC takes
    // precedence, and the one from Facts fills a gap.
    for (const InterfaceFacts& f : facts.interfaces) {
      if (f.name != name) continue;
      a.addresses = f.addresses;
      if (a.mac.isEmpty()) a.mac = f.mac;
    }
    out.append(a);
  }
  // The sort must be stable: the comparison sees only physical against virtual, so the order of
  // listDir survives within both groups.
  std::stable_sort(out.begin(), out.end(),
                   [](const NetworkAdapter& x, const NetworkAdapter& y) { return x.physical && !y.physical; });
  return out;
}

// The device address of each printer of CUPS's configuration below the
// root, and its default printer; user names and passwords in an address
// are left out.
QHash<QString, QString> printerPorts(const QString& root, QString& defaultPrinter) {
  static const QRegularExpression open(QStringLiteral("^<(Default)?Printer\\s+([^>]+)>$"));
  QHash<QString, QString> ports;
  QString current;
  for (const QString& raw : readLines(root, QStringLiteral("/etc/cups/printers.conf"))) {
    const QString line = raw.trimmed();
    const auto m = open.match(line);
    if (m.hasMatch()) {
      current = m.captured(2).trimmed();
      if (!m.captured(1).isEmpty()) defaultPrinter = current;
    } else if (line.startsWith(QStringLiteral("</"))) {
      // Ends the printer's section, so a later DeviceURI outside of one is not credited to it.
      current.clear();
    } else if (!current.isEmpty() && line.startsWith(QStringLiteral("DeviceURI "))) {
      // 10 is the length of "DeviceURI " with its space.
      const QUrl url(line.mid(10).trimmed());
      ports.insert(current, url.adjusted(QUrl::RemoveUserInfo).toString());
    }
  }
  return ports;
}

QList<PrinterInfo> readPrinters(const QString& root, const Facts& facts) {
  QString configuredDefault;
  const QHash<QString, QString> ports = printerPorts(root, configuredDefault);
  bool anyDefault = false;
  // The configured default counts only when Qt marks no printer as default; otherwise two printers
  // could both be shown as the default.
  for (const PrinterFacts& p : facts.printers) anyDefault = anyDefault || p.isDefault;
  QList<PrinterInfo> out;
  for (const PrinterFacts& p : facts.printers) {
    PrinterInfo info;
    info.name = p.name;
    info.description = p.description;
    info.isDefault = p.isDefault || (!anyDefault && p.name == configuredDefault);
    info.port = ports.value(p.name);
    if (info.port.isEmpty()) info.port = notAvailable();
    out.append(info);
  }
  return out;
}

QList<DiskInfo> readDisks(const QString& root) {
  QList<DiskInfo> out;
  for (const QString& name : listDir(root, QStringLiteral("/sys/block"))) {
    const QString dir = QStringLiteral("/sys/block/") + name;
    if (!QFileInfo::exists(underRoot(root, dir + QStringLiteral("/device")))) continue;  // loop, ram, ...
    DiskInfo d;
    d.name = name;
    d.model = readText(root, dir + QStringLiteral("/device/model"));
    // sysfs gives the size in 512-byte units whatever the disk's own sector size: 500118192 units
    // are 256060514304 bytes, about 238.5 GB.
    d.size = readText(root, dir + QStringLiteral("/size")).toLongLong() * 512;
    d.removable = readText(root, dir + QStringLiteral("/removable")) == u"1";
    out.append(d);
  }
  return out;
}

}  // namespace

QString notAvailable() { return QStringLiteral("Not Available"); }

QString underRoot(const QString& root, const QString& absolute) {
  if (root.isEmpty() || root == u"/") return absolute;
  // Trailing slashes are cut because `absolute` brings its own leading one: "/tmp/tree/" and
  // "/proc/uptime" give "/tmp/tree/proc/uptime".
  QString r = root;
  while (r.endsWith(u'/')) r.chop(1);
  return r + absolute;
}

void kernelVersion(const QString& release, int& major, int& minor, int& build) {
  // The second and third numbers are optional. A group that did not match converts to 0, so "5.10"
  // gives 5, 10, 0 and a text without leading digits sets all three outputs to 0.
  static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
  const auto m = numbers.match(release);
  major = m.captured(1).toInt();
  minor = m.captured(2).toInt();
  build = m.captured(3).toInt();
}

Facts probeFacts() {
  Facts f;
  f.hostName = QSysInfo::machineHostName();
  f.userName = fromLocalPath(user_name());
  f.architecture = QSysInfo::currentCpuArchitecture();
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* s : QGuiApplication::screens()) {
      // Qt's geometry is in device-independent pixels; 1280 x 720 at a ratio of 1.5 is a 1920 x
      // 1080 screen.
      const QSize px = s->geometry().size() * s->devicePixelRatio();
      f.screens.append({s->name(), px.width(), px.height(), s->depth(), s == primary});
    }
    for (const QPrinterInfo& p : QPrinterInfo::availablePrinters())
      f.printers.append({p.printerName(), p.description(), p.isDefault()});
  }
  for (const QNetworkInterface& n : QNetworkInterface::allInterfaces()) {
    InterfaceFacts i;
    i.name = n.name();
    i.mac = n.hardwareAddress().toLower();
    i.loopback = n.flags().testFlag(QNetworkInterface::IsLoopBack);
    QStringList v4, v6;
    for (const QNetworkAddressEntry& e : n.addressEntries()) {
      const QHostAddress ip = e.ip();
      (ip.protocol() == QAbstractSocket::IPv4Protocol ? v4 : v6).append(ip.toString());
    }
    i.addresses = v4 + v6;
    f.interfaces.append(i);
  }
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    // Pseudo file systems such as proc report a total of 0 and are left out here.
    if (!v.isValid() || !v.isReady() || v.bytesTotal() <= 0) continue;
    f.volumes.append({v.rootPath(), QString::fromLocal8Bit(v.device()), QString::fromLatin1(v.fileSystemType()),
                      v.bytesTotal(), v.bytesAvailable(), v.isReadOnly()});
  }
  return f;
}

Inventory collectInventory(const QString& root, const Facts& facts) {
  Inventory inv;
  inv.machine = readText(root, QStringLiteral("/proc/sys/kernel/hostname"));
  // The tree's own name comes first, so a fixture tree reports its machine and not the one running
  // the code.
  if (inv.machine.isEmpty()) inv.machine = facts.hostName;
  inv.user = facts.userName;
  inv.architecture = facts.architecture;
  bool ok = false;
  const double up = readText(root, QStringLiteral("/proc/uptime")).section(u' ', 0, 0).toDouble(&ok);
  // Only the first number of /proc/uptime is the up time; fractions are dropped, so "93784.52"
  // gives 93784. If it does not parse, -1 marks it unknown.
  inv.upTimeSeconds = ok ? static_cast<qint64>(std::floor(up)) : -1;
  inv.cpu = readCpu(root);
  inv.memory = readMemory(root);
  inv.os = readOs(root);
  inv.display = readDisplay(root, facts);
  inv.sound = readSound(root);
  inv.network = readNetwork(root, facts);
  inv.printers = readPrinters(root, facts);
  inv.disks = readDisks(root);
  inv.volumes = facts.volumes;
  return inv;
}

}  // namespace px::sysinfo
