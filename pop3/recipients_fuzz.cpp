// The header analysis of the POP3 downloader over arbitrary header lines:
// recipient search (normal and display-name form), From parsing, the
// delete-list and reject-subject tests and sender routing with fixed lists.
// Found recipients must end in a listed domain after "@" or ".", every
// list must stay bounded by the input, and log lines must be free of
// control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pop3/recipients.h"

namespace {

const px::pop3::RoutingLists& Lists() {
  static const px::pop3::RoutingLists lists = [] {
    px::pop3::RoutingLists l;
    l.delete_list = {"*@spam.test", "bob*@x.test", "\"quoted list\""};
    l.reject_subjects = {"cheap,pills", "\"exact\"", "", "  "};
    l.forward_from = {"*@a.test,copy@a.test", "boss@a.test,\"archive\"@a.test"};
    l.routing_from = {"*@old.test,new@a.test"};
    l.rejected_senders = {"*@reject.test"};
    l.replacements = {{"a.test", "b.test"}, {"b.test", "c.test"}};
    return l;
  }();
  return lists;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  px::pop3::RecipientSearch search;
  search.fields = {"to:", "cc:", "x-pop3-rcpt", "received:"};
  search.domains = {"a.test", "example.com"};
  search.display_name_form = (data[0] & 1) != 0;
  search.original_acct_email_id = "shared@isp.test";
  px::pop3::HeaderAnalysis a;
  px::pop3::StartAnalysis(a, static_cast<px::pop3::AccountType>(data[0] % 3), "t@a.test");
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t lines = 0;
  auto log = [](const std::string& l) {
    for (char c : l)
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
  };
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos) lf = text.size();
    px::pop3::topmsgline(a, text.substr(from, lf - from), search, Lists(), log);
    ++lines;
    from = lf + 1;
  }
  const std::size_t start = a.recipients.size() && a.recipients[0] == "t@a.test" ? 1 : 0;
  for (std::size_t i = start; i < a.recipients.size(); ++i) {
    const std::string& r = a.recipients[i];
    if (r.size() > text.size() + 32) std::abort();
    if (!search.display_name_form && !px::pop3::MatchesDomain(r, "a.test") &&
        !px::pop3::MatchesDomain(r, "example.com"))
      std::abort();
  }
  if (a.recipients.size() > text.size() + 1 || a.expansion.size() > 4 * lines + 4) std::abort();
  px::pop3::ReplaceDomains(a.expansion, Lists());
  return 0;
}
