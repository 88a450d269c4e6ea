/*
 * Checks the name mapping and the request exchange against a FakeDevice thread on a real socket.
 * Each test makes its TempRoot first, since device paths are built from the system root.
 */
#include "platform/device.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/fake_device.h"
#include "platform/testsupport.h"

namespace {

TEST(DevicePath, NamesMapIntoTheDevicesDirectoryAndNeverLeaveIt) {
  px::test::TempRoot root("device");
  EXPECT_EQ(px::device_path("\\\\.\\IVRELMX"), root.sysroot() + "/devices/IVRELMX");
  EXPECT_EQ(px::device_path("\\\\.\\IVRELMX.VXD"), root.sysroot() + "/devices/IVRELMX.VXD");
  for (const char* bad : {"", "\\\\.\\", "\\\\.\\..", "\\\\.\\a/../../x", "\\\\.\\a\\b"}) {
    EXPECT_EQ(px::device_path(bad), "") << bad;
  }
}

TEST(DeviceIoControl, RequestReachesTheDeviceAndItsBufferComesBack) {
  px::test::TempRoot root("device");
  px::test::FakeDevice dev("\\\\.\\TESTDEV");
  ASSERT_TRUE(dev.ok());
  std::string out;
  // The explicit length keeps the three NUL bytes; without it the string would end after the first
  // byte.
  const std::string in("\x01\x00\x00\x00", 4);
  ASSERT_TRUE(px::device_io_control("\\\\.\\TESTDEV", 0x83000030u, in, 4, &out));
  EXPECT_EQ(out, in);
  ASSERT_EQ(dev.requests().size(), 1u);
  EXPECT_EQ(dev.requests()[0].code, 0x83000030u);
  EXPECT_EQ(dev.requests()[0].block, in);
}

TEST(DeviceIoControl, FailuresCarryTheirCodes) {
  px::test::TempRoot root("device");
  std::string out = "kept";
  // No FakeDevice exists yet, so the connect itself fails.
  EXPECT_FALSE(px::device_io_control("\\\\.\\NOSUCH", 1, "abcd", 4, &out));
  EXPECT_EQ(px::last_error(), px::ERROR_FILE_NOT_FOUND);

  px::test::FakeDevice dev("\\\\.\\TESTDEV");
  ASSERT_TRUE(dev.ok());
  dev.set_status(px::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(px::device_io_control("\\\\.\\TESTDEV", 1, "abcd", 4, &out));
  EXPECT_EQ(px::last_error(), px::ERROR_ACCESS_DENIED);

  dev.set_status(0);
  // The fake now sends status 0 and half the block, 2 of 4 bytes, then closes, so recv_all meets
  // the end of the stream.
  dev.set_short_answer(true);
  EXPECT_FALSE(px::device_io_control("\\\\.\\TESTDEV", 1, "abcd", 4, &out));
  EXPECT_EQ(px::last_error(), px::ERROR_INVALID_DATA);
  // Still the first value after three failures: `out` is written on success alone.
  EXPECT_EQ(out, "kept");
}

}  // namespace
