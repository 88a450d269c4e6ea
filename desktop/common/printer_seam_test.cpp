/*
 * Checks the choice of the default printer by setting the two environment variables, and the
 * numbering of separate document files. ScopedEnv puts each variable back when a test ends, so the
 * outcome does not depend on the environment the tests were started in or on their order.
 */
#include "desktop/common/printer_seam.h"

#include <gtest/gtest.h>

#include <QPrinter>
#include <QPrinterInfo>
#include <optional>

#include "desktop/common/gui_test_support.h"

namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
 public:
  // The name is kept as a pointer and used again in the destructor, so it must outlive the object;
  // the tests pass literals.
  ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
    // An unset variable leaves old_ empty, which is different from one set to an empty string, so
    // each is restored as it was.
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value)
      qputenv(name, *value);
    else
      qunsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      qputenv(name_, *old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

class PrinterSeamTest : public ::testing::Test {
 protected:
  void SetUp() override { px::test::app(); }
};

TEST_F(PrinterSeamTest, PdfFileMakesAnA4PdfPrinterWithoutBorderAtTheGivenResolution) {
  struct Case {
    std::optional<QByteArray> dpi;
    int want;
  };
  // Blanks around the number are accepted; unset, zero, negative and non-numeric values fall back
  // to 600.
  for (const Case& c : {Case{std::nullopt, 600}, Case{"300", 300}, Case{" 1200 ", 1200}, Case{"0", 600},
                        Case{"-72", 600}, Case{"lots", 600}}) {
    SCOPED_TRACE(c.dpi ? c.dpi->constData() : "(unset)");
    ScopedEnv pdf("PARCELOX_PRINTER_PDF", "/tmp/px-seam/out.pdf");
    ScopedEnv dpi("PARCELOX_PRINTER_DPI", c.dpi);
    EXPECT_TRUE(px::HasDefaultPrinter());
    auto printer = px::MakeDefaultPrinter();
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->outputFormat(), QPrinter::PdfFormat);
    EXPECT_EQ(printer->outputFileName(), "/tmp/px-seam/out.pdf");
    EXPECT_EQ(printer->resolution(), c.want);
    EXPECT_EQ(printer->logicalDpiY(), c.want);
    EXPECT_EQ(printer->pageLayout().pageSize().id(), QPageSize::A4);
    // Equal page and paper rectangles mean that no margin is taken off.
    EXPECT_EQ(printer->pageRect(QPrinter::DevicePixel), printer->paperRect(QPrinter::DevicePixel));
    // A4 is 595 points across.
    EXPECT_NEAR(printer->paperRect(QPrinter::DevicePixel).width(), 595.0 / 72 * c.want, 1.0);
  }
}

TEST_F(PrinterSeamTest, WithoutPdfFileThePrintSystemDecides) {
  ScopedEnv pdf("PARCELOX_PRINTER_PDF", std::nullopt);
  const bool system = !QPrinterInfo::defaultPrinter().isNull();
  EXPECT_EQ(px::HasDefaultPrinter(), system);
  EXPECT_EQ(px::MakeDefaultPrinter() != nullptr, system);
  // An empty value must count the same as an unset one. The two objects for this variable are
  // destroyed in reverse order, so the value from before the test comes back last.
  ScopedEnv empty("PARCELOX_PRINTER_PDF", "");
  EXPECT_EQ(px::HasDefaultPrinter(), system);
}

TEST_F(PrinterSeamTest, DefaultPrinterIsMadeOnceAndKept) {
  ScopedEnv pdf("PARCELOX_PRINTER_PDF", "/tmp/px-seam/kept.pdf");
  QPrinter* first = px::DefaultPrinter();
  ASSERT_NE(first, nullptr);
  first->setDocName("changed by a dialog");
  // The variable now names another file, yet the printer made earlier must be returned, with the
  // document name set on it.
  ScopedEnv other("PARCELOX_PRINTER_PDF", "/tmp/px-seam/other.pdf");
  EXPECT_EQ(px::DefaultPrinter(), first);
  EXPECT_EQ(first->docName(), "changed by a dialog");
}

TEST_F(PrinterSeamTest, SeparateDocumentsAreNumberedBeforeTheExtension) {
  struct Case {
    const char* file;
    int n;
    const char* want;
  };
  // The dot in the directory "a.b" must not be taken for the start of an extension.
  for (const Case& c : {Case{"/tmp/out.pdf", 1, "/tmp/out-1.pdf"}, Case{"/tmp/a.b/out", 2, "/tmp/a.b/out-2"},
                        Case{"out.tar.pdf", 12, "out.tar-12.pdf"}, Case{"/tmp/.pdf", 3, "/tmp/.pdf-3"}}) {
    EXPECT_EQ(px::SeparateDocumentFile(c.file, c.n), c.want) << c.file;
  }
}

}  // namespace
