// The alert program run as the engine runs it: its alert goes to the system
// log as one line, read here from the copy the system log's client echoes
// to standard error (PARCELOX_SYSLOG_ECHO=1).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace px {
namespace {

TEST(AlertProgram, WritesTheAlertToTheSystemLogAsOneLine) {
  ASSERT_EQ(::setenv("PARCELOX_SYSLOG_ECHO", "1", 1), 0);
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "parcelox-alert[<pid>]: "
  } cases[] = {
      {{"\nThe Following attachments in the eMail had Viruses in it!\r\n\r\nAttachment Name: a.com\tVirus", "48",
        "Parcelox Alert", "Ivrel", "/x/ABOUT.BMP"},
       "Parcelox Alert: The Following attachments in the eMail had Viruses in it! Attachment Name: a.com Virus"},
      // Text from mail is never a format, and a control character stays visible.
      {{"\nAttachment Name: %s%n%x\x01.exe", "16"}, "Attachment Name: %s%n%x?.exe"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{std::string(PX_BIN_DIR) + "/msg"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test::ProgramRun r = test::run_program(argv);
    EXPECT_EQ(r.code, 0);
    const std::size_t colon = r.err.find("]: ");
    ASSERT_TRUE(r.err.starts_with("parcelox-alert[") && colon != std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(colon + 3), c.line + "\n");
  }
  EXPECT_NE(test::run_program({std::string(PX_BIN_DIR) + "/msg"}).code, 0);
  ASSERT_EQ(::unsetenv("PARCELOX_SYSLOG_ECHO"), 0);
}

}  // namespace
}  // namespace px
