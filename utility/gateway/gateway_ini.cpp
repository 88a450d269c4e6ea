/*
 * Reads the gateway page's settings from smtp.ini into one GatewayIni and writes all but the
 * primary domain back. Loading parses the file once, and the helpers look each setting up in the
 * parsed sections. Saving makes all its changes on the file's lines inside a single profile_edit,
 * so they reach the disk together. Both directions take section and key names from the same
 * setting keys. The two local domain functions each change one key on their own.
 */
#include "utility/gateway/gateway_ini.h"

#include <optional>

#include "platform/profile.h"
#include "platform/text.h"
#include "utility/gateway/numbered_keys.h"
#include "utility/setting_catalogue.h"
#include "utility/setting_keys.h"

namespace px::gateway {

namespace {

const SettingKey& kDontRelay = keys::smtp::kDontRelay;
const SettingKey& kEnableIncoming = keys::smtp::kEnableIncoming;
const SettingKey& kSmtpSend = keys::smtp::kSmtpSend;
const SettingKey& kDnsServers = keys::smtp::kDnsServers;
const SettingKey& kRelay = keys::smtp::kPermittedRelayIP;
const SettingKey& kLocalDomains = keys::smtp_domains::kLocalDomains;
const SettingKey& kThisDomain = keys::smtp_config::kThisDomain;

// The pointer leads into the caller's vector, so it holds only while that vector lives unchanged.
// A second section of the same name is not looked at.
const IniSection* FindSection(const std::vector<IniSection>& sections, std::string_view name) {
  for (const IniSection& s : sections) {
    if (iequals(s.name, name)) return &s;
  }
  return nullptr;
}

// The value of a key of the parsed file, as the profile reads it (one pair
// of surrounding quotes dropped); nullopt when missing.
std::optional<std::string> Find(const std::vector<IniSection>& sections, const SettingKey& key) {
  const IniSection* s = FindSection(sections, key.section);
  if (s == nullptr) return std::nullopt;
  for (const IniKey& k : s->keys) {
    // A key without a value is passed over, so a later key of the same name can still supply one.
    if (!k.value || !iequals(k.name, key.name)) continue;
    std::string v = *k.value;
    // The length check keeps a value that is a single quote character as it is, and both ends must
    // carry the same quote to be dropped.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

// A missing key reaches SettingOn as nullopt, not as empty text, so the two cases stay apart.
bool On(const std::vector<IniSection>& sections, const SettingKey& key) { return SettingOn(key, Find(sections, key)); }

}  // namespace

GatewayIni LoadGatewayIni(const std::string& smtpIni) {
  GatewayIni out;
  const auto parsed = profile_parse_file(smtpIni);
  if (!parsed) return out;
  const std::vector<IniSection>& sections = *parsed;
  out.dont_relay = On(sections, kDontRelay);
  out.enable_incoming = On(sections, kEnableIncoming);
  out.smtp_send = On(sections, kSmtpSend);
  out.this_domain = SettingText(kThisDomain, Find(sections, kThisDomain));
  if (const IniSection* s = FindSection(sections, kLocalDomains.section)) {
    for (const IniKey& k : s->keys) {
      // The domain is the key's name; its value only has to exist.
      if (k.value && !k.name.empty() && k.name[0] != ';') out.local_domains.push_back(k.name);
    }
  }
  const std::string dns = Find(sections, kDnsServers).value_or("");
  for (std::size_t at = 0; at < dns.size();) {
    const std::size_t blank = dns.find(' ', at);
    const std::size_t end = blank == std::string::npos ? dns.size() : blank;
    if (end > at) out.dns_servers.push_back(dns.substr(at, end - at));
    at = end + 1;
  }
  if (const IniSection* s = FindSection(sections, kRelay.section)) {
    for (const IniKey& k : s->keys) {
      if (k.value && IsNumberedKey(k.name, kRelay.name)) out.relay.push_back(*k.value);
    }
  }
  return out;
}

bool SaveGatewayIni(const std::string& smtpIni, const GatewayIni& values) {
  std::string dns;
  for (const std::string& d : values.dns_servers) dns += d + " ";
  return NotedWrite(profile_edit(smtpIni,
                                 [&](std::vector<IniLine>& lines) {
                                   SetLineValue(lines, kDontRelay.section, kDontRelay.name,
                                                SwitchText(values.dont_relay));
                                   // A key that differs only in letter case is rewritten in the
                                   // spelling given here, not added a second time.
                                   for (const std::string& domain : values.local_domains)
                                     SetLineValue(lines, kLocalDomains.section, domain, "#");
                                   SetLineValue(lines, kDnsServers.section, kDnsServers.name, dns);
                                   // The result is not needed: false only means there was nothing
                                   // to change, and the other edits must still be written.
                                   ReplaceNumberedLines(lines, kRelay.section, kRelay.name, values.relay);
                                   SetLineValue(lines, kEnableIncoming.section, kEnableIncoming.name,
                                                SwitchText(values.enable_incoming));
                                   SetLineValue(lines, kSmtpSend.section, kSmtpSend.name, SwitchText(values.smtp_send));
                                   return true;
                                 }),
                    smtpIni);
}

bool AddLocalDomainKey(const std::string& smtpIni, std::string_view domain) {
  return NotedWrite(profile_write_string(smtpIni, kLocalDomains.section, domain, "#"), smtpIni);
}

bool RemoveLocalDomainKey(const std::string& smtpIni, std::string_view domain) {
  return NotedWrite(profile_delete_key(smtpIni, kLocalDomains.section, trim_view(domain, " \t")), smtpIni);
}

}  // namespace px::gateway
