// report: the report generator ("Report.exe") the console's report viewer and
// the tray monitor start on a day's logs.
//
//   report DIR/ /s     writes the six day files the viewer reads into DIR
//   report DIR/        writes the four texts the tray mails into DIR
//
// Every run first records its arguments in "<system root>/<name>.log" under
// the name it runs as (outside/recording.h). The figures come from the
// engine's report log "REPORT.LOG" in DIR (found ignoring case), read as the
// engine writes it: lines "[mode] => text", where the mode tells the lines
// of engines that ran at the same time apart ("1" for the one the dispatcher
// polls with, "99" for a single pass). Per engine a message's lines run from
// its "Processing: <file> (<size>)" line, preceded by the date line, to the
// next such line of the same engine:
//
//   To: <address>                          a recipient (one line each)
//   From: <address>                        the sender
//   Subject: <text>
//   Attachment: <name> (<work file>)       an attachment
//   Attachment name as sent: <name>        its name as the mail gave it, where
//                                          the engine shows it otherwise (the
//                                          day files give this name)
//   Analyzing attachment <name> (<size>)   its size
//   Att : <name> <Attachment Deleted or Renamed. Possibly Virus>
//   Att : <name> <Attachments cleaned of Virus.>
//   Moving infected file <name> to Quarantine Directory.
//   Reserved Attachment <<name>>. Deleting!   (or Quarantining!): removed
//   ** Deleting all attachments since ...  every attachment deleted
//   ** Deleting eMail since ..., Deleting Mail as it is from User ...,
//   Mail deleted as it is from ..., Deleting mail as hopcount ...
//                                          the mail and its attachments deleted
//   <file> stays in the spool for another pass: ...
//                                          not counted: it is met again
//
// Lines without the "[mode] => " prefix continue the line before and are
// passed over, as are all other lines. A message found inside an attachment
// is scanned by a second engine in directory mode ("Directory specified in
// commandline is <dir>"); mail of such a directory is no mail of the day.
// The texts are the engine's built-in English ones; a translated
// PARCELOX.LAN changes them and the figures.
//
// A mail whose sender domain matches a key of smtp.ini [LocalDomains] or
// [Config] ThisDomain was sent, any other received; a mail is infected when
// one of its attachments had a virus. smtp.ini is the one of the
// installation, the directory the generator lies in, whatever directory it
// was started from; without it (or when it cannot be read whole) nothing
// can be counted: the generator says so on standard error, writes no file
// and ends with 1. Domains and users are counted in lower case. A missing
// REPORT.LOG gives files without rows (the daily line then carries zeros).
// The day is the folder's name when it reads "dd-mm-yyyy", else the date of
// the first mail, else today (PARCELOX_CLOCK "yyyy-mm-dd ..." stands for
// today, as in the desktop programs). The viewer splits fields at ";", so a
// ";" in a subject, name or address is written as ",".
//
// Exit status 0, or 1 when smtp.ini cannot be read or a file cannot be
// written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "outside/install_ini.h"
#include "outside/recording.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "platform/profile.h"
#include "platform/replace_file.h"
#include "platform/test_seams.h"
#include "platform/text.h"

namespace {

constexpr const char* kSep = " ;";

struct Att {
  std::string file;  // as the engine's lines name it
  std::string sent;  // as the mail gave it, when the engine said so
  long long size = 0;
  bool sized = false, infected = false, deleted = false, cleaned = false;
  const std::string& Name() const { return sent.empty() ? file : sent; }
};
struct Mail {
  std::string path, date, sender, domain, subject;
  std::vector<std::string> recipients;
  std::vector<Att> atts;
  std::size_t lastAtt = 0;  // the attachment of the last "Attachment:" line, +1 (0: none)
  long long size = 0;
  long long id = 0;
  bool infected = false, deleted = false, counted = true;
};
struct Tally {
  long long mails = 0, size = 0, infected = 0;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A field as the viewer can read it back.
std::string Field(std::string s) {
  for (char& c : s) {
    if (c == ';') c = ',';
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

long long Number(const std::string& s) {
  try {
    return std::stoll(s);
  } catch (...) {
    return 0;
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "Tue Dec 15 03:57:47 2026" as "12/15/2026 03:57:47"; empty when it is not
// such a date.
std::string MailDate(const std::string& text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::istringstream in(text);
  std::string weekday, month, day, time, year, extra;
  if (!(in >> weekday >> month >> day >> time >> year) || (in >> extra)) return {};
  int m = 0;
  while (m < 12 && month != kMonths[m]) ++m;
  if (m == 12 || weekday.size() != 3 || day.empty() || day.size() > 2 || time.size() != 8 || year.size() != 4) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02lld/%s %s", m + 1, Number(day), year.c_str(), time.c_str());
  return buf;
}

// The text between the last " (" and the closing ")" of `text`, and what
// stands before it.
bool SplitTrailingParens(const std::string& text, std::string& before, std::string& inside) {
  if (text.empty() || text.back() != ')') return false;
  const std::size_t open = text.rfind(" (");
  if (open == std::string::npos) return false;
  before = text.substr(0, open);
  inside = text.substr(open + 2, text.size() - open - 3);
  return true;
}

// The text between `prefix` (which ends in "<") and the last ">" when
// `text` begins with it.
bool Bracketed(const std::string& text, std::string_view prefix, std::string& name) {
  if (!StartsWith(text, prefix)) return false;
  const std::size_t close = text.rfind('>');
  if (close == std::string::npos || close < prefix.size()) return false;
  name = text.substr(prefix.size(), close - prefix.size());
  return true;
}

Att& AttNamed(Mail& m, const std::string& name) {
  for (Att& a : m.atts) {
    if (a.file == name) return a;
  }
  Att att;
  att.file = name;
  m.atts.push_back(att);
  return m.atts.back();
}

void DeleteAll(Mail& m) {
  for (Att& a : m.atts) a.deleted = true;
}

// What one engine is at: its mail in hand, the date line before it, and the
// directory it scans when it runs in directory mode.
struct Engine {
  std::shared_ptr<Mail> mail;
  std::string date;
  std::string directory;
};

// Reads the report log; mails in the order their lines began.
std::vector<std::shared_ptr<Mail>> ReadLog(std::istream& log) {
  std::vector<std::shared_ptr<Mail>> mails;
  std::map<std::string, Engine> engines;
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] != '[') continue;
    const std::size_t arrow = line.find("] => ");
    if (arrow == std::string::npos) continue;
    Engine& e = engines[line.substr(1, arrow - 1)];
    const std::string text = line.substr(arrow + 5);
    std::string a, b;
    if (StartsWith(text, "Processing: ") && SplitTrailingParens(text.substr(12), a, b)) {
      auto mail = std::make_shared<Mail>();
      mail->path = a;
      mail->size = Number(b);
      mail->date = e.date;
      mail->sender = mail->domain = "unknown";
      // Mail of a directory-mode run is not the gateway's.
      mail->counted = e.directory.empty() || px::dir_name(a) != e.directory;
      e.mail = mail;
      e.date.clear();
      mails.push_back(std::move(mail));
      continue;
    }
    if (const std::string date = MailDate(text); !date.empty()) {
      e.date = date;
      continue;
    }
    if (StartsWith(text, "Directory specified in commandline is ")) {
      e.directory = px::no_trailing_slash(text.substr(38));
      e.mail.reset();
      continue;
    }
    if (StartsWith(text, "Processing Directory ")) {
      e.directory.clear();
      e.mail.reset();
      continue;
    }
    if (!e.mail) continue;
    Mail& m = *e.mail;
    if (StartsWith(text, "To: ")) {
      m.recipients.push_back(text.substr(4));
    } else if (StartsWith(text, "From: ") && m.sender == "unknown") {
      const std::string from = text.substr(6);
      const std::size_t at = from.find('@');
      m.sender = from.substr(0, at);
      m.domain = at == std::string::npos ? std::string() : from.substr(at + 1);
    } else if (StartsWith(text, "Subject: ") && m.subject.empty()) {
      m.subject = text.substr(9);
    } else if (StartsWith(text, "Attachment: ") && SplitTrailingParens(text.substr(12), a, b)) {
      AttNamed(m, a);
      for (std::size_t i = 0; i < m.atts.size(); ++i) {
        if (m.atts[i].file == a) m.lastAtt = i + 1;
      }
    } else if (StartsWith(text, "Attachment name as sent: ")) {
      if (m.lastAtt > 0) m.atts[m.lastAtt - 1].sent = text.substr(25);
    } else if (StartsWith(text, "Analyzing attachment ") && SplitTrailingParens(text.substr(21), a, b)) {
      Att& att = AttNamed(m, a);
      att.size = Number(b);
      att.sized = true;
    } else if (StartsWith(text, "Att : ")) {
      // "Att : name <verdict>": the verdict is the last "<...>".
      const std::string rest = text.substr(6);
      const std::size_t open = rest.rfind(" <");
      if (open == std::string::npos) continue;
      const std::string verdict = rest.substr(open + 2);
      Att& att = AttNamed(m, rest.substr(0, open));
      if (StartsWith(verdict, "Attachment Deleted or Renamed.")) {
        att.infected = att.deleted = true;
      } else if (StartsWith(verdict, "Attachments cleaned of Virus.")) {
        att.infected = att.cleaned = true;
      }
    } else if (StartsWith(text, "Moving infected file ") && text.ends_with(" to Quarantine Directory.")) {
      Att& att = AttNamed(m, text.substr(21, text.size() - 21 - 25));
      att.infected = att.deleted = true;
    } else if (Bracketed(text, "Reserved Attachment <", a) &&
               (text.ends_with(">. Deleting!") || text.ends_with(">. Quarantining!"))) {
      AttNamed(m, a).deleted = true;
    } else if (StartsWith(text, "** Deleting all attachments since")) {
      DeleteAll(m);
    } else if (StartsWith(text, "** Deleting eMail since") || StartsWith(text, "Deleting Mail as it is from User") ||
               StartsWith(text, "Deleting eMail as it is from User") || StartsWith(text, "Mail deleted as it is from") ||
               StartsWith(text, "Deleting mail as hopcount exceeded")) {
      m.deleted = true;
      DeleteAll(m);
    } else if (text.find(" stays in the spool for another pass: ") != std::string::npos) {
      m.counted = false;
    }
  }
  std::vector<std::shared_ptr<Mail>> counted;
  for (auto& m : mails) {
    if (!m->counted) continue;
    m->id = static_cast<long long>(counted.size()) + 1;
    for (const Att& a : m->atts) m->infected = m->infected || a.infected;
    counted.push_back(m);
  }
  return counted;
}

// A report file, written whole (platform/replace_file.h), the product
// group's.
bool Write(const std::string& dir, const std::string& name, const std::string& text) {
  return px::replace_file(dir + "/" + name, text, px::kGroupFileMode);
}

// The day as mm/dd/yyyy.
std::string DayOf(const std::string& dir, const std::vector<std::shared_ptr<Mail>>& mails) {
  const std::string name = px::base_name(dir);
  if (name.size() == 10 && name[2] == '-' && name[5] == '-') {
    return name.substr(3, 2) + "/" + name.substr(0, 2) + "/" + name.substr(6, 4);
  }
  if (!mails.empty() && mails.front()->date.size() >= 10) return mails.front()->date.substr(0, 10);
  if (const char* clock = std::getenv(px::seam::kClock); clock != nullptr && std::strlen(clock) >= 10) {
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

  std::string error;
  const std::optional<std::string> readable = px::outside::ReadableInstallIni("smtp.ini", &error);
  if (!readable) {
    std::fprintf(stderr, "report: cannot tell local from foreign domains: %s\n", error.c_str());
    return 1;
  }
  const std::string& smtpIni = *readable;
  std::vector<std::string> local;
  for (const std::string& key : px::profile_keys(smtpIni, "LocalDomains")) local.push_back(key);
  if (std::string own = px::profile_get_string(smtpIni, "Config", "ThisDomain"); !own.empty()) local.push_back(own);
  auto isLocal = [&local](const std::string& domain) {
    for (const std::string& pattern : local) {
      if (!domain.empty() && px::wildcard_match(pattern, domain)) return true;
    }
    return false;
  };

  std::ifstream log(px::resolve_case(dir + "/REPORT.LOG"), std::ios::binary);
  const std::vector<std::shared_ptr<Mail>> mails = ReadLog(log);

  long long infected = 0, deleted = 0, cleaned = 0, mailsDeleted = 0;
  Tally sent, received;
  std::map<std::string, Tally> foreign;
  std::map<std::pair<std::string, std::string>, Tally> bySender, byRecipient;
  for (const auto& mp : mails) {
    const Mail& m = *mp;
    infected += m.infected ? 1 : 0;
    mailsDeleted += m.deleted ? 1 : 0;
    for (const Att& a : m.atts) {
      deleted += a.deleted ? 1 : 0;
      cleaned += a.cleaned ? 1 : 0;
    }
    auto add = [&m](Tally& t) {
      ++t.mails;
      t.size += m.size;
      t.infected += m.infected ? 1 : 0;
    };
    const std::string domain = Lower(m.domain);
    if (isLocal(domain)) {
      add(sent);
      add(bySender[{domain, Lower(m.sender)}]);
    } else {
      add(received);
      add(foreign[domain]);
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& r : m.recipients) {
      const std::size_t at = r.find('@');
      if (at == std::string::npos) continue;
      const std::pair<std::string, std::string> key{Lower(r.substr(at + 1)), Lower(r.substr(0, at))};
      if (isLocal(key.first) && seen.insert(key).second) add(byRecipient[key]);
    }
  }
  const std::string day = DayOf(dir, mails);

  bool ok = true;
  if (six) {
    std::ostringstream daily, recvd, sentf, bylocal, details, attf;
    daily << day << kSep << mails.size() << kSep << sent.mails << kSep << sent.size << kSep << received.mails << kSep
          << received.size << kSep << infected << kSep << deleted << kSep << cleaned << "\r\n";
    for (const auto& [domain, t] : foreign) {
      recvd << Field(domain) << kSep << t.mails << kSep << t.size << kSep << t.infected << "\r\n";
    }
    for (const auto& [key, t] : bySender) {
      sentf << Field(key.first) << kSep << Field(key.second) << kSep << t.mails << kSep << t.size << kSep << t.infected
            << "\r\n";
    }
    for (const auto& [key, t] : byRecipient) {
      bylocal << Field(key.first) << kSep << Field(key.second) << kSep << t.mails << kSep << t.size << kSep
              << t.infected << "\r\n";
    }
    for (const auto& mp : mails) {
      const Mail& m = *mp;
      std::string recipients, attachments;
      for (const std::string& r : m.recipients) recipients += (recipients.empty() ? "" : ",") + r;
      for (const Att& a : m.atts) attachments += (attachments.empty() ? "" : ",") + a.Name();
      details << m.id << kSep << m.date << kSep << Field(m.sender) << kSep << Field(m.domain) << kSep << m.size
              << kSep << Field(m.subject) << kSep << Field(recipients) << kSep << Field(attachments) << "\r\n";
      for (const Att& a : m.atts) {
        attf << m.id << kSep << Field(a.Name()) << kSep << a.size << kSep << (a.infected ? 1 : 0) << kSep
             << (a.deleted ? 1 : 0) << kSep << (a.cleaned ? 1 : 0) << "\r\n";
      }
    }
    ok = Write(dir, "Dailyanalysis.txt", daily.str()) && Write(dir, "virusbymailsrecvd.txt", recvd.str()) &&
         Write(dir, "virusbymailssent.txt", sentf.str()) && Write(dir, "Mailsrecvdbylocal.txt", bylocal.str()) &&
         Write(dir, "Maildetails.txt", details.str()) && Write(dir, "Attdetails.txt", attf.str());
  } else {
    std::ostringstream daily, recvd, sentf, bylocal;
    daily << "Daily analysis for " << day << "\r\n"
          << "Total mails: " << mails.size() << "\r\nMails sent: " << sent.mails << " (" << sent.size
          << " bytes)\r\nMails received: " << received.mails << " (" << received.size << " bytes)\r\nInfected: "
          << infected << "\r\nDeleted: " << deleted << "\r\nCleaned: " << cleaned << "\r\nMails deleted: "
          << mailsDeleted << "\r\n";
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
