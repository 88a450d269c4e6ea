#pragma once
// What the gateway page edits in smtp.ini: the relaying switch, the local
// domains, the DNS servers, the addresses allowed to relay and the incoming
// and outgoing switches, and the primary domain it only reads. The file is
// read in one parse and every change is one atomic rewrite of the whole
// file; other lines stay byte for byte.
#include <string>
#include <string_view>
#include <vector>

namespace px::gateway {

struct GatewayIni {
  bool dont_relay = false;                 // [SMTP] DontRelay, on for exactly "1"
  bool enable_incoming = false;            // [SMTP] EnableIncoming
  bool smtp_send = false;                  // [SMTP] SmtpSend
  std::vector<std::string> local_domains;  // key names of [LocalDomains], in file order
  std::vector<std::string> dns_servers;    // [SMTP] DnsServers split at blanks, empty pieces skipped
  std::vector<std::string> relay;          // [SMTP] PermittedRelayIP<n> (any letter case), in file order
  std::string this_domain;                 // [Config] ThisDomain
};

// A missing file reads as empty.
GatewayIni LoadGatewayIni(const std::string& smtpIni);

// Writes the page's values in one rewrite: DontRelay, a "#" key per local
// domain (keys of other domains stay), DnsServers as the entries each
// followed by one blank, the relay list as PermittedRelayIP1..n (every old
// key of that name goes, whatever its number or letter case),
// EnableIncoming and SmtpSend. False when the file cannot be written or a
// value holds a line break.
bool SaveGatewayIni(const std::string& smtpIni, const GatewayIni& values);

// [LocalDomains] `domain` = "#", written as passed.
bool AddLocalDomainKey(const std::string& smtpIni, std::string_view domain);
// Deletes the [LocalDomains] key of the trimmed domain (true also when it
// was missing).
bool RemoveLocalDomainKey(const std::string& smtpIni, std::string_view domain);

}  // namespace px::gateway
