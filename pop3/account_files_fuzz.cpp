// libFuzzer target: the POP3 account files as people edit them by hand.
// Input: popserv.dat, a NUL, popacct.dat (without a NUL, popserv.dat only).
// Every account the downloader takes has its ID and host, a user name and
// a password to log in with, and a target with text for its kind; its log
// stays a plain name in the log folder; a stored password decodes to as
// many bytes as it carries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fuzz_check.h"
#include "platform/testsupport.h"
#include "pop3/account_files.h"

namespace {

using px::fuzz::check;

struct Setup {
  px::test::TempRoot tmp{"acctfiles-fuzz"};
  std::string dir = tmp.str();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view serv = input.substr(0, nul);
  const std::string_view acct = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  check(px::test::write_file(setup.dir + "/" + px::pop3::kPopServ, serv));
  check(px::test::write_file(setup.dir + "/" + px::pop3::kPopAcct, acct));

  const px::pop3::RunSettings run = px::pop3::ReadRunSettings(setup.dir);
  check(!run.unreadable || !run.problem.empty());
  std::vector<std::string> left_out;
  for (const px::pop3::PopAccount& a : px::pop3::ReadAccounts(setup.dir, &left_out)) {
    // Ids are ini keys: their letter case is the file's.
    check(a.id.size() > 2 && (a.id[0] | 0x20) == 'i' && (a.id[1] | 0x20) == 'd' && !a.host.empty());
    check(!a.user.empty() && !a.password.empty());
    check(std::any_of(a.targets.begin(), a.targets.end(), [](const std::string& t) { return !t.empty(); }));
    const std::string log = px::pop3::AccountLogPath(setup.dir, a.user, a.host);
    check(log.starts_with(setup.dir + "/") && log.find('/', setup.dir.size() + 1) == std::string::npos);
    const std::string port = px::pop3::HostPort(setup.dir, a.host, "110");
    const auto number = px::pop3::WholeNumber(port);
    check(number && *number >= 0 && *number <= 65535);
  }
  const std::string decoded = px::pop3::DecodePassword(serv);
  check(serv.empty() || decoded.size() <= serv.size());
  return 0;
}
