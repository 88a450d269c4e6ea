// The forwarding and routing lists, offscreen, over the registry tree.
#include "console/gateway/addresslist.h"

#include <gtest/gtest.h>

#include <set>

#include "console/gateway/gatewaytest.h"
#include "platform/registry.h"

namespace px {
namespace {

using gatewaytest::Items;

// Fixture for the two address lists. The helpers write targets straight into the registry tree and
// collect the texts of the message boxes that came up, so the test can seed a state, drive the
// lists' click methods and check what was refused and why.
class AddressLists : public gatewaytest::GatewayTest {
 protected:
  // Writes one value below the subkey named after the pattern. A failed ASSERT leaves this helper
  // and not the test that called it, so the test would go on and fail later on its list contents.
  static void set(const std::string& sub, const char* name, const char* value) {
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE,
                               "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1\\ForwardMailFrom\\" + sub, name,
                               value));
  }
  static QStringList texts(const guitest::MessageBoxRecorder& boxes) {
    QStringList out;
    for (const MessageBoxRequest& r : boxes.shown()) out << r.text;
    return out;
  }
};

// Runs one forwarding list from load to save, with a routing list as its partner for the checks
// across both.
TEST_F(AddressLists, LoadEditAndSave) {
  set("*@b.test", "User1", "x@y.test");
  set("*@b.test", "ENABLE", "1");
  set("Bob@a.test", "User1", "Carol@c.test");
  set("Bob@a.test", "User2", "d@e.test");
  guitest::MessageBoxRecorder boxes;
  int changes = 0;
  TAddressList forward(kForwardFrom, host_->ctx);
  TAddressList routing(kRoutingFrom, host_->ctx);
  forward.setPartner(&routing);
  routing.setPartner(&forward);
  forward.changed = [&] { ++changes; };
  forward.load();
  routing.load();
  EXPECT_EQ(Items(forward.leftList), (QStringList{"*@b.test", "Bob@a.test"}));
  // The first pattern's targets, none selected: the right side asks for one.
  EXPECT_EQ(Items(forward.rightList), QStringList{"x@y.test"});
  forward.deleteTargetClick();
  EXPECT_EQ(texts(boxes), QStringList{"Please Select From Address!"});

  struct Case {
    const char* typed;
    const char* added;  // null: refused with the message
    const char* message;
  } const cases[] = {
      {"example.com", "*@example.com", nullptr},
      {"postmaster", "postmaster@*", nullptr},
      {"@x.test", "*@x.test", nullptr},
      {"joe@b.test", nullptr, "Entry Already Exists!"},
      {"BOB@A.TEST", nullptr, "Entry Already Exists!"},
      {"p.test", nullptr, "This Entry Exists found in  \"Mails From Users/Domain-Route To\""},
  };
  routing.leftEdit->setText("p.test");
  routing.addPatternClick();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    guitest::MessageBoxRecorder inner;
    const int before = forward.leftList->count();
    forward.leftEdit->setText(c.typed);
    forward.addPatternClick();
    if (c.added != nullptr) {
      EXPECT_TRUE(Items(forward.leftList).contains(c.added));
      EXPECT_TRUE(texts(inner).isEmpty());
    } else {
      EXPECT_EQ(forward.leftList->count(), before);
      EXPECT_EQ(texts(inner), QStringList{c.message});
    }
  }
  // A pattern only covered by a wildcard of the partner is accepted.
  routing.leftEdit->setText("anne@example.com");
  // The forwarding list holds "*@example.com" by now, added by the first case, and still the
  // routing list takes the narrower address.
  routing.addPatternClick();
  EXPECT_TRUE(Items(routing.leftList).contains("anne@example.com"));

  // Targets of Bob@a.test: shown in lower case, checked, deleted exactly.
  const int bob = static_cast<int>(Items(forward.leftList).indexOf("Bob@a.test"));
  forward.leftList->setCurrentRow(bob);
  forward.changesendto("Bob@a.test");
  EXPECT_EQ(Items(forward.rightList), (QStringList{"carol@c.test", "d@e.test"}));
  for (const char* refused : {"x@", "a*@b.test", "nobody"}) {
    guitest::MessageBoxRecorder inner;
    forward.rightEdit->setText(refused);
    forward.addTargetClick();
    EXPECT_EQ(texts(inner), QStringList{"Not a Valid Email Id!"}) << refused;
  }
  forward.rightEdit->setText("@f.test");
  forward.addTargetClick();
  forward.rightList->setCurrentRow(static_cast<int>(Items(forward.rightList).indexOf("carol@c.test")));
  forward.deleteTargetClick();
  EXPECT_TRUE(forward.lines.contains("Bob@a.test,d@e.test,@f.test"));
  EXPECT_GT(changes, 0);

  ASSERT_TRUE(forward.save());
  const std::vector<std::string> stored = gateway::ReadAddressList(gateway::AddressList::kForwardMailFrom);
  // Compared as sets, so the order in which the stored patterns are read back does not matter.
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()),
            (std::set<std::string>{"*@b.test,x@y.test", "Bob@a.test,d@e.test,@f.test", "*@example.com",
                                   "postmaster@*", "*@x.test"}));
}

}  // namespace
}  // namespace px
