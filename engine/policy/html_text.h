#pragma once
// The text of an HTML part as a mail reader shows it, for the phrase search
// of content control: markup out, character references decoded. What is
// delivered is never touched; only the search looks at this text.
//
// Tags (from "<" through the next ">"):
//   - a block-level tag (p, div, td, li, h1 ... and br) shows as a break:
//     it becomes one blank;
//   - any other named tag (b, i, span, font, a, img, unknown ones) is laid
//     out inline: it goes without a trace, so "wi<b></b>re" reads "wire";
//   - a comment ("<!--" through "-->") goes without a trace as well;
//   - anything else that begins with "<" (no name after it) becomes a blank;
//     a "<" without a closing ">" (or "-->") becomes a blank and ends the
//     text.
// Character references outside tags are decoded into the system's 8-bit
// character set (Windows-1252, the phrase list's): numeric ones (&#117;
// &#x75;, the ";" may be left off) and named ones (&nbsp; &amp; &eacute;
// &rsquo; ..., with their ";"). A no-break or other wide blank becomes a
// blank, a soft hyphen or zero-width character nothing, and a character the
// 8-bit set has no place for a blank. Anything that is no reference stays as
// written. The text never grows.
#include <cstddef>
#include <string>

namespace px::engine {

// Rewrites the first `length` bytes of `buffer` as described above; the rest
// of the buffer (up to the old length) is cleared to NUL and the new length
// returned in `length`.
void StripHtmlTags(char* buffer, std::size_t& length);
// The same on a string (it shrinks to the result).
void StripHtmlTags(std::string& text);

}  // namespace px::engine
