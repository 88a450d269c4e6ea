/*
 * Picks the default printer from one of two sources, the PDF file named in the environment first
 * and the print system second. HasDefaultPrinter() and MakeDefaultPrinter() ask in the same order,
 * so their answers agree, while DefaultPrinter() keeps the first printer it gets and ignores later
 * changes of the environment.
 */
#include "desktop/common/printer_seam.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <cstdlib>

#include "platform/test_seams.h"

namespace px {

namespace {

QString PdfFile() { return qEnvironmentVariable(seam::kPrinterPdf); }

int PdfDpi() {
  bool ok = false;
  const int dpi = qEnvironmentVariable(seam::kPrinterDpi).trimmed().toInt(&ok);
  return ok && dpi > 0 ? dpi : kPdfPrinterDefaultDpi;
}

}  // namespace

bool HasDefaultPrinter() { return !PdfFile().isEmpty() || !QPrinterInfo::defaultPrinter().isNull(); }

std::unique_ptr<QPrinter> MakeDefaultPrinter() {
  const QString pdf = PdfFile();
  if (!pdf.isEmpty()) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
    printer->setResolution(PdfDpi());
    printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    return printer;
  }
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) return nullptr;
  return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

QPrinter* DefaultPrinter() {
  static std::unique_ptr<QPrinter> printer;
  if (!printer) printer = MakeDefaultPrinter();
  return printer.get();
}

QString SeparateDocumentFile(const QString& file, int number) {
  const QFileInfo info(file);
  const QString suffix = info.suffix();
  const QString n = QString::number(number);
  // A name such as ".pdf" counts as all suffix with an empty base, so the number goes at the end:
  // ".pdf-3".
  if (suffix.isEmpty() || info.completeBaseName().isEmpty()) return file + "-" + n;
  // Only the last suffix is cut off: "out.tar.pdf" with 12 becomes "out.tar-12.pdf".
  return file.left(file.size() - suffix.size() - 1) + "-" + n + "." + suffix;
}

}  // namespace px
