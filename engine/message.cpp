#include "engine/message.h"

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
