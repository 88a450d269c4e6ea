#pragma once
// Reading files for the engine's decisions and reports: the phrase search of
// content control over message parts and texts, the outside scanners'
// report files (virus name and action for one scanned file), and the newest
// file of the virus-database folder for the update notices.
#include <cstddef>
#include <cstdint>
#include <string>

namespace px::engine {

// Results of FindPhraseInFile.
enum PhraseSearchResult : int { kPhraseNotFound = 0, kPhraseFound = 1, kPhraseError = 2, kPhraseUnreadable = 3 };

// The search reads a file one block of at most this many bytes at a time;
// each block is searched after the end of the one before it (as many bytes
// as the phrase is long), so a phrase that straddles two blocks is found.
inline constexpr std::size_t kPhraseBlockMax = 25000;

// Does the file at `path` (or, when `path` is null, `text`) hold `phrase`?
//
// The phrase is trimmed; one in double quotes loses them and is used as it
// stands, any other is normalised (letters and digits kept, TAB LF . , ; -
// become blanks, blank runs collapse, everything else dropped) and the text
// is normalised the same way when the phrase holds a blank. The phrase is
// left in `phrase` as it was used. A phrase without blanks must follow a
// boundary character (or the start of the block); a quoted one must also be
// followed by one (or the end of the block). Letter case is ignored.
// With `strip_markup` every block of a file is searched as the text a mail
// reader shows of it (StripHtmlTags: tags out, character references
// decoded). `match_count` becomes 1 on a match, else 0.
// Returns kPhraseFound, kPhraseNotFound, kPhraseError for an empty phrase
// (before or after normalising), or kPhraseUnreadable for a file that
// cannot be opened or read to its end without the phrase found (errno
// says why): never "not found" for text that was not searched.
// A text longer than one block is searched in its first block only.
int FindPhraseInFile(const char* path, std::string& phrase, int& match_count, const std::string& text,
                     bool strip_markup);

// The command-line scanner's report, read from `start_offset` (-1: there is
// no report): the status of the last of the first run of lines that begin
// with `scanned_path` after the report's 0xFE start line. "infected: NAME"
// style statuses give the quoted last word as `virus` and the catalogue's
// "Deleted" (M90) or, for "disinfected:", "Disinfected" (M89) as `action`; a
// line ending "corrupted." gives "Corrupted-File" and "Deleted". Both stay
// empty when nothing fits.
void ParseAvReportFile(const std::string& report_path, std::int64_t start_offset, std::string& virus,
                       std::string& action, const std::string& scanned_path);

// The on-access monitor's log, read from `start_offset` (-1: no log): the
// first line holding "Virus" whose first quoted text ends with
// `path_ending`; `virus` is the next quoted text (quotes kept), `action`
// "Disinfected" when "File disinfected: yes" follows, else "Deleted".
void ParseAvReportVirus(const std::string& log_path, std::int64_t start_offset, std::string& virus, std::string& action,
                        const std::string& path_ending);

// The newest readable file of the virus-database `folder` (sub-folders and,
// when "*.AVC" files are there, names whose extension from the first "." on
// is ".TXT" passed over; the first one wins a tie). When one is found,
// `newest_path` and `size` receive it and `time_text` (when given) its local
// last-write time as "MM/DD/YYYY hh:mm:ss"; otherwise path and size stay as
// they are and the time text is empty.
void GetAvDatabaseInfo(const std::string& folder, std::string* time_text, std::string& newest_path,
                       std::uint64_t& size);

}  // namespace px::engine
