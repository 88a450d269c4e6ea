/*
 * Turns the header lines of one message into the addresses it goes to and the reasons to refuse
 * it. ReadRoutingLists loads the lists; StartAnalysis clears the HeaderAnalysis, and topmsgline
 * then takes the header lines one by one, passing them on to FindRecipients and, for the sender,
 * to getfromaddress, verify and startfrom. A folded line is judged by the state the line before it
 * left, so lines must come in message order. startfrom and startto append to an expansion list and
 * finish with ReplaceDomains. KeyMatches, MatchesDomain and ReplaceDomains compare letters
 * exactly, so they count on lower-cased addresses.
 */
#include "pop3/recipients.h"

#include <algorithm>
#include <optional>

#include "platform/path_case.h"
#include "platform/profile.h"
#include "pop3/delete_lists.h"
#include "utility/comma_text.h"
#include "utility/gateway/smtp_registry.h"
#include "utility/gateway/validators.h"
#include "utility/general.h"
#include "utility/setting_catalogue.h"

namespace px::pop3 {

namespace {

// Control characters count as blanks too. The cast keeps bytes from 0x80 up from turning negative
// where char is signed and passing as blanks.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return iequals(e, s); });
}

// The address-list conversion of the recipient search: double quotes and
// apostrophes become "<", "<" and ">" become double quotes (the character
// after a converted quote is only tested for "<" and ">"), so quoted display
// names end up as items beginning with "<" and angle addresses as quoted
// items.
std::string Convert(std::string_view text) {
  std::string out(text);
  bool after_quote = false;
  for (char& c : out) {
    // A second quote directly after a converted one stays as it is: "" becomes <".
    if (after_quote) {
      after_quote = false;
      if (c == '<' || c == '>') c = '"';
      continue;
    }
    if (c == '"' || c == '\'') {
      c = '<';
      after_quote = true;
    } else if (c == '<' || c == '>') {
      c = '"';
    }
  }
  return out;
}

// The items of a converted line that can be addresses: lower-cased,
// trimmed, not empty, not beginning with "<".
std::vector<std::string> AddressItems(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& item : SplitCommaText(Convert(text))) {
    std::string t = to_lower_ascii(Trim(item));
    if (t.empty() || t[0] == '<') continue;
    out.push_back(std::move(t));
  }
  return out;
}

// The comma-text items of an entry after the first: its targets.
std::vector<std::string> Targets(std::string_view entry) {
  std::vector<std::string> items = SplitCommaText(entry);
  // An entry that holds a key and nothing else has no targets.
  if (!items.empty()) items.erase(items.begin());
  return items;
}

// Without a comma, find gives npos and the whole entry is the key.
std::string_view KeyOf(std::string_view entry) { return entry.substr(0, entry.find(',')); }

void RemoveFirst(std::vector<std::string>& list, std::string_view s) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (iequals(*it, s)) {
      // One occurrence goes and the loop ends here, since erase invalidates the iterator.
      list.erase(it);
      return;
    }
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// ---- Lists -------------------------------------------------------------------------------

RoutingLists ReadRoutingLists(const std::string& program_dir) {
  using gateway::AddressList;
  using gateway::NumberedList;
  RoutingLists l;
  l.delete_list = ReadDeleteList(program_dir);
  if (std::optional<std::vector<std::string>> subjects = ReadRejectSubjects())
    l.reject_subjects = std::move(*subjects);
  else
    l.registry.NoteMissing();
  l.forward_from = gateway::ReadAddressList(AddressList::kForwardMailFrom, l.registry);
  l.routing_from = gateway::ReadAddressList(AddressList::kRoutingMailFrom, l.registry);
  l.forward_to = gateway::ReadAddressList(AddressList::kForwardMailTo, l.registry);
  l.routing_to = gateway::ReadAddressList(AddressList::kRoutingMailTo, l.registry);
  // Empty values must go: one left in the allowed list would make it non-empty, and startfrom
  // would then refuse senders that match no key. In the rejected list it would equal the empty
  // sender of a From line without an address.
  auto non_empty = [](std::vector<std::string> v) {
    std::erase_if(v, [](const std::string& s) { return s.empty(); });
    return v;
  };
  l.rejected_senders = non_empty(gateway::ReadList(NumberedList::kRejectUser, l.registry));
  l.allowed_senders = non_empty(gateway::ReadList(NumberedList::kAccessUser, l.registry));

  // The replacements: ReplaceDomain1, 2, ... up to the first "*" or empty
  // value; a pair without a comma names no replacement and is skipped.
  const SettingReader reader = SettingFiles(program_dir).Reader();
  for (int n = 1;; ++n) {
    const std::string value = ReadSetting(keys::general::kReplaceDomain, reader, SettingPlace{{}, n}).value_or("");
    if (value.empty() || value == "*") break;
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos) continue;
    // Split at the first comma; both halves are kept as written, and ReplaceDomains compares the
    // first one exactly.
    l.replacements.emplace_back(value.substr(0, comma), value.substr(comma + 1));
  }
  return l;
}

// ---- Header analysis --------------------------------------------------------------------

void StartAnalysis(HeaderAnalysis& a, AccountType type, std::string_view target_text) {
  // A fresh value also clears in_recipient_field and expansion, so neither a half-read field nor
  // the previous message's envelope carries over.
  a = HeaderAnalysis{};
  if (type == AccountType::kAccount) {
    a.recipients.emplace_back(target_text);
    // Being in the taken list keeps the target text from being added again by the recipient
    // search.
    a.taken.emplace_back(target_text);
  }
}

bool MatchesDomain(std::string_view address, std::string_view domain) {
  // The length test also keeps the subtraction below from wrapping around.
  if (domain.empty() || address.size() < domain.size()) return false;
  const std::size_t at = address.find(domain);
  if (at != address.size() - domain.size()) return false;  // the first occurrence must end the address
  return at == 0 || address[at - 1] == '@' || address[at - 1] == '.';
}

void FindRecipients(HeaderAnalysis& a, std::string_view lowered, const RecipientSearch& search) {
  std::string line(lowered);
  const std::size_t colon = line.find(':'), blank = line.find(' ');
  const bool continuation =
      colon == std::string::npos || (blank != std::string::npos && blank < colon) || blank == std::string::npos;
  if (!(a.in_recipient_field && continuation)) {
    const auto field = std::find_if(search.fields.begin(), search.fields.end(), [&](const std::string& f) {
      // An empty prefix would match whatever line comes, hence the test.
      return !f.empty() && StartsWith(line, to_lower_ascii(f));
    });
    if (field == search.fields.end()) {
      // Closes the field, so folded lines after an unrelated header are not searched.
      a.in_recipient_field = false;
      return;
    }
    a.in_recipient_field = true;
    // The field name is an item of its own, also when an address follows
    // it without a blank ("to:bob@a.test").
    if (field->size() < line.size() && !Blank(line[field->size()])) line.insert(field->size(), " ");
  }

  auto add = [&](const std::string& address) {
    if (Contains(a.taken, address)) return;
    a.recipients.push_back(address);
    a.taken.push_back(address);
  };

  if (search.display_name_form) {
    const std::size_t first_blank = line.find(' ');
    // Skips the first word, which on a field's first line is the field name.
    std::string_view rest =
        first_blank == std::string::npos ? std::string_view() : std::string_view(line).substr(first_blank + 1);
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = Trim(rest.substr(0, comma));
      const std::size_t lt = item.find('<'), gt = lt == std::string_view::npos ? lt : item.find('>', lt);
      if (gt != std::string_view::npos && item.substr(lt + 1, gt - lt - 1) == search.original_acct_email_id) {
        std::string name;
        const std::size_t q1 = item.find('"');
        if (q1 != std::string_view::npos) {
          std::string_view quoted = item.substr(q1 + 1);
          quoted = quoted.substr(0, quoted.find('"'));
          quoted = quoted.substr(0, quoted.find(' '));
          for (char c : quoted)
            if (c != '"') name += c;
        }
        if (!name.empty() && !search.domains.empty()) add(name + "@" + search.domains.front());
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return;
  }

  bool compared = false;
  for (const std::string& item : AddressItems(line)) {
    const bool has_at = item.find('@') != std::string::npos;
    // An item without "@" is compared only when it comes first, normally the field name. Later
    // bare words are skipped, because MatchesDomain would accept one that equals a domain.
    if (!has_at && compared) continue;
    compared = true;
    for (const std::string& domain : search.domains) {
      if (MatchesDomain(item, to_lower_ascii(domain))) {
        add(item);
        break;
      }
    }
  }
}

std::string getfromaddress(std::string_view lowered) {
  std::string line(lowered);
  const std::size_t lt = line.find('<');
  if (lt != std::string::npos && lt > 0) line.insert(lt, " ");
  // Drops "from:"; the minimum keeps substr from throwing on a shorter line.
  std::string_view text = Trim(std::string_view(line).substr(std::min<std::size_t>(5, line.size())));
  if (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  if (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  if (text.find('@') == std::string_view::npos) return {};
  std::string sender;
  for (const std::string& item : AddressItems(text)) {
    if (item.find('@') == std::string::npos) continue;
    sender += item.substr(0, item.find(' '));
  }
  return sender;
}

void topmsgline(HeaderAnalysis& a, std::string_view line, const RecipientSearch& search, const RoutingLists& lists,
                const LogSink& log) {
  const std::string lowered = to_lower_ascii(Trim(line));
  if (StartsWith(lowered, "message-id:")) {
    const std::string_view trimmed = Trim(line);
    // Taken from the original line, not the lowered one, to keep the letter case of the id.
    a.message_id = std::string(Trim(trimmed.substr(std::min<std::size_t>(11, trimmed.size()))));
  } else {
    FindRecipients(a, lowered, search);
  }
  if (StartsWith(lowered, "return-path:")) a.has_return_path = true;

  const bool from = StartsWith(lowered, "from:");
  if (from) {
    a.sender = getfromaddress(lowered);
    a.return_path = "Return-Path:  <" + std::string(Trim(a.sender)) + ">";
    // Judged anew for each From line, so the last one decides; rejected_sender and
    // rejected_subject, once set, stay set until StartAnalysis.
    a.delete_hit = false;
    if (!a.sender.empty()) {
      for (const std::string& entry : lists.delete_list) {
        for (const std::string& pattern : SplitCommaText(entry)) {
          if (!a.delete_hit && verify(pattern, a.sender)) a.delete_hit = true;
        }
      }
      if (a.delete_hit && log) log("From : " + OneLineText(a.sender));
    }
  }
  // After a delete hit the sender is neither shown nor routed, and later Subject lines are
  // ignored. A Subject line that came before the From line has already been judged.
  if (from && !a.delete_hit) a.from_text = std::string(Trim(std::string_view(lowered).substr(5)));
  if (StartsWith(lowered, "subject:") && !a.delete_hit) {
    a.subject_text = std::string(Trim(std::string_view(lowered).substr(8)));
    if (SubjectRejected(a.subject_text, lists.reject_subjects)) a.rejected_subject = true;
  }
  if (from && !a.delete_hit) {
    a.sender = getfromaddress(lowered);
    // An empty sender is passed on as well; a "*@*" key matches it.
    if (!startfrom(a.expansion, a.sender, lists)) {
      a.rejected_sender = true;
      if (log) log("From : " + OneLineText(a.sender));
    }
  }
}

// ---- Matching rules ----------------------------------------------------------------------

bool verify(std::string_view pattern, std::string_view address) { return gateway::SameName(pattern, address, true); }

bool SubjectRejected(std::string_view subject, const std::vector<std::string>& entries) {
  const std::string s = to_upper_ascii(Trim(subject));
  for (const std::string& entry : entries) {
    // The size test keeps a lone quote character from serving as both quotes. An entry of two
    // quotes rejects an empty subject.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
      if (to_upper_ascii(std::string_view(entry).substr(1, entry.size() - 2)) == s) return true;
      continue;
    }
    // Without the first flag an entry with no words would reject every subject, as the second
    // starts out true. Words are found as substrings in whatever order: win,prize rejects "Prize
    // for the winner".
    bool any = false, all = true;
    for (const std::string& word : SplitCommaText(to_upper_ascii(entry))) {
      if (word.empty()) continue;
      any = true;
      all &= s.find(word) != std::string::npos;
    }
    if (any && all) return true;
  }
  return false;
}

bool KeyMatches(std::string_view key, std::string_view address) {
  const std::size_t at = address.find('@');
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
  return key == address || key == "*@*" || key == "*@" + std::string(domain) || key == std::string(local) + "@*";
}

// Rejection is tested first, so it outweighs an allowed entry; an empty allowed list admits
// whoever is not rejected. A refused sender leaves the expansion list untouched.
bool startfrom(std::vector<std::string>& expansion, std::string_view sender, const RoutingLists& lists) {
  for (const std::string& r : lists.rejected_senders) {
    if (KeyMatches(r, sender)) return false;
  }
  if (!lists.allowed_senders.empty() && std::none_of(lists.allowed_senders.begin(), lists.allowed_senders.end(),
                                                     [&](const std::string& e) { return KeyMatches(e, sender); }))
    return false;
  for (const std::string& e : lists.forward_from) {
    if (!KeyMatches(KeyOf(e), sender)) continue;
    for (std::string& t : Targets(e)) expansion.push_back(std::move(t));
  }
  for (const std::string& e : lists.routing_from) {
    if (!KeyMatches(KeyOf(e), sender)) continue;
    for (std::string& t : Targets(e)) {
      // Routes stand in place of the sender, so the sender is skipped here and one earlier
      // occurrence is removed below.
      if (t != sender) expansion.push_back(std::move(t));
    }
    RemoveFirst(expansion, sender);
  }
  ReplaceDomains(expansion, lists);
  return true;
}

void startto(std::vector<std::string>& expansion, std::string_view recipient, const RoutingLists& lists) {
  expansion.emplace_back(recipient);
  for (const std::string& e : lists.forward_to) {
    if (!KeyMatches(KeyOf(e), recipient)) continue;
    for (std::string& t : Targets(e)) expansion.push_back(std::move(t));
  }
  for (const std::string& e : lists.routing_to) {
    if (!KeyMatches(KeyOf(e), recipient)) continue;
    for (std::string& t : Targets(e)) expansion.push_back(std::move(t));
    RemoveFirst(expansion, recipient);
  }
  // Covers the whole list, including entries that earlier calls added.
  ReplaceDomains(expansion, lists);
}

void ReplaceDomains(std::vector<std::string>& list, const RoutingLists& lists) {
  for (std::string& entry : list) {
    const std::size_t at = entry.find('@');
    if (at == std::string::npos) continue;
    const std::string local = entry.substr(0, at), domain = entry.substr(at + 1);
    for (const auto& [from, to] : lists.replacements) {
      if (domain == from) entry = local + "@" + to;
    }
  }
}

bool Isforeign(std::string_view return_path, RegistryReadFault& fault) {
  const std::size_t lt = return_path.find('<');
  // Without a proper pair of brackets the text stays empty and the sender counts as foreign; so
  // does "<>", before the registry is consulted.
  const std::size_t gt = return_path.rfind('>');
  std::string_view inside;
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt)
    inside = return_path.substr(lt + 1, gt - lt - 1);
  const std::size_t at = inside.find('@');
  const std::string domain = at == std::string_view::npos ? std::string() : to_upper_ascii(inside.substr(at + 1));
  if (domain.empty()) return true;
  if (domain == to_upper_ascii(gateway::PrimaryDomainName(fault))) return false;
  return !gateway::IsSubDomain(domain, fault);
}

bool Internetrestricteduser(std::string_view recipient, RegistryReadFault& fault) {
  const std::string r = to_upper_ascii(recipient);
  // Read from the registry on each call, unlike the lists in RoutingLists. Whole addresses are
  // compared, so "*" has no special meaning here.
  for (const std::string& v : gateway::ReadList(gateway::NumberedList::kFromInternetRestrictusers, fault)) {
    if (to_upper_ascii(v) == r) return true;
  }
  return false;
}

}  // namespace px::pop3
