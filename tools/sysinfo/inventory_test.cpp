// The inventory over two fixture machines: one with every kind of device,
// one without sound, network or printer.
#include "tools/sysinfo/inventory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tools/sysinfo/report.h"

namespace px::sysinfo {
namespace {

// PX_SOURCE_DIR has to be defined by the build as a string literal, because it is joined to the
// path at compile time.
const QString kFixtures = QStringLiteral(PX_SOURCE_DIR "/tools/sysinfo/testdata/");

Facts fullFacts() {
  Facts f;
  // Must not appear in any expected text: the fixture tree holds a host name, which takes
  // precedence over this one.
  f.hostName = QStringLiteral("unused");
  f.userName = QStringLiteral("admin");
  f.architecture = QStringLiteral("x86_64");
  // The primary screen is deliberately second in the list, so the summary's "1920 x 1080" shows
  // that the primary flag is followed and not the position.
  f.screens = {{QStringLiteral("DP-1"), 1280, 1024, 24, false}, {QStringLiteral("HDMI-1"), 1920, 1080, 24, true}};
  f.interfaces = {{QStringLiteral("lo"), QStringLiteral("00:00:00:00:00:00"), {QStringLiteral("127.0.0.1")}, true},
                  {QStringLiteral("eth0"),
                   QStringLiteral("52:54:00:12:34:56"),
                   {QStringLiteral("192.168.1.10"), QStringLiteral("fe80::5054:ff:fe12:3456")},
                   false}};
  // Neither printer is marked as default, so the expected "Default=Office" can only come from the
  // tree's CUPS configuration.
  f.printers = {{QStringLiteral("Lab"), QStringLiteral("Lab printer"), false},
                {QStringLiteral("Office"), QStringLiteral("Office printer"), false}};
  // The sizes are 100 and 50 times 1073741824 bytes, which the report prints as "100.0 GB" and
  // "50.0 GB free".
  f.volumes = {
      {QStringLiteral("/"), QStringLiteral("/dev/sda1"), QStringLiteral("ext4"), 107374182400, 53687091200, false}};
  return f;
}

// Architecture, printers and volumes stay empty, and loopback is the only interface, so the device
// sections have nothing to list.
Facts bareFacts() {
  Facts f;
  f.hostName = QStringLiteral("unused");
  f.userName = QStringLiteral("root");
  f.screens = {{QStringLiteral("VGA-1"), 1024, 768, 16, true}};
  f.interfaces = {{QStringLiteral("lo"), QString(), {QStringLiteral("127.0.0.1")}, true}};
  return f;
}

TEST(Inventory, SummaryLinesOfBothMachines) {
  struct Case {
    const char* tree;
    Facts facts;
    // The exact lines in their exact order. The bare machine has no lines for sound, network or
    // printer, so the summary must leave those out instead of printing "Not Available".
    QStringList lines;
  } cases[] = {
      {"full",
       fullFacts(),
       {QStringLiteral("Machine: gateway01 (User: admin)"), QStringLiteral("System Up Time: 1 day, 02:03:04"),
        QStringLiteral("CPU: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz GenuineIntel - 2400 Mhz"),
        QStringLiteral("Memory: 7976 MB (5242880 KB free)"),
        QStringLiteral("OS: Debian GNU/Linux 12 (bookworm) [6.1.0]"),
        QStringLiteral("Video: Intel Corporation HD Graphics 630 (1920 x 1080 - 24 bit)"),
        QStringLiteral("Sound: HDA Intel PCH"),
        QStringLiteral("Network: Intel Corporation Ethernet Connection (2) I219-V (eth0)"),
        QStringLiteral("IP Address: 192.168.1.10"), QStringLiteral("MAC Address: 52:54:00:12:34:56"),
        QStringLiteral("Printer: Office on socket://10.0.0.9:9100")}},
      {"bare",
       bareFacts(),
       {QStringLiteral("Machine: tiny (User: root)"), QStringLiteral("System Up Time: 0 days, 00:00:59"),
        QStringLiteral("CPU: QEMU Virtual CPU version 2.5+ AuthenticAMD - 1000 Mhz"),
        QStringLiteral("Memory: 512 MB (100000 KB free)"), QStringLiteral("OS: Alpine Linux v3.19 [6.6.7]"),
        QStringLiteral("Video: Not Available (1024 x 768 - 16 bit)")}},
  };
  for (const Case& c : cases) {
    // Names the tree in a failure message, since both cases share the same expectation below.
    SCOPED_TRACE(c.tree);
    const Inventory inv = collectInventory(kFixtures + QString::fromLatin1(c.tree), c.facts);
    // Comparing the joined text catches a missing, extra or reordered line in one check, and
    // std::string lets the failure print readable text.
    EXPECT_EQ(summaryLines(inv).join(u'\n').toStdString(), c.lines.join(u'\n').toStdString());
  }
}

// Section name -> its lines, from a whole report.
QMap<QString, QStringList> sectionsOf(const QStringList& report) {
  QMap<QString, QStringList> out;
  QString current;
  // The first two lines are the banner and the line with machine and time; they belong to no
  // section.
  for (const QString& line : report.mid(2)) {
    if (line.startsWith(u'[')) {
      current = line.mid(1, line.size() - 2);
      // A repeated heading would silently merge two sections in the map. EXPECT is used because
      // the fatal ASSERT macros need a function that returns void.
      EXPECT_FALSE(out.contains(current)) << current.toStdString();
      // The bare access creates the entry, so a section without lines still appears among the
      // keys.
      out[current];
    } else {
      // A line ahead of the first heading would land under the empty key and make the comparison
      // of the keys fail.
      out[current] << line;
    }
  }
  return out;
}

TEST(Inventory, ReportSectionsOfBothMachines) {
  // A fixed time lets the report's second line be compared as a whole.
  const QDateTime when(QDate(2024, 3, 1), QTime(12, 30, 0));
  const QStringList full = reportLines(collectInventory(kFixtures + QStringLiteral("full"), fullFacts()), when);
  // Fatal on purpose: full[0] and full[1] below would be out of range in a shorter report.
  ASSERT_GE(full.size(), 2);
  EXPECT_EQ(full[0], reportBanner());
  EXPECT_EQ(full[1], QStringLiteral("; gateway01, 2024-03-01 12:30:00"));
  const QMap<QString, QStringList> s = sectionsOf(full);
  // QMap returns its keys sorted, so this checks which sections exist, not the order in which the
  // report writes them.
  EXPECT_EQ(s.keys(), (QStringList{"Display", "Machine", "Memory", "Network", "OperatingSystem", "Printers",
                                   "Processor", "Sound", "Storage"}));
  // The figures tie in with the summary test: 7976 MB is 7.8 GB, and 5242880 KB free is 5.0 GB.
  // "Default=Office" appears although the facts mark no default printer.
  const QMap<QString, QStringList> expected = {
      {"Machine", {"Name=gateway01", "User=admin", "UpTime=1 day, 02:03:04", "Architecture=x86_64"}},
      {"Processor",
       {"Description=Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "Vendor=GenuineIntel", "Frequency=2400 MHz",
        "Packages=2", "Cores=4", "LogicalProcessors=4", "Cache=35840 KB"}},
      {"Memory", {"Physical=7.8 GB", "Free=5.0 GB", "SwapTotal=2.0 GB", "SwapFree=2.0 GB"}},
      {"OperatingSystem",
       {"Name=Debian GNU/Linux 12 (bookworm)", "Version=6.1.0", "Kernel=6.1.0-18-amd64", "ID=debian", "VersionID=12"}},
      {"Display",
       {"Adapter=Intel Corporation HD Graphics 630", "Driver=i915", "Screens=2", "Screen1=DP-1 1280 x 1024, 24 bit",
        "Screen2=HDMI-1 1920 x 1080, 24 bit (primary)"}},
      {"Sound", {"Devices=2", "Device1=HDA Intel PCH", "Device2=HDA NVidia"}},
      // The card first, then the virtual bridge; loopback is left out.
      {"Network",
       {"Adapters=2", "Adapter1=Intel Corporation Ethernet Connection (2) I219-V (eth0)", "Adapter1.Driver=e1000e",
        "Adapter1.MAC=52:54:00:12:34:56", "Adapter1.IP=192.168.1.10, fe80::5054:ff:fe12:3456", "Adapter1.State=up",
        "Adapter1.Speed=1000 Mbit/s", "Adapter2=docker0", "Adapter2.Driver=Not Available",
        "Adapter2.MAC=02:42:ac:11:00:01", "Adapter2.IP=Not Available", "Adapter2.State=down",
        "Adapter2.Speed=Not Available"}},
      // The user name and password of a printer's address never show.
      {"Printers",
       {"Printers=2", "Default=Office", "Printer1=Lab on smb://files.example/lab",
        "Printer2=Office on socket://10.0.0.9:9100"}},
      {"Storage",
       {"Disks=1", "Disk1=sda Samsung SSD 860, 238.5 GB", "Volumes=1",
        "Volume1=/ (ext4 on /dev/sda1), 100.0 GB, 50.0 GB free"}},
  };
  // A section missing from the report reads as an empty list here and fails against its expected
  // lines.
  for (auto it = expected.begin(); it != expected.end(); ++it)
    EXPECT_EQ(s.value(it.key()).join(u'\n').toStdString(), it.value().join(u'\n').toStdString())
        << it.key().toStdString();

  const QMap<QString, QStringList> bare =
      sectionsOf(reportLines(collectInventory(kFixtures + QStringLiteral("bare"), bareFacts()), when));
  EXPECT_EQ(bare.value("Sound"), QStringList{"Devices=0"});
  // The facts still name "lo", but adapters are taken from the tree, so an interface known only to
  // the facts does not count.
  EXPECT_EQ(bare.value("Network"), QStringList{"Adapters=0"});
  EXPECT_EQ(bare.value("Printers"), (QStringList{"Printers=0", "Default=Not Available"}));
  EXPECT_EQ(bare.value("Storage"), (QStringList{"Disks=0", "Volumes=0"}));
  // Sizes under 1 GB are printed in whole MB, rounded down: 100000 KB is 97.66 MB and shows as 97.
  EXPECT_EQ(bare.value("Memory"),
            (QStringList{"Physical=512 MB", "Free=97 MB", "SwapTotal=Not Available", "SwapFree=Not Available"}));
  EXPECT_EQ(bare.value("Display"), (QStringList{"Adapter=Not Available", "Driver=Not Available", "Screens=1",
                                                "Screen1=VGA-1 1024 x 768, 16 bit (primary)"}));
}

// With no files to read, each value must fall back without an error: the host name to the facts,
// the system's name to "Linux", the rest to "Not Available" or zeros. The double space after "CPU:
// Not Available" is where the empty vendor stands.
TEST(Inventory, AMissingTreeReadsAsUnknown) {
  Facts facts;
  facts.hostName = QStringLiteral("host");
  const Inventory inv = collectInventory(kFixtures + QStringLiteral("absent"), facts);
  EXPECT_EQ(summaryLines(inv).join(u'\n').toStdString(),
            "Machine: host (User: )\nSystem Up Time: Not Available\nCPU: Not Available  - Not Available\n"
            "Memory: Not Available (Not Available free)\nOS: Linux [Not Available]\n"
            "Video: Not Available (0 x 0 - 0 bit)");
}

TEST(Inventory, KernelVersions) {
  struct {
    const char* release;
    int major, minor, build;
  } cases[] = {{"6.1.0-18-amd64", 6, 1, 0},
               {"6.18.44-fc-v1607", 6, 18, 44},
               {"5.10", 5, 10, 0},
               {"", 0, 0, 0},
               {"4.19.0+", 4, 19, 0}};
  for (const auto& c : cases) {
    // Starting at -1 reveals an output that was never written, which matters for the empty
    // release, where 0 is expected for all three.
    int a = -1, b = -1, d = -1;
    kernelVersion(QString::fromLatin1(c.release), a, b, d);
    EXPECT_EQ(a, c.major) << c.release;
    EXPECT_EQ(b, c.minor) << c.release;
    EXPECT_EQ(d, c.build) << c.release;
  }
}

TEST(Inventory, UpTimeAndSizes) {
  EXPECT_EQ(formatUpTime(0), "0 days, 00:00:00");
  EXPECT_EQ(formatUpTime(86399), "0 days, 23:59:59");
  // 2 * 86400 + 61 is two full days and 61 seconds, hence 00:01:01. The case above it is the last
  // second before the day count changes.
  EXPECT_EQ(formatUpTime(2 * 86400 + 61), "2 days, 00:01:01");
  EXPECT_EQ(formatUpTime(-1), "Not Available");
  // Sizes round down to the unit: 1023 bytes are not yet 1 KB, and the 5 bytes beyond 3 MB vanish.
  // Only the GB form carries a decimal, as 1610612736 is 1.5 times 1073741824.
  EXPECT_EQ(formatSize(1023), "0 KB");
  EXPECT_EQ(formatSize(1048576 * 3 + 5), "3 MB");
  EXPECT_EQ(formatSize(1610612736), "1.5 GB");
}

}  // namespace
}  // namespace px::sysinfo
