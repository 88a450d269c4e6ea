/*
 * Shares one static message state, whose files are closed before it is reset and whose spool gives
 * the mail file's mode.
 */
#include "engine/message.h"

#include <sys/stat.h>

MessageState& Message() {
  static MessageState state;
  return state;
}

void ClearMessageState() {
  MessageState& m = Message();
  if (m.header) std::fclose(m.header);
  if (m.spool_stream) std::fclose(m.spool_stream);
  m.header = nullptr;
  m.spool.close();
  m = MessageState{};
}

unsigned MailFileMode() {
  const MessageState& m = Message();
  struct stat st {};
  bool known = false;
  if (m.spool.fd() >= 0) known = ::fstat(m.spool.fd(), &st) == 0;
  if (!known && !m.spool_path.empty()) known = ::stat(m.spool_path.c_str(), &st) == 0;
  // A spool mode of 0664 gives 0640.
  return known ? (st.st_mode & 0640u) : 0600u;
}
