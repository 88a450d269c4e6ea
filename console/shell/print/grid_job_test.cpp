/*
 * Draws pages of a grid job into a QPicture, plays the recording back and looks for the expected
 * texts and lines. The fixture sets up a printer and page of known size, so positions can be
 * checked as exact page pixels. CellsJob writes each data cell's row and column into its text,
 * which shows what cell was drawn and on what page. A derived fixture gives the printer a border
 * to check the shift between paper and screen.
 */
#include "console/shell/print/grid_job.h"

#include <gtest/gtest.h>

#include <QPicture>

#include "console/shell/print/print_test_support.h"
#include "console/shell/print/text_grid_job.h"

namespace {

using px::PrintRect;
using px::test::Painted;

// A text grid whose body cells read "r<row>c<column>" and whose columns
// are 1,000 pixels wide.
class CellsJob : public px::TSpecialTextGridPrintJob {
 public:
  QString GetCellText(int page, int column, int row) override {
    // kFooterRow is a large positive number, so row >= 0 alone would take the footer for a data
    // row. Footer and row-number cells go on to the base class.
    if (row >= 0 && row != px::kFooterRow && column >= 0) return QString("r%1c%2").arg(row).arg(column);
    if (row == px::kHeaderRow && column >= 0) return QString("head%1").arg(column);
    return TSpecialTextGridPrintJob::GetCellText(page, column, row);
  }
  int ColumnWidth(QPainter& canvas, int column) override {
    // A fixed width puts the columns at 600 and 1600 when no row numbers are shown, whatever the
    // page width.
    return column == px::kIndexColumn ? TSpecialTextGridPrintJob::ColumnWidth(canvas, column) : 1000;
  }
};

class GridJobTest : public ::testing::Test {
 protected:
  // 8 x 10 inches at 600 per inch, 1-inch margins, 300-pixel header and
  // footer: the body is 600..4200 high, 3600 pixels.
  void SetUp() override {
    // border_ is read here, so a derived fixture has to set it before SetUp runs.
    printer_ = px::test::PdfPrinter(dir_.sub("grid.pdf"), 600, border_, QPageSize(QSizeF(8, 10), QPageSize::Inch));
    job_.SetPrinter(printer_.get());
    job_.SetMarginsUnits(px::unInches);
    job_.SetMargins({1, 1, 1, 1});
    job_.SetHeader(300);
    job_.SetFooter(300);
    job_.SetOptions({px::joMargins, px::joHeader, px::joFooter});
    job_.SetColCount(2);
  }

  Painted Draw(int page, px::TDrawTarget target = px::dtMetafile) {
    QPicture picture;
    QPainter canvas(&picture);
    job_.DrawPage(canvas, page, target);
    // The painter has to end before the picture is played back, since the recording is complete
    // only then.
    canvas.end();
    return px::test::PlayBack(picture);
  }

  int border_ = 0;
  // Declared before the printer, whose output file lies in it, and the printer before the job that
  // uses it: members are destroyed in reverse order, so neither outlives what it depends on.
  px::test::TempDir dir_{"pjgrid"};
  std::unique_ptr<QPrinter> printer_;
  CellsJob job_;
};

TEST_F(GridJobTest, RowsFillPagesOfRowsPerPageAndTheLastPageEndsTheTableBelowItsLastRow) {
  job_.SetRowCount(45);
  // Rows per page is still 1 here, so each row has a page of its own.
  EXPECT_EQ(job_.PageCount(), 45);
  job_.SetRowsPerPage(20);
  EXPECT_EQ(job_.PageCount(), 3);
  const PrintRect body = job_.GetPageAreaRect();
  // 8 inches are 4800 pixels, less 600 on each side: 600..4200. 10 inches are 6000, less margins
  // and the two 300-pixel bands: 900..5100.
  ASSERT_EQ(body, (PrintRect{600, 900, 4200, 5100}));
  EXPECT_EQ(job_.RowTop(1, 0), 900);
  EXPECT_EQ(job_.RowTop(1, 1), 900 + 4200 / 20);
  // Page 3 starts with row 40, so row 41 is the second on it and has the same top as row 1 on page
  // 1.
  EXPECT_EQ(job_.RowTop(3, 41), 900 + 4200 / 20);
  // There is no row 45; its top, 900 + 1050 = 1950, is the lower edge of row 44.
  EXPECT_EQ(job_.RowTop(3, 45), 900 + 5 * 4200 / 20);

  job_.SetTableBorders({px::cbTop, px::cbLeft, px::cbRight, px::cbBottom});
  const Painted last = Draw(3);
  for (int row = 0; row < 45; ++row) {
    const bool onPage = row >= 40;
    EXPECT_EQ(last.TextsOf(QString("r%1c1").arg(row)).size(), onPage ? 1u : 0u) << row;
  }
  const double tableBottom = job_.RowTop(3, 45);
  EXPECT_TRUE(last.HasLine(QLineF(600, tableBottom, 2600, tableBottom))) << "table border below row 5";
  // The table's Right is 600 + 2000 = 2600, and DrawCellBorders puts the right line one pixel
  // beyond.
  EXPECT_TRUE(last.HasLine(QLineF(2601, 600, 2601, tableBottom)));
  // Earlier pages keep the table down to the bottom margin.
  const Painted first = Draw(1);
  EXPECT_EQ(first.TextsOf("r19c0").size(), 1u);
  EXPECT_EQ(first.TextsOf("r20c0").size(), 0u);
  // 5400 is the bottom margin, below the footer band, as the table of a full page spans header and
  // footer too.
  EXPECT_TRUE(first.HasLine(QLineF(600, 5400, 2600, 5400)));
}

TEST_F(GridJobTest, CellBordersLieOnTheColumnAndRowEdges) {
  job_.SetRowsPerPage(4);
  job_.SetRowCount(2);
  job_.SetPageCellBorders({px::cbTop, px::cbLeft, px::cbRight, px::cbBottom});
  job_.SetHeaderCellBorders({px::cbBottom});
  const Painted p = Draw(1);
  // Four rows share 4200 pixels, 1050 each, so these edges lie at 1950 and 3000, although only two
  // rows are filled.
  const int row1 = job_.RowTop(1, 1), row2 = job_.RowTop(1, 2);
  // Cell (row 1, column 1): x 1600..2599.
  EXPECT_TRUE(p.HasLine(QLineF(1600, row1, 2599, row1)));
  EXPECT_TRUE(p.HasLine(QLineF(1600, row2, 2599, row2)));
  EXPECT_TRUE(p.HasLine(QLineF(1600, row1, 1600, row2)));
  EXPECT_TRUE(p.HasLine(QLineF(2600, row1, 2600, row2)));
  // Header cells: the bottom only.
  EXPECT_TRUE(p.HasLine(QLineF(600, 900, 1599, 900)));
  EXPECT_FALSE(p.HasLine(QLineF(600, 600, 1599, 600)));
  // Footer cells: none.
  EXPECT_FALSE(p.HasLine(QLineF(600, 5100, 1599, 5100)));
  // One bottom line for each of two header cells and four lines for each of four data cells, 18 in
  // all. An edge shared by two cells is drawn by both and counts twice.
  EXPECT_EQ(p.lines.size(), 2 + 4 * 4u);
}

TEST_F(GridJobTest, TextCellsSitInsideTheirCellsWithHeaderAndFooterTexts) {
  job_.SetRowsPerPage(20);
  job_.SetRowCount(45);
  job_.SetIndexColumn(true);
  job_.SetIndexStart(1);
  const Painted p = Draw(2);
  // The footer is one cell over the whole band, right-aligned.
  const auto footer = p.TextsOf("Page 2 from 3");
  ASSERT_EQ(footer.size(), 1u);
  // Ranges instead of exact points, because text widths and heights depend on the font in use.
  EXPECT_GT(footer[0].at.x(), 3000);
  EXPECT_LT(footer[0].at.x(), 4200);
  EXPECT_GT(footer[0].at.y(), 5100);
  EXPECT_LT(footer[0].at.y(), 5400);
  // Row numbers from IndexStart, "#" over them, data columns after them.
  ASSERT_EQ(p.TextsOf("#").size(), 1u);
  ASSERT_EQ(p.TextsOf("21").size(), 1u);  // data row 20, first on page 2
  // With numbering from 1, "20" belongs to data row 19, the last one on page 1.
  EXPECT_EQ(p.TextsOf("20").size(), 0u);
  const auto index = p.TextsOf("21");
  const auto cell = p.TextsOf("r20c0");
  ASSERT_EQ(cell.size(), 1u);
  EXPECT_LT(index[0].at.x(), cell[0].at.x());
  EXPECT_GT(cell[0].at.x(), 600);
  EXPECT_GT(cell[0].at.y(), job_.RowTop(2, 20));
  EXPECT_LT(cell[0].at.y(), job_.RowTop(2, 21));
  ASSERT_EQ(p.TextsOf("head1").size(), 1u);
  EXPECT_LT(p.TextsOf("head1")[0].at.y(), 900);
}

TEST_F(GridJobTest, ClipModesCutLongTextsAtTheCellEdge) {
  class LongJob : public CellsJob {
   public:
    // Only the first data cell is too long for its 1000 pixels; the rest read as in CellsJob.
    QString GetCellText(int page, int column, int row) override {
      return row == 0 && column == 0 ? QString(60, 'W') : CellsJob::GetCellText(page, column, row);
    }
  };
  LongJob job;
  job.SetPrinter(printer_.get());
  job.SetColCount(2);
  auto texts = [&](px::TClipMode mode) {
    job.SetClipMode(mode);
    QPicture picture;
    QPainter canvas(&picture);
    job.DrawPage(canvas, 1, px::dtMetafile);
    canvas.end();
    return px::test::PlayBack(picture).texts;
  };
  const auto ellipsis = texts(px::cmEllipsis);
  ASSERT_FALSE(ellipsis.empty());
  EXPECT_TRUE(ellipsis[0].text.endsWith(QChar(0x2026))) << ellipsis[0].text.toStdString();
  EXPECT_LT(ellipsis[0].text.size(), 60);
  // Only cmEllipsis shortens the string itself. With cmClip and cmNone the recorded text keeps all
  // 60 letters.
  EXPECT_EQ(texts(px::cmClip)[0].text, QString(60, 'W'));
  EXPECT_EQ(texts(px::cmNone)[0].text, QString(60, 'W'));
}

class ShiftedGridJobTest : public GridJobTest {
 protected:
  // Set in the constructor because gtest calls SetUp only after the whole object is built.
  ShiftedGridJobTest() { border_ = 50; }
};

TEST_F(ShiftedGridJobTest, OnThePrinterRowsAndBordersMoveWithTheBands) {
  job_.SetRowsPerPage(4);
  job_.SetRowCount(2);
  job_.SetPageCellBorders({px::cbTop});
  job_.SetHeaderCellBorders({px::cbTop});
  const Painted printed = Draw(1, px::dtPrinter);
  // The 50-pixel border comes off both axes: 600 becomes 550, and the first row's top goes from
  // 900 to 850.
  EXPECT_TRUE(printed.HasLine(QLineF(550, 550, 1549, 550)));  // header top
  EXPECT_TRUE(printed.HasLine(QLineF(550, 850, 1549, 850)));  // first row top
  const double headY = printed.TextsOf("head0")[0].at.y(), rowY = printed.TextsOf("r0c0")[0].at.y();
  // A screen target gets no shift, so the same texts lie 50 pixels lower than on the printer.
  const Painted screen = Draw(1, px::dtScreen);
  EXPECT_DOUBLE_EQ(screen.TextsOf("head0")[0].at.y(), headY + 50);
  EXPECT_DOUBLE_EQ(screen.TextsOf("r0c0")[0].at.y(), rowY + 50);
}

}  // namespace
