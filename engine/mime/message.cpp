/*
 * Holds the rules by which marks and failures add up on one message, and the clearing of its
 * state. A deletion or quarantine mark moves the fate on from its present value, so an earlier
 * mark can still count. A file error is classed by LastingFileError() and goes through
 * SetFileFault() to SetMessageFault().
 */
#include "engine/mime/message.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/group_files.h"

namespace px::engine {

MessageContext::~MessageContext() { ClearMessageState(state); }

void ClearMessageState(MessageState& m) {
  if (m.header) std::fclose(m.header);
  if (m.spool_stream) std::fclose(m.spool_stream);
  m.header = nullptr;
  m.spool.close();
  // The fresh state also nulls spool_stream, so a second call, such as the destructor's, closes
  // neither stream twice.
  m = MessageState{};
}

unsigned MailFileMode(const MessageState&) { return px::kGroupFileMode; }

// From kPassOn the order of marks counts: quarantine then deletion ends in kDelete, deletion then
// quarantine in kQuarantineOrDelete.
void MarkForDeletion(MessageState& m) {
  switch (m.fate) {
    case MessageFate::kDeliver:
    case MessageFate::kPassOn:
    case MessageFate::kHold:
      m.fate = MessageFate::kDelete;
      break;
    case MessageFate::kQuarantine:
    case MessageFate::kQuarantineOrSetAside:
      m.fate = MessageFate::kQuarantineOrDelete;
      break;
    case MessageFate::kQuarantineOrDelete:
    case MessageFate::kDelete:
      break;
  }
}

void MarkForQuarantine(MessageState& m) {
  switch (m.fate) {
    case MessageFate::kDeliver:
      m.fate = MessageFate::kQuarantine;
      break;
    case MessageFate::kPassOn:
      m.fate = MessageFate::kHold;
      break;
    case MessageFate::kDelete:
      m.fate = MessageFate::kQuarantineOrDelete;
      break;
    case MessageFate::kHold:
    case MessageFate::kQuarantine:
    case MessageFate::kQuarantineOrSetAside:
    case MessageFate::kQuarantineOrDelete:
      break;
  }
}

bool MarkedForDeletion(const MessageState& m) {
  return m.fate == MessageFate::kDelete || m.fate == MessageFate::kQuarantineOrDelete;
}

void SetMessageFault(MessageState& m, FaultKind kind, std::string text, bool lasting) {
  MessageFault& f = m.fault;
  // The first fault keeps its `lasting` too: a full disk met later does not make it lasting.
  if (f) return;
  f.kind = kind;
  f.lasting = lasting;
  f.text = std::move(text);
}

bool LastingFileError(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return true;
    default:
      return false;
  }
}

// An `error` of 0 gives a text without a reason and a fault that is not lasting.
void SetFileFault(MessageState& m, const std::string& action, const std::string& path, int error) {
  std::string text = action + " " + path;
  if (error != 0) text += ": " + std::string(std::strerror(error));
  SetMessageFault(m, FaultKind::kFile, std::move(text), LastingFileError(error));
}

int AddRecipient(MessageState& m, const std::string& address) {
  try {
    m.recipients.push_back(address);
  } catch (const std::bad_alloc&) {
    // The list is as it was before the call, without this address.
    return 0;
  }
  return 1;
}

// Only the list goes; recipient_found and the other envelope fields keep their values.
void FreeRecipients(MessageState& m) { m.recipients.clear(); }

}  // namespace px::engine
