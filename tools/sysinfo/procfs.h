#pragma once
// Live readings of /proc below a root (see inventory.h): processor times
// for the CPU gauge and the performance counters, and the process list of
// the extended detail window.
#include <QList>
#include <QString>
#include <QtGlobal>

namespace px::sysinfo {

// One "cpu" line of /proc/stat, in clock ticks.
struct CpuTimes {
  QString name;  // "cpu" (all processors), "cpu0", ...
  quint64 user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  quint64 total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
  quint64 busy() const { return total() - idle - iowait; }
};

// Every "cpu" line of /proc/stat, the total first.
QList<CpuTimes> readCpuTimes(const QString& root);

// The share of `part` (busy, user, ...) in the ticks between two samples, in
// percent (0 to 100); 0 when no tick passed.
double percentOf(quint64 partBefore, quint64 partAfter, const CpuTimes& before, const CpuTimes& after);

// The processor load between one call and the next, for the gauge.
class CpuMonitor {
 public:
  explicit CpuMonitor(QString root = {});
  // Percent busy since the previous call (the first call: since boot);
  // 0 when /proc/stat cannot be read.
  int sample();

 private:
  QString root_;
  CpuTimes last_;
};

struct ProcessInfo {
  int pid = 0;
  int ppid = 0;
  QString name;  // the command name of "stat"
  QString user;  // from the root's /etc/passwd, else the number
  QChar state;
  int threads = 0;
  qint64 residentBytes = 0;
  double cpuSeconds = 0;  // user + system time
  QString commandLine;    // arguments joined by blanks
};

// Every process of /proc, by pid. Processes that end while they are read
// are left out.
QList<ProcessInfo> readProcesses(const QString& root);

// Clock ticks per second of /proc's times.
long clockTicks();

}  // namespace px::sysinfo
