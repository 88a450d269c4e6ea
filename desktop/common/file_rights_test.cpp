/*
 * Runs the file-rights functions against a temporary root with a fake device, a test registry and
 * shell scripts in place of the control programs. The device records the requests it gets, so
 * blocks are compared byte for byte, and the scripts append to a log that shows which programs ran
 * and in what order. The fixture supplies the install directory and the log's path; each test sets
 * up the lists, service key, OS kind or lock file it needs before the call. Further checks cover
 * what is left in WIN.INI and on disk.
 */
#include "desktop/common/file_rights.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QThread>
#include <optional>

#include "platform/fake_device.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"
#include "utility/setting_keys.h"
#include "utility/win_ini.h"

namespace {

constexpr const char* kNtDevice = "\\\\.\\IVRELMX";
constexpr const char* kNineXDevice = "\\\\.\\IVRELMX.VXD";
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\ivrelmx";

class FileRightsTest : public ::testing::Test {
 protected:
  // The scripts inherit this variable from the test process, which is how they find the log.
  void SetUp() override {
    install_ = root_.mkdir("Install Dir") + "/";
    ::setenv("PX_FAKE_RUN_LOG", runLog().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PX_FAKE_RUN_LOG"); }

  std::string runLog() const { return root_.sub("runs.log"); }
  QString install() const { return QString::fromStdString(install_); }

  // Written as "Parcelox.ini" while the code asks for "parcelox.ini", so the lists are found only
  // when letter case is ignored.
  void writeLists(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    ASSERT_TRUE(
        px::test::write_file(install_ + "Parcelox.ini", "[General]\r\nDoNotAllowModificationoffiles=" + a +
                                                            "\r\nDoNotAllowCreationAndModificationoffiles=" + b +
                                                            "\r\nDoNotAllowModificationoffiles_Exclusion=" + c +
                                                            "\r\nDoNotAllowCreationAndModificationoffiles_"
                                                            "Exclusion=" +
                                                            d + "\r\n"));
  }

  // The block as the driver must see it: each slot's text, ",", zeros.
  static std::string expectedBlock(const std::vector<std::u16string>& lists) {
    // Four slots of 2048 bytes spelled out rather than taken from the header, so a changed slot
    // size fails here.
    std::string block(8192, '\0');
    for (std::size_t s = 0; s < lists.size(); ++s) {
      const std::u16string text = lists[s] + u",";
      for (std::size_t i = 0; i < text.size(); ++i) {
        block[s * 2048 + 2 * i] = static_cast<char>(text[i] & 0xFF);
        block[s * 2048 + 2 * i + 1] = static_cast<char>(text[i] >> 8);
      }
    }
    return block;
  }

  // Control programs that note their name and arguments.
  void fakePrograms() {
    // The code asks for "Brockle.exe" and "ivrelmx.exe"; the expected log lines appear only if the
    // lookup passes over letter case and the missing extension.
    for (const char* name : {"brockle", "IVRELMX"}) {
      const std::string path = install_ + name;
      ASSERT_TRUE(
          px::test::write_file(path, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> \"$PX_FAKE_RUN_LOG\"\n"));
      ::chmod(path.c_str(), 0755);
    }
  }
  std::string runs() const { return px::test::read_file(runLog()); }

  px::test::TempRoot root_{"filerights"};
  std::string install_;
};

TEST_F(FileRightsTest, ListsReachTheDriverByteForByte) {
  const std::string long1500(1500, 'a');
  // One unit over the limit of 1022, so exactly the "Z" has to go.
  const std::string long1023 = std::string(1022, 'b') + "Z";
  // A character outside the basic plane whose pair would straddle the cut.
  const std::string straddle = std::string(1021, 'c') + "\xF0\x9F\x93\x81" + "tail";
  writeLists("", long1500, "c:/Dat\xC3\xA4/\xE6\x96\x87\xE4\xBB\xB6/*.doc,%win%/x", long1023);
  px::test::FakeDevice device(kNtDevice);
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(px::ApplyFileRights(install()), 0);
  ASSERT_EQ(device.requests().size(), 1u);
  EXPECT_EQ(device.requests()[0].code, 0x8300002Cu);
  // The folder put in for %win% keeps its letter case, while the text around it is expected in
  // capitals.
  const std::u16string win = QString::fromStdString(root_.sysroot() + "/windows").toStdU16String();
  const std::string expected = expectedBlock(
      {u"", std::u16string(1022, u'A'), u"C:/DATä/文件/*.DOC," + win + u"/X", std::u16string(1022, u'B')});
  EXPECT_EQ(px::test::hex(device.requests()[0].block), px::test::hex(expected));

  // Missing keys are empty lists; a Windows-1252 file is read as such; a
  // surrogate pair is never cut in half.
  ASSERT_TRUE(px::test::write_file(install_ + "Parcelox.ini",
                                   "[General]\r\nDoNotAllowModificationoffiles=caf\xE9\r\n"
                                   "DoNotAllowCreationAndModificationoffiles_Exclusion=x\r\n"));
  // One unit short of the limit: the whole pair goes, and "tail" with it.
  const std::u16string cut = QString::fromStdString(straddle).toUpper().left(1021).toStdU16String();
  EXPECT_EQ(px::FileRightsBlock(install()), QByteArray::fromStdString(expectedBlock({u"CAFé", u"", u"", u"X"})));
  writeLists(straddle, "", "", "");
  EXPECT_EQ(px::FileRightsBlock(install()), QByteArray::fromStdString(expectedBlock({cut, u"", u"", u""})));
}

TEST_F(FileRightsTest, DeviceFollowsTheOsKindAndFailuresAnswerOne) {
  writeLists("a", "b", "c", "d");
  // No fake device exists yet, so both calls fail at opening it.
  EXPECT_EQ(px::ApplyFileRights(install()), 1);  // no device
  EXPECT_EQ(px::NotifyFileRightsDriver(1), 1);
  {
    px::test::FakeDevice nt(kNtDevice);
    ASSERT_TRUE(nt.ok());
    EXPECT_EQ(px::NotifyFileRightsDriver(1), 0);
    EXPECT_EQ(px::NotifyFileRightsDriver(0), 0);
    // From here the fake refuses requests but still records them, hence four below: two switches
    // that worked, one refused switch and one refused block.
    nt.set_status(31);
    EXPECT_EQ(px::NotifyFileRightsDriver(1), 1);
    EXPECT_EQ(px::ApplyFileRights(install()), 1);
    ASSERT_EQ(nt.requests().size(), 4u);
    EXPECT_EQ(nt.requests()[0].code, 0x83000030u);
    // The length is given because the text holds zeros; without it the string would end after the
    // first byte.
    EXPECT_EQ(nt.requests()[0].block, std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(nt.requests()[1].block, std::string(4, '\0'));
  }
  // The first fact is the NT family, so this makes the OS the 95/98 kind.
  ASSERT_TRUE(px::set_platform_facts({false, false}));
  // Both devices are present, so the counts below show that the name was chosen by the OS kind and
  // not by which one could be opened.
  px::test::FakeDevice nt(kNtDevice);
  px::test::FakeDevice vxd(kNineXDevice);
  EXPECT_EQ(px::NotifyFileRightsDriver(1), 0);
  EXPECT_EQ(px::ApplyFileRights(install()), 0);
  EXPECT_EQ(vxd.requests().size(), 2u);
  EXPECT_EQ(nt.requests().size(), 0u);
}

TEST_F(FileRightsTest, ServiceKeyAndDeleteFlag) {
  EXPECT_FALSE(px::ServiceKeyExists(""));
  EXPECT_FALSE(px::ServiceKeyExists("ivrelmx"));
  EXPECT_FALSE(px::ServiceMarkedForDeletion("ivrelmx"));
  ASSERT_TRUE(px::reg_create_key(px::HKEY_LOCAL_MACHINE, kServiceKey));
  // The key was made in small letters and is asked for in capitals.
  EXPECT_TRUE(px::ServiceKeyExists("IVRELMX"));
  EXPECT_FALSE(px::ServiceMarkedForDeletion("ivrelmx"));
  // The right name and digit but the wrong type: a string must not count as the flag.
  ASSERT_TRUE(px::reg_set_string(px::HKEY_LOCAL_MACHINE, kServiceKey, "DeleteFlag", "1"));
  EXPECT_FALSE(px::ServiceMarkedForDeletion("ivrelmx"));  // not a DWORD
  ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, kServiceKey, "DeleteFlag", 1));
  EXPECT_TRUE(px::ServiceMarkedForDeletion("ivrelmx"));
}

TEST_F(FileRightsTest, InstallBranches) {
  enum class Lock { None, Stale, Held };
  // Stale is a lock file nobody has open, which can be deleted; Held is one kept open without
  // sharing, which cannot.
  struct Case {
    const char* name;
    bool nt;
    bool enable;
    bool serviceKey;
    bool deleteFlag;
    Lock lock;
    bool result;
    std::string runs;  // what the control programs noted
    bool semaphore;
  };
  // A program run without parameters notes "IVRELMX " with a trailing blank, since the script
  // writes one before its empty argument list.
  const Case cases[] = {
      {"nt on, service there", true, true, true, false, Lock::None, true, "", false},
      {"nt on, no service", true, true, false, false, Lock::None, false, "brockle ivrelmx.exe\nIVRELMX /H\n", false},
      {"nt off, no service", true, false, false, false, Lock::None, false, "", false},
      {"nt off, removal pending", true, false, true, true, Lock::None, true, "", false},
      {"nt off, service there", true, false, true, false, Lock::None, true, "brockle ivrelmx.exe\nIVRELMX /U\n", false},
      {"9x on, lock held", false, true, false, false, Lock::Held, true, "", false},
      {"9x on, stale lock", false, true, false, false, Lock::Stale, false, "IVRELMX \n", false},
      {"9x on, no lock", false, true, false, false, Lock::None, false, "IVRELMX \n", false},
      {"9x off, lock held", false, false, false, false, Lock::Held, true, "", true},
      {"9x off, no lock", false, false, false, false, Lock::None, false, "", false},
  };
  fakePrograms();
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "InstallDirectory", install_.c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(px::set_platform_facts({c.nt, false}));
    // Key, log, semaphore and lock are cleared for each case, so nothing an earlier row left can
    // satisfy or spoil a later one.
    px::reg_delete_tree(px::HKEY_LOCAL_MACHINE, kServiceKey);
    if (c.serviceKey) {
      // Setting the value also brings the key into being; a flag of 0 has to count as no removal
      // pending.
      ASSERT_TRUE(px::reg_set_dword(px::HKEY_LOCAL_MACHINE, kServiceKey, "DeleteFlag", c.deleteFlag));
    }
    std::filesystem::remove(runLog());
    std::filesystem::remove(install_ + "IVRELMX.SEM");
    const std::string lockPath = install_ + "Ivrelmx.lck";
    std::filesystem::remove(lockPath);
    // Declared outside the branch so that the handle stays open through the call and the checks,
    // and is closed before the next case.
    px::File held;
    if (c.lock != Lock::None) {
      ASSERT_TRUE(px::test::write_file(lockPath, ""));
    }
    if (c.lock == Lock::Held) {
      held = px::File::open(lockPath, px::GENERIC_READ, px::FILE_SHARE_NONE, px::Disposition::OpenExisting);
      ASSERT_TRUE(held.valid());
    }

    EXPECT_EQ(px::InstallFileRightsDriver(c.enable), c.result);

    // The 9x control program is started without waiting for it.
    QElapsedTimer clock;
    // The log gets up to ten seconds to match, looked at every 10 ms; the comparison after the
    // loop then reports what differs.
    clock.start();
    while (runs() != c.runs && clock.elapsed() < 10000) QThread::msleep(10);
    EXPECT_EQ(runs(), c.runs);
    EXPECT_EQ(std::filesystem::exists(install_ + "IVRELMX.SEM"), c.semaphore);
    // Only a held lock may survive; a stale one must be gone.
    EXPECT_EQ(std::filesystem::exists(lockPath), c.lock == Lock::Held);
    std::string recorded;
    px::ReadWinIniString("Ivrel", "IvrelFileRights", "", recorded, 8);
    // The switch is recorded in all of these cases, also where the answer is false.
    EXPECT_EQ(recorded, c.enable ? "1" : "0");
  }
}

// A registry that cannot be read is no driver without its service and no
// machine without a spool folder: the driver is left as it is, the switch
// as it was (said through WithWriteFailure), and no list that names
// another folder is sent.
TEST_F(FileRightsTest, RegistryThatCannotBeReadLeavesTheDriverAsItIs) {
  // Here `recorded` stands for two things: the value handed back and whether WIN.INI was changed.
  struct Case {
    const char* name;
    bool enable;
    bool broken;
    std::string runs;
    bool recorded;
  };
  const Case cases[] = {
      {"on, no service", true, false, "brockle ivrelmx.exe\nIVRELMX /H\n", true},
      {"on, cannot be read", true, true, "", false},
      {"off, no service", false, false, "", true},
      {"off, cannot be read", false, true, "", false},
  };
  fakePrograms();
  ASSERT_TRUE(px::WriteWinIniString("Ivrel", "InstallDirectory", install_.c_str()));
  ASSERT_TRUE(px::set_platform_facts({true, false}));
  // This macro needs the registry, so with a broken store the list cannot be expanded.
  writeLists("%spool%/x", "", "", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither "1" nor "0", so a switch left alone can be told from one written again.
    ASSERT_TRUE(px::WriteWinIniString("Ivrel", "IvrelFileRights", "was"));
    std::filesystem::remove(runLog());
    // Drops a reason noted earlier, so the one checked below comes from this case.
    px::TakeWriteFailure();
    std::optional<px::test::BrokenRegistryStore> store;
    // The registry stays broken until `store` goes at the end of the pass, so ApplyFileRights
    // meets it too.
    if (c.broken) store.emplace();
    // Starts as the opposite of what is expected, so a flag that is never written fails the check.
    bool recorded = !c.recorded;
    EXPECT_FALSE(px::InstallFileRightsDriver(c.enable, &recorded));
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(runs(), c.runs);
    std::string kept;
    px::ReadWinIniString("Ivrel", "IvrelFileRights", "", kept, 8);
    EXPECT_EQ(kept, c.recorded ? (c.enable ? "1" : "0") : "was");
    EXPECT_EQ(px::TakeWriteFailure().find("the registry cannot be read") != std::string::npos, c.broken);

    px::test::FakeDevice device(kNtDevice);
    ASSERT_TRUE(device.ok());
    // The device is there in every case, so the 1 comes from the unreadable list, and the count
    // shows that nothing was sent.
    EXPECT_EQ(px::ApplyFileRights(install()), c.broken ? 1 : 0);
    EXPECT_EQ(device.requests().size(), c.broken ? 0u : 1u);
  }
}

}  // namespace
