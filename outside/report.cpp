// report: the report generator ("Report.exe") the console's report viewer and
// the tray monitor start on a day's logs.
//
//   report DIR/ /s     writes the six day files the viewer reads into DIR
//   report DIR/        writes the four texts the tray mails into DIR
//
// Every run first records its arguments in "<system root>/<name>.log" under
// the name it runs as (outside/recording.h). The figures come from the
// day's "REPORT.LOG" in DIR (found ignoring case); of its lines the
// generator reads two kinds, the text after "=> " being TAB-separated:
//
//   MAIL  id  mm/dd/yyyy hh:mm:ss  sender  sender-domain  size  subject  recipients  attachments
//   ATT   id  file-name  size  infected  deleted  cleaned
//
// (recipients: addresses separated by ","; attachments: names separated by
// ","; infected, deleted, cleaned: 1 or 0). Every other line is passed
// over. A mail whose sender domain is a key of smtp.ini [Localdomains] in
// the working directory was sent, any other received; a mail is infected
// when one of its attachments is. A missing REPORT.LOG gives files without
// rows (the daily line then carries zeros). The day is the folder's name
// when it reads "dd-mm-yyyy", else the date of the first mail, else today
// (PARCELOX_CLOCK "yyyy-mm-dd ..." stands for today, as in the desktop
// programs).
//
// Exit status 0, or 1 when a file cannot be written.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "outside/recording.h"
#include "platform/pathcase.h"
#include "platform/profile.h"

namespace {

constexpr const char* kSep = " ;";

struct Mail {
  std::string id, date, sender, domain, subject, recipients, attachments;
  long long size = 0;
  bool infected = false;
};
struct Att {
  std::string id, file;
  long long size = 0;
  bool infected = false, deleted = false, cleaned = false;
};
struct Tally {
  long long mails = 0, size = 0, infected = 0;
};

std::vector<std::string> SplitOn(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

long long Number(const std::string& s) {
  try {
    return std::stoll(s);
  } catch (...) {
    return 0;
  }
}

bool Write(const std::string& dir, const std::string& name, const std::string& text) {
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// The day as mm/dd/yyyy.
std::string DayOf(const std::string& dir, const std::vector<Mail>& mails) {
  const std::string name = px::base_name(dir);
  if (name.size() == 10 && name[2] == '-' && name[5] == '-') {
    return name.substr(3, 2) + "/" + name.substr(0, 2) + "/" + name.substr(6, 4);
  }
  if (!mails.empty() && mails.front().date.size() >= 10) return mails.front().date.substr(0, 10);
  if (const char* clock = std::getenv("PARCELOX_CLOCK"); clock != nullptr && std::strlen(clock) >= 10) {
    const std::string c(clock, 10);
    return c.substr(5, 2) + "/" + c.substr(8, 2) + "/" + c.substr(0, 4);
  }
  char buf[16];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%m/%d/%Y", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  px::outside::record_own_run(argc, argv);
  if (argc < 2) return 0;
  std::string dir = argv[1];
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  const bool six = argc > 2 && Lower(argv[2]) == "/s";

  std::set<std::string> local;
  for (const std::string& key : px::profile_keys(px::resolve_case(std::filesystem::current_path().string() + "/smtp.ini"), "Localdomains")) local.insert(Lower(key));

  std::vector<Mail> mails;
  std::vector<Att> atts;
  std::ifstream log(px::resolve_case(dir + "/REPORT.LOG"), std::ios::binary);
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    const std::vector<std::string> f = SplitOn(line.substr(arrow + 3), '\t');
    if (f.size() >= 9 && f[0] == "MAIL") {
      mails.push_back(Mail{f[1], f[2], f[3], f[4], f[6], f[7], f[8], Number(f[5]), false});
    } else if (f.size() >= 7 && f[0] == "ATT") {
      atts.push_back(Att{f[1], f[2], Number(f[3]), f[4] == "1", f[5] == "1", f[6] == "1"});
    }
  }
  std::set<std::string> infectedIds;
  long long deleted = 0, cleaned = 0;
  for (const Att& a : atts) {
    if (a.infected) infectedIds.insert(a.id);
    deleted += a.deleted ? 1 : 0;
    cleaned += a.cleaned ? 1 : 0;
  }
  Tally sent, received;
  std::map<std::string, Tally> foreign;
  std::map<std::pair<std::string, std::string>, Tally> bySender, byRecipient;
  for (Mail& m : mails) {
    m.infected = infectedIds.count(m.id) != 0;
    const bool isLocal = local.count(Lower(m.domain)) != 0;
    auto add = [&](Tally& t) {
      ++t.mails;
      t.size += m.size;
      t.infected += m.infected ? 1 : 0;
    };
    add(isLocal ? sent : received);
    if (isLocal) {
      add(bySender[{m.domain, m.sender}]);
    } else {
      add(foreign[m.domain]);
    }
    for (const std::string& r : SplitOn(m.recipients, ',')) {
      const std::size_t at = r.find('@');
      if (at == std::string::npos) continue;
      const std::string domain = r.substr(at + 1);
      if (local.count(Lower(domain)) != 0) add(byRecipient[{domain, r.substr(0, at)}]);
    }
  }
  const std::string day = DayOf(dir, mails);
  const long long infected = static_cast<long long>(infectedIds.size());

  bool ok = true;
  if (six) {
    std::ostringstream daily, recvd, sentf, bylocal, details, attf;
    daily << day << kSep << mails.size() << kSep << sent.mails << kSep << sent.size << kSep << received.mails << kSep
          << received.size << kSep << infected << kSep << deleted << kSep << cleaned << "\r\n";
    for (const auto& [domain, t] : foreign) recvd << domain << kSep << t.mails << kSep << t.size << kSep << t.infected << "\r\n";
    for (const auto& [key, t] : bySender) {
      sentf << key.first << kSep << key.second << kSep << t.mails << kSep << t.size << kSep << t.infected << "\r\n";
    }
    for (const auto& [key, t] : byRecipient) {
      bylocal << key.first << kSep << key.second << kSep << t.mails << kSep << t.size << kSep << t.infected << "\r\n";
    }
    for (const Mail& m : mails) {
      details << m.id << kSep << m.date << kSep << m.sender << kSep << m.domain << kSep << m.size << kSep << m.subject
              << kSep << m.recipients << kSep << m.attachments << "\r\n";
    }
    for (const Att& a : atts) {
      attf << a.id << kSep << a.file << kSep << a.size << kSep << (a.infected ? 1 : 0) << kSep << (a.deleted ? 1 : 0)
           << kSep << (a.cleaned ? 1 : 0) << "\r\n";
    }
    ok = Write(dir, "Dailyanalysis.txt", daily.str()) && Write(dir, "virusbymailsrecvd.txt", recvd.str()) &&
         Write(dir, "virusbymailssent.txt", sentf.str()) && Write(dir, "Mailsrecvdbylocal.txt", bylocal.str()) &&
         Write(dir, "Maildetails.txt", details.str()) && Write(dir, "Attdetails.txt", attf.str());
  } else {
    std::ostringstream daily, recvd, sentf, bylocal;
    daily << "Daily analysis for " << day << "\r\n"
          << "Total mails: " << mails.size() << "\r\nMails sent: " << sent.mails << " (" << sent.size
          << " bytes)\r\nMails received: " << received.mails << " (" << received.size << " bytes)\r\nInfected: "
          << infected << "\r\nDeleted: " << deleted << "\r\nCleaned: " << cleaned << "\r\n";
    recvd << "Mails received from foreign domains, " << day << "\r\n";
    for (const auto& [domain, t] : foreign) {
      recvd << domain << ": " << t.mails << " mails, " << t.size << " bytes, " << t.infected << " infected\r\n";
    }
    sentf << "Mails sent from local domains, " << day << "\r\n";
    for (const auto& [key, t] : bySender) {
      sentf << key.second << "@" << key.first << ": " << t.mails << " mails, " << t.size << " bytes, " << t.infected
            << " infected\r\n";
    }
    bylocal << "Mails received by local users, " << day << "\r\n";
    for (const auto& [key, t] : byRecipient) {
      bylocal << key.second << "@" << key.first << ": " << t.mails << " mails, " << t.size << " bytes, "
              << t.infected << " infected\r\n";
    }
    ok = Write(dir, "RepDailyAnalysis.txt", daily.str()) && Write(dir, "RepMailsRecvd.txt", recvd.str()) &&
         Write(dir, "RepMailsSent.txt", sentf.str()) && Write(dir, "RepRecvdBylocalUsers.txt", bylocal.str());
  }
  return ok ? 0 : 1;
}
