#pragma once
// The SMTP server's settings in the registry: the tree under
// HKEY_LOCAL_MACHINE "SOFTWARE\Tarnbridge\Parcelox for SMTP" with its
// single values (switches "1"/"0", numbers and texts, each with the default
// its readers assume), its lists of numbered values, the forwarding and
// routing lists (one subkey per sender or recipient), the authentication
// users, routing by user, the Router values, the DNS cache and the domain
// keys. Used by the gateway page, the Advanced Options and Mail Parking
// dialogs and the POP3 downloader.
//
// Readers open keys without creating them: a missing key reads as its
// defaults or an empty list. Only string values are read; a value of
// another type counts as missing. A store that cannot be read is no
// missing key: each reader notes it in the fault it is handed (and answers
// the defaults, which the caller is not to show or save as the settings). Each list is rewritten as one registry
// transaction, so other programs see either the old list or the new one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utility/setting_keys.h"

namespace px::gateway {

// ---- Single values ----------------------------------------------------------

// The text of a value of the tree (key from the catalogue): the stored
// text, or the key's default when the value is missing or empty.
std::string ReadServerText(const SettingKey& key, RegistryReadFault& fault);
// The switch as its readers take it (mostly: on only for exactly "1";
// EnableSizeCheck: on for anything but "0"), missing or empty taken as the
// default.
bool ReadServerSwitch(const SettingKey& key, RegistryReadFault& fault);

// How a writer opens the key it writes into.
enum class KeyOpen {
  kCreate,     // create the key (and its parents) when missing
  kMustExist,  // write nothing when the key is missing
};
bool WriteServerText(const SettingKey& key, std::string_view text, KeyOpen open = KeyOpen::kCreate);
bool WriteServerSwitch(const SettingKey& key, bool on, KeyOpen open = KeyOpen::kCreate);

// Creates the root and SmtpServer1 when they are missing (the Advanced
// Options dialog does so when it loads).
bool EnsureServerKeys();

// Longest name of a registry key, in characters.
inline constexpr std::size_t kMaxSubkeyName = 255;
// Whether a list entry can name a subkey: one level (no "\"), not empty,
// at most kMaxSubkeyName characters, no control character but TAB.
bool StorableSubkeyName(std::string_view name);

// ---- Lists of numbered values ---------------------------------------------------

enum class NumberedList {
  kForceAuthIp,                // SmtpServer1\ForceAuthIp, "IP1".. (SmtpServer1 must exist)
  kNoAckUsers,                 // NoAckUsers, "User1".. (the root must exist)
  kInternetRestrictusers,      // SmtpServer1\InternetRestrictusers, "User1"..
  kFromInternetRestrictusers,  // SmtpServer1\FromInternetRestrictusers, "User1"..
  kAccessUser,                 // SmtpServer1\AccessUser, "USER1"..
  kAccessIP,                   // SmtpServer1\AccessIP, "IP1"..
  kRejectUser,                 // SmtpServer1\RejectUser, "USER1"..
  kRejectIP,                   // SmtpServer1\RejectIP, "IP1"..
};
// The data of every value of the list key, in the registry's order, the
// value names not looked at.
std::vector<std::string> ReadList(NumberedList list, RegistryReadFault& fault);
// Deletes the list key with everything below it, creates it again and
// writes the entries as the list's prefix followed by 1, 2, ... in order.
bool WriteList(NumberedList list, const std::vector<std::string>& entries);

// The access and reject lists: one list on screen, two keys in the
// registry, written as a pair.
enum class Restriction { kAccept, kReject };
// The user key's entries, then the IP key's.
std::vector<std::string> ReadRestriction(Restriction which, RegistryReadFault& fault);
// Both keys are rewritten, also when the list is empty: an entry with "@"
// goes into the user key, an IP pattern into the IP key, anything else into
// the user key; each key numbered from 1.
bool WriteRestriction(Restriction which, const std::vector<std::string>& entries);

// ---- Forwarding and routing lists ----------------------------------------------

enum class AddressList { kForwardMailFrom, kForwardMailTo, kRoutingMailFrom, kRoutingMailTo };
// One line per sender (or recipient) subkey, in listing order: its name,
// then "," and each target (the data of every value not named "Enable" in
// any letter case).
std::vector<std::string> ReadAddressList(AddressList list, RegistryReadFault& fault);
// Deletes every subkey of the list key (the key stays), then creates one
// subkey per line, named by the text before the first comma, holding the
// targets after it as "User1", "User2", ... A line whose name is not
// StorableSubkeyName is left out and the result is false; the other lines
// are written all the same.
bool WriteAddressList(AddressList list, const std::vector<std::string>& lines);

// ---- Authentication users -------------------------------------------------------

struct SmtpUser {
  std::string name;
  std::string pass;
  bool access = false;  // "Use this Account as a Authentication"
  bool operator==(const SmtpUser&) const = default;
};
std::vector<SmtpUser> ReadUsers(RegistryReadFault& fault);
// Replaces every user subkey (a name that cannot be stored is left out as
// for the address lists).
bool WriteUsers(const std::vector<SmtpUser>& users);

// ---- Routing by user -------------------------------------------------------------

struct UserRoute {
  std::string address;  // local part "@" domain
  std::string ip;
  std::string port;
  bool operator==(const UserRoute&) const = default;
};
bool ReadUserRoutingEnabled(RegistryReadFault& fault);
// One route per value of every domain subkey; data without ":" is the
// address with the port "25".
std::vector<UserRoute> ReadUserRoutes(RegistryReadFault& fault);
// Deletes RouteUsers with everything below it, creates it again with
// EnableUserRouting and one value per route (named by the local part, in
// the domain's subkey, data ip ":" port). An address without "@" or whose
// domain cannot name a subkey is left out (the result is then false).
bool WriteUserRoutes(bool enabled, const std::vector<UserRoute>& routes);

// ---- Router values ---------------------------------------------------------------

struct RouterValues {
  bool send_ack = false;
  bool ack_for_non_local_user = false;
  bool priority_enabled = false;
  bool enable_parking = false;
  bool enable_mail_delay = false;
  std::string park_mail_size;  // kilobytes
  std::string park_time;       // "h:m"
  std::string mail_delay_in_min;
  bool operator==(const RouterValues&) const = default;
};
// Switches read as on only for exactly "1"; a missing value reads as off or
// empty (the console writes nothing back).
RouterValues ReadRouter(RegistryReadFault& fault);
// The six parking and delay values.
bool WriteParking(const RouterValues& values);
// SendAck and AckForNonLocalUser.
bool WriteAcknowledgement(const RouterValues& values);

// ---- DNS cache and domains -------------------------------------------------------

// Subkeys of DnsCache; -1 when the key cannot be opened.
int DnsCacheEntries();
// Deletes every subkey of DnsCache with its contents; values directly
// under it stay. False when the key is missing.
bool FlushDnsCache();

// Domains\PrimaryDomain "Name" ("" when missing).
std::string PrimaryDomainName(RegistryReadFault& fault);
// True when Domains\SubDomain has a subkey of that name (any letter case);
// false for an empty name.
bool IsSubDomain(std::string_view domain, RegistryReadFault& fault);

}  // namespace px::gateway
