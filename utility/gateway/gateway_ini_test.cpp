/*
 * Checks loading and saving of smtp.ini against real files in a temporary directory. The tests
 * compare whole file contents as well as loaded values, so the order of keys and the line endings
 * are fixed here too.
 */
#include "utility/gateway/gateway_ini.h"

#include <gtest/gtest.h>

#include "platform/testsupport.h"

namespace px::gateway {
namespace {

class GatewayIniFile : public ::testing::Test {
 protected:
  // Must stay declared before file_, whose path is made from it.
  test::TempRoot root_{"gatewayini"};
  std::string file_ = root_.sub("smtp.ini");
};

TEST_F(GatewayIniFile, FileWithoutTheSectionsGetsThemAndKeepsItsLastLine) {
  // The last line has no line break on purpose: the save must end it before new sections can
  // follow.
  ASSERT_TRUE(test::write_file(file_, "[Config]\nThisDomain=\"a.test\""));
  GatewayIni ini = LoadGatewayIni(file_);
  EXPECT_EQ(ini.this_domain, "a.test");
  EXPECT_TRUE(ini.dns_servers.empty());
  ini.dns_servers = {"10.0.0.1"};
  ini.local_domains = {"a.test"};
  ini.relay = {"*@b.test"};
  ini.smtp_send = true;
  ASSERT_TRUE(SaveGatewayIni(file_, ini));
  // In a section that is made new, the keys stand in the order in which SaveGatewayIni sets them.
  EXPECT_EQ(test::read_file(file_),
            "[Config]\nThisDomain=\"a.test\"\r\n"
            "[SMTP]\r\nDontRelay=0\r\nDnsServers=10.0.0.1 \r\nPermittedRelayIP1=*@b.test\r\nEnableIncoming=0\r\n"
            "SmtpSend=1\r\n"
            "[LocalDomains]\r\na.test=#\r\n");
  const GatewayIni back = LoadGatewayIni(file_);
  EXPECT_EQ(back.dns_servers, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(back.relay, std::vector<std::string>{"*@b.test"});
  EXPECT_TRUE(back.smtp_send);
  EXPECT_FALSE(back.dont_relay);
}

TEST_F(GatewayIniFile, DnsServersSplitAtBlanksAndValuesWithLineBreaksAreRefused) {
  ASSERT_TRUE(test::write_file(file_, "[SMTP]\r\nDnsServers=  10.0.0.1   10.0.0.2 \r\n"));
  GatewayIni ini = LoadGatewayIni(file_);
  EXPECT_EQ(ini.dns_servers, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  const std::string before = test::read_file(file_);
  // The second entry would otherwise become a line of its own in the file; the good first entry
  // must not be written either.
  ini.relay = {"ok", "bad\r\nInjected=1"};
  EXPECT_FALSE(SaveGatewayIni(file_, ini));
  EXPECT_EQ(test::read_file(file_), before);
}

TEST_F(GatewayIniFile, LocalDomainKeysComeAndGo) {
  ASSERT_TRUE(AddLocalDomainKey(file_, "b.test"));
  ASSERT_TRUE(AddLocalDomainKey(file_, "c.test"));
  EXPECT_EQ(LoadGatewayIni(file_).local_domains, (std::vector<std::string>{"b.test", "c.test"}));
  // Blanks and letter case both differ from the stored key b.test.
  ASSERT_TRUE(RemoveLocalDomainKey(file_, " B.TEST "));
  EXPECT_EQ(LoadGatewayIni(file_).local_domains, std::vector<std::string>{"c.test"});
}

}  // namespace
}  // namespace px::gateway
