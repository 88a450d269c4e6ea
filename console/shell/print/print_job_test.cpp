/*
 * Checks a print job through its public methods, writing real PDF files with a QPrinter and
 * reading their pages, text and size back. PagesJob supplies the page content through OnDrawArea
 * and stands in for the user in dialogs; Watcher counts the notices that a job sends. Where a test
 * has a printer, it is created before the job and so outlives the job that holds its pointer. Page
 * rectangles are in printer pixels, so the expected numbers follow from paper inches times
 * resolution: 8 inches at 600 per inch give 4800.
 */
#include "console/shell/print/print_job.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <filesystem>
#include <tuple>

#include "console/shell/print/print_test_support.h"

namespace {

using px::PrintRect;
using px::TCustomPrintJob;
namespace fs = std::filesystem;

// A job that writes "page N" into its page body, and answers the print and
// page setup dialogs with a scripted reply instead of showing them.
class PagesJob : public TCustomPrintJob {
 public:
  PagesJob() {
    // The text goes into the body band alone, so the text of a PDF page tells which page number
    // the job passed. drawText takes y as the baseline, hence the step down from the top edge.
    OnDrawArea = [](TCustomPrintJob*, QPainter& canvas, int page, px::TDrawTarget, px::TAreaKind area,
                    const PrintRect& r) {
      if (area == px::akPageBody) canvas.drawText(r.Left + 100, r.Top + 200, QString("page %1").arg(page));
    };
  }
  // While this is empty, ExecDialog answers Rejected, as if the user had cancelled.
  std::function<int(QDialog&)> answer;
  int dialogs = 0;

 protected:
  int ExecDialog(QDialog& dialog) override {
    // Counted before the answer is looked up, so cancelled dialogs count as well.
    ++dialogs;
    return answer ? answer(dialog) : int(QDialog::Rejected);
  }
};

// 8 x 10 inches: whole pixels at every resolution used here.
QPageSize Paper8By10() { return QPageSize(QSizeF(8, 10), QPageSize::Inch); }

// GoogleTest builds a new fixture object for each test, so dir_ is new each time and file names
// need to differ only within one test.
class PrintJobTest : public ::testing::Test {
 protected:
  std::string Pdf(const char* name) const { return dir_.sub(name); }
  px::test::TempDir dir_{"psjob"};
};

TEST_F(PrintJobTest, ConvertUnitsRoundsPerUnitWithHalvesToEven) {
  auto printer = px::test::PdfPrinter(Pdf("u.pdf"), 600);
  PagesJob job;
  job.SetPrinter(printer.get());
  struct Case {
    double value;
    px::TUnits from, to;
    // The pixel count that stands for 100 percent; the cases without percents leave it 0.
    int reference;
    double want;
  };
  using namespace px;
  // Inches and percents come back with two decimals, millimeters with one and pixels whole; a
  // conversion to the same unit returns the value untouched, as 12.345 pixels shows. Ties go to
  // the even digit: 1 of 800 pixels is 0.125 percent and gives 0.12, while 3 of 800 is 0.375 and
  // gives 0.38. A percentage of a zero reference is 0.
  const Case cases[] = {
      {1, unInches, unMillimeters, 0, 25.4},
      {10, unMillimeters, unInches, 0, 0.39},
      {1, unInches, unPixels, 0, 600},
      {600, unPixels, unInches, 0, 1},
      {7, unMillimeters, unMillimeters, 0, 7},
      {12.345, unPixels, unPixels, 0, 12.345},
      {50, unPercents, unPixels, 1000, 500},
      {333, unPixels, unPercents, 1000, 33.3},
      {1, unPixels, unPercents, 800, 0.12},
      {3, unPixels, unPercents, 800, 0.38},
      {3, unPixels, unInches, 0, 0},
      {9, unPixels, unInches, 0, 0.02},
      {15, unPixels, unInches, 0, 0.02},
      {0.0625, unInches, unMillimeters, 0, 1.6},
      {25, unPercents, unMillimeters, 600, 6.4},
      {1, unPixels, unPercents, 0, 0},
      {2.5, unPixels, unPixels, 0, 2.5},
      {2.5 / 600, unInches, unPixels, 0, 2},
      {3.5 / 600, unInches, unPixels, 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(job.ConvertUnits(c.value, c.from, c.to, c.reference, false), c.want)
        << c.value << " " << c.from << "->" << c.to << " of " << c.reference;
  }
}

TEST_F(PrintJobTest, WithoutPrinterThePageIs2000By3000At300PerInchAndUpdatesDoNothing) {
  PagesJob job;
  job.SetPrinter(nullptr);
  int updates = 0;
  job.OnUpdate = [&](TCustomPrintJob*) { ++updates; };
  EXPECT_FALSE(job.PrinterAvailable());
  EXPECT_EQ(job.GetPageRect(), (PrintRect{0, 0, 2000, 3000}));
  EXPECT_EQ(job.PageWidth(), 2000);
  EXPECT_EQ(job.PageHeight(), 3000);
  EXPECT_EQ(job.ConvertUnits(1, px::unInches, px::unPixels, 0, true), 300);
  // Raise mode would refuse such margins on a printer. With none there is no printable area to
  // check them against, so they are stored as given.
  job.SetMarginsCheckMode(TCustomPrintJob::kCheckRaise);
  job.SetMarginsUnits(px::unInches);
  EXPECT_NO_THROW(job.SetMargins({-5, -5, -5, -5}));
  EXPECT_EQ(job.Margins(), (px::TMargins{-5, -5, -5, -5}));
  job.SetPageCount(3);
  EXPECT_EQ(updates, 0);
  EXPECT_FALSE(job.Print());
}

TEST_F(PrintJobTest, BandsFollowMarginsHeaderAndFooterInTheirUnits) {
  auto printer = px::test::PdfPrinter(Pdf("g.pdf"), 600, 0, Paper8By10());
  PagesJob job;
  job.SetPrinter(printer.get());
  // Landscape swaps the sides: 10 inches at 600 per inch give a width of 6000, and 8 inches a
  // height of 4800.
  job.SetOrientation(px::orLandscape);
  const PrintRect page = job.GetPageRect();
  EXPECT_EQ(page, (PrintRect{0, 0, 6000, 4800}));
  job.SetMarginsUnits(px::unInches);
  job.SetMargins({1, 1, 1, 1});
  job.SetHeaderUnits(px::unInches);
  job.SetHeader(1);
  job.SetFooterUnits(px::unPercents);
  job.SetFooter(10);  // of the height inside the margins
  EXPECT_EQ(job.GetMarginsRect(), page) << "margins count only with joMargins";
  EXPECT_EQ(job.GetHeaderRect(), PrintRect{});
  // One inch takes 600 pixels off each side, leaving 600 to 5400 across and 600 to 4200 down. The
  // header takes 600 from the top of that and the footer 360 from its bottom, so the body runs
  // from 1200 to 3840.
  job.SetOptions({px::joMargins, px::joHeader, px::joFooter});
  EXPECT_EQ(job.GetMarginsRect(), (PrintRect{600, 600, 5400, 4200}));
  EXPECT_EQ(job.GetHeaderRect(), (PrintRect{600, 600, 5400, 1200}));
  EXPECT_EQ(job.GetPageAreaRect().Top, 1200) << "the body starts 600 pixels below the top margin";
  EXPECT_EQ(job.GetFooterRect(), (PrintRect{600, 3840, 5400, 4200}));  // 10 % of 3600
  EXPECT_EQ(job.GetPageAreaRect(), (PrintRect{600, 1200, 5400, 3840}));

  // Page sizes are reported in the page units: 6000 pixels at 600 per inch are 10 inches, or 254
  // mm.
  job.SetPageUnits(px::unMillimeters);
  EXPECT_DOUBLE_EQ(job.PageWidth(), 254.0);
  EXPECT_DOUBLE_EQ(job.PageHeight(), 203.2);
  job.SetPageWidth(100);  // the printer's size holds while the mode is pmDefault
  EXPECT_DOUBLE_EQ(job.PageWidth(), 254.0);
  job.SetPageMode(px::pmCustom);
  job.SetPageWidth(100);
  // 100 / 25.4 * 600 gives 2362.2 pixels. The height was not set, so it keeps the printer's 4800.
  EXPECT_EQ(job.GetPageRect().Right, 2362);
  EXPECT_EQ(job.GetPageRect().Bottom, 4800);
}

TEST_F(PrintJobTest, MarginsOutsideThePrintableAreaAreCorrectedRefusedOrLeftByMode) {
  // The printable area starts 50 pixels in on every side.
  auto printer = px::test::PdfPrinter(Pdf("m.pdf"), 600, 50, Paper8By10());
  PagesJob job;
  job.SetPrinter(printer.get());
  ASSERT_EQ(job.PhysicalOffset(), QPoint(50, 50));
  // Measured from the corner of the printable area, not of the paper: 4800 by 6000 less 50 on each
  // side.
  ASSERT_EQ(job.GetPrintableRect(), (PrintRect{0, 0, 4700, 5900}));

  // A new job starts out in pixels and corrects margins: the values below 50 are raised to 50, and
  // the 100 stays.
  job.SetMargins({0, 100, 0, 20});
  EXPECT_EQ(job.Margins(), (px::TMargins{50, 100, 50, 50}));

  // 50 pixels are 0.0833 inches: 0.09 keeps the page inside.
  job.SetMarginsUnits(px::unInches);
  // Rounding 0.0833 to the nearest hundredth would give 0.08, which is 48 pixels and still too
  // small, so the correction goes up to 0.09, which is 54.
  job.SetMargins({0, 1, 0.01, 1});
  EXPECT_EQ(job.Margins(), (px::TMargins{0.09, 1, 0.09, 1}));
  job.SetMarginsUnits(px::unMillimeters);
  // Here the nearest tenth is enough: 50 pixels are 2.117 mm, and 2.1 still converts to 50 whole
  // pixels, so there is no step up to 2.2.
  job.SetMargins({0, 25.4, 25.4, 25.4});
  EXPECT_EQ(job.Margins(), (px::TMargins{2.1, 25.4, 25.4, 25.4}));  // 49.6 pixels, printed as 50
  job.SetMarginsUnits(px::unInches);
  // Puts back margins that pass the check; the refused call below must leave them in place.
  job.SetMargins({0.09, 1, 0.09, 1});

  job.SetMarginsCheckMode(TCustomPrintJob::kCheckRaise);
  try {
    job.SetMargins({1, 0, 1, 1});
    ADD_FAILURE() << "no exception";
  } catch (const px::EPrintJobException& e) {
    EXPECT_STREQ(e.what(), "One or more margins are set outside the printable area of the page.");
  }
  EXPECT_EQ(job.Margins(), (px::TMargins{0.09, 1, 0.09, 1}));

  {
    // The replies are used in order: No for SetMargins, Yes for the Update after it.
    px::test::MessageBoxRecorder boxes({"No", "Yes"});
    job.SetMarginsCheckMode(TCustomPrintJob::kCheckAsk);
    job.SetMargins({0, 1, 0.09, 1});
    EXPECT_EQ(job.Margins(), (px::TMargins{0, 1, 0.09, 1})) << "answered No";
    // Margins kept after a No are still out of range, so the next update asks again.
    job.Update();
    EXPECT_EQ(job.Margins(), (px::TMargins{0.09, 1, 0.09, 1})) << "answered Yes";
    ASSERT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(boxes.shown()[0].kind, 2);
    EXPECT_EQ(boxes.shown()[0].caption, QGuiApplication::applicationDisplayName());
    EXPECT_EQ(boxes.shown()[0].text,
              "One or more margins are set outside the printable area of the page.\nDo you want to fix them?");
    job.Update();
    EXPECT_EQ(boxes.shown().size(), 2u) << "nothing left to ask";
  }

  job.SetMarginsCheckMode(TCustomPrintJob::kCheckNone);
  job.SetMargins({0, 0, 0, 0});
  EXPECT_EQ(job.Margins(), (px::TMargins{0, 0, 0, 0}));
  // Every update checks again.
  job.SetMarginsCheckMode(TCustomPrintJob::kCheckCorrect);
  job.Update();
  EXPECT_EQ(job.Margins(), (px::TMargins{0.09, 0.09, 0.09, 0.09}));
}

TEST_F(PrintJobTest, BandsAreShiftedForThePrinterAndMovedToZeroInBandLocalCoordinates) {
  auto printer = px::test::PdfPrinter(Pdf("b.pdf"), 600, 50, Paper8By10());
  PagesJob job;
  job.SetPrinter(printer.get());
  job.SetMargins({100, 100, 100, 100});
  job.SetHeader(300);
  job.SetFooter(200);
  job.SetOptions({px::joMargins, px::joHeader, px::joFooter});
  struct Seen {
    px::TAreaKind area;
    PrintRect rect;
    QPointF origin;
  };
  std::vector<Seen> seen;
  // Replaces the handler that PagesJob installed, so the bands are recorded and no text is drawn.
  job.OnDrawArea = [&](TCustomPrintJob*, QPainter& canvas, int, px::TDrawTarget, px::TAreaKind area,
                       const PrintRect& r) {
    // Mapping (0, 0) through the painter's transform shows where the job has moved the origin for
    // this band.
    seen.push_back({area, r, canvas.transform().map(QPointF(0, 0))});
  };
  const PrintRect header = job.GetHeaderRect(), body = job.GetPageAreaRect(), footer = job.GetFooterRect();
  // Across, the band runs from the margin at 100 to 4800 - 100 = 4700; down, it takes 300 from the
  // top margin.
  ASSERT_EQ(header, (PrintRect{100, 100, 4700, 400}));

  // With a picture as the canvas, DrawPage can be called for each target without a print run.
  QPicture picture;
  QPainter canvas(&picture);
  // Returns a copy, so one result survives the clear at the start of the next draw.
  auto draw = [&](px::TDrawTarget target) {
    seen.clear();
    job.DrawPage(canvas, 1, target);
    return seen;
  };
  auto screen = draw(px::dtScreen);
  ASSERT_EQ(screen.size(), 3u);
  EXPECT_EQ(screen[0].area, px::akHeader);
  EXPECT_EQ(screen[0].rect, header);
  EXPECT_EQ(screen[1].area, px::akPageBody);
  EXPECT_EQ(screen[1].rect, body);
  EXPECT_EQ(screen[2].area, px::akFooter);
  EXPECT_EQ(screen[2].rect, footer);

  auto printed = draw(px::dtPrinter);
  ASSERT_EQ(printed.size(), 3u);
  // The printer's origin is the corner of the printable area, 50 pixels in from the paper edge, so
  // the bands move back by that much: the body's left edge goes from 100 to 50.
  EXPECT_EQ(printed[1].rect, body.Moved(-50, -50));

  job.SetBandLocalCoordinates(true);
  auto local = draw(px::dtMetafile);
  ASSERT_EQ(local.size(), 3u);
  // The rectangle now starts at zero, and the band's place on the page moves into the canvas
  // transform instead.
  EXPECT_EQ(local[1].rect, (PrintRect{0, 0, body.Width(), body.Height()}));
  EXPECT_EQ(local[1].origin, QPointF(body.Left, body.Top));
  EXPECT_EQ(local[2].origin, QPointF(footer.Left, footer.Top));

  job.SetOptions({px::joMargins});
  job.BeginDrawingLock();
  EXPECT_TRUE(draw(px::dtScreen).empty());
  job.EndDrawingLock();
  auto bodyOnly = draw(px::dtScreen);
  ASSERT_EQ(bodyOnly.size(), 1u);
  EXPECT_EQ(bodyOnly[0].area, px::akPageBody);
  canvas.end();
}

TEST_F(PrintJobTest, PrintsAPageRangeWithProgressAndTheTitle) {
  auto printer = px::test::PdfPrinter(Pdf("range.pdf"));
  PagesJob job;
  job.SetPrinter(printer.get());
  job.SetTitle("Range Test");
  job.SetOrientation(px::orLandscape);
  job.SetPageCount(5);
  std::vector<std::string> events;
  std::vector<std::tuple<int, int, int>> progress;
  job.OnStartPrint = [&](TCustomPrintJob*) { events.push_back("start"); };
  job.OnEndPrint = [&](TCustomPrintJob*) { events.push_back("end"); };
  job.OnStartPrintPage = [&](TCustomPrintJob*, int p) { events.push_back("page " + std::to_string(p)); };
  job.OnPrintProgress = [&](TCustomPrintJob*, int pos, int min, int max) { progress.emplace_back(pos, min, max); };
  ASSERT_TRUE(job.PrintPages(2, 3, 0));
  EXPECT_EQ(events, (std::vector<std::string>{"start", "page 2", "page 3", "end"}));
  // The position counts the pages sent so far, from 1 to 2; it is not the page number, which would
  // be 2 and then 3 here.
  EXPECT_EQ(progress, (std::vector<std::tuple<int, int, int>>{{1, 1, 2}, {2, 1, 2}}));
  ASSERT_EQ(px::test::PdfPages(Pdf("range.pdf")), 2);
  // Page 1 of the file holds page 2 of the job.
  EXPECT_NE(px::test::PdfPageText(Pdf("range.pdf"), 1).find("page 2"), std::string::npos);
  EXPECT_NE(px::test::PdfPageText(Pdf("range.pdf"), 2).find("page 3"), std::string::npos);
  const std::string info = px::test::PdfInfo(Pdf("range.pdf"));
  EXPECT_NE(info.find("Range Test"), std::string::npos) << info;
  // A4 in landscape is 842 by 595 points.
  EXPECT_NE(info.find("842 x 595"), std::string::npos) << info;

  events.clear();
  // The range is still given in ascending order; the flag alone turns it round.
  ASSERT_TRUE(job.PrintPages(1, 3, TCustomPrintJob::kPrintReverse));
  EXPECT_EQ(events, (std::vector<std::string>{"start", "page 3", "page 2", "page 1", "end"}));
}

TEST_F(PrintJobTest, AnAbortStopsBeforeTheNextPageAndStillEndsTheDocument) {
  auto printer = px::test::PdfPrinter(Pdf("abort.pdf"));
  PagesJob job;
  job.SetPrinter(printer.get());
  job.SetPageCount(0);
  EXPECT_EQ(job.PageCount(), 1);
  job.SetPageCount(4);
  bool ended = false;
  // Runs after page 1, so the abort takes effect before page 2 and one page of four reaches the
  // file.
  job.OnEndPrintPage = [](TCustomPrintJob* j, int) { j->Abort(); };
  job.OnEndPrint = [&](TCustomPrintJob*) { ended = true; };
  // An abort is not a failure: Print returns true, and by then the aborted state is cleared again.
  EXPECT_TRUE(job.Print());
  EXPECT_TRUE(ended);
  EXPECT_FALSE(job.Aborted());
  EXPECT_EQ(px::test::PdfPages(Pdf("abort.pdf")), 1);

  bool asked = false;
  job.OnEndPrintPage = nullptr;
  job.OnCanPrint = [&](TCustomPrintJob*, bool& allow) { asked = allow = false; };
  // The aborted run left this file behind, so it has to go before its absence can show that the
  // refused job wrote nothing.
  fs::remove(Pdf("abort.pdf"));
  EXPECT_FALSE(job.Print());
  EXPECT_FALSE(asked);
  EXPECT_FALSE(fs::exists(Pdf("abort.pdf")));
}

TEST_F(PrintJobTest, SeparateDocumentsGoToNumberedFiles) {
  auto printer = px::test::PdfPrinter(Pdf("sep.pdf"));
  PagesJob job;
  job.SetPrinter(printer.get());
  job.SetPageCount(3);
  job.SetSeparateDocuments(true);
  ASSERT_TRUE(job.Print());
  // Each page becomes a document of its own, with its number put before the extension: sep.pdf
  // turns into sep-1.pdf, sep-2.pdf and sep-3.pdf.
  for (int n = 1; n <= 3; ++n) {
    const std::string file = Pdf(("sep-" + std::to_string(n) + ".pdf").c_str());
    EXPECT_EQ(px::test::PdfPages(file), 1) << file;
    EXPECT_NE(px::test::PdfPageText(file, 1).find("page " + std::to_string(n)), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(Pdf("sep.pdf")));
  // The printer gets its own file name back, so a later job on it does not inherit a numbered one.
  EXPECT_EQ(printer->outputFileName().toStdString(), Pdf("sep.pdf"));
}

TEST_F(PrintJobTest, ThePrintDialogPrintsTheChosenRange) {
  auto printer = px::test::PdfPrinter(Pdf("dialog.pdf"));
  PagesJob job;
  job.SetPrinter(printer.get());
  job.SetPageCount(5);
  int setupChanges = 0;
  job.OnPrinterSetupChange = [&](TCustomPrintJob*) { ++setupChanges; };
  job.answer = [](QDialog& d) {
    // Casting to a reference throws std::bad_cast if the job opened another kind of dialog.
    auto& dialog = dynamic_cast<QPrintDialog&>(d);
    EXPECT_EQ(dialog.minPage(), 1);
    EXPECT_EQ(dialog.maxPage(), 5);
    EXPECT_EQ(dialog.toPage(), 5);
    dialog.setPrintRange(QAbstractPrintDialog::PageRange);
    // Pages 4 and 5 are chosen, so the file has two pages and starts with page 4.
    dialog.setFromTo(4, 5);
    return int(QDialog::Accepted);
  };
  ASSERT_TRUE(job.PrintDialog());
  EXPECT_EQ(setupChanges, 1);
  EXPECT_EQ(px::test::PdfPages(Pdf("dialog.pdf")), 2);
  EXPECT_NE(px::test::PdfPageText(Pdf("dialog.pdf"), 1).find("page 4"), std::string::npos);

  job.answer = nullptr;  // cancelled
  // Deleted so that the check below can tell that a cancelled dialog prints nothing.
  fs::remove(Pdf("dialog.pdf"));
  EXPECT_FALSE(job.PrintDialog());
  EXPECT_FALSE(job.PrinterSetupDialog());
  EXPECT_EQ(setupChanges, 1);
  EXPECT_FALSE(fs::exists(Pdf("dialog.pdf")));

  job.answer = [](QDialog&) { return int(QDialog::Accepted); };
  EXPECT_TRUE(job.PrinterSetupDialog());
  EXPECT_EQ(setupChanges, 2);
  // Two print dialogs and two setup dialogs, one of each cancelled.
  EXPECT_EQ(job.dialogs, 4);
}

TEST_F(PrintJobTest, AFailedDocumentIsReported) {
  auto printer = px::test::PdfPrinter(Pdf("missing/dir/x.pdf"));
  PagesJob job;
  job.SetPrinter(printer.get());
  bool ended = false;
  job.OnEndPrint = [&](TCustomPrintJob*) { ended = true; };
  // Nothing here creates the directory missing/dir, so the printer cannot open its file.
  // OnEndPrint runs even so, which lets clean-up placed there be reached after a failure.
  EXPECT_FALSE(job.Print());
  EXPECT_TRUE(ended);
}

// Counts what the job tells it.
struct Watcher : px::TPrintJobObserver {
  void PrintJobUpdated(TCustomPrintJob*) override { ++updates; }
  void PrintJobDestroyed(TCustomPrintJob*) override { ++destroyed; }
  int updates = 0, destroyed = 0;
};

TEST_F(PrintJobTest, UpdatesReachPreviewsAndDependentsUnlessLocked) {
  auto printer = px::test::PdfPrinter(Pdf("upd.pdf"));
  // Declared outside the block so that they outlive the job, which notifies its registered
  // observers as it is destroyed.
  Watcher preview, dependent;
  {
    PagesJob job;
    job.SetPrinter(printer.get());
    job.RegisterPreview(&preview);
    // Registering twice must not count twice: the next change brings the preview one update.
    job.RegisterPreview(&preview);
    job.RegisterDependent(&dependent);
    job.SetHeader(10);
    EXPECT_EQ(preview.updates, 1);
    EXPECT_EQ(dependent.updates, 1);
    job.SetHeader(10);  // unchanged: nothing
    job.SetTitle("no update");
    EXPECT_EQ(preview.updates, 1);

    // A preview lock holds back previews alone. Ending it does not make up for the missed update:
    // the next footer change takes the count from 1 to 2, not to 3.
    job.BeginPreviewLock();
    job.SetFooter(5);
    EXPECT_EQ(preview.updates, 1);
    EXPECT_EQ(dependent.updates, 2);
    job.EndPreviewLock();
    job.BeginDependentsLock();
    job.SetFooter(6);
    EXPECT_EQ(preview.updates, 2);
    EXPECT_EQ(dependent.updates, 2);
    job.EndDependentsLock();
    job.EndDependentsLock();  // never below 0

    // Changes between BeginUpdate and EndUpdate reach no observer, and EndUpdate sends nothing for
    // them afterwards.
    job.BeginUpdate();
    job.SetFooter(7);
    job.EndUpdate();
    EXPECT_EQ(preview.updates, 2);
    // This change also takes the dependent from 2 to 3, so the surplus EndDependentsLock above has
    // not upset its lock.
    job.SetFooter(8);
    EXPECT_EQ(preview.updates, 3);

    job.UnregisterDependent(&dependent);
    job.SetFooter(9);
    EXPECT_EQ(dependent.updates, 3);
  }
  EXPECT_EQ(preview.destroyed, 1);
  EXPECT_EQ(dependent.destroyed, 0);
}

}  // namespace
