#pragma once
// Keys of the POP3 downloader's own list files.
namespace px::pop3::keys {

inline constexpr const char* kDeleteDat = "Delete.dat";
inline constexpr const char* kDeleteSection = "NewGw";
inline constexpr const char* kDeleteKey = "Mailsfromuserrouteto";  // + number
inline constexpr const char* kGatewaySorbekIni = "sorbek.ini";
inline constexpr const char* kGatewaySection = "Newgw";
inline constexpr const char* kGatewayKey = "MailsFromUserRouteTo";  // + number

}  // namespace px::pop3::keys
