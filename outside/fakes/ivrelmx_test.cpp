// The file-rights guard's stand-ins: ivrelmx /H registers the service and
// serves the device in the background, recording what it is told; brockle
// stops it by its recorded pid only; ivrelmx /U removes the service's key.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/device.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sysroot.h"
#include "platform/testsupport.h"

namespace {

constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\ivrelmx";

int RunProgram(const std::vector<std::string>& argv) {
  px::Process p = px::Process::start(argv);
  if (!p || p.wait(60000) != px::WaitResult::Signaled) return -1;
  std::uint32_t code = 0;
  return p.exit_code(&code) ? static_cast<int>(code) : -1;
}

std::string Bin(const char* name) { return std::string(PX_BIN_DIR) + "/" + name; }

class GuardTest : public ::testing::Test {
 protected:
  std::string log() const { return px::test::read_file(px::sysroot_path("ivrelmx.log")); }
  px::test::TempRoot root_{"ivrelmx"};
};

TEST_F(GuardTest, ServesUntilBrockleStopsItByItsPid) {
  ASSERT_EQ(RunProgram({Bin("ivrelmx"), "/H"}), 0);
  EXPECT_TRUE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, kServiceKey));
  std::string pid;
  ASSERT_TRUE(px::read_file(px::sysroot_path("ivrelmx.pid"), &pid));

  // Switch on, then the four lists (UTF-16, 2,048 bytes a slot).
  std::string answer;
  ASSERT_TRUE(px::device_io_control("\\\\.\\IVRELMX", 0x83000030, std::string("\x01\0\0\0", 4), 4, &answer));
  std::string block(8192, '\0');
  const char* lists[] = {"a.txt,", "C:\\w\\*,", "", "x y,"};
  for (int s = 0; s < 4; ++s) {
    for (std::size_t i = 0; lists[s][i] != '\0'; ++i) block[s * 2048 + 2 * i] = lists[s][i];
  }
  ASSERT_TRUE(px::device_io_control("\\\\.\\IVRELMX", 0x8300002C, block, block.size(), &answer));
  EXPECT_EQ(answer, block);

  EXPECT_EQ(RunProgram({Bin("brockle"), "Ivrelmx.exe"}), 0);
  EXPECT_FALSE(px::file_exists(px::sysroot_path("ivrelmx.pid")));
  EXPECT_FALSE(px::device_io_control("\\\\.\\IVRELMX", 0x83000030, std::string("\0\0\0\0", 4), 4, &answer));
  // A pid that another program holds now is left alone.
  px::Process other = px::Process::start({"/bin/sleep", "30"});
  ASSERT_TRUE(px::write_file(px::sysroot_path("ivrelmx.pid"), std::to_string(other.pid()) + "\n"));
  EXPECT_EQ(RunProgram({Bin("brockle"), "ivrelmx.exe"}), 0);
  EXPECT_EQ(other.wait(0), px::WaitResult::Timeout);  // still running
  other.terminate(1);

  EXPECT_EQ(RunProgram({Bin("ivrelmx"), "/U"}), 0);
  EXPECT_FALSE(px::reg_key_exists(px::HKEY_LOCAL_MACHINE, kServiceKey));
  EXPECT_EQ(log(), "/H\ndevice\ton\ndevice\tlists\ta.txt\tC:\\\\w\\\\*\t\tx y\n/U\n");
  EXPECT_EQ(px::test::read_file(px::sysroot_path("brockle.log")), "Ivrelmx.exe\nivrelmx.exe\n");
}

}  // namespace
