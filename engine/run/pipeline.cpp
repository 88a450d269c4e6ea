// The per-message pipeline: split, census, scanning, policy, disclaimer,
// rebuild, compression, content control and the last policy checks, in that
// order. It works on the message context it is given and leaves its
// verdict in the message's fate (and the rebuilt message file). Each numbered step is a stage of its own over the
// message context and what the run's earlier stages left (PipelineRun);
// ProcessMessage lists them in order.
#include "engine/run/pipeline.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/charset_text.h"
#include "engine/mime/header_words.h"
#include "engine/mime/message.h"
#include "engine/mime/parts.h"
#include "engine/mime/rebuild.h"
#include "engine/mime/splitter.h"
#include "engine/mime/zip_attach.h"
#include "engine/notices/disclaimer.h"
#include "engine/notices/warnings.h"
#include "engine/policy/alerts.h"
#include "engine/policy/attach_policy.h"
#include "engine/policy/content_search.h"
#include "engine/policy/phrase_rules.h"
#include "engine/policy/scan_control.h"
#include "engine/scan/scan_stage.h"
#include "engine/scan/scanner.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/group_files.h"
#include "platform/path_case.h"
#include "utility/general.h"
#include "utility/text_file.h"

namespace px::engine {

namespace {

// Whether a file (not a directory) matches `pattern` (DOS wildcards).
bool AnyFileMatches(const std::string& pattern) {
  for (const px::FindData& entry : px::list_directory(pattern))
    if (!entry.is_directory) return true;
  return false;
}

bool any_attachment_kept(const px::engine::PartList& list) {
  for (const auto& n : list)
    if (n.is_attachment == 1 && n.state != px::engine::kPartRemoved) return true;
  return false;
}

// Step 14: the rebuilt header goes without its Content-Type and
// Content-Disposition fields (continuation lines included).
void DropWholeBodyHeaders(MessageState& m) {
  m.header_edits.push_back({"Content-Type", "", true});
  m.header_edits.push_back({"Content-Disposition", "", true});
}

struct PhraseHit {
  bool found = false;
  std::string phrase;
  ContentAction action = ContentAction::kNone;
};

// Names the file as it stands on disk ("Phrases.txt"), whatever the case
// it is looked up in.
std::string CannotOpenPhraseFile(const std::string& path, std::uint32_t error) {
  return "the phrase file " + px::resolve_case(path) + " cannot be opened: " + px::read_failure(path, error);
}

// A part the phrase search reads: its file as it came and, for text in a
// charset that does not spell ASCII as ASCII (UTF-7, UTF-16, UTF-32), the
// text a mail reader shows of it, decoded into work files of their own
// (removed with the searched texts).
struct SearchedPart {
  bool html = false;
  std::vector<std::string> files;
};
struct SearchedTexts {
  std::vector<SearchedPart> parts;
  std::vector<std::string> decoded;
  std::string undecodable;  // why a part's text could not be decoded whole ("" all could)
  ~SearchedTexts() {
    for (const std::string& path : decoded) px::delete_file(path);
  }
};

// Its first bytes (a byte-order mark), "" when it cannot be read.
std::string FirstBytes(const std::string& path) {
  std::string head(kCharsetMarkBytes, '\0');
  std::FILE* f = px::fopen_group(path, "rb");
  if (!f) return std::string();
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  return head;
}

void DecodeForSearch(const px::engine::PartNode& n, SearchedPart& part, SearchedTexts& texts) {
  const std::vector<std::string> readings = ReadingsOfCharset(n.charset, FirstBytes(n.path));
  std::string first_why;
  bool any = false;
  for (const std::string& reading : readings) {
    std::string path;
    std::FILE* f = px::engine::CreateWorkFile(px::dir_name(n.path), ".TXT", &path);
    std::string why = f ? DecodeCharsetFile(n.path, reading, f)
                        : "no work file can be made for its decoded text: " + std::string(std::strerror(errno));
    if (f) {
      const int closed = px::engine::CloseWrittenFile(f);
      if (why.empty() && closed != 0) why = "its decoded text cannot be written: " + std::string(std::strerror(closed));
      texts.decoded.push_back(path);
    }
    if (why.empty()) {
      part.files.push_back(path);
      any = true;
    } else if (first_why.empty()) {
      first_why = why;
    }
  }
  // Where no byte-order mark says which order a text is in, readers take
  // the one it decodes in; one that decodes in neither is no text.
  if (!any && !readings.empty() && texts.undecodable.empty())
    texts.undecodable = "its text part " + (n.name ? *n.name : px::base_name(n.path)) + " in the charset " + n.charset +
                        " cannot be decoded whole (" + first_why + ")";
}

// The subjects of the mails forwarded inline, one a line, in a work file of
// their own searched with the texts below them.
void ForwardedSubjectsForSearch(const MessageState& m, SearchedTexts& texts) {
  std::string lines;
  for (const std::string& subject : m.forwarded_subjects) lines += subject + "\n";
  std::string path;
  std::FILE* f = px::engine::CreateWorkFile(m.work_dir, ".TXT", &path);
  int error = f ? 0 : errno;
  if (f) {
    texts.decoded.push_back(path);
    if (std::fwrite(lines.data(), 1, lines.size(), f) != lines.size()) error = errno != 0 ? errno : EIO;
    const int closed = px::engine::CloseWrittenFile(f);
    if (error == 0) error = closed;
  }
  if (error != 0) {
    // Like a text that cannot be decoded: held, never passed unsearched.
    if (texts.undecodable.empty())
      texts.undecodable = "the subject of a mail forwarded in it cannot be written for the phrase search: " +
                          std::string(std::strerror(error));
    return;
  }
  SearchedPart part;
  part.files.push_back(path);
  texts.parts.push_back(std::move(part));
}

// The body parts the phrase search reads, and their decoded texts.
void GatherSearchedTexts(const MessageContext& context, bool html_too, SearchedTexts& texts) {
  if (html_too && !context.state.forwarded_subjects.empty()) ForwardedSubjectsForSearch(context.state, texts);
  for (const auto& n : context.parts) {
    const bool body = n.kind == px::engine::kPartBodyText;
    const bool html = n.html == 1 && (n.kind == px::engine::kPartAttachment || n.kind == px::engine::kPartBodyText);
    // A forwarded mail's text is searched where its part would have been
    // read as one HTML part; its markup is stripped only where it is HTML.
    const bool forwarded = n.kind == px::engine::kPartAttachment && n.in_forwarded_mail;
    if (!body && !((html || forwarded) && html_too)) continue;
    if (n.state == px::engine::kPartRemoved) continue;
    SearchedPart part;
    part.html = html;
    part.files.push_back(n.path);
    if (!n.charset.empty()) DecodeForSearch(n, part, texts);
    texts.parts.push_back(std::move(part));
  }
}

// The phrase search of content control over the subject and the body parts.
// `ended_negative`: a phrase with a negative score was met. A phrase file
// or a text part that cannot be opened, or read whole as text, fails the
// message: it waits rather than pass unsearched. `undecodable`: why a body
// part's text could not be decoded for the search ("" when every one could).
PhraseHit SearchPhrases(MessageContext& context, bool& ended_negative, bool& unable, std::string& undecodable) {
  MessageState& m = context.state;
  PhraseHit hit;
  ended_negative = unable = false;
  const std::string path = Engine().install_dir + "phrases.txt";
  // Missing: nothing to search. Anything else under its name (a folder, a
  // FIFO, a link to a device) or a list too large to be one cannot be
  // opened.
  if (!px::path_exists(path)) return hit;
  std::FILE* f = px::get_file_size(path) > px::kReadFileMaxBytes ? nullptr : textfile_open(path.c_str(), "r");
  if (!f) {
    const std::uint32_t error = px::file_exists(path) && px::get_file_size(path) > px::kReadFileMaxBytes
                                    ? px::ERROR_FILE_TOO_LARGE
                                    : px::last_error();
    ReportMessage("XXX", "Unable to open %s\n!", path.c_str());
    SetMessageFault(m, FaultKind::kSettings, CannotOpenPhraseFile(path, error), true);
    unable = true;
    return hit;
  }
  // A NUL byte would end its line early: the phrase searched for would not
  // be the administrator's, and the rest of the line would be lost.
  if (const auto why = px::text_nul_problem(fileno(f))) {
    textfile_close(f);
    SetMessageFault(m, FaultKind::kSettings,
                    "the phrase file " + px::resolve_case(path) + " cannot be read whole: " + *why, true);
    unable = true;
    return hit;
  }
  const std::string on = KeyText(keys::general::kCheckContentOn);
  const bool body_only = on == "2", subject_only = on == "3";
  const bool html_too = KeyOn(keys::general::kCheckHTMLforContent);
  SearchedTexts texts;
  if (!subject_only) GatherSearchedTexts(context, html_too, texts);
  undecodable = texts.undecodable;
  const std::vector<PhraseRule> rules = ReadPhraseRules(f);
  textfile_close(f);
  long total = 0;
  std::string& found = m.found_phrases;
  for (const PhraseRule& rule : rules) {
    const std::string& phrase = rule.phrase;
    const ContentAction action = rule.action;
    const long score = rule.score;

    if (!body_only) {
      std::string copy;
      int count = 0;
      // Each Subject field as readers show it, whole.
      bool in_subject = false;
      for (const std::string& shown : m.subjects_shown) {
        copy = phrase;
        if ((in_subject = FindPhraseInFile(nullptr, copy, count, shown, false) == kPhraseFound)) break;
      }
      if (in_subject) {
        if (score < 0) {
          ended_negative = true;
          found.clear();
          break;
        }
        total = 100;
        if (found.empty()) found = copy;
      }
    }
    if (!subject_only) {
      for (const SearchedPart& part : texts.parts) {
        if (total >= 100) break;
        std::string copy;
        int count = 0;
        bool in_part = false;
        for (const std::string& file : part.files) {
          copy = phrase;
          const int searched = FindPhraseInFile(file.c_str(), copy, count, std::string(), part.html);
          if (searched == kPhraseUnreadable) {
            // A text the search could not read is not passed as clean: the
            // mail waits.
            SetFileFault(m, "reading for the phrase search", file, errno);
            unable = true;
            return hit;
          }
          if ((in_part = searched == kPhraseFound)) break;
        }
        if (!in_part) continue;
        if (score < 0) {
          ended_negative = true;
          break;
        }
        total += score;
        if (!found.empty()) found += ",";
        found += copy;
      }
      if (ended_negative) {
        found.clear();
        break;
      }
    }
    if (total >= 100) {
      hit.found = true;
      hit.phrase = phrase;
      hit.action = action;
      break;
    }
  }
  if (!hit.found && !ended_negative) found.clear();
  return hit;
}

void ContentControl(MessageContext& context, SpoolMode spool_mode) {
  MessageState& m = context.state;
  if (m.skip_content_control || m.fate != MessageFate::kDeliver) return;
  if (!KeyOn(keys::general::kContentControlEnabled) || spool_mode != SpoolMode::kSmtpSpool) return;
  if (m.scan_suppressed && !(m.scan_control & kScanControlContent)) {
    ReportMessage("M66", "Not doing Content-Control as User is part of ScanControlPolicy!\n");
    return;
  }
  if (IsScriptCheckDisabled(m)) return;
  if (m.sender_is_admin) {
    ReportMessage("M114", "Not doing Content Check as Mail is from Administrator.\n");
    return;
  }
  if (!m.sender_not_local && !KeyOn(keys::general::kCheckContentForOutgoingMailsAlso)) {
    ReportMessage("M115", "Not doing Content Check as Mail is not from Internet.\n");
    return;
  }
  PhraseHit hit;
  m.found_phrases.clear();
  if (m.advertisement && KeyOn(keys::general::kDeleteAdvtMessages)) {
    ReportMessage("M118", "Quarantining Mail as it is an Advertisement message.\n");
    hit = {true, "ADV: Advertisement", ContentAction::kQuarantine};
    m.found_phrases = hit.phrase;
  } else if (m.spaced_subject && KeyOn(keys::general::kQuarantMailsWithWhiteSpaces)) {
    ReportMessage("M121", "Quarantining Mail as its subject has too many contiguous spaces.\n");
    hit = {true, "Subject has too many contiguous white spaces.", ContentAction::kQuarantine};
    m.found_phrases = hit.phrase;
  } else {
    bool negative = false, unable = false;
    std::string undecodable;
    hit = SearchPhrases(context, negative, unable, undecodable);
    if (unable) return;
    if (!hit.found && !negative && !undecodable.empty()) {
      // What content control could not read is not passed as clean.
      ReportMessage("XXX", "The message is held in the quarantine: %s.\n", undecodable.c_str());
      MarkForQuarantine(m);
      m.found_phrases.clear();
      return;
    }
    if (!hit.found && !negative && (m.asian_charset || m.cjk_charset_seen) && KeyOn(keys::general::kDeleteGB2312Msgs)) {
      ReportMessage("M122", "Quarantining Mail as it has GB2312 Charset.\n");
      hit = {true, "GB2312 (Chinese) Charset", ContentAction::kQuarantine};
      m.found_phrases = hit.phrase;
    }
  }
  if (!hit.found || hit.action == ContentAction::kNone) {
    m.found_phrases.clear();
    return;
  }
  ReportMessage("M112", "Reserved content <%s> present!  Taking configured action on email.\n",
                m.found_phrases.c_str());
  m.content_action = hit.action;
  if (hit.action == ContentAction::kDelete) MarkForDeletion(m);
  if (hit.action == ContentAction::kQuarantine) MarkForQuarantine(m);
  const bool user_also = KeyOn(keys::general::kReservedContentsSendOriginalMailToUserAlso);
  std::string action_text = hit.action == ContentAction::kQuarantine ? GetLanguageText("M91", "Quarantined")
                            : hit.action == ContentAction::kDelete   ? GetLanguageText("M90", "Deleted")
                                                                   : GetLanguageText("M94", "Forwarded to Postmaster");
  std::string list = m.found_phrases;
  if (list.size() >= 2 && list.front() == '"' && list.back() == '"') list = list.substr(1, list.size() - 2);
  if (!list.empty()) {
    ShowRestrictedContentAlert(m, list, action_text);
    std::string admin = KeyText(keys::general::kAdminEmailID);
    if (admin.empty()) admin = "Postmaster@" + Engine().primary_domain;
    auto send = [&](const char* to, const char* section) {
      SendWarningMessage(context, {section,
                                   to,
                                   Engine().this_domain,
                                   Engine().report_log,
                                   {m.sender.c_str(), nullptr, m.subject.c_str(), action_text.c_str(), nullptr,
                                    m.message_id.c_str(), list.c_str()}});
    };
    send(admin.c_str(), "ContentWarningToAdmin");
    if (!user_also) {
      send(m.sender.c_str(), "ContentWarningToSender");
      if (!SkipRecipientWarning(m, m.sender_not_local, KeyText(keys::general::kForceWarningToMailRecipients)))
        send(nullptr, "ContentWarningToRecipient");
    }
  }
  m.found_phrases.clear();
}

// The report lines of a check that someone is exempt from: a catalogue id
// and its text.
struct ExemptionLine {
  const char* id;
  const char* text;
};
// What the multiple-extension or the reserved-attachment check reports when
// it does not run (or runs all the same for outgoing mail).
struct ReservedCheckLines {
  ExemptionLine admin;   // the sender is the administrator
  ExemptionLine net;     // the mail is not from the Internet
  const char* also;      // ... and is checked all the same
  ExemptionLine policy;  // the user's scan-control policy leaves it out
};

// Steps 21 and 22: who is exempt from the multiple-extension and the
// reserved-attachment checks. True when the check is to run.
bool ReservedChecksApply(MessageState& m, const ReservedCheckLines& lines) {
  if (m.sender_is_admin) {
    ReportMessage(lines.admin.id, lines.admin.text);
    return false;
  }
  if (!m.sender_not_local) {
    if (!KeyOn(keys::general::kCheckReservedAttachmentsForOutgoingMailsAlso)) {
      ReportMessage(lines.net.id, lines.net.text);
      return false;
    }
    ReportMessage("XXX", lines.also);
  }
  if (m.scan_suppressed && !(m.scan_control & kScanControlReserved)) {
    ReportMessage(lines.policy.id, lines.policy.text);
    return false;
  }
  return !IsReservedCheckExcluded(m);
}

// What the stages of one message's run share besides its context: where
// its files are, and what one stage leaves for the later ones.
struct PipelineRun {
  PipelineRun(MessageContext& c, const std::string& scan, const std::string& work, SpoolMode mode)
      : context(c), scan_dir(scan), work_dir(work), spool_mode(mode) {}

  MessageContext& context;
  const std::string& scan_dir;
  const std::string& work_dir;
  SpoolMode spool_mode;
  bool ivrel = false;                           // step 3
  px::engine::AttachmentCensus census;          // step 6
  bool from_internet = false;                   // step 6
  bool to_outside = false;                      // step 6
  bool encoded = false;                         // step 7: parts came in a transfer encoding
  px::engine::ZipUnzipSettings zip;             // step 9
  ScanStatus status = kScanStatusNothingFound;  // steps 11-12
  bool disclaimer_added = false;
};

// 1-3. Content plug-in, the scanning interface and the Ivrel installation.
void PrepareScanning(PipelineRun& run) {
  MessageContext& context = run.context;
  MessageState& m = context.state;
  px::engine::PartList& list = context.parts;

  // 1-2. Content plug-in and the scanning interface. The header file is
  // noted first: a change the plug-in makes to it reaches the rebuilt mail.
  for (auto& n : list)
    if (n.kind == px::engine::kPartHeaderFile) px::engine::NoteContent(n);
  if (run.spool_mode == SpoolMode::kSmtpSpool) {
    int result = 0;
    std::string output_path;
    CallPluginMainProgram(context, result, output_path);
    m.plugin_output_path = output_path;
    m.plugin_changed = result > 0 || !output_path.empty();
  }
  SetUpScannerBindingFor(m);

  // 3. Ivrel installation.
  m.installed_for_ivrel = KeyOn(keys::general::kInstalledForIvrel);
  run.ivrel = m.installed_for_ivrel || KeyOn(keys::win_ini::kIntegratedIvrel);
}

// 4-5. Split. A piece that did not reach its work file whole fails the
// message; one the splitter cannot take apart goes on as it came, once the
// scanner has seen it whole; one it holds is scanned whole and kept in the
// quarantine (the quarantine flag). False: the message's run ends here.
bool Split(PipelineRun& run) {
  MessageState& m = run.context.state;
  run.context.parts.ClearBodyRecords();
  SplitResult split = SplitMessage(run.context, run.work_dir);
  if (split.error != 0) {
    SetFileFault(m, split.error_action, split.error_path, split.error);
    return false;
  }
  if (!split.started) {
    m.fate = MessageFate::kPassOn;
    return false;
  }
  if (!split.held.empty()) {
    ReportMessage("XXX", "The message is held in the quarantine: %s.\n", split.held.c_str());
    m.fate = MessageFate::kHold;
    return false;
  }
  if (!split.not_split.empty()) {
    ReportMessage("XXX", "The message cannot be taken apart: %s.\n", split.not_split.c_str());
    m.fate = MessageFate::kPassOn;
    return false;
  }
  return true;
}

// 6. Census.
void TakeCensus(PipelineRun& run) {
  MessageState& m = run.context.state;
  run.census = px::engine::CountAttachments(run.context.parts);
  m.attachment_census = run.census.census;
  m.has_zip = run.census.has_zip;
  m.attachment_count = run.census.count;
  m.is_signed = run.census.is_signed;
  run.from_internet = m.sender_not_local;
  run.to_outside = m.no_recipient_local;
}

// 7-8. Main processing or not.
bool MainProcessingWanted(PipelineRun& run) {
  MessageState& m = run.context.state;
  const px::engine::AttachmentCensus& census = run.census;
  const bool html_in = KeyOn(keys::general::kScanBodyIfHTML);
  const bool unnamed_scanned = KeyText(keys::general::kScanType) == "1" || KeyOn(keys::general::kForceATTFileScanning);
  // What came in a transfer encoding is hidden from a reader of the text:
  // it is scanned whatever the census says (only text that stands as it is
  // may go unscanned).
  run.encoded = px::engine::AnyDecodedFromTransferEncoding(run.context.parts);
  const bool main_processing = census.census == px::engine::Census::kNamed || (m.html_body && html_in) ||
                               (census.census == px::engine::Census::kOnlyUnnamed && unnamed_scanned) || run.encoded;
  if (main_processing && run.encoded && census.census != px::engine::Census::kNamed)
    ReportMessage("XXX", "Parts came in a transfer encoding: scanning them.\n");
  return main_processing;
}

// 8. No main processing: the disclaimer, and the rebuild it or an escaped
// lone dot asks for. False: the message's run ends here.
bool FinishWithoutScanning(PipelineRun& run) {
  MessageContext& context = run.context;
  MessageState& m = context.state;
  const px::engine::AttachmentCensus& census = run.census;
  if (census.census == px::engine::Census::kNone) ReportMessage("M55", "No attachments in this EMail.\n");
  if (census.census == px::engine::Census::kOnlyUnnamed)
    ReportMessage("M56", "Only .ATT (non-specific) attachments. Ignoring.\n");
  run.disclaimer_added = AddDisclaimer(context, run.to_outside, run.spool_mode == SpoolMode::kSmtpSpool, m.is_signed);
  if (m.fault) return false;
  if (run.disclaimer_added || m.lone_dot_escaped) {
    if (!RebuildMessage(context, run.scan_dir, m.is_signed, false, run.spool_mode)) return false;
  }
  return true;
}

// 9. Incoming archives.
void UnpackIncomingArchives(PipelineRun& run) {
  MessageState& m = run.context.state;
  run.zip = px::engine::ZipUnzipSettings::Read(
      [](std::string_view section, std::string_view key) {
        return GetMainIniSectionValue(std::string(section).c_str(), std::string(key).c_str(), "");
      },
      Engine().install_dir);
  px::engine::UnzipMessageState unzip;
  unzip.double_extension = m.double_extension;
  px::engine::UnzipIncomingAttachments(run.context.parts, run.zip, run.work_dir, run.census.has_zip, run.to_outside,
                                       run.from_internet, unzip);
  if (unzip.message_changed) m.rebuild_wanted = true;
  if (unzip.unzipped) m.zip_unpacked = true;
  m.double_extension = unzip.double_extension;
}

// 11-12. Virus scanning and its actions. An exemption that rests on the
// sender, which anyone can forge, never switches scanning off. False: the
// message's run ends here.
bool ScanForViruses(PipelineRun& run) {
  MessageContext& context = run.context;
  MessageState& m = context.state;
  if (any_attachment_kept(context.parts) || m.html_body || run.encoded) {
    if (m.scan_suppressed && !(m.scan_control & kScanControlVirusScan) && m.scan_suppressed_by_sender) {
      ReportMessage("XXX", "Scanning attachments although the sender is part of ScanControlPolicy.\n");
      run.status = ScanMessageAttachments(context, run.work_dir, run.spool_mode);
    } else if (m.scan_suppressed && !(m.scan_control & kScanControlVirusScan)) {
      ReportMessage("M59", "Not doing Virus Scanning of Att as User is part of ScanControlPolicy!\n");
      m.scan_status = kScanStatusNothingFound;
    } else {
      run.status = ScanMessageAttachments(context, run.work_dir, run.spool_mode);
    }
  }
  // No verdict on some part: nothing more is done with the message.
  if (m.fault) return false;
  ApplyVirusActions(context);
  // The separate re-scan may find no scanner either.
  if (m.fault) return false;
  run.status = m.scan_status;
  return true;
}

// 13. Unwanted attachments.
void RemoveUnwantedAttachments(PipelineRun& run) {
  MessageContext& context = run.context;
  MessageState& m = context.state;
  if (m.scan_suppressed && !(m.scan_control & kScanControlUnwanted)) {
    ReportMessage("M58", "Not doing Unwanted Att Check as User is part of ScanControlPolicy!\n");
    return;
  }
  int script_found = 0;
  if (CheckUnwantedAttachments({context, run.work_dir, false, nullptr, m.sender, m.subject, m.message_id},
                               script_found) != 0)
    m.policy_removed = true;
  if (script_found && KeyOn(keys::general::kDeleteAllAttachmentsInEmailsHavingDisinfectibleVirus)) {
    bool any = false;
    for (auto& n : context.parts) {
      if (n.is_attachment != 1 || n.state == px::engine::kPartRemoved) continue;
      px::engine::MarkPartRemoved(n);
      ReportMessage("M29", "Reserved Attachment <%s>. Deleting!", n.name.value_or("").c_str());
      any = true;
    }
    if (any) {
      ReportMessage("M110", "** Deleting all attachments since one of the attachments had a non-disinfectible virus.");
      m.policy_removed = true;
    }
  }
}

// 15-16. Disclaimer and rebuild. Work files written since the scan (a
// disclaimer, an embedded warning, a header file without its disposition)
// must be whole, and so must the rebuilt message. False: the message's run
// ends here.
bool AddDisclaimerAndRebuild(PipelineRun& run) {
  MessageContext& context = run.context;
  MessageState& m = context.state;
  // 15. Disclaimer.
  if (AddDisclaimer(context, run.to_outside, run.spool_mode == SpoolMode::kSmtpSpool, m.is_signed)) {
    run.disclaimer_added = true;
    m.rebuild_wanted = true;
  }
  if (m.lone_dot_escaped) m.rebuild_wanted = true;

  // 16. Rebuild.
  if (m.fault) return false;
  const bool infected = ScanStatusVirusFound(run.status) || m.policy_removed || m.rescan_changed;
  if (infected || m.rebuild_wanted || m.plugin_changed) {
    if (!RebuildMessage(context, run.scan_dir, m.is_signed, infected, run.spool_mode)) {
      if (!m.fault) SetMessageFault(m, FaultKind::kFile, "the message could not be rebuilt", false);
      return false;
    }
  }
  return true;
}

// 17. Outgoing compression (it runs the disclaimer step and the rebuild
// itself when it packs). False: the message's run ends here.
bool CompressOutgoing(PipelineRun& run) {
  MessageContext& context = run.context;
  MessageState& m = context.state;
  if (ScanStatusVirusFound(run.status) || m.policy_removed || m.is_signed) return true;
  px::engine::CompressRequest request;
  request.work_dir = run.work_dir;
  request.has_zip = m.has_zip;
  request.from_outside = run.from_internet;
  request.to_outside = run.to_outside;
  request.no_zip_command = m.no_compression;
  request.recipients = m.recipients;
  px::engine::CompressOutgoingAttachments(context.parts, run.zip, request, [&] {
    // A disclaimer added above is in the body parts already.
    if (!run.disclaimer_added)
      run.disclaimer_added =
          AddDisclaimer(context, run.to_outside, run.spool_mode == SpoolMode::kSmtpSpool, m.is_signed);
    if (!m.fault) RebuildMessage(context, run.scan_dir, m.is_signed, false, run.spool_mode);
  });
  return !m.fault;
}

// 9-17. Main processing: archives, scanning, unwanted attachments,
// disclaimer, rebuild, compression. False: the message's run ends here.
bool ProcessAttachments(PipelineRun& run) {
  MessageState& m = run.context.state;
  UnpackIncomingArchives(run);

  // 10. Anything to look at?
  if (!AnyFileMatches(px::join_path(run.work_dir, "*.ATT"))) {
    ReportMessage("M57", "No attachments in this EMail.\n");
    return true;
  }
  if (!ScanForViruses(run)) return false;
  RemoveUnwantedAttachments(run);

  // 14. A whole-body attachment that is gone (removed, or a file taken out
  // of it changed) takes its header lines along.
  if (m.whole_body_attachment && (!any_attachment_kept(run.context.parts) ||
                                  px::engine::FileTakenOutChanged(run.context.parts, m.whole_body_path)))
    DropWholeBodyHeaders(m);

  if (!AddDisclaimerAndRebuild(run)) return false;
  return CompressOutgoing(run);
}

// 19-22. Deleted or quarantined; senders whose mail is deleted; multiple
// extensions; reserved attachments.
void LastPolicyChecks(PipelineRun& run) {
  MessageContext& context = run.context;
  MessageState& m = context.state;
  const std::string& work_dir = run.work_dir;

  // 19-20. Deleted or quarantined; senders whose mail is deleted.
  if (m.fate != MessageFate::kDeliver) return;
  if (CheckDeleteSenders(m)) {
    MarkForDeletion(m);
    return;
  }

  // 21. Multiple extensions.
  if (m.double_extension &&
      ReservedChecksApply(
          m, {.admin = {"M100", "Not doing Multiple Extension Attachment check as Mail is from Administrator.\n"},
              .net = {"M101", "Not doing Multiple Extension Attachment check as Mail is not from Internet.\n"},
              .also = "Doing Mult-Ext Att check though Mail is not from Net as ChkResAttForOGMails=1!\n",
              .policy = {"M102",
                         "Not doing Multiple Extension Attachment check as User is part of ScanControlPolicy!\n"}})) {
    if (CheckMultipleExtensions({context, work_dir, false, nullptr, m.sender, m.subject, m.message_id}) != 0) return;
  }

  // 22. Reserved attachments.
  if (!run.ivrel &&
      ReservedChecksApply(
          m, {.admin = {"M67", "Not doing Reserved Attachments check as Mail is from Administrator.\n"},
              .net = {"M68", "Not doing Reserved Attachments check as Mail is not from Internet.\n"},
              .also = "Doing Res Att check though Mail is not from Net as ChkResAttForOGMails=1!\n",
              .policy = {"M69", "Not doing Reserved Attachments check as User is part of ScanControlPolicy!\n"}}))
    ForwardReservedAttachments({context, work_dir, false, nullptr, m.sender, m.subject, m.message_id});
}

}  // namespace

void ProcessMessage(MessageContext& context, const std::string& scan_dir, const std::string& work_dir,
                    SpoolMode spool_mode) {
  PipelineRun run(context, scan_dir, work_dir, spool_mode);
  PrepareScanning(run);              // 1-3
  if (!Split(run)) return;           // 4-5
  TakeCensus(run);                   // 6
  if (!MainProcessingWanted(run)) {  // 7-8
    if (!FinishWithoutScanning(run)) return;
  } else if (!ProcessAttachments(run)) {  // 9-17
    return;
  }
  ContentControl(run.context, spool_mode);  // 18
  LastPolicyChecks(run);                    // 19-22
}

}  // namespace px::engine
