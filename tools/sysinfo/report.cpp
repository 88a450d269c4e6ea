/*
 * Turns a filled inventory into text in two forms: a short summary, and sections of key/value
 * pairs that are also written out as the lines of an ini-style report. Nothing is read from the
 * system here; the functions only format what the inventory holds. The report lines are built from
 * the same sections, so a change to a section's name, key or value reaches the report as well.
 * Values are cleaned of line breaks once, after the last section is filled.
 */
#include "tools/sysinfo/report.h"

#include <algorithm>

namespace px::sysinfo {

namespace {

// Falls back to the first screen when none is marked primary, and gives null only for an empty
// list. The pointer leads into inv, so it must not outlive it.
const ScreenFacts* primaryScreen(const Inventory& inv) {
  for (const ScreenFacts& s : inv.display.screens)
    if (s.primary) return &s;
  return inv.display.screens.isEmpty() ? nullptr : &inv.display.screens.first();
}

// The result may be a printer that is merely the first in the list; a caller to whom the
// difference matters has to look at isDefault again.
const PrinterInfo* mainPrinter(const Inventory& inv) {
  for (const PrinterInfo& p : inv.printers)
    if (p.isDefault) return &p;
  return inv.printers.isEmpty() ? nullptr : &inv.printers.first();
}

QString adapterText(const NetworkAdapter& a) {
  return a.description.isEmpty() ? a.name : a.description + QStringLiteral(" (") + a.name + u')';
}

QString orNotAvailable(const QString& s) { return s.isEmpty() ? notAvailable() : s; }

// A negative size stands for an unknown one and is caught here, because formatSize would cut -1 /
// 1024 to 0 and write "0 KB".
QString sizeOrNotAvailable(qint64 bytes) { return bytes < 0 ? notAvailable() : formatSize(bytes); }

QString screenText(const ScreenFacts& s) {
  return QStringLiteral("%1 %2 x %3, %4 bit%5")
      .arg(s.name)
      .arg(s.width)
      .arg(s.height)
      .arg(s.depth)
      .arg(s.primary ? QStringLiteral(" (primary)") : QString());
}

// One line of text whatever the value held: a report line is one ini line.
QString oneLine(QString s) {
  // Characters are replaced one for one, so CR LF becomes two blanks and the length stays the
  // same.
  for (QChar& c : s)
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  return s;
}

}  // namespace

// The day count is not limited, while hours, minutes and seconds are remainders padded to two
// digits. For 93784 seconds: 93784 / 86400 is 1 day, 26 % 24 is 2, 1563 % 60 is 3 and 4 seconds
// remain, giving "1 day, 02:03:04".
QString formatUpTime(qint64 seconds) {
  if (seconds < 0) return notAvailable();
  const qint64 days = seconds / 86400;
  return QStringLiteral("%1 %2, %3:%4:%5")
      .arg(days)
      .arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days"))
      .arg(seconds / 3600 % 24, 2, 10, QLatin1Char('0'))
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Only gigabytes keep a decimal; the smaller units are cut by integer division. So 1536 MB reads
// "1.5 GB", 1048575 bytes read "1023 KB", and anything below 1024 bytes reads "0 KB".
QString formatSize(qint64 bytes) {
  constexpr qint64 kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  if (bytes >= kGb) return QString::number(static_cast<double>(bytes) / kGb, 'f', 1) + QStringLiteral(" GB");
  if (bytes >= kMb) return QString::number(bytes / kMb) + QStringLiteral(" MB");
  return QString::number(bytes / kKb) + QStringLiteral(" KB");
}

QStringList summaryLines(const Inventory& inv) {
  QStringList lines;
  lines << QStringLiteral("Machine: %1 (User: %2)").arg(inv.machine, inv.user);
  lines << QStringLiteral("System Up Time: %1").arg(formatUpTime(inv.upTimeSeconds));
  // A figure the system's files did not give reads "Not Available", never 0.
  auto figure = [](qint64 value, qint64 unit, const char* suffix) {
    return value < 0 ? notAvailable() : QString::number(value / unit) + QLatin1String(suffix);
  };
  // A frequency of 0 is turned into -1 first, since figure takes only negative values as unknown
  // and would otherwise write "0 Mhz".
  lines << QStringLiteral("CPU: %1 %2 - %3")
               .arg(inv.cpu.description, inv.cpu.vendor, figure(inv.cpu.mhz > 0 ? inv.cpu.mhz : -1, 1, " Mhz"));
  // The units differ on purpose of the line's format: the total is divided down to MB, the free
  // part only to KB.
  lines << QStringLiteral("Memory: %1 (%2 free)")
               .arg(figure(inv.memory.total, 1048576, " MB"), figure(inv.memory.available, 1024, " KB"));
  // The release text decides for the three numbers together: the brackets hold either a whole
  // version or "Not Available".
  lines << QStringLiteral("OS: %1 [%2]")
               .arg(inv.os.name,
                    inv.os.release.isEmpty()
                        ? notAvailable()
                        : QStringLiteral("%1.%2.%3").arg(inv.os.major).arg(inv.os.minor).arg(inv.os.build));
  // Without a screen, s refers to the default-constructed local one, so the Video line is still
  // written and the code below needs no null test. The local must live as long as s is used.
  const ScreenFacts* screen = primaryScreen(inv);
  const ScreenFacts none;
  const ScreenFacts& s = screen != nullptr ? *screen : none;
  lines << QStringLiteral("Video: %1 (%2 x %3 - %4 bit)")
               .arg(inv.display.adapter)
               .arg(s.width)
               .arg(s.height)
               .arg(s.depth);
  if (!inv.sound.isEmpty()) lines << QStringLiteral("Sound: %1").arg(inv.sound.first().name);
  // The address and MAC lines belong to the first adapter and are left out one by one when it has
  // none; a later adapter's address is not used in their place.
  if (!inv.network.isEmpty()) {
    const NetworkAdapter& a = inv.network.first();
    lines << QStringLiteral("Network: %1").arg(adapterText(a));
    if (!a.addresses.isEmpty()) lines << QStringLiteral("IP Address: %1").arg(a.addresses.first());
    if (!a.mac.isEmpty()) lines << QStringLiteral("MAC Address: %1").arg(a.mac);
  }
  if (const PrinterInfo* p = mainPrinter(inv)) lines << QStringLiteral("Printer: %1 on %2").arg(p->name, p->port);
  return lines;
}

QList<Section> reportSections(const Inventory& inv) {
  QList<Section> out;
  // The reference returned leads into the last element of out, and the next append may move the
  // elements. Each section must therefore be filled completely before add is called again. The
  // return type is spelled out because a deduced one would give a copy, and the pairs appended to
  // it would be lost.
  auto add = [&out](const QString& name, const QString& title) -> QList<QPair<QString, QString>>& {
    out.append({name, title, {}});
    return out.last().items;
  };

  auto& machine = add(QStringLiteral("Machine"), QStringLiteral("Machine"));
  machine.append({QStringLiteral("Name"), inv.machine});
  machine.append({QStringLiteral("User"), inv.user});
  machine.append({QStringLiteral("UpTime"), formatUpTime(inv.upTimeSeconds)});
  machine.append({QStringLiteral("Architecture"), orNotAvailable(inv.architecture)});

  auto& cpu = add(QStringLiteral("Processor"), QStringLiteral("Processor"));
  cpu.append({QStringLiteral("Description"), inv.cpu.description});
  cpu.append({QStringLiteral("Vendor"), orNotAvailable(inv.cpu.vendor)});
  cpu.append(
      {QStringLiteral("Frequency"), inv.cpu.mhz > 0 ? QStringLiteral("%1 MHz").arg(inv.cpu.mhz) : notAvailable()});
  cpu.append({QStringLiteral("Packages"), QString::number(inv.cpu.packages)});
  cpu.append({QStringLiteral("Cores"), QString::number(inv.cpu.cores)});
  cpu.append({QStringLiteral("LogicalProcessors"), QString::number(inv.cpu.logical)});
  cpu.append({QStringLiteral("Cache"), orNotAvailable(inv.cpu.cache)});

  auto& mem = add(QStringLiteral("Memory"), QStringLiteral("Memory"));
  mem.append({QStringLiteral("Physical"), sizeOrNotAvailable(inv.memory.total)});
  mem.append({QStringLiteral("Free"), sizeOrNotAvailable(inv.memory.available)});
  mem.append({QStringLiteral("SwapTotal"), sizeOrNotAvailable(inv.memory.swapTotal)});
  mem.append({QStringLiteral("SwapFree"), sizeOrNotAvailable(inv.memory.swapFree)});

  auto& os = add(QStringLiteral("OperatingSystem"), QStringLiteral("Operating System"));
  os.append({QStringLiteral("Name"), inv.os.name});
  os.append(
      {QStringLiteral("Version"), QStringLiteral("%1.%2.%3").arg(inv.os.major).arg(inv.os.minor).arg(inv.os.build)});
  os.append({QStringLiteral("Kernel"), orNotAvailable(inv.os.release)});
  os.append({QStringLiteral("ID"), orNotAvailable(inv.os.id)});
  os.append({QStringLiteral("VersionID"), orNotAvailable(inv.os.versionId)});

  auto& display = add(QStringLiteral("Display"), QStringLiteral("Display"));
  display.append({QStringLiteral("Adapter"), inv.display.adapter});
  display.append({QStringLiteral("Driver"), orNotAvailable(inv.display.driver)});
  display.append({QStringLiteral("Screens"), QString::number(inv.display.screens.size())});
  // Keys count from 1, so the first screen is "Screen1"; the devices, adapters, printers, disks
  // and volumes below are numbered the same way.
  for (int i = 0; i < inv.display.screens.size(); ++i)
    display.append({QStringLiteral("Screen%1").arg(i + 1), screenText(inv.display.screens[i])});

  auto& sound = add(QStringLiteral("Sound"), QStringLiteral("Sound"));
  sound.append({QStringLiteral("Devices"), QString::number(inv.sound.size())});
  for (int i = 0; i < inv.sound.size(); ++i) sound.append({QStringLiteral("Device%1").arg(i + 1), inv.sound[i].name});

  auto& net = add(QStringLiteral("Network"), QStringLiteral("Network"));
  net.append({QStringLiteral("Adapters"), QString::number(inv.network.size())});
  for (int i = 0; i < inv.network.size(); ++i) {
    const NetworkAdapter& a = inv.network[i];
    // The number goes into every key of the adapter, as in "Adapter2" and "Adapter2.MAC", which
    // keeps the keys of several adapters apart within the one section.
    const QString n = QStringLiteral("Adapter%1").arg(i + 1);
    net.append({n, adapterText(a)});
    net.append({n + QStringLiteral(".Driver"), orNotAvailable(a.driver)});
    net.append({n + QStringLiteral(".MAC"), orNotAvailable(a.mac)});
    net.append(
        {n + QStringLiteral(".IP"), a.addresses.isEmpty() ? notAvailable() : a.addresses.join(QStringLiteral(", "))});
    net.append({n + QStringLiteral(".State"), orNotAvailable(a.state)});
    net.append({n + QStringLiteral(".Speed"),
                a.speedMbps > 0 ? QStringLiteral("%1 Mbit/s").arg(a.speedMbps) : notAvailable()});
  }

  auto& printers = add(QStringLiteral("Printers"), QStringLiteral("Printers"));
  printers.append({QStringLiteral("Printers"), QString::number(inv.printers.size())});
  const PrinterInfo* def = mainPrinter(inv);
  // mainPrinter may have fallen back to the first printer, so the mark is tested again: a printer
  // not marked as default is not reported as one.
  printers.append({QStringLiteral("Default"), def != nullptr && def->isDefault ? def->name : notAvailable()});
  for (int i = 0; i < inv.printers.size(); ++i)
    printers.append(
        {QStringLiteral("Printer%1").arg(i + 1), inv.printers[i].name + QStringLiteral(" on ") + inv.printers[i].port});

  auto& storage = add(QStringLiteral("Storage"), QStringLiteral("Storage"));
  storage.append({QStringLiteral("Disks"), QString::number(inv.disks.size())});
  for (int i = 0; i < inv.disks.size(); ++i) {
    const DiskInfo& d = inv.disks[i];
    // The texts go into one arg call, which fills the places in a single pass. With chained calls
    // a "%2" inside a model name would be taken for a place to fill.
    storage.append(
        {QStringLiteral("Disk%1").arg(i + 1), QStringLiteral("%1 %2, %3%4")
                                                  .arg(d.name, orNotAvailable(d.model), formatSize(d.size),
                                                       d.removable ? QStringLiteral(", removable") : QString())});
  }
  storage.append({QStringLiteral("Volumes"), QString::number(inv.volumes.size())});
  for (int i = 0; i < inv.volumes.size(); ++i) {
    const VolumeFacts& v = inv.volumes[i];
    storage.append({QStringLiteral("Volume%1").arg(i + 1),
                    QStringLiteral("%1 (%2 on %3), %4, %5 free%6")
                        .arg(v.root, v.fsType, v.device, formatSize(v.total), formatSize(v.free),
                             v.readOnly ? QStringLiteral(", read-only") : QString())});
  }

  // Runs after all sections are complete, so it covers each value whatever its source. A line
  // break left in a device name would otherwise start a new line in the report, which could read
  // as another key or section.
  for (Section& s : out)
    for (auto& kv : s.items) kv.second = oneLine(kv.second);
  return out;
}

QString reportBanner() { return QStringLiteral("Parcelox System Inventory 1.0"); }

QStringList reportLines(const Inventory& inv, const QDateTime& when) {
  QStringList lines;
  lines << reportBanner();
  // The machine name is flattened here separately, because this line takes it straight from the
  // inventory and not from the sections already treated.
  lines << QStringLiteral("; %1, %2").arg(oneLine(inv.machine), when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  for (const Section& s : reportSections(inv)) {
    lines << u'[' + s.name + u']';
    for (const auto& kv : s.items) lines << kv.first + u'=' + kv.second;
  }
  return lines;
}

}  // namespace px::sysinfo
