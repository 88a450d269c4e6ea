/*
 * Checks the process list and the load figures against known input: a stored tree for exact
 * fields, the running system for a process that surely exists, and a temporary /proc/stat
 * rewritten between samples of one gauge. The samples build on each other, so their order matters.
 */
#include "tools/sysinfo/procfs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "platform/testsupport.h"

namespace px::sysinfo {
namespace {

const QString kFull = QStringLiteral(PX_SOURCE_DIR "/tools/sysinfo/testdata/full");

TEST(Procfs, ProcessesFromTheTree) {
  const QList<ProcessInfo> list = readProcesses(kFull);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].pid, 1);
  EXPECT_EQ(list[0].name, "systemd");
  EXPECT_EQ(list[0].user, "root");
  EXPECT_EQ(list[0].state, u'S');
  EXPECT_EQ(list[0].commandLine, "/sbin/init splash");
  // The stored ticks are divided by this system's tick rate, so the expected value must be too.
  EXPECT_DOUBLE_EQ(list[0].cpuSeconds, 200.0 / clockTicks());
  // A command name holding blanks and parentheses; a user the tree's
  // passwd names; a kernel thread without command line.
  EXPECT_EQ(list[1].name, "my (odd) name");
  EXPECT_EQ(list[1].ppid, 1);
  EXPECT_EQ(list[1].user, "mail");
  EXPECT_EQ(list[1].threads, 3);
  EXPECT_EQ(list[1].commandLine, "");
  EXPECT_GT(list[1].residentBytes, 0);
}

TEST(Procfs, OurOwnProcessIsListed) {
  bool found = false;
  // With no root given the list comes from the live /proc, where this test's own pid must appear.
  for (const ProcessInfo& p : readProcesses({}))
    found = found || p.pid == static_cast<int>(QCoreApplication::applicationPid());
  EXPECT_TRUE(found);
}

TEST(Procfs, CpuLoadBetweenSamples) {
  test::TempDir dir("procfs");
  const QString root = QString::fromStdString(dir.str());
  QDir().mkpath(root + "/proc");
  auto stat = [&](const char* text) { test::write_file(dir.sub("proc/stat"), text); };

  stat("cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\n");
  const QList<CpuTimes> t = readCpuTimes(root);
  ASSERT_EQ(t.size(), 2);
  EXPECT_EQ(t[0].name, "cpu");
  EXPECT_EQ(t[0].total(), 1000u);
  EXPECT_EQ(t[0].busy(), 200u);

  CpuMonitor gauge(root);
  // Nothing was sampled before, so the counts are measured against zeros: 200 of 1000 ticks.
  EXPECT_EQ(gauge.sample(), 20);  // since boot
  stat("cpu  175 0 100 825 0 0 0 0 0 0\n");
  EXPECT_EQ(gauge.sample(), 75);  // 75 of 100 ticks busy
  EXPECT_EQ(gauge.sample(), 0);   // no tick passed
  // The total grows by 100, all of it iowait, which busy() subtracts.
  stat("cpu  175 0 100 825 100 0 0 0 0 0\n");
  EXPECT_EQ(gauge.sample(), 0);  // waiting for I/O is not busy
  QFile::remove(root + "/proc/stat");
  EXPECT_EQ(gauge.sample(), 0);
}

}  // namespace
}  // namespace px::sysinfo
