/*
 * Reads the top-level header block field by field, gathering recipients and sender in the message
 * state, handing other fields to the handlers and copying the block to a work file. Envelope lines
 * are taken only at the start; the first other line ends that phase for good. After the loop, read
 * errors and a cut-off header return before any fate is chosen, and only then are the collected
 * fields finished. The header file is closed here only on the path that sets headers_complete.
 */
#include "engine/mime/header_pass.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/base/engine.h"
#include "engine/base/report_log.h"
#include "engine/base/settings.h"
#include "engine/mime/header_words.h"
#include "engine/mime/headers.h"
#include "engine/mime/parts.h"
#include "platform/files.h"
#include "platform/text.h"
#include "utility/general.h"

namespace px::engine {

namespace {

// An empty domain is never local: WildcardMatch returns 0 when either string is empty.
bool DomainIsLocal(const std::string& domain) {
  for (const auto& pattern : Engine().local_domains)
    if (WildcardMatch(pattern.c_str(), domain.c_str())) return true;
  return false;
}

std::string DomainOf(const std::string& address) {
  const auto at = address.find('@');
  if (at == std::string::npos) return "";
  std::string domain = address.substr(at + 1);
  if (auto second = domain.find('@'); second != std::string::npos) domain.resize(second);
  return domain;
}

// ReplaceDomain1, 2, ...: "<pattern>,<new domain>" pairs; the first whose
// pattern matches the address's domain rewrites it.
void ReplaceDomain(MessageState& m, std::string& address) {
  const auto at = address.find('@');
  if (at == std::string::npos) return;
  const std::string domain = DomainOf(address);
  for (int n = 1; n < 100000; ++n) {
    const std::string pair = KeyText(keys::general::kReplaceDomain, {.number = n});
    // The first missing number ends the list, so pairs after a gap are not reached.
    if (pair.empty()) return;
    std::string pattern, replacement;
    int pos = 0;
    processcommalist(pair, pattern, pos);
    processcommalist(pair, replacement, pos);
    if (!pattern.empty() && WildcardMatch(pattern.c_str(), domain.c_str())) {
      address = address.substr(0, at + 1) + replacement;
      m.domain_replaced = true;
      return;
    }
  }
}

// The envelope address of an "X-Really-To: " line.
std::string EnvelopeAddress(const std::string& line) {
  // 13 is the length of "X-Really-To: "; the caller has already matched that prefix.
  std::string address = line.substr(13);
  StripLeadingBlanks(address);
  TrimLineEnd(address);
  if (address.size() >= 2 && address.front() == '<' && address.back() == '>')
    address = address.substr(1, address.size() - 2);
  return address;
}

}  // namespace

void CloseHeaderFile(MessageState& m) {
  if (!m.header) return;
  const int error = CloseWrittenFile(m.header);
  // Cleared before the error is looked at, so a second call does nothing and the handle is not
  // closed twice.
  m.header = nullptr;
  if (error != 0) SetFileFault(m, "writing", m.header_path, error);
}

void HeaderPass(MessageContext& context, SpoolMode spool_mode) {
  MessageState& m = context.state;
  auto& e = Engine();
  bool any_line = false;
  HeaderReader reader(m.spool_stream, true, context.read_sizes);
  HeaderField field;
  while (reader.Next(field)) {
    any_line = true;
    std::string line = field.text;

    if (!m.header) {
      std::string path = px::engine::NewWorkFile(m.work_dir, ".HDR");
      std::FILE* f = path.empty() ? nullptr : px::fopen_rewrite(path);
      if (!f) {
        // errno may be 0 here; EIO keeps the fault from carrying the value that means success.
        const int error = errno ? errno : EIO;
        std::string text;
        GetLastErrorText(text);
        std::printf("%s: %s\n", path.empty() ? (m.work_dir + "/*.HDR").c_str() : path.c_str(), text.c_str());
        SetFileFault(m, "creating", path.empty() ? m.work_dir + "/*.HDR" : path, error);
        return;
      }
      m.header = f;
      m.header_path = path;
      context.parts.AddPartNode(path, px::engine::kPartHeaderFile, px::engine::kEncodingNone, 0, std::nullopt, 0);
    }

    if (!m.envelope_ended) {
      const bool envelope_line = px::istarts_with(line, "X-Really-To: ");
      // An envelope line without "@" leaves recipient_found false, so the postmaster fallback
      // still applies at the first other line.
      if (spool_mode == SpoolMode::kDirectory && !m.recipient_found && !envelope_line) {
        const std::string first = e.local_domains.empty() ? e.primary_domain : e.local_domains.front();
        const std::string rcpt = "postmaster@" + first;
        ReportMessage("M19", "To: %s", rcpt.c_str());
        AddRecipient(m, rcpt);
        m.no_recipient_local = false;
        // Not final: the sender check below can set it again, even for this same line.
        m.sender_not_local = false;
        m.recipient_found = true;
      }
      if (envelope_line) {
        m.envelope_end_offset = field.end;
        std::string address = EnvelopeAddress(line);
        if (address.find('@') != std::string::npos) {
          m.recipient_found = true;
          // Runs before the report, the recipient list and the local check, so all three see the
          // rewritten address.
          ReplaceDomain(m, address);
          ReportMessage("M19", "To: %s", address.c_str());
          AddRecipient(m, address);
          if (DomainIsLocal(DomainOf(address)))
            m.no_recipient_local = false;
          else
            m.some_recipient_remote = true;
        }
      } else {
        m.envelope_ended = true;
      }
    }

    // The first field to give a non-empty sender wins; later ones go to the handlers. An empty
    // "Return-Path: " (13 characters) is passed over so that "From: " can still supply it.
    if (m.sender.empty() &&
        ((px::istarts_with(line, "Return-Path: ") && line.size() > 13) || px::istarts_with(line, "From: "))) {
      m.sender = ExtractAddress(line);
      if (m.sender.rfind("unknown@", 0) != 0) ReportMessage("M20", "From: %s\n", m.sender.c_str());
      if (m.sender.find('@') != std::string::npos && !DomainIsLocal(DomainOf(m.sender))) m.sender_not_local = true;
    } else {
      DispatchHeaderField(m, field);
    }
    WriteHeaderField(m, field);
  }
  reader.Finish();
  // A read or seek error fails the message; the data ending inside the
  // header means it is not processed.
  if (const int error = reader.read_error(); error != 0) {
    SetFileFault(m, "reading", m.spool_path, error);
    return;
  }
  if (reader.end() == HeaderReader::kEndOfData) return;
  m.header_ended_at_other_line = reader.end() == HeaderReader::kBodyLine && reader.other_seen();
  if (reader.ambiguous()) ReportMessage("XXX", "The header can be read more than one way.\n");
  // FinishHeaderFields runs last, and only when the earlier tests have not already ruled the
  // message out.
  if (!any_line || !m.recipient_found || reader.ambiguous() || FinishHeaderFields(m) == 0) {
    // Not looked into; a MIME field that could not be read whole may name
    // an attachment that nothing judged: such a message is held.
    if (m.mime_field_cut) ReportMessage("XXX", "The message is held in the quarantine: %s.\n", kMimeFieldCutReason);
    m.fate = m.mime_field_cut ? MessageFate::kHold : MessageFate::kPassOn;
    return;
  }
  // Must precede CloseHeaderFile, which clears m.header.
  if (m.multipart_mixed && m.header) std::fputs("\r\nThis is a multi-part message in MIME format.\r\n", m.header);
  CloseHeaderFile(m);
  m.headers_complete = true;
}

}  // namespace px::engine
