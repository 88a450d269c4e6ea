#pragma once
// The delete list (senders whose mail is deleted on the POP3 servers
// unfetched) and the reject-subject list: where they are stored, how the
// downloader reads them, what the editors write and the downloader's quick
// adds.
//
// Delete list: "Delete.dat" in the program directory, section [NewGw], keys
// "Mailsfromuserrouteto" + number. In gateway mode (no "Parcelox.ini" in
// the program directory and WIN.INI [Ostrane] InstallDirectory set) the
// downloader reads and quick-adds the outside gateway's "sorbek.ini"
// there, section [Newgw], keys "MailsFromUserRouteTo" + number, whose
// values holding a "," are routes of the gateway and not senders.
//
// Reject-subject list: HKLM "SOFTWARE\Tarnbridge\Quenby\RejectSubject",
// string values "Subject" + number.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace px::pop3 {

// True when "Parcelox.ini" exists in the program directory.
bool ProductMode(const std::string& program_dir);
// The gateway's directory from WIN.INI [Ostrane] InstallDirectory ("" when
// unset).
std::string GatewayDirectory();

// The non-empty values of every key of [NewGw] of Delete.dat, in order.
std::vector<std::string> ReadDeleteDat(const std::string& program_dir);
// Replaces [NewGw] of Delete.dat by the entries as keys 1 to n.
bool WriteDeleteDat(const std::string& program_dir, const std::vector<std::string>& entries);
// The delete list the downloader uses: Delete.dat in product mode or when
// no gateway is set, otherwise the senders of the gateway's "sorbek.ini"
// (keys 1, 2, ... up to the first missing one, values without ",").
std::vector<std::string> ReadDeleteList(const std::string& program_dir);
// The downloader's quick add of a sender: into Delete.dat unless it is
// there already (exactly), or into the gateway's "sorbek.ini"; numbered as
// the highest number there + 1. The sender joins `in_use` in any case.
// False when the file could not be written.
bool QuickAddSender(const std::string& program_dir, std::string_view sender, std::vector<std::string>& in_use);

// The data of every value of the reject-subject key (none when the key is
// missing); nullopt when the registry cannot be read, with
// registry_diagnostic() saying why.
std::optional<std::vector<std::string>> ReadRejectSubjects();
// Deletes the key and writes the entries as Subject1 to SubjectN.
bool WriteRejectSubjects(const std::vector<std::string>& entries);
// The downloader's quick add of a subject: nothing when a value holds it
// exactly; otherwise it is written as Subject + (highest number + 1). It
// joins `in_use` when it was written.
bool QuickAddSubject(std::string_view subject, std::vector<std::string>& in_use);

}  // namespace px::pop3
