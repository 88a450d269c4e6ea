#pragma once
// Reading a text file from its end, a slice at a time, so that a viewer of
// a large log holds only what it shows (and a program that needs only the
// last line reads only that): each slice ends where the one after it
// begins, begins at a line start where one is near enough, and is decoded
// on its own (UTF-8 when valid, otherwise Windows-1252). Any thread.
#include <QString>
#include <QtGlobal>

namespace px {

struct TextSlice {
  bool ok = false;         // the file could be read
  qint64 start = 0;        // where the slice begins in the file
  qint64 end = 0;          // where it ends
  bool lineStart = false;  // it begins at a line start (or the file's)
  QString text;
  QString why;  // not ok: why, in words for a box
};

// The text before `end` (the file's size when negative), at most `maxBytes`
// of it: from the first line start in that range, or, in a line longer than
// that, from a character boundary. A file now shorter than `end` (cut short
// or replaced since the reader took that place) is not read: not ok.
TextSlice ReadTextBefore(const QString& path, qint64 end, qint64 maxBytes);

}  // namespace px
