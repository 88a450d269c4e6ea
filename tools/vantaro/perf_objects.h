#pragma once
// The performance "library" of the counters window: objects and counters
// read from /proc below a root (see tools/sysinfo/inventory.h) each time
// it is refreshed. Processor, Memory, Network Interface, PhysicalDisk and
// System; rates and percentages are taken between the last two refreshes.
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "tools/sysinfo/procfs.h"

namespace px::vantaro {

struct CounterDef {
  QString name;
  QString type;  // "Raw count", "Rate per second", "Percentage", "Text"
  QString description;
};

struct PerfObject {
  QString name;
  QString description;
  QList<CounterDef> counters;
  QStringList instances;  // empty for an object without instances
};

class PerfLibrary {
 public:
  explicit PerfLibrary(QString root = {});

  // Reads every source again.
  void refresh();

  // The objects whose source could be read, in a fixed order.
  const QList<PerfObject>& objects() const { return objects_; }
  const PerfObject* object(const QString& name) const;
  // The counter's value for the instance ("" for an object without
  // instances) as text; "Not Available" when unknown.
  QString value(const QString& object, const QString& counter, const QString& instance = {}) const;

  // The kernel's version, shown as the library's.
  int major() const { return major_; }
  int minor() const { return minor_; }
  // Seconds since boot, at the last refresh; -1 unknown.
  double upTime() const { return upTime_; }

 private:
  struct Sample {
    qint64 atMs = -1;
    QList<sysinfo::CpuTimes> cpu;
    QList<QPair<QString, QString>> memory;  // key, value as written
    QHash<QString, QList<quint64>> net;     // 16 numbers per interface
    QStringList netOrder;
    QHash<QString, QList<quint64>> disks;  // the numbers after the name
    QStringList diskOrder;
    QHash<QString, QString> system;  // counter -> value text
  };
  Sample read() const;
  void build();
  QString processorValue(const QString& counter, const QString& instance) const;
  QString rate(quint64 before, quint64 now, double factor = 1) const;

  QString root_;
  QElapsedTimer clock_;
  Sample now_, before_;
  QList<PerfObject> objects_;
  int major_ = 0, minor_ = 0;
  double upTime_ = -1;
};

}  // namespace px::vantaro
