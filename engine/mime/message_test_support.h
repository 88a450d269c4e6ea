#pragma once
// Test support: the one message a test works on at a time. The engine's
// loop makes a fresh MessageContext for every spool file and hands it down;
// tests that call the steps one by one keep theirs here and reset it
// between cases.
#include <optional>
#include <string_view>

#include "engine/mime/message.h"
#include "engine/mime/parts.h"

namespace px::engine {

inline MessageContext& CurrentMessage() {
  static MessageContext context;
  return context;
}

// Its state, and a fresh state (files closed) for the next case.
inline MessageState& Message() { return CurrentMessage().state; }
inline void ClearMessageState() { ClearMessageState(Message()); }

// Its part list, and a node appended to it.
inline PartList& part_list() { return CurrentMessage().parts; }
inline PartNode& AddPartNode(std::string_view path, int kind, int encoding, int is_attachment,
                             std::optional<std::string_view> name, int html) {
  return part_list().AddPartNode(path, kind, encoding, is_attachment, name, html);
}

}  // namespace px::engine
