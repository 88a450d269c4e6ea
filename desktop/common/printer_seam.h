#pragma once
// The program's default printer. A test or an administrator without a print
// system names a PDF file in PARCELOX_PRINTER_PDF: that file becomes the
// default printer (A4, no unprintable border, PARCELOX_PRINTER_DPI pixels
// per inch, 600 when unset or not a positive number). Otherwise the print
// system's default printer is used; with neither there is "no default
// printer", which the windows that print ask before they open.
#include <QString>
#include <memory>

class QPrinter;

namespace px {

inline constexpr int kPdfPrinterDefaultDpi = 600;

// Whether the program has a default printer at all.
bool HasDefaultPrinter();

// A new printer object for the default printer (high resolution), or
// nullptr when there is none.
std::unique_ptr<QPrinter> MakeDefaultPrinter();

// The program's one default printer, made on the first call that finds one
// and kept for the rest of the run, so that what the print dialogs change
// holds for every later job; nullptr while there is none.
QPrinter* DefaultPrinter();

// The file that separate document `number` (from 1) of a print run goes to
// when the printer writes `file`: "out.pdf" gives "out-1.pdf", "out" gives
// "out-1".
QString SeparateDocumentFile(const QString& file, int number);

}  // namespace px
