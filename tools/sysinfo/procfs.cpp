/*
 * Turns the text of /proc below a root into tick counts, load percentages and a process list. The
 * file helpers give empty text for a file that cannot be read, so a failure ends as an empty list,
 * a load of 0 or a process left out, not as an error. CpuMonitor keeps the last total line between
 * calls and measures the next reading against it.
 */
#include "tools/sysinfo/procfs.h"

#include <unistd.h>

#include <QHash>
#include <QStringList>
#include <algorithm>

#include "tools/sysinfo/root_files.h"

namespace px::sysinfo {

namespace {

QHash<QString, QString> userNames(const QString& root) {
  QHash<QString, QString> out;
  for (const QString& line : readLines(root, QStringLiteral("/etc/passwd"))) {
    const QStringList f = line.split(u':');
    if (f.size() > 2 && !out.contains(f[2])) out.insert(f[2], f[0]);
  }
  return out;
}

long pageSize() {
  static const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? size : 4096;
}

}  // namespace

long clockTicks() {
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : 100;
}

QList<CpuTimes> readCpuTimes(const QString& root) {
  QList<CpuTimes> out;
  for (const QString& line : readLines(root, QStringLiteral("/proc/stat"))) {
    if (!line.startsWith(QStringLiteral("cpu"))) continue;
    const QStringList f = line.simplified().split(u' ');
    CpuTimes t;
    t.name = f[0];
    quint64* fields[] = {&t.user, &t.nice, &t.system, &t.idle, &t.iowait, &t.irq, &t.softirq, &t.steal};
    // A line with fewer than eight figures leaves the rest at 0. The guest times that may follow
    // are already part of user and nice, so adding them would count them twice.
    for (int i = 0; i < 8 && i + 1 < f.size(); ++i) *fields[i] = f[i + 1].toULongLong();
    out.append(t);
  }
  return out;
}

double percentOf(quint64 partBefore, quint64 partAfter, const CpuTimes& before, const CpuTimes& after) {
  // The counts are unsigned: a counter that went back would wrap to a huge difference, so this is
  // tested before subtracting.
  if (after.total() <= before.total() || partAfter < partBefore) return 0;
  const double share =
      100.0 * static_cast<double>(partAfter - partBefore) / static_cast<double>(after.total() - before.total());
  return std::clamp(share, 0.0, 100.0);
}

CpuMonitor::CpuMonitor(QString root) : root_(std::move(root)) {}

int CpuMonitor::sample() {
  const QList<CpuTimes> now = readCpuTimes(root_);
  // last_ stays as it was, so the next good reading covers the whole gap.
  if (now.isEmpty()) return 0;
  const CpuTimes before = last_;
  last_ = now.first();
  return qRound(percentOf(before.busy(), last_.busy(), before, last_));
}

QList<ProcessInfo> readProcesses(const QString& root) {
  const QHash<QString, QString> users = userNames(root);
  QList<ProcessInfo> out;
  for (const QString& entry : listDir(root, QStringLiteral("/proc"))) {
    bool numeric = false;
    const int pid = entry.toInt(&numeric);
    if (!numeric) continue;
    const QString dir = QStringLiteral("/proc/") + entry;
    const QString stat = readText(root, dir + QStringLiteral("/stat"));
    // The name may itself hold blanks and parentheses, so it ends at the last ')', not the first.
    const int open = stat.indexOf(u'('), close = stat.lastIndexOf(u')');
    if (open < 0 || close < open) continue;
    ProcessInfo p;
    p.pid = pid;
    p.name = stat.mid(open + 1, close - open - 1);
    // f[0] is field 3 of stat, so f[n] is field n + 3: 11 and 12 are utime and stime, 17 the
    // thread count, 21 the resident pages.
    const QStringList f = stat.mid(close + 1).simplified().split(u' ');
    if (f.size() < 22) continue;
    p.state = f[0].isEmpty() ? QChar(u'?') : f[0][0];
    p.ppid = f[1].toInt();
    p.cpuSeconds = static_cast<double>(f[11].toULongLong() + f[12].toULongLong()) / clockTicks();
    p.threads = f[17].toInt();
    p.residentBytes = f[21].toLongLong() * pageSize();
    for (const QString& line : readLines(root, dir + QStringLiteral("/status"))) {
      if (!line.startsWith(QStringLiteral("Uid:"))) continue;
      const QString uid = line.mid(4).simplified().section(u' ', 0, 0);
      p.user = users.value(uid, uid);
    }
    QString cmd = readText(root, dir + QStringLiteral("/cmdline"));
    cmd.replace(QChar(0), u' ');
    p.commandLine = cmd.trimmed();
    out.append(p);
  }
  std::sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace px::sysinfo
