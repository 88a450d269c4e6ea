/*
 * Turns text files under /proc below a root into named objects, counters and instances, and
 * answers lookups of single values as text. A refresh moves the current sample to the previous
 * one, reads a new one and rebuilds the object list; lookups then work on the two stored samples
 * and open no file. Raw counters come from the newer sample alone, while rates need both, so they
 * give a number from the second refresh on.
 */
#include "tools/vantaro/perf_objects.h"

#include "tools/sysinfo/inventory.h"
#include "tools/sysinfo/root_files.h"

namespace px::vantaro {

namespace {

const QString kProcessor = QStringLiteral("Processor");
const QString kMemory = QStringLiteral("Memory");
const QString kNetwork = QStringLiteral("Network Interface");
const QString kDisk = QStringLiteral("PhysicalDisk");
const QString kSystem = QStringLiteral("System");

const QString kRaw = QStringLiteral("Raw count");
const QString kRate = QStringLiteral("Rate per second");
const QString kPercent = QStringLiteral("Percentage");
const QString kText = QStringLiteral("Text");

// One row serves twice: build() lists it as a counter, and value() uses it to find the number. A
// factor of 0 marks a raw count, a positive one a rate.
struct Indexed {
  const char* name;
  int index;  // field of the source line
  const char* description;
  double factor;  // a rate's bytes per unit (sectors: 512)
};

// /proc/net/dev: receive fields 0-7, transmit fields 8-15.
const Indexed kNetCounters[] = {
    {"Bytes Received", 0, "Bytes received on the interface", 0},
    {"Packets Received", 1, "Packets received on the interface", 0},
    {"Errors Received", 2, "Receive errors the driver counted", 0},
    {"Drops Received", 3, "Received packets dropped", 0},
    {"Bytes Sent", 8, "Bytes sent on the interface", 0},
    {"Packets Sent", 9, "Packets sent on the interface", 0},
    {"Errors Sent", 10, "Transmit errors the driver counted", 0},
    {"Drops Sent", 11, "Packets dropped before sending", 0},
    {"Bytes Received/sec", 0, "Bytes received per second since the last refresh", 1},
    {"Bytes Sent/sec", 8, "Bytes sent per second since the last refresh", 1},
};

// /proc/diskstats after the device name.
const Indexed kDiskCounters[] = {
    {"Reads Completed", 0, "Reads completed", 0},
    {"Sectors Read", 2, "512-byte sectors read", 0},
    {"Read Time (ms)", 3, "Milliseconds spent reading", 0},
    {"Writes Completed", 4, "Writes completed", 0},
    {"Sectors Written", 6, "512-byte sectors written", 0},
    {"Write Time (ms)", 7, "Milliseconds spent writing", 0},
    {"I/Os In Progress", 8, "Requests in progress now", 0},
    {"I/O Time (ms)", 9, "Milliseconds spent doing I/O", 0},
    {"Disk Read Bytes/sec", 2, "Bytes read per second since the last refresh", 512},
    {"Disk Write Bytes/sec", 6, "Bytes written per second since the last refresh", 512},
};

// processorValue() compares against these same strings, so a name added here also needs a branch
// there, or it shows as not available.
const struct {
  const char* name;
  const char* description;
} kProcessorCounters[] = {
    {"% Processor Time", "Share of time the processor was busy"},
    {"% User Time", "Share of time spent in user mode (nice included)"},
    {"% Privileged Time", "Share of time spent in the kernel"},
    {"% Interrupt Time", "Share of time spent serving interrupts"},
    {"% I/O Wait Time", "Share of time idle while waiting for I/O"},
    {"% Idle Time", "Share of time idle"},
};

// Text that is no number becomes 0 instead of being dropped, which keeps the later fields at their
// indexes.
QList<quint64> numbers(const QStringList& fields) {
  QList<quint64> out;
  for (const QString& f : fields) out.append(f.toULongLong());
  return out;
}

}  // namespace

PerfLibrary::PerfLibrary(QString root) : root_(std::move(root)) {
  // The clock runs before the first sample, so a sample that was read has a time of 0 or more and
  // -1 marks one never taken.
  clock_.start();
  int build = 0;
  sysinfo::kernelVersion(sysinfo::readText(root_, QStringLiteral("/proc/sys/kernel/osrelease")), major_, minor_, build);
}

// Each source fills its own part of the sample. A source without usable lines leaves that part
// empty, and build() then leaves the object out.
PerfLibrary::Sample PerfLibrary::read() const {
  Sample s;
  s.atMs = clock_.elapsed();
  s.cpu = sysinfo::readCpuTimes(root_);
  for (const QString& line : sysinfo::readLines(root_, QStringLiteral("/proc/meminfo"))) {
    const int colon = line.indexOf(u':');
    // "MemTotal:   2048 kB" becomes the pair "MemTotal" and "2048 kB"; the unit stays in the value
    // text.
    if (colon > 0) s.memory.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  for (const QString& line : sysinfo::readLines(root_, QStringLiteral("/proc/net/dev"))) {
    const int colon = line.indexOf(u':');
    // The two heading lines of /proc/net/dev have no colon and end here.
    if (colon < 0) continue;
    const QString name = line.left(colon).trimmed();
    // Columns are padded with runs of spaces. Without simplified() the split would give empty
    // fields and shift every index after them.
    const QList<quint64> n = numbers(line.mid(colon + 1).simplified().split(u' '));
    if (n.size() < 16) continue;
    s.net.insert(name, n);
    // A QHash has no useful order, so the names are also kept in the order of the lines for
    // display.
    s.netOrder.append(name);
  }
  for (const QString& line : sysinfo::readLines(root_, QStringLiteral("/proc/diskstats"))) {
    const QStringList f = line.simplified().split(u' ');
    // Three leading fields (major, minor, name) and at least 11 numbers, which covers the highest
    // index of kDiskCounters, 9.
    if (f.size() < 14) continue;
    const QString& name = f[2];
    if (name.startsWith(QStringLiteral("loop")) || name.startsWith(QStringLiteral("ram"))) continue;
    // Dropping the three leading fields makes f[3], the reads completed, index 0 of the table.
    s.disks.insert(name, numbers(f.mid(3)));
    s.diskOrder.append(name);
  }
  for (const QString& line : sysinfo::readLines(root_, QStringLiteral("/proc/stat"))) {
    const QStringList f = line.simplified().split(u' ');
    if (f.size() < 2) continue;
    // The keys inserted from here on must match the names listed in build() letter by letter, or
    // the counter is not listed.
    if (f[0] == u"ctxt") s.system.insert(QStringLiteral("Context Switches"), f[1]);
    if (f[0] == u"processes") s.system.insert(QStringLiteral("Processes Created"), f[1]);
    if (f[0] == u"procs_running") s.system.insert(QStringLiteral("Running Processes"), f[1]);
    if (f[0] == u"procs_blocked") s.system.insert(QStringLiteral("Blocked Processes"), f[1]);
  }
  const QStringList load = sysinfo::readText(root_, QStringLiteral("/proc/loadavg")).split(u' ');
  if (load.size() >= 4) {
    s.system.insert(QStringLiteral("Load Average (1 min)"), load[0]);
    s.system.insert(QStringLiteral("Load Average (5 min)"), load[1]);
    s.system.insert(QStringLiteral("Load Average (15 min)"), load[2]);
    // The fourth field is running/total: "2/345" gives "345".
    s.system.insert(QStringLiteral("Threads"), load[3].section(u'/', 1, 1));
  }
  const QString up = sysinfo::readText(root_, QStringLiteral("/proc/uptime")).section(u' ', 0, 0);
  if (!up.isEmpty()) s.system.insert(QStringLiteral("System Up Time (s)"), up);
  return s;
}

void PerfLibrary::refresh() {
  // The old sample must be saved before read() replaces it. After the first refresh before_ is
  // still the empty sample with time -1.
  before_ = now_;
  now_ = read();
  bool ok = false;
  const double up = now_.system.value(QStringLiteral("System Up Time (s)")).toDouble(&ok);
  // A missing up time gives an empty string, which fails to convert and so becomes -1.
  upTime_ = ok ? up : -1;
  build();
}

void PerfLibrary::build() {
  objects_.clear();
  if (!now_.cpu.isEmpty()) {
    PerfObject o{kProcessor, QStringLiteral("Processor times of /proc/stat"), {}, {}};
    for (const auto& c : kProcessorCounters)
      o.counters.append({QString::fromLatin1(c.name), kPercent, QString::fromLatin1(c.description)});
    // "cpu", the sum line, becomes "_Total" and "cpu3" becomes "3"; processorValue() turns the
    // names back.
    for (const sysinfo::CpuTimes& t : now_.cpu)
      o.instances.append(t.name == u"cpu" ? QStringLiteral("_Total") : t.name.mid(3));
    objects_.append(o);
  }
  if (!now_.memory.isEmpty()) {
    PerfObject o{kMemory, QStringLiteral("Memory figures of /proc/meminfo"), {}, {}};
    for (const auto& kv : now_.memory) o.counters.append({kv.first, kRaw, QStringLiteral("/proc/meminfo ") + kv.first});
    objects_.append(o);
  }
  if (!now_.netOrder.isEmpty()) {
    PerfObject o{kNetwork, QStringLiteral("Traffic of each network interface (/proc/net/dev)"), {}, now_.netOrder};
    for (const Indexed& c : kNetCounters)
      o.counters.append({QString::fromLatin1(c.name), c.factor > 0 ? kRate : kRaw, QString::fromLatin1(c.description)});
    objects_.append(o);
  }
  if (!now_.diskOrder.isEmpty()) {
    PerfObject o{kDisk, QStringLiteral("Transfers of each disk and partition (/proc/diskstats)"), {}, now_.diskOrder};
    for (const Indexed& c : kDiskCounters)
      o.counters.append({QString::fromLatin1(c.name), c.factor > 0 ? kRate : kRaw, QString::fromLatin1(c.description)});
    objects_.append(o);
  }
  if (!now_.system.isEmpty()) {
    PerfObject o{kSystem, QStringLiteral("Processes, load and up time of the whole system"), {}, {}};
    // This list sets the display order, which the hash cannot give, and a counter the sample lacks
    // is skipped.
    for (const char* name :
         {"Running Processes", "Blocked Processes", "Processes Created", "Context Switches", "Threads",
          "Load Average (1 min)", "Load Average (5 min)", "Load Average (15 min)", "System Up Time (s)"}) {
      const QString n = QString::fromLatin1(name);
      // Only the load averages start with L here, so they alone get the text type; a new name with
      // that letter would get it too.
      if (now_.system.contains(n)) o.counters.append({n, n.startsWith(u'L') ? kText : kRaw, n});
    }
    objects_.append(o);
  }
}

// The pointer goes into objects_, which the next refresh() clears. Keep the name, not the pointer,
// across refreshes.
const PerfObject* PerfLibrary::object(const QString& name) const {
  for (const PerfObject& o : objects_)
    if (o.name == name) return &o;
  return nullptr;
}

// Example: sectors going from 1000 to 1400 between samples at 1000 ms and 3000 ms, with factor
// 512, give 400 * 512 / 2 = "102400".
QString PerfLibrary::rate(quint64 before, quint64 now, double factor) const {
  const double seconds = static_cast<double>(now_.atMs - before_.atMs) / 1000.0;
  // These checks must come before the subtraction and the division: the counts are unsigned, so a
  // counter that was reset would wrap to a huge number, and equal times would divide by zero.
  if (before_.atMs < 0 || seconds <= 0 || now < before) return sysinfo::notAvailable();
  return QString::number(static_cast<double>(now - before) * factor / seconds, 'f', 0);
}

QString PerfLibrary::processorValue(const QString& counter, const QString& instance) const {
  const QString cpuName = instance == u"_Total" ? QStringLiteral("cpu") : QStringLiteral("cpu") + instance;
  const sysinfo::CpuTimes* now = nullptr;
  // Keeps its default values when the earlier sample does not have this processor.
  sysinfo::CpuTimes before;
  for (const sysinfo::CpuTimes& t : now_.cpu)
    if (t.name == cpuName) now = &t;
  for (const sysinfo::CpuTimes& t : before_.cpu)
    if (t.name == cpuName) before = t;
  if (now == nullptr) return sysinfo::notAvailable();
  // a is the earlier and b the later reading of the time the counter stands for; percentOf() also
  // gets both full samples.
  quint64 a = 0, b = 0;
  if (counter == u"% Processor Time") {
    a = before.busy(), b = now->busy();
  } else if (counter == u"% User Time") {
    a = before.user + before.nice, b = now->user + now->nice;
  } else if (counter == u"% Privileged Time") {
    a = before.system, b = now->system;
  } else if (counter == u"% Interrupt Time") {
    a = before.irq + before.softirq, b = now->irq + now->softirq;
  } else if (counter == u"% I/O Wait Time") {
    a = before.iowait, b = now->iowait;
  } else if (counter == u"% Idle Time") {
    a = before.idle, b = now->idle;
  } else {
    return sysinfo::notAvailable();
  }
  return QString::number(sysinfo::percentOf(a, b, before, *now), 'f', 2);
}

// Each object has its own lookup, and an unknown object, counter or instance ends in the
// not-available text. Network and disk share the table search below.
QString PerfLibrary::value(const QString& object, const QString& counter, const QString& instance) const {
  if (object == kProcessor) return processorValue(counter, instance);
  if (object == kMemory) {
    for (const auto& kv : now_.memory)
      if (kv.first == counter) return kv.second;
    return sysinfo::notAvailable();
  }
  if (object == kSystem) return now_.system.value(counter, sysinfo::notAvailable());
  const bool net = object == kNetwork;
  if (!net && object != kDisk) return sysinfo::notAvailable();
  const QHash<QString, QList<quint64>>& nowTable = net ? now_.net : now_.disks;
  const QHash<QString, QList<quint64>>& beforeTable = net ? before_.net : before_.disks;
  if (!nowTable.contains(instance)) return sysinfo::notAvailable();
  // On a const QHash, operator[] returns a copy and inserts nothing; the reference keeps that copy
  // alive to the end of the function.
  const QList<quint64>& n = nowTable[instance];
  auto find = [&](const Indexed* begin, const Indexed* end) -> QString {
    for (const Indexed* c = begin; c != end; ++c) {
      if (QString::fromLatin1(c->name) != counter) continue;
      if (c->index >= n.size()) return sysinfo::notAvailable();
      if (c->factor == 0) return QString::number(n[c->index]);
      // An interface or disk that appeared since the last refresh has no earlier count to compare
      // with.
      if (!beforeTable.contains(instance)) return sysinfo::notAvailable();
      return rate(beforeTable[instance].value(c->index), n[c->index], c->factor);
    }
    return sysinfo::notAvailable();
  };
  return net ? find(std::begin(kNetCounters), std::end(kNetCounters))
             : find(std::begin(kDiskCounters), std::end(kDiskCounters));
}

}  // namespace px::vantaro
