#pragma once
// What the POP3 downloader works out from a message's header before it
// fetches the message, and how recipients are routed: the header analysis
// (Message-ID, recipients of multi-POP and wildcard accounts, sender,
// Return-Path, delete-list, rejected-sender and rejected-subject hits), the
// matching rules of the delete list, the reject-subject list and the SMTP
// server's address lists, sender and recipient routing with the domain
// replacements, and the foreign-sender and Internet-restriction tests.
//
// Per-message state lives in HeaderAnalysis, passed explicitly; the lists
// read at start-up live in RoutingLists.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utility/setting_keys.h"

namespace px::pop3 {

enum class AccountType { kAccount = 0, kMultiPop = 1, kWildcard = 2 };

// A line for the account log (mail text in it made one line by
// OneLineText of utility/general.h).
using LogSink = std::function<void(const std::string&)>;

// The lists read once at start-up.
struct RoutingLists {
  std::vector<std::string> delete_list;  // sender addresses and patterns
  std::vector<std::string> reject_subjects;
  // "key,target,target": the SMTP server's forwarding and routing lists.
  std::vector<std::string> forward_from, routing_from, forward_to, routing_to;
  std::vector<std::string> rejected_senders, allowed_senders;
  std::vector<std::pair<std::string, std::string>> replacements;  // domain, replacement
  // Why the registry could not be read: the lists it holds are then not
  // the stored ones (read as empty, they would let through what they stop).
  RegistryReadFault registry;
};

// Reads the registry lists (forwarding and routing, rejected and allowed
// senders), the domain replacements of "Parcelox.ini" in the program
// directory, the delete list (product or gateway form) and the
// reject-subject list. A registry that cannot be read is noted in
// `registry` of the result.
RoutingLists ReadRoutingLists(const std::string& program_dir);

// How an account finds its recipients in the header.
struct RecipientSearch {
  std::vector<std::string> fields;   // lower-cased field-name prefixes ("to:", "cc:", ...)
  std::vector<std::string> domains;  // lower-cased; the first is thisdomain for multi-POP
  bool display_name_form = false;    // multi-POP with Spmultipop 1
  std::string original_acct_email_id;
};

// The results of one message's header analysis.
struct HeaderAnalysis {
  std::string message_id;
  std::vector<std::string> recipients;  // found, in order
  std::vector<std::string> taken;       // every address already added
  bool has_return_path = false;
  std::string return_path;  // "Return-Path:  <" + sender + ">"
  std::string sender;
  std::string from_text, subject_text;  // what the window shows
  bool delete_hit = false, rejected_sender = false, rejected_subject = false;
  bool in_recipient_field = false;
  std::vector<std::string> expansion;  // envelope recipients built by the routing
};

// Resets the analysis for the next message; an account-type account starts
// its recipient and taken lists with its target text.
void StartAnalysis(HeaderAnalysis& a, AccountType type, std::string_view target_text);

// One header line of the TOP (topmsgline).
void topmsgline(HeaderAnalysis& a, std::string_view line, const RecipientSearch& search, const RoutingLists& lists,
                const LogSink& log);

// The recipient search of one lower-cased, trimmed header line
// (getaddress): the addresses it adds to a.recipients.
void FindRecipients(HeaderAnalysis& a, std::string_view lowered, const RecipientSearch& search);

// True when `address` (lower-cased) ends with `domain` and the domain
// stands after "@" or "." (or is the whole address).
bool MatchesDomain(std::string_view address, std::string_view domain);

// The sender of a From line (getfromaddress), from the line lower-cased:
// the addresses of its items joined; "" when the text holds no "@".
std::string getfromaddress(std::string_view lowered);

// Delete-list match (verify): letter case ignored; a "*" takes any run up
// to the next pattern character (no backtracking); the whole address must
// be taken and the pattern used up (stars at its end match nothing).
bool verify(std::string_view pattern, std::string_view address);

// The reject-subject test: an entry in double quotes rejects a subject equal
// to the text between them, any other entry one that holds every word of
// it (letter case ignored). An empty or blank entry rejects nothing.
bool SubjectRejected(std::string_view subject, const std::vector<std::string>& entries);

// An entry key of the address lists matches an address when it equals the
// address, "*@" + its domain, its local part + "@*" or "*@*" (exactly).
bool KeyMatches(std::string_view key, std::string_view address);

// Sender routing (startfrom): false when the sender is rejected; otherwise
// the forward targets and routes of the sender join the expansion list.
bool startfrom(std::vector<std::string>& expansion, std::string_view sender, const RoutingLists& lists);
// Recipient routing (startto): the recipient, its forward targets and its
// routes (in place of itself) join the expansion list.
void startto(std::vector<std::string>& expansion, std::string_view recipient, const RoutingLists& lists);
// The domain replacements, applied to every entry of the list.
void ReplaceDomains(std::vector<std::string>& list, const RoutingLists& lists);

// True when the sender of the Return-Path text is foreign: its domain is
// neither the primary domain nor a sub-domain of the SMTP server (an empty
// domain is foreign).
bool Isforeign(std::string_view return_path, RegistryReadFault& fault);
// True when the recipient may not receive mail from the Internet.
bool Internetrestricteduser(std::string_view recipient, RegistryReadFault& fault);

}  // namespace px::pop3
