/*
 * Runs the readers and writers of the SMTP settings against a registry of the test's own and
 * compares the outcome with direct registry calls. The usual pattern is to store something by
 * hand, read it through the gateway functions, save through them and look at the keys and values
 * left behind. Outside the last test the readers share fault_, which TearDown expects to be empty,
 * so an absent key reported as a read fault fails the test. The last test hands the readers their
 * own faults, since there the store is broken on purpose.
 */
#include "utility/gateway/smtp_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "platform/registry.h"
#include "platform/testsupport.h"
#include "utility/setting_catalogue.h"
#include "utility/setting_keys.h"

namespace px::gateway {
namespace {

namespace server = keys::smtp_server;

constexpr const char* kRoot = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP";
constexpr const char* kServer = "SOFTWARE\\Tarnbridge\\Parcelox for SMTP\\SmtpServer1";

class SmtpRegistry : public ::testing::Test {
 protected:
  // A key or value that is not there is never a store that cannot be read.
  void TearDown() override { EXPECT_EQ(fault_.why, ""); }

  test::TempRoot root_{"smtpreg"};
  RegistryReadFault fault_;

  static std::vector<std::string> ValueNames(const std::string& path) {
    std::vector<std::string> names;
    for (const RegValue& v : reg_values(HKEY_LOCAL_MACHINE, path)) names.push_back(v.name);
    return names;
  }
};

TEST_F(SmtpRegistry, DefaultsOfSingleValues) {
  // Nothing stored: each value reads as its readers' default.
  EXPECT_EQ(ReadServerText(server::kShowProgressAfterByte, fault_), "100");
  EXPECT_EQ(ReadServerText(server::kRcptLimit, fault_), "1000");
  EXPECT_EQ(ReadServerText(server::kTarpitCount, fault_), "50");
  EXPECT_EQ(ReadServerText(server::kTarpitDelay, fault_), "5");
  EXPECT_EQ(ReadServerText(server::kConnectionLimitPerIp, fault_), "1");
  EXPECT_EQ(ReadServerText(server::kBindIP, fault_), "0.0.0.0");
  EXPECT_FALSE(ReadServerText(server::kRBLServer, fault_).empty());
  EXPECT_FALSE(ReadServerText(server::kDULServer, fault_).empty());
  EXPECT_TRUE(ReadServerSwitch(server::kControlSMTPTraffic, fault_));
  EXPECT_FALSE(ReadServerSwitch(server::kProxyAuth, fault_));
  // Off although the rule takes anything but "0" as on: with nothing stored the default decides
  // before the rule does.
  EXPECT_FALSE(ReadServerSwitch(server::kEnableSizeCheck, fault_));

  // Empty reads as the default too; the switches keep their own rules.
  struct Case {
    const SettingKey* key;
    const char* stored;
    bool on;
  } const cases[] = {
      {&server::kControlSMTPTraffic, "", true}, {&server::kControlSMTPTraffic, "0", false},
      {&server::kEnableSizeCheck, "yes", true}, {&server::kEnableSizeCheck, "0", false},
      {&server::kEnableSizeCheck, "", false},   {&server::kLoctoInt, "yes", false},
      {&server::kLoctoInt, "1", true},          {&server::kShowAuth, "1", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteServerText(*c.key, c.stored));
    EXPECT_EQ(ReadServerSwitch(*c.key, fault_), c.on) << c.key->name << "=" << c.stored;
  }
  ASSERT_TRUE(WriteServerText(server::kBindIP, ""));
  EXPECT_EQ(ReadServerText(server::kBindIP, fault_), "0.0.0.0");
  // A value of another type counts as missing.
  ASSERT_TRUE(reg_set_dword(HKEY_LOCAL_MACHINE, kServer, "RcptLimit", 7));
  // The number 7 is present under the right name, yet the default 1000 is read.
  EXPECT_EQ(ReadServerText(server::kRcptLimit, fault_), "1000");
}

// A write the registry refuses (a control character) notes the value it
// could not store, by its key and name, for the box that says why a save
// failed; the value stored before stays.
TEST_F(SmtpRegistry, AFailedWriteNamesTheValue) {
  // The escape ends before y, which is no hex digit, so the text is x, the byte 1 and y.
  const std::string bad = "x\x01y";
  struct Case {
    const char* what;
    std::function<bool()> write;
    std::string value;  // key\name
  } cases[] = {
      {"single value", [&] { return WriteServerText(server::kRBLServer, bad); }, std::string(kServer) + "\\RBLServer"},
      {"numbered list",
       [&] {
         // The first entry can be stored, so the failure falls on the second and the note must
         // name IP2, not IP1.
         return WriteList(NumberedList::kRejectIP, {"10.0.0.1", bad});
       },
       std::string(kServer) + "\\RejectIP\\IP2"},
      {"user",
       [&] {
         // WriteUsers stores Pass before Access, so the note names Pass.
         return WriteUsers({{"bob", bad, true}});
       },
       std::string(server::kUsers) + "\\bob\\Pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)TakeWriteFailure();
    // TakeWriteFailure was called just before so that a note of an earlier case cannot be mistaken
    // for this one.
    EXPECT_FALSE(c.write());
    const std::string noted = TakeWriteFailure();
    // rfind with position 0 tests for a prefix; the reason after the colon is left open.
    EXPECT_EQ(noted.rfind("the registry value " + c.value + ": ", 0), 0u) << noted;
  }
  EXPECT_TRUE(ReadList(NumberedList::kRejectIP, fault_).empty());
}

TEST_F(SmtpRegistry, KeysAreCreatedOnlyWhereWritersMayCreateThem) {
  // SmtpServer1 and the root are both missing at this point, so each write must be refused by its
  // own check before it creates anything.
  EXPECT_FALSE(WriteServerText(server::kRcptLimit, "5", KeyOpen::kMustExist));
  EXPECT_FALSE(WriteList(NumberedList::kForceAuthIp, {"10.0.0.1"}));  // SmtpServer1 missing
  EXPECT_FALSE(WriteList(NumberedList::kNoAckUsers, {"a@b.test"}));   // root missing
  // A refused write must not leave the parents of its key behind.
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, kRoot));

  ASSERT_TRUE(EnsureServerKeys());
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, kServer));
  EXPECT_TRUE(reg_values(HKEY_LOCAL_MACHINE, kServer).empty());
  EXPECT_TRUE(WriteServerText(server::kRcptLimit, "5", KeyOpen::kMustExist));
  EXPECT_TRUE(WriteList(NumberedList::kForceAuthIp, {"10.0.0.1"}));
  EXPECT_TRUE(WriteList(NumberedList::kNoAckUsers, {"a@b.test"}));
  EXPECT_EQ(ReadList(NumberedList::kForceAuthIp, fault_), std::vector<std::string>{"10.0.0.1"});
}

TEST_F(SmtpRegistry, NumberedListsRoundTripAndRenumber) {
  ASSERT_TRUE(EnsureServerKeys());
  // path is relative to kRoot, and prefix keeps the letter case in which the value names are
  // expected: USER for the access and reject users, User for the other user lists.
  struct Case {
    NumberedList list;
    const char* path;
    const char* prefix;
  } const cases[] = {
      {NumberedList::kForceAuthIp, "SmtpServer1\\ForceAuthIp", "IP"},
      {NumberedList::kNoAckUsers, "NoAckUsers", "User"},
      {NumberedList::kInternetRestrictusers, "SmtpServer1\\InternetRestrictusers", "User"},
      {NumberedList::kFromInternetRestrictusers, "SmtpServer1\\FromInternetRestrictusers", "User"},
      {NumberedList::kAccessUser, "SmtpServer1\\AccessUser", "USER"},
      {NumberedList::kAccessIP, "SmtpServer1\\AccessIP", "IP"},
      {NumberedList::kRejectUser, "SmtpServer1\\RejectUser", "USER"},
      {NumberedList::kRejectIP, "SmtpServer1\\RejectIP", "IP"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(kRoot) + "\\" + c.path;
    const std::string p = c.prefix;
    // Stored under odd names and with a gap: read in the registry's order
    // whatever the names; a save renumbers from 1 and leaves nothing stale.
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path, p + "7", "first"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path, "Other", "second"));
    // A subkey below the list key: a save deletes the list key with its tree, so this must be gone
    // afterwards.
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path + "\\Sub", "x", "y"));
    // "Other" sorts before "User7" but is read second: values come in the order they were stored,
    // not by name.
    EXPECT_EQ(ReadList(c.list, fault_), (std::vector<std::string>{"first", "second"})) << path;
    ASSERT_TRUE(WriteList(c.list, {"b", "a", "c"})) << path;
    EXPECT_EQ(ReadList(c.list, fault_), (std::vector<std::string>{"b", "a", "c"})) << path;
    EXPECT_EQ(ValueNames(path), (std::vector<std::string>{p + "1", p + "2", p + "3"})) << path;
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, path + "\\Sub")) << path;
    ASSERT_TRUE(WriteList(c.list, {}));
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, path)) << path;
    EXPECT_TRUE(ReadList(c.list, fault_).empty()) << path;
  }
}

TEST_F(SmtpRegistry, AccessAndRejectSplitAndNumberSeparately) {
  const std::vector<std::string> list = {"*@spam.test", "10.0.0.*", "mail.spam.test", "bob@*", "192.168.1.5", "1.2.3"};
  ASSERT_TRUE(WriteRestriction(Restriction::kReject, list));
  const std::string user = std::string(kServer) + "\\RejectUser", ip = std::string(kServer) + "\\RejectIP";
  // Each key counts from 1 by itself: "mail.spam.test" is third in the list but becomes USER2.
  EXPECT_EQ(ValueNames(user), (std::vector<std::string>{"USER1", "USER2", "USER3", "USER4"}));
  EXPECT_EQ(ValueNames(ip), (std::vector<std::string>{"IP1", "IP2"}));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, user, "USER2"), "mail.spam.test");
  // Three numbers make no IP pattern, so the entry lands among the users.
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, user, "USER4"), "1.2.3");
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, ip, "IP2"), "192.168.1.5");
  // Reading joins the two keys again with the users first, so the mixed order of the list is not
  // restored.
  EXPECT_EQ(ReadRestriction(Restriction::kReject, fault_),
            (std::vector<std::string>{"*@spam.test", "mail.spam.test", "bob@*", "1.2.3", "10.0.0.*", "192.168.1.5"}));
  EXPECT_TRUE(ReadRestriction(Restriction::kAccept, fault_).empty());

  // An empty accept list still leaves both keys, empty.
  ASSERT_TRUE(WriteRestriction(Restriction::kAccept, {}));
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, std::string(kServer) + "\\AccessUser"));
  EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, std::string(kServer) + "\\AccessIP"));
  // Writing the accept pair must not touch the reject pair, which still has its six entries.
  EXPECT_EQ(ReadRestriction(Restriction::kReject, fault_).size(), list.size());
}

TEST_F(SmtpRegistry, AddressListsRoundTripAndSkipEnable) {
  struct Case {
    AddressList list;
    const char* key;
  } const cases[] = {
      {AddressList::kForwardMailFrom, "ForwardMailFrom"},
      {AddressList::kForwardMailTo, "ForwardMailTo"},
      {AddressList::kRoutingMailFrom, "RoutingMailFrom"},
      {AddressList::kRoutingMailTo, "RoutingMailTo"},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(kServer) + "\\" + c.key;
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path + "\\old@a.test", "User1", "x@a.test"));
    // In capitals to show that the name is skipped in any letter case.
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path + "\\*@b.test", "ENABLE", "1"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path + "\\*@b.test", "User1", "t1@c.test"));
    // A target under a name other than User1, User2 and so on is read too, and becomes User2 at
    // the save below.
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path + "\\*@b.test", "Target", "t2@c.test"));
    ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, path, "KeptValue", "v"));
    EXPECT_EQ(ReadAddressList(c.list, fault_),
              (std::vector<std::string>{"*@b.test,t1@c.test,t2@c.test", "old@a.test,x@a.test"}))
        << c.key;

    // A save writes the subkey again without "Enable"; a sender without
    // targets is an empty subkey; values of the list key itself stay.
    ASSERT_TRUE(WriteAddressList(c.list, {"*@b.test,t1@c.test,t2@c.test", "lonely@d.test"})) << c.key;
    EXPECT_EQ(ReadAddressList(c.list, fault_),
              (std::vector<std::string>{"*@b.test,t1@c.test,t2@c.test", "lonely@d.test"}));
    EXPECT_EQ(ValueNames(path + "\\*@b.test"), (std::vector<std::string>{"User1", "User2"}));
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, path + "\\lonely@d.test"));
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, path + "\\old@a.test"));
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, path, "KeptValue"), "v");

    // A sender that would name a deeper key, none, or one longer than a key
    // name may be is left out and the write says so; the good lines are
    // written all the same.
    for (const std::string& bad : {std::string("a\\b"), std::string(), std::string(256, 'p'), std::string("a\nb")}) {
      EXPECT_FALSE(WriteAddressList(c.list, {"good@a.test,t@c.test", bad + ",x@y.test"}));
      // The list of the previous save is gone as well: the result is false, but the replacement
      // took place.
      EXPECT_EQ(ReadAddressList(c.list, fault_), (std::vector<std::string>{"good@a.test,t@c.test"}));
    }
    // 255 characters is the longest name accepted, one less than the refused case above.
    ASSERT_TRUE(WriteAddressList(c.list, {std::string(255, 'p')}));
  }
}

TEST_F(SmtpRegistry, UsersRoundTrip) {
  const std::string users = std::string(kServer) + "\\Domains\\PrimaryDomain\\Users";
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, users + "\\gone", "Pass", "x"));
  const std::vector<SmtpUser> want = {{"alice", "s3cret", true}, {"bob", "", false}};
  ASSERT_TRUE(WriteUsers(want));
  EXPECT_EQ(ReadUsers(fault_), want);
  EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, users + "\\gone"));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, users + "\\bob", "Access"), "0");
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, users + "\\bob", "Access", "yes"));
  // Index 1 is bob, whose "yes" does not count as on.
  EXPECT_FALSE(ReadUsers(fault_)[1].access);
  // The name a\b would lead to a key two levels down. It is left out and turns the result false,
  // while carol is stored in place of alice and bob.
  EXPECT_FALSE(WriteUsers({{"a\\b", "p", true}, {"carol", "c", false}}));
  EXPECT_EQ(ReadUsers(fault_), (std::vector<SmtpUser>{{"carol", "c", false}}));
}

TEST_F(SmtpRegistry, RoutingByUser) {
  const std::string root = std::string(kRoot) + "\\RouteUsers";
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, root + "\\a.test", "bob", "10.0.0.1"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, root + "\\a.test", "eve", "10.0.0.2:2525"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, root, "EnableUserRouting", "1"));
  EXPECT_TRUE(ReadUserRoutingEnabled(fault_));
  const std::vector<UserRoute> read = ReadUserRoutes(fault_);
  EXPECT_EQ(read, (std::vector<UserRoute>{{"bob@a.test", "10.0.0.1", "25"}, {"eve@a.test", "10.0.0.2", "2525"}}));

  // The next save writes the port the reader supplied.
  std::vector<UserRoute> save = read;
  save.push_back({"carol@b.test", "10.0.0.3", "26"});
  ASSERT_TRUE(WriteUserRoutes(false, save));
  // Switching the routing off leaves the routes stored, as the comparison with save below shows.
  EXPECT_FALSE(ReadUserRoutingEnabled(fault_));
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, root + "\\a.test", "bob"), "10.0.0.1:25");
  EXPECT_EQ(ReadUserRoutes(fault_), save);
  // The first address has no "@", the second a domain with a backslash; both are left out and
  // save[0] alone remains.
  EXPECT_FALSE(WriteUserRoutes(true, {{"no-at-sign", "1.2.3.4", "25"}, {"x@a\\b", "1.2.3.4", "25"}, save[0]}));
  EXPECT_EQ(ReadUserRoutes(fault_), (std::vector<UserRoute>{save[0]}));
}

TEST_F(SmtpRegistry, RouterValues) {
  // A router key that does not exist reads as a default-built RouterValues.
  EXPECT_EQ(ReadRouter(fault_), RouterValues{});
  RouterValues v;
  v.priority_enabled = true;
  v.enable_parking = true;
  v.park_mail_size = "200";
  v.park_time = "2:30";
  v.mail_delay_in_min = "5";
  v.send_ack = true;
  ASSERT_TRUE(WriteParking(v));
  // WriteParking stores its six values but not SendAck, so reading back must equal v with send_ack
  // off.
  RouterValues parking_only = v;
  parking_only.send_ack = false;
  EXPECT_EQ(ReadRouter(fault_), parking_only);
  ASSERT_TRUE(WriteAcknowledgement(v));
  EXPECT_EQ(ReadRouter(fault_), v);
  const std::string router = std::string(kRoot) + "\\Router";
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, router, "EnableMailDelay"), "0");
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, router, "EnableParking", "yes"));
  EXPECT_FALSE(ReadRouter(fault_).enable_parking);
}

TEST_F(SmtpRegistry, DnsCacheAndDomains) {
  // -1 stands for a missing key, 0 for an existing one without subkeys.
  EXPECT_EQ(DnsCacheEntries(), -1);
  EXPECT_FALSE(FlushDnsCache());
  const std::string cache = std::string(kRoot) + "\\DnsCache";
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, cache + "\\a.test", "MX", "1"));
  // deep lies below b.test and does not count as an entry of its own, but goes with it in the
  // flush.
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, cache + "\\b.test\\deep", "A", "2"));
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, cache, "Kept", "3"));
  EXPECT_EQ(DnsCacheEntries(), 2);
  ASSERT_TRUE(FlushDnsCache());
  // 0, not -1: the cache key itself survives with its value Kept.
  EXPECT_EQ(DnsCacheEntries(), 0);
  EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, cache, "Kept"), "3");

  EXPECT_EQ(PrimaryDomainName(fault_), "");
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, std::string(kServer) + "\\Domains\\PrimaryDomain", "Name", "a.test"));
  ASSERT_TRUE(reg_create_key(HKEY_LOCAL_MACHINE, std::string(kServer) + "\\Domains\\SubDomain\\sub.a.test"));
  EXPECT_EQ(PrimaryDomainName(fault_), "a.test");
  EXPECT_TRUE(IsSubDomain("SUB.A.TEST", fault_));
  EXPECT_FALSE(IsSubDomain("other.test", fault_));
  // Refused by StorableSubkeyName before a lookup, so no fault is noted.
  EXPECT_FALSE(IsSubDomain("", fault_));
}

// A store that cannot be read is no missing key: every reader notes it in
// its fault, with the store named, while a key or value that is not there
// (the absent row) notes nothing and reads as its default.
TEST_F(SmtpRegistry, AStoreThatCannotBeReadIsNoMissingKey) {
  using Reader = std::function<void(RegistryReadFault&)>;
  // The name in each row serves the failure message. The answers themselves are dropped; what
  // matters is what the reader leaves in the fault.
  const std::pair<const char*, Reader> readers[] = {
      {"ReadServerText", [](RegistryReadFault& f) { ReadServerText(server::kRcptLimit, f); }},
      {"ReadServerSwitch", [](RegistryReadFault& f) { ReadServerSwitch(server::kControlSMTPTraffic, f); }},
      {"ReadList", [](RegistryReadFault& f) { ReadList(NumberedList::kRejectUser, f); }},
      {"ReadRestriction", [](RegistryReadFault& f) { ReadRestriction(Restriction::kAccept, f); }},
      {"ReadAddressList", [](RegistryReadFault& f) { ReadAddressList(AddressList::kRoutingMailTo, f); }},
      {"ReadUsers", [](RegistryReadFault& f) { ReadUsers(f); }},
      {"ReadUserRoutingEnabled", [](RegistryReadFault& f) { ReadUserRoutingEnabled(f); }},
      {"ReadUserRoutes", [](RegistryReadFault& f) { ReadUserRoutes(f); }},
      {"ReadRouter", [](RegistryReadFault& f) { ReadRouter(f); }},
      {"PrimaryDomainName", [](RegistryReadFault& f) { PrimaryDomainName(f); }},
      {"IsSubDomain", [](RegistryReadFault& f) { IsSubDomain("sub.a.test", f); }},
  };
  // The readers that answered otherwise than `readable` says.
  const auto wrong = [&](bool readable) {
    std::string out;
    for (const auto& [name, read] : readers) {
      // A fresh fault per reader, so that one reader's note cannot cover the silence of the next;
      // fault_ stays empty for TearDown.
      RegistryReadFault fault;
      read(fault);
      // Wrong in two ways: failed() equal to readable means a fault over a good store or silence
      // over a bad one; and over a bad store the text must also name registry.db.
      if (fault.failed() == readable || (!readable && fault.why.find("registry.db") == std::string::npos))
        out += std::string(name) + " (" + fault.why + "); ";
    }
    return out;
  };
  ASSERT_TRUE(reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "Kept", "1"));  // the store exists
  // The lambda is handed over as a callback that is told whether the store is readable; an empty
  // result means that no reader answered wrongly.
  EXPECT_EQ(test::ReadersOverBrokenStores(wrong), "");
}

}  // namespace
}  // namespace px::gateway
