/*
 * Prints a two-column tree widget through the list-view job and checks what lands on the canvas.
 * The fixture sets up printer, list and job. A test usually fills the list first, then hands it to
 * the job, because the job takes its row and column counts when it updates, and then sets page
 * options. Draw records one page into a picture and plays it back as texts and images with
 * positions, so the expectations read counts, strings and coordinates instead of pixels.
 */
#include "console/shell/print/list_view_job.h"

#include <gtest/gtest.h>

#include <QPicture>
#include <QPixmap>
#include <QTreeWidget>

#include "console/shell/print/print_test_support.h"

namespace {

using px::test::Painted;

// Members are destroyed in reverse order, so job_ goes first, while the list and the printer it
// was given still exist.
class ListViewJobTest : public ::testing::Test {
 protected:
  // 8 x 10 inches at 100 per inch, no margins or bands: the body is 800
  // pixels wide.
  void SetUp() override {
    printer_ = px::test::PdfPrinter(dir_.sub("list.pdf"), 100, 0, QPageSize(QSizeF(8, 10), QPageSize::Inch));
    job_.SetPrinter(printer_.get());
    list_.setColumnCount(2);
    list_.setHeaderLabels({"Sender", "Size"});
    list_.setColumnWidth(0, 100);
    list_.setColumnWidth(1, 300);
    list_.headerItem()->setTextAlignment(1, Qt::AlignRight);
    // Lets a test select several items at once, which the selected-only test needs.
    list_.setSelectionMode(QAbstractItemView::MultiSelection);
  }

  // Only even rows get a size: i = 0 gives "1", i = 2 gives "2001", i = 20 gives "20001". Odd rows
  // have an empty second column, so n items put n captions and (n + 1) / 2 sizes on paper. The
  // tree owns the items.
  void AddItems(int n) {
    for (int i = 0; i < n; ++i) {
      auto* item = new QTreeWidgetItem(&list_);
      item->setText(0, QString("item%1").arg(i));
      if (i % 2 == 0) item->setText(1, QString::number(i * 1000 + 1));
    }
  }

  Painted Draw(int page) {
    QPicture picture;
    QPainter canvas(&picture);
    job_.DrawPage(canvas, page, px::dtMetafile);
    // Recording has to end before the picture is played back.
    canvas.end();
    return px::test::PlayBack(picture);
  }

  int Width(int column) {
    QPicture picture;
    QPainter canvas(&picture);
    return job_.ColumnWidth(canvas, column);
  }

  px::test::TempDir dir_{"pjlist"};
  std::unique_ptr<QPrinter> printer_;
  QTreeWidget list_;
  px::TListViewPrintJob job_;
};

// Widths 100 and 300 share 800 pixels as 100/400 and 300/400, which gives 200 and 600. A column
// the list does not have is 0 wide. With the index column on, its own width comes off the 800
// first and the rest is shared in the same ratio.
TEST_F(ListViewJobTest, ColumnsShareTheBodyInTheListsProportions) {
  job_.SetListView(&list_);
  ASSERT_EQ(job_.GetPageAreaRect().Width(), 800);
  EXPECT_EQ(Width(0), 200);
  EXPECT_EQ(Width(1), 600);
  EXPECT_EQ(Width(2), 0);
  job_.SetIndexColumn(true);
  const int index = Width(px::kIndexColumn);
  EXPECT_GT(index, 2);
  EXPECT_EQ(Width(0), (800 - index) * 100 / 400);
  EXPECT_EQ(Width(1), (800 - index) * 300 / 400);
}

TEST_F(ListViewJobTest, ItemsBecomeRowsOfCaptionAndSubItemsWithThePageFooter) {
  AddItems(41);
  job_.SetListView(&list_);
  job_.SetRowsPerPage(20);
  job_.SetOptions({px::joHeader, px::joFooter});
  job_.SetHeader(50);
  job_.SetFooter(50);
  EXPECT_EQ(job_.ColCount(), 2);
  EXPECT_EQ(job_.RowCount(), 41);
  // 41 rows at 20 a page fill two pages and leave one row for the third.
  EXPECT_EQ(job_.PageCount(), 3);

  // Page 2 holds data rows 20 to 39, so item19 and item40 on either side must be missing.
  const Painted second = Draw(2);
  EXPECT_EQ(second.TextsOf("Page 2 from 3").size(), 1u);
  EXPECT_EQ(second.TextsOf("Sender").size(), 1u);
  EXPECT_EQ(second.TextsOf("Size").size(), 1u);
  EXPECT_EQ(second.TextsOf("item20").size(), 1u);
  EXPECT_EQ(second.TextsOf("20001").size(), 1u);
  EXPECT_EQ(second.TextsOf("item39").size(), 1u);
  EXPECT_EQ(second.TextsOf("item40").size(), 0u);
  // Two column captions, 20 item captions, the 10 sizes of the even rows and one footer make 33
  // texts.
  EXPECT_EQ(second.TextsOf("item19").size(), 0u);
  // item21 has no sub-item: its second cell prints nothing.
  EXPECT_EQ(second.texts.size(), 2u + 20u + 10u + 1u);

  const Painted third = Draw(3);
  EXPECT_EQ(third.TextsOf("Page 3 from 3").size(), 1u);
  EXPECT_EQ(third.TextsOf("item40").size(), 1u);
  // The footer ends at the right of its band, whatever the last column's alignment.
  list_.headerItem()->setTextAlignment(1, Qt::AlignLeft);
  const auto footer = Draw(3).TextsOf("Page 3 from 3");
  ASSERT_EQ(footer.size(), 1u);
  // The body is 800 wide, so a footer that followed the now left-aligned last column would not
  // show this position for certain; past 400 it stands in the right half.
  EXPECT_GT(footer[0].at.x(), 400);
}

// Right alignment is read from where the texts begin: the shorter "1" has to start further right
// than "2001", and both end near the right edge of the second column, which spans 200 to 800.
TEST_F(ListViewJobTest, ColumnAlignmentComesFromTheHeader) {
  AddItems(3);  // sizes "1" and "2001"
  list_.headerItem()->setTextAlignment(0, Qt::AlignHCenter);
  job_.SetListView(&list_);
  job_.SetRowsPerPage(3);
  const Painted p = Draw(1);
  const auto shortSize = p.TextsOf("1"), longSize = p.TextsOf("2001");
  ASSERT_EQ(shortSize.size(), 1u);
  ASSERT_EQ(longSize.size(), 1u);
  EXPECT_GT(shortSize[0].at.x(), longSize[0].at.x());
  EXPECT_GT(longSize[0].at.x(), 600);
  const auto caption = p.TextsOf("item0");
  ASSERT_EQ(caption.size(), 1u);
  EXPECT_GT(caption[0].at.x(), 30) << "centred in 0..199";
  EXPECT_EQ(job_.GetCellAlignment(0, 0), px::taCenter);
  EXPECT_EQ(job_.GetCellAlignment(1, 0), px::taRightJustify);
  EXPECT_EQ(job_.GetCellAlignment(px::kIndexColumn, 0), px::taRightJustify);
}

// Item 5 is selected before item 2, yet item2 comes out as row 0, so the order is that of the list
// and not of the selecting. Row 2 lies past the two selected rows and reads as an empty text.
TEST_F(ListViewJobTest, SelectedOnlyPrintsTheSelectedItemsInListOrder) {
  AddItems(8);
  list_.topLevelItem(5)->setSelected(true);
  list_.topLevelItem(2)->setSelected(true);
  job_.SetListView(&list_);
  job_.SetRowsPerPage(20);
  job_.SetSelectedOnly(true);
  EXPECT_EQ(job_.RowCount(), 2);
  EXPECT_EQ(job_.GetCellText(1, 0, 0), "item2");
  EXPECT_EQ(job_.GetCellText(1, 0, 1), "item5");
  EXPECT_EQ(job_.GetCellText(1, 0, 2), "");
  const Painted p = Draw(1);
  ASSERT_EQ(p.TextsOf("item2").size(), 1u);
  ASSERT_EQ(p.TextsOf("item5").size(), 1u);
  EXPECT_LT(p.TextsOf("item2")[0].at.y(), p.TextsOf("item5")[0].at.y());
  EXPECT_EQ(p.texts.size(), 3u) << "two captions and the one size of item2";
}

// With borders on all four sides set and no items, one page still comes out, holding just the
// column captions and the footer.
TEST_F(ListViewJobTest, AnEmptyListPrintsOnePageWithoutFilledRows) {
  job_.SetListView(&list_);
  job_.SetRowsPerPage(20);
  job_.SetOptions({px::joHeader, px::joFooter});
  job_.SetHeader(50);
  job_.SetFooter(50);
  job_.SetPageCellBorders({px::cbTop, px::cbLeft, px::cbRight, px::cbBottom});
  EXPECT_EQ(job_.PageCount(), 1);
  const Painted p = Draw(1);
  std::vector<QString> texts;
  for (const auto& t : p.texts) texts.push_back(t.text);
  EXPECT_EQ(texts, (std::vector<QString>{"Sender", "Size", "Page 1 from 1"}));
}

// The inner block destroys the list while the job still refers to it. ListView() turns null by
// itself, but the counts are only taken again by Update, which falls back to one column and one
// row.
TEST_F(ListViewJobTest, WithoutListEveryColumnIs100PixelsAndEveryCellEmpty) {
  {
    QTreeWidget gone;
    gone.setColumnCount(4);
    job_.SetListView(&gone);
    EXPECT_EQ(job_.ColCount(), 4);
  }
  EXPECT_EQ(job_.ListView(), nullptr);
  job_.Update();
  EXPECT_EQ(job_.ColCount(), 1);
  EXPECT_EQ(job_.RowCount(), 1);
  EXPECT_EQ(Width(0), 100);
  EXPECT_EQ(job_.GetCellText(1, 0, px::kHeaderRow), "");
  EXPECT_EQ(job_.GetCellAlignment(0, px::kFooterRow), px::taLeftJustify);
  EXPECT_TRUE(Draw(1).texts.empty());
}

TEST_F(ListViewJobTest, IconsStandAsSquaresBeforeTheCaption) {
  AddItems(2);
  QPixmap red(16, 16);
  red.fill(Qt::red);
  list_.topLevelItem(0)->setIcon(0, QIcon(red));
  job_.SetListView(&list_);
  // The page is 1000 pixels high, and 1000 / 40 gives the 25.
  job_.SetRowsPerPage(40);  // rows 25 pixels high
  EXPECT_TRUE(Draw(1).images.empty());
  job_.SetDrawIcons(true);
  const Painted p = Draw(1);
  ASSERT_EQ(p.images.size(), 1u);
  const QRectF square = p.images[0];
  // 12 * 100 / 72 is 16.67, rounded to 17; centred in a 25-pixel row this leaves (25 - 17) / 2 = 4
  // above the icon, and the same 4 to its left.
  const int side = qRound(12 * 100 / 72.0);  // the 12-point page font at 100 per inch
  EXPECT_EQ(square.width(), side);
  EXPECT_EQ(square.height(), side);
  const int rowHeight = job_.RowTop(1, 1) - job_.RowTop(1, 0);
  EXPECT_EQ(square.top(), (rowHeight - side) / 2);
  EXPECT_EQ(square.left(), square.top());
  ASSERT_EQ(p.TextsOf("item0").size(), 1u);
  EXPECT_GT(p.TextsOf("item0")[0].at.x(), square.right());
  // Items without an icon print as before.
  ASSERT_EQ(p.TextsOf("item1").size(), 1u);
  EXPECT_LT(p.TextsOf("item1")[0].at.x(), square.right());
}

}  // namespace
