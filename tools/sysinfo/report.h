#pragma once
// What the inventory looks like to the administrator: the summary lines of
// the viewer's main window, the sections of the detail window and of the
// report file "Vantaro.txt".
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "tools/sysinfo/inventory.h"

namespace px::sysinfo {

// The summary, one line per fact:
//   "Machine: %s (User: %s)", "System Up Time: %s", "CPU: %s %s - %d Mhz",
//   "Memory: %d MB (%d KB free)", "OS: %s [%d.%d.%d]",
//   "Video: %s (%d x %d - %d bit)" (the primary screen), and when the
//   machine has them "Sound: %s", "Network: %s", "IP Address: %s",
//   "MAC Address: %s" (of the first network adapter), "Printer: %s on %s"
//   (the default printer, else the first).
QStringList summaryLines(const Inventory& inv);

// "1 day, 02:03:04", "0 days, 00:00:59"; "Not Available" for a negative
// count.
QString formatUpTime(qint64 seconds);
// "238.5 GB", "512 MB", "64 KB".
QString formatSize(qint64 bytes);

// One section of the detail window (a tab) and of the report (an ini
// section): its ini name, its title, and key/value pairs.
struct Section {
  QString name;   // "Machine", "Processor", ...
  QString title;  // "Machine", "Processor", "Operating System", ...
  QList<QPair<QString, QString>> items;
};

// Machine, Processor, Memory, OperatingSystem, Display, Sound, Network,
// Printers, Storage, in this order.
QList<Section> reportSections(const Inventory& inv);

// The report's first line; a report file that begins with it (trimmed,
// ignoring case) is one of ours.
QString reportBanner();

// The whole report: the banner, a ";" comment naming the machine and the
// time, then every section as "[name]" and "key=value" lines.
QStringList reportLines(const Inventory& inv, const QDateTime& when);

}  // namespace px::sysinfo
