/*
 * Translates the SMTP server's settings between C++ values and string values below
 * HKEY_LOCAL_MACHINE. Reads pass through StoredString, Subkeys and Values, which report an empty
 * answer to the caller's RegistryReadFault, so an unreadable store can be told from a missing key.
 * Writes pass through SetString, CreateKey and DeleteTree, which note the key that failed. Writers
 * of lists delete the old entries and add the new ones inside one reg_transaction; a false from
 * its lambda makes the whole write fail. Names taken from user text are checked with
 * StorableSubkeyName before they become part of a key path.
 */
#include "utility/gateway/smtp_registry.h"

#include <optional>

#include "platform/path_case.h"
#include "platform/registry.h"
#include "utility/gateway/validators.h"
#include "utility/setting_catalogue.h"
#include "utility/setting_keys.h"

namespace px::gateway {

namespace {

namespace server = keys::smtp_server;
namespace router = keys::router;

// A value of a forwarding or routing subkey that is no target.
constexpr std::string_view kEnableValue = "Enable";

// The text of a string value, without the terminating NULs; nullopt for
// other types.
std::optional<std::string> StringData(const RegValue& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return std::nullopt;
  std::string data = v.data;
  while (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

std::optional<std::string> StoredString(std::string_view path, std::string_view name, RegistryReadFault& fault) {
  const auto v = reg_get_value(HKEY_LOCAL_MACHINE, path, name);
  if (!v) {
    // NoteMissing follows the lookup directly and decides between an absent value, which leaves
    // the fault empty, and a store that could not be read.
    fault.NoteMissing();
    return std::nullopt;
  }
  // A value that is there but is no string gives nullopt without a note: the store did answer.
  return StringData(*v);
}

// The subkeys and values of a key (none when it is missing, or unreadable:
// noted).
std::vector<std::string> Subkeys(std::string_view path, RegistryReadFault& fault) {
  std::vector<std::string> names = reg_subkeys(HKEY_LOCAL_MACHINE, path);
  if (names.empty()) fault.NoteMissing();
  return names;
}
std::vector<RegValue> Values(std::string_view path, RegistryReadFault& fault) {
  std::vector<RegValue> values = reg_values(HKEY_LOCAL_MACHINE, path);
  if (values.empty()) fault.NoteMissing();
  return values;
}

// Checks nothing: a name with a backslash in it would lead to a key further down, so names from
// user text need StorableSubkeyName first.
std::string Join(std::string_view path, std::string_view name) { return std::string(path) + "\\" + std::string(name); }

bool KeyExists(std::string_view path) { return reg_key_exists(HKEY_LOCAL_MACHINE, path); }

// The writes of the settings below. One that fails notes what it could not
// store, by its key and name, for the box that says why a save failed.
bool SetString(std::string_view path, std::string_view name, std::string_view value) {
  // reg_set_string creates the key when it is missing; WriteUsers and WriteUserRoutes rely on that
  // and call no CreateKey for their subkeys.
  if (reg_set_string(HKEY_LOCAL_MACHINE, path, name, value)) return true;
  NoteRegistryWriteFailure(path, name);
  return false;
}

bool CreateKey(std::string_view path) {
  if (reg_create_key(HKEY_LOCAL_MACHINE, path)) return true;
  NoteRegistryWriteFailure(path, {});
  return false;
}

bool DeleteTree(std::string_view path) {
  // A key that does not exist counts as deleted, or the first save of a list would fail in
  // RecreateList.
  if (reg_delete_tree(HKEY_LOCAL_MACHINE, path)) return true;
  NoteRegistryWriteFailure(path, {});
  return false;
}

// A key whose subkeys a writer must delete first but cannot list: nothing
// is written into it (its old entries would stay beside the new ones).
bool CantList(std::string_view path) {
  NoteRegistryWriteFailure(path, {});
  return false;
}

// The parent of a "\"-separated key path.
std::string_view Parent(std::string_view path) { return path.substr(0, path.rfind('\\')); }

// Where a numbered list lives. key points at a catalogue entry and is not owned; its section is
// the list's own key and its name the prefix of the value names.
struct ListKey {
  const SettingKey* key;
  bool parent_must_exist;
};

ListKey KeyOf(NumberedList list) {
  switch (list) {
    case NumberedList::kForceAuthIp:
      return {&server::kForceAuthIp, true};
    case NumberedList::kNoAckUsers:
      return {&server::kNoAckUsers, true};
    case NumberedList::kInternetRestrictusers:
      return {&server::kInternetRestrictusers, false};
    case NumberedList::kFromInternetRestrictusers:
      return {&server::kFromInternetRestrictusers, false};
    case NumberedList::kAccessUser:
      return {&server::kAccessUser, false};
    case NumberedList::kAccessIP:
      return {&server::kAccessIP, false};
    case NumberedList::kRejectUser:
      return {&server::kRejectUser, false};
    case NumberedList::kRejectIP:
      return {&server::kRejectIP, false};
  }
  return {&server::kForceAuthIp, true};
}

const SettingKey& KeyOf(AddressList list) {
  switch (list) {
    case AddressList::kForwardMailFrom:
      return server::kForwardMailFrom;
    case AddressList::kForwardMailTo:
      return server::kForwardMailTo;
    case AddressList::kRoutingMailFrom:
      return server::kRoutingMailFrom;
    case AddressList::kRoutingMailTo:
      return server::kRoutingMailTo;
  }
  return server::kForwardMailFrom;
}

// The list key made afresh with the entries as prefix1..n (inside the
// caller's transaction).
bool RecreateList(const SettingKey& key, const std::vector<std::string>& entries) {
  // The delete comes first because a shorter list would otherwise leave old values behind: three
  // entries replaced by two would keep IP3. It also removes subkeys and values under other names.
  if (!DeleteTree(key.section) || !CreateKey(key.section)) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!SetString(key.section, std::string(key.name) + std::to_string(i + 1), entries[i])) return false;
  }
  return true;
}

// Every string value of a key, in the registry's order.
std::vector<std::pair<std::string, std::string>> StringValues(std::string_view path, RegistryReadFault& fault) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RegValue& v : Values(path, fault)) {
    if (auto data = StringData(v)) out.emplace_back(v.name, std::move(*data));
  }
  return out;
}

std::string Before(std::string_view text, char c) { return std::string(text.substr(0, text.find(c))); }

}  // namespace

// ---- Single values ---------------------------------------------------------------

std::string ReadServerText(const SettingKey& key, RegistryReadFault& fault) {
  const auto raw = StoredString(key.section, key.name, fault);
  // Missing, of another type and empty all end here; def may be null, which reads as the empty
  // text.
  if (!raw || raw->empty()) return key.def ? key.def : "";
  return *raw;
}

bool ReadServerSwitch(const SettingKey& key, RegistryReadFault& fault) {
  // The default is put in before the key's own rule is applied, so an empty EnableSizeCheck reads
  // as its default, off, although its rule takes anything but "0" as on.
  return SwitchReads(key.read, ReadServerText(key, fault));
}

bool WriteServerText(const SettingKey& key, std::string_view text, KeyOpen open) {
  // Asked before the write because SetString would create the key. This refusal notes no write
  // failure.
  if (open == KeyOpen::kMustExist && !KeyExists(key.section)) return false;
  return SetString(key.section, key.name, text);
}

bool WriteServerSwitch(const SettingKey& key, bool on, KeyOpen open) {
  return WriteServerText(key, SwitchText(on), open);
}

bool EnsureServerKeys() { return CreateKey(keys::kSmtpServerRoot) && CreateKey(server::kServer); }

bool StorableSubkeyName(std::string_view name) {
  std::size_t characters = 0;
  for (unsigned char c : name) {
    if (c == '\\' || (c < 0x20 && c != '\t')) return false;
    // Counts UTF-8 characters, not bytes: a continuation byte (binary 10xxxxxx) adds nothing. The
    // bytes C3 A9, one accented letter, add 1 and then 0.
    characters += (c & 0xC0) != 0x80;
  }
  return characters > 0 && characters <= kMaxSubkeyName;
}

// ---- Lists of numbered values --------------------------------------------------------

std::vector<std::string> ReadList(NumberedList list, RegistryReadFault& fault) {
  std::vector<std::string> out;
  for (auto& [name, data] : StringValues(KeyOf(list).key->section, fault)) out.push_back(std::move(data));
  return out;
}

bool WriteList(NumberedList list, const std::vector<std::string>& entries) {
  const ListKey lk = KeyOf(list);
  return reg_transaction([&] {
    // Without this check CreateKey in RecreateList would bring the parent into being as well.
    if (lk.parent_must_exist && !KeyExists(Parent(lk.key->section))) return false;
    return RecreateList(*lk.key, entries);
  });
}

std::vector<std::string> ReadRestriction(Restriction which, RegistryReadFault& fault) {
  const bool accept = which == Restriction::kAccept;
  std::vector<std::string> out = ReadList(accept ? NumberedList::kAccessUser : NumberedList::kRejectUser, fault);
  for (std::string& ip : ReadList(accept ? NumberedList::kAccessIP : NumberedList::kRejectIP, fault))
    out.push_back(std::move(ip));
  return out;
}

bool WriteRestriction(Restriction which, const std::vector<std::string>& entries) {
  std::vector<std::string> users, ips;
  for (const std::string& e : entries) {
    if (e.find('@') == std::string::npos && checkipnumber(e))
      ips.push_back(e);
    else
      users.push_back(e);
  }
  const bool accept = which == Restriction::kAccept;
  // One transaction for both keys: a failure in the second must not leave a new user list beside
  // the old IP list.
  return reg_transaction([&] {
    return RecreateList(accept ? server::kAccessUser : server::kRejectUser, users) &&
           RecreateList(accept ? server::kAccessIP : server::kRejectIP, ips);
  });
}

// ---- Forwarding and routing lists ---------------------------------------------------

std::vector<std::string> ReadAddressList(AddressList list, RegistryReadFault& fault) {
  const std::string_view path = KeyOf(list).section;
  std::vector<std::string> lines;
  for (const std::string& sender : Subkeys(path, fault)) {
    // A sender without targets gives its bare name, with no comma, which WriteAddressList turns
    // back into an empty subkey.
    std::string line = sender;
    for (const auto& [name, data] : StringValues(Join(path, sender), fault)) {
      if (iequals(name, kEnableValue)) continue;
      line += ',';
      line += data;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool WriteAddressList(AddressList list, const std::vector<std::string>& lines) {
  const SettingKey& key = KeyOf(list);
  // Cleared for a line left out, while written tells whether the transaction went through. A false
  // result can therefore still mean that the list was replaced.
  bool all = true;
  const bool written = reg_transaction([&] {
    const std::vector<std::string> subs = reg_subkeys(HKEY_LOCAL_MACHINE, key.section);
    // An empty answer alone is no proof that there is nothing to delete; after a failed read the
    // write stops before it changes anything.
    if (subs.empty() && reg_read_failed()) return CantList(key.section);
    for (const std::string& sub : subs) {
      // Deleted one by one, not through the list key, so that values directly under that key stay.
      if (!DeleteTree(Join(key.section, sub))) return false;
    }
    for (const std::string& line : lines) {
      if (!StorableSubkeyName(Before(line, ','))) {
        all = false;
        continue;
      }
      const std::size_t comma = line.find(',');
      const std::string path = Join(key.section, Before(line, ','));
      // Needed for a line without targets, which writes no value that would create the subkey.
      if (!CreateKey(path)) return false;
      if (comma == std::string::npos) continue;
      std::string_view rest = std::string_view(line).substr(comma + 1);
      // For "s@a,t1,t2" rest starts as "t1,t2": User1 gets "t1", rest shrinks to "t2", no comma is
      // found and User2 gets "t2" before the loop ends. A line ending in a comma stores one last
      // empty target.
      for (int n = 1;; ++n) {
        const std::size_t next = rest.find(',');
        if (!SetString(path, std::string(key.name) + std::to_string(n), rest.substr(0, next))) return false;
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
      }
    }
    return true;
  });
  return written && all;
}

// ---- Authentication users ---------------------------------------------------------

std::vector<SmtpUser> ReadUsers(RegistryReadFault& fault) {
  std::vector<SmtpUser> users;
  for (const std::string& name : Subkeys(server::kUsers, fault)) {
    const std::string path = Join(server::kUsers, name);
    SmtpUser u;
    u.name = name;
    u.pass = StoredString(path, server::kUserPass.name, fault).value_or("");
    u.access = SwitchReads(server::kUserAccess.read, StoredString(path, server::kUserAccess.name, fault).value_or(""));
    users.push_back(std::move(u));
  }
  return users;
}

bool WriteUsers(const std::vector<SmtpUser>& users) {
  bool all = true;
  const bool written = reg_transaction([&] {
    const std::vector<std::string> subs = reg_subkeys(HKEY_LOCAL_MACHINE, server::kUsers);
    if (subs.empty() && reg_read_failed()) return CantList(server::kUsers);
    for (const std::string& sub : subs) {
      if (!DeleteTree(Join(server::kUsers, sub))) return false;
    }
    for (const SmtpUser& u : users) {
      if (!StorableSubkeyName(u.name)) {
        all = false;
        continue;
      }
      const std::string path = Join(server::kUsers, u.name);
      // Both values are written for each user stored, so even an empty password leaves a subkey
      // that ReadUsers finds.
      if (!SetString(path, server::kUserPass.name, u.pass) ||
          !SetString(path, server::kUserAccess.name, SwitchText(u.access)))
        return false;
    }
    return true;
  });
  return written && all;
}

// ---- Routing by user ----------------------------------------------------------------

bool ReadUserRoutingEnabled(RegistryReadFault& fault) { return ReadServerSwitch(server::kEnableUserRouting, fault); }

std::vector<UserRoute> ReadUserRoutes(RegistryReadFault& fault) {
  const std::string_view root = server::kRouteUsers.section;
  std::vector<UserRoute> routes;
  // EnableUserRouting sits directly under the root as a value, so listing the subkeys does not
  // mistake it for a route.
  for (const std::string& domain : Subkeys(root, fault)) {
    for (const auto& [local, data] : StringValues(Join(root, domain), fault)) {
      const std::size_t colon = data.find(':');
      UserRoute r;
      r.address = local + "@" + domain;
      r.ip = data.substr(0, colon);
      r.port = colon == std::string::npos ? "25" : data.substr(colon + 1);
      routes.push_back(std::move(r));
    }
  }
  return routes;
}

bool WriteUserRoutes(bool enabled, const std::vector<UserRoute>& routes) {
  const std::string_view root = server::kRouteUsers.section;
  bool all = true;
  const bool written = reg_transaction([&] {
    // The delete takes the switch with it, so it is written again on each save, before the routes.
    if (!DeleteTree(root) || !CreateKey(root) || !SetString(root, server::kEnableUserRouting.name, SwitchText(enabled)))
      return false;
    for (const UserRoute& r : routes) {
      const std::size_t at = r.address.find('@');
      // The npos test comes first because npos + 1 wraps to 0 and would take the whole address as
      // the domain. The local part becomes a value name, not a key, and is not checked here.
      if (at == std::string::npos || !StorableSubkeyName(std::string_view(r.address).substr(at + 1))) {
        all = false;
        continue;
      }
      if (!SetString(Join(root, r.address.substr(at + 1)), r.address.substr(0, at), r.ip + ":" + r.port)) return false;
    }
    return true;
  });
  return written && all;
}

// ---- Router values ----------------------------------------------------------------------

RouterValues ReadRouter(RegistryReadFault& fault) {
  // Unlike ReadServerText this does not fall back on the catalogue default.
  auto text = [&fault](const SettingKey& k) { return StoredString(k.section, k.name, fault).value_or(""); };
  auto on = [&](const SettingKey& k) { return text(k) == "1"; };
  RouterValues v;
  v.send_ack = on(router::kSendAck);
  v.ack_for_non_local_user = on(router::kAckForNonLocalUser);
  v.priority_enabled = on(router::kPriorityEnabled);
  v.enable_parking = on(router::kEnableParking);
  v.enable_mail_delay = on(router::kEnableMailDelay);
  v.park_mail_size = text(router::kParkMailSize);
  v.park_time = text(router::kParkTime);
  v.mail_delay_in_min = text(router::kMailDelayInMin);
  return v;
}

bool WriteParking(const RouterValues& v) {
  return reg_transaction([&] {
    return WriteServerSwitch(router::kPriorityEnabled, v.priority_enabled) &&
           WriteServerSwitch(router::kEnableParking, v.enable_parking) &&
           WriteServerText(router::kParkMailSize, v.park_mail_size) &&
           WriteServerText(router::kParkTime, v.park_time) &&
           WriteServerSwitch(router::kEnableMailDelay, v.enable_mail_delay) &&
           WriteServerText(router::kMailDelayInMin, v.mail_delay_in_min);
  });
}

bool WriteAcknowledgement(const RouterValues& v) {
  return reg_transaction([&] {
    return WriteServerSwitch(router::kSendAck, v.send_ack) &&
           WriteServerSwitch(router::kAckForNonLocalUser, v.ack_for_non_local_user);
  });
}

// ---- DNS cache and domains -----------------------------------------------------------------

int DnsCacheEntries() {
  const std::string_view path = server::kDnsCache.section;
  if (!KeyExists(path)) return -1;
  return static_cast<int>(reg_subkeys(HKEY_LOCAL_MACHINE, path).size());
}

bool FlushDnsCache() {
  const std::string_view path = server::kDnsCache.section;
  if (!KeyExists(path)) return false;
  bool all = true;
  // The &= still calls DeleteTree after a failure, so one subkey that cannot be deleted does not
  // keep the rest. There is no transaction here: what was deleted stays deleted.
  for (const std::string& sub : reg_subkeys(HKEY_LOCAL_MACHINE, path)) all &= DeleteTree(Join(path, sub));
  return all;
}

std::string PrimaryDomainName(RegistryReadFault& fault) {
  return StoredString(server::kPrimaryDomainName.section, server::kPrimaryDomainName.name, fault).value_or("");
}

bool IsSubDomain(std::string_view domain, RegistryReadFault& fault) {
  // A name that cannot be stored cannot be a subkey, so the answer is false without a lookup or a
  // fault.
  if (!StorableSubkeyName(domain)) return false;
  if (KeyExists(Join(server::kSubDomains.section, domain))) return true;
  fault.NoteMissing();
  return false;
}

}  // namespace px::gateway
