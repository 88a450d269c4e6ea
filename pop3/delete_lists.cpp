/*
 * Stores the delete list of senders as numbered keys of an ini file, and the reject-subject list
 * as numbered registry values. ReadDeleteList and QuickAddSender first choose the file: Delete.dat
 * when ProductMode holds or GatewayDirectory gives nothing, else the gateway's sorbek.ini.
 * ReadDeleteDat and WriteDeleteDat work on Delete.dat alone. Quick adds number after the highest
 * key found, while the two full writes number afresh from 1. Nothing is cached here, so each call
 * sees the files and the registry as they are then.
 */
#include "pop3/delete_lists.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "utility/gateway/numbered_keys.h"
#include "utility/setting_catalogue.h"
#include "utility/win_ini.h"

namespace px::pop3 {

namespace {

using px::gateway::IsNumberedKey;

const SettingKey& kDeleteKey = px::keys::delete_dat::kMailsFromUserRouteTo;
const SettingKey& kGatewayKey = px::keys::gateway_sorbek::kMailsFromUserRouteTo;
// The outside gateway's file, in its own directory.
constexpr const char* kGatewaySorbekIni = "sorbek.ini";

std::string DeleteDat(const std::string& dir) { return SettingFiles(dir).PathOf(SettingFile::kDeleteDat); }
std::string GatewaySorbek(const std::string& dir) { return join_path(dir, kGatewaySorbekIni); }

// The highest number of the keys named prefix + digits of a section.
long HighestNumber(const std::vector<std::string>& names, std::string_view prefix) {
  long highest = 0;
  for (const std::string& name : names) {
    // Keys that are not the prefix plus digits have no say in the numbering: of Subject1, Subject7
    // and Other the result is 7.
    if (!IsNumberedKey(name, prefix)) continue;
    const std::string digits = name.substr(prefix.size());
    // std::stol throws on a number too large for long, so more than nine digits count as
    // 999999999. The callers' + 1 still fits a 32-bit long.
    highest = std::max(highest, digits.size() > 9 ? 999999999L : std::stol(digits));
  }
  return highest;
}

const char* RejectSubjectKey() { return px::keys::outside::kRejectSubject.section; }
const char* SubjectPrefix() { return px::keys::outside::kRejectSubject.name; }

}  // namespace

bool ProductMode(const std::string& program_dir) {
  return file_exists(SettingFiles(program_dir).PathOf(SettingFile::kMainIni));
}

std::string GatewayDirectory() {
  const SettingKey& key = px::keys::win_ini::kOstraneInstallDirectory;
  std::string dir;
  ReadWinIniString(key.section, key.name, "", dir, 260);
  return dir;
}

std::vector<std::string> ReadDeleteDat(const std::string& program_dir) {
  std::vector<std::string> out;
  for (const std::string& entry : profile_section_entries(DeleteDat(program_dir), kDeleteKey.section)) {
    // Only the first "=" separates key and value, so a value may hold further ones.
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string value = entry.substr(eq + 1);
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

bool WriteDeleteDat(const std::string& program_dir, const std::vector<std::string>& entries) {
  std::vector<std::string> lines;
  // Numbers run from 1 without gaps, in the order given; sorting is left to the caller. No entries
  // give a section without keys.
  for (std::size_t i = 0; i < entries.size(); ++i)
    lines.push_back(std::string(kDeleteKey.name) + std::to_string(i + 1) + "=" + entries[i]);
  return profile_write_section(DeleteDat(program_dir), kDeleteKey.section, lines);
}

std::vector<std::string> ReadDeleteList(const std::string& program_dir) {
  // WIN.INI is not consulted in product mode, so a gateway directory set there has no effect then.
  const std::string gateway = ProductMode(program_dir) ? std::string() : GatewayDirectory();
  if (gateway.empty()) return ReadDeleteDat(program_dir);
  std::vector<std::string> out;
  const std::string sorbek = GatewaySorbek(gateway);
  // Keys are asked for one by one: with 1, 2, 3 and 5 present the loop ends at 4. A value with a
  // comma is skipped but does not end it.
  for (int n = 1;; ++n) {
    const auto value = profile_find(sorbek, kGatewayKey.section, std::string(kGatewayKey.name) + std::to_string(n));
    if (!value) break;
    if (value->find(',') == std::string::npos) out.push_back(*value);
  }
  return out;
}

bool QuickAddSender(const std::string& program_dir, std::string_view sender, std::vector<std::string>& in_use) {
  bool written = true;
  const std::string gateway = ProductMode(program_dir) ? std::string() : GatewayDirectory();
  if (gateway.empty()) {
    const std::string file = DeleteDat(program_dir);
    const auto present = ReadDeleteDat(program_dir);
    // This comparison heeds case, unlike the editor's duplicate check.
    if (std::find(present.begin(), present.end(), sender) == present.end()) {
      // The key names are counted, not the values ReadDeleteDat returns, so a key with an empty
      // value still holds its number: 1, 2 (empty) and 7 give 8.
      const long next = HighestNumber(profile_keys(file, kDeleteKey.section), kDeleteKey.name) + 1;
      written =
          profile_write_string(file, kDeleteKey.section, std::string(kDeleteKey.name) + std::to_string(next), sender);
    }
  } else {
    const std::string file = GatewaySorbek(gateway);
    // Route keys count here too, so the new sender does not take a route's number.
    const long next = HighestNumber(profile_keys(file, kGatewayKey.section), kGatewayKey.name) + 1;
    written =
        profile_write_string(file, kGatewayKey.section, std::string(kGatewayKey.name) + std::to_string(next), sender);
  }
  in_use.emplace_back(sender);
  return written;
}

std::optional<std::vector<std::string>> ReadRejectSubjects() {
  const std::vector<RegValue> values = reg_values(HKEY_LOCAL_MACHINE, RejectSubjectKey());
  // An empty result can mean a missing key or a failed read; only the latter gives nullopt.
  if (values.empty() && reg_read_failed()) return std::nullopt;
  std::vector<std::string> out;
  for (const RegValue& v : values) {
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) continue;
    // Registry strings may carry their terminating null in the data; it is cut off so that texts
    // compare equal.
    std::string data = v.data;
    while (!data.empty() && data.back() == '\0') data.pop_back();
    out.push_back(std::move(data));
  }
  return out;
}

bool WriteRejectSubjects(const std::vector<std::string>& entries) {
  return reg_transaction([&] {
    // The key is deleted first so that no higher number of a longer old list remains, and created
    // even for an empty list. A step that fails ends the function passed to the transaction with
    // false.
    if (!reg_delete_tree(HKEY_LOCAL_MACHINE, RejectSubjectKey()) ||
        !reg_create_key(HKEY_LOCAL_MACHINE, RejectSubjectKey()))
      return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!reg_set_string(HKEY_LOCAL_MACHINE, RejectSubjectKey(), std::string(SubjectPrefix()) + std::to_string(i + 1),
                          entries[i]))
        return false;
    }
    return true;
  });
}

bool QuickAddSubject(std::string_view subject, std::vector<std::string>& in_use) {
  // Kept apart from the result: a subject already present is a success too, but must not join
  // in_use again.
  bool added = false;
  const bool ok = reg_transaction([&] {
    if (!reg_create_key(HKEY_LOCAL_MACHINE, RejectSubjectKey())) return false;
    std::vector<std::string> names;
    const std::vector<RegValue> values = reg_values(HKEY_LOCAL_MACHINE, RejectSubjectKey());
    // A list that cannot be read is not taken for one without the subject.
    if (values.empty() && reg_read_failed()) return false;
    for (const RegValue& v : values) {
      std::string data = v.data;
      while (!data.empty() && data.back() == '\0') data.pop_back();
      // Ends with true before anything is set.
      if (data == subject) return true;
      // Values of any type are collected, so the new number does not fall on a value that is not a
      // string.
      names.push_back(v.name);
    }
    const long next = HighestNumber(names, SubjectPrefix()) + 1;
    added = reg_set_string(HKEY_LOCAL_MACHINE, RejectSubjectKey(), std::string(SubjectPrefix()) + std::to_string(next),
                           subject);
    return added;
  });
  if (added && ok) in_use.emplace_back(subject);
  return ok;
}

}  // namespace px::pop3
