#pragma once
// Message rebuild: a new spool file written from the part list when the
// pipeline changed the message (attachment removed or cleaned, disclaimer,
// re-stuffed dot, no-compression word, plug-in request). The header file
// first, then every kept part re-encoded in the encoding it came in, with
// the message's own boundary lines and part headers. The new file is
// written beside the spool file and renamed over it, so at every moment
// the spool file is either the old message or the new one.
#include <string>
#include <vector>

#include "engine/mime/message.h"
#include "engine/mime/parts.h"

namespace px::engine {

// Rebuilds the message (its state and part list) in `input_dir`, the
// spool file's directory. `is_signed`: the message carries smime.p7s;
// `infected`: a virus or policy removal changed it (quarantine copy).
// Returns true and sets the state's `rebuilt` when the new file took the
// spool file's place. False when it did not: the spool file is left as it
// was and, when a file failed on the way (the output, a piece, the
// quarantine copy of an infected original, the final rename), the message
// fails (its `fault`), so it is not handed on unchanged.
bool RebuildMessage(MessageContext& context, const std::string& input_dir, bool is_signed, bool infected,
                    SpoolMode spool_mode);

// True when a file taken out of the part whose work file is `host_path`
// (a kind 15 node: a file in its text, an attachment of a mail inside it,
// the content of S/MIME signed data, or such a file inside one of those)
// was removed, cleaned or changed: the rebuild leaves that part out, as
// such a file cannot be written back on its own.
bool FileTakenOutChanged(const px::engine::PartList& list, const std::string& host_path);

// The output path for `message_path`: `dir`, "/", the lower-case file name
// of the message with its last three characters replaced by "OUT"; the file
// is created empty. 1, or 0 on failure (reported).
int CreateOutputFile(const MessageState& m, const std::string& message_path, std::string& output_path,
                     const std::string& dir);

// Starts `argv` in `dir`; with `wait`, waits for its end, at most `limit`
// seconds when limit > 0.
void RunAndWait(const std::vector<std::string>& argv, bool wait, int limit, const std::string& dir);

// The notice put in front of the plain body of a signed message.
extern const char* const kSignedMailNotice;

}  // namespace px::engine
