#pragma once
// Test support for the print and preview set: the QApplication made before
// the first test, PDF printers of a chosen resolution and unprintable border, a
// recording paint device that a QPicture is played back on (texts, lines
// and images with their page positions), and pdfinfo/pdftotext.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPicture>
#include <QPrinter>
#include <QRegularExpression>
#include <QTransform>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "console/shell/print/print_preview.h"
#include "desktop/common/gui_test_support.h"
#include "platform/testsupport.h"

// Readable rectangles in test failures.
inline void PrintTo(const QRect& r, std::ostream* out) {
  *out << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}

namespace px::test {

// The test program's QApplication, made before the first test.
class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { px::test::app(); }
};
inline ::testing::Environment* const kQtAppEnvironment = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

// A PDF printer writing `file` at `dpi`, with an unprintable border of
// `border` pixels on every side, on A4 or on paper of the given size.
inline std::unique_ptr<QPrinter> PdfPrinter(const std::string& file, int dpi = 600, int border = 0,
                                            const QPageSize& paper = QPageSize(QPageSize::A4)) {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QString::fromStdString(file));
  printer->setResolution(dpi);
  const double points = border * 72.0 / dpi;
  printer->setPageLayout(
      QPageLayout(paper, QPageLayout::Portrait, QMarginsF(points, points, points, points), QPageLayout::Point));
  return printer;
}

// What was painted, in device coordinates.
struct Painted {
  struct Text {
    QString text;
    QPointF at;  // start of the baseline
  };
  std::vector<Text> texts;
  std::vector<QLineF> lines;
  std::vector<QRectF> images;
  std::vector<QRectF> shapes;  // bounding rectangles of rectangles and paths

  // The texts equal to `s`.
  std::vector<Text> TextsOf(const QString& s) const {
    std::vector<Text> out;
    for (const Text& t : texts)
      if (t.text == s) out.push_back(t);
    return out;
  }
  bool HasLine(QLineF l) const {
    for (const QLineF& x : lines)
      if (x == l || (x.p1() == l.p2() && x.p2() == l.p1())) return true;
    return false;
  }
};

// A paint device that keeps what is painted on it instead of pixels.
class RecordingDevice : public QPaintDevice {
 public:
  explicit RecordingDevice(Painted& out) : engine_(out) {}
  ~RecordingDevice() override = default;
  QPaintEngine* paintEngine() const override { return &engine_; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
      case PdmHeight:
        return 20000;
      case PdmWidthMM:
      case PdmHeightMM:
        return 5292;
      case PdmNumColors:
        return 0x7fffffff;
      case PdmDepth:
        return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return 1 * QPaintDevice::devicePixelRatioFScale();
      default:
        return 0;
    }
  }

 private:
  class Engine : public QPaintEngine {
   public:
    explicit Engine(Painted& out) : QPaintEngine(QPaintEngine::AllFeatures), out_(out) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override {
      if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
    }
    void drawLines(const QLineF* lines, int count) override {
      for (int i = 0; i < count; ++i) out_.lines.push_back(transform_.map(lines[i]));
    }
    void drawLines(const QLine* lines, int count) override {
      for (int i = 0; i < count; ++i) out_.lines.push_back(transform_.map(QLineF(lines[i])));
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
      out_.texts.push_back({item.text(), transform_.map(p)});
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override {
      out_.images.push_back(transform_.mapRect(r));
    }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
      out_.images.push_back(transform_.mapRect(r));
    }
    // QPainter hands lines on as two-point polylines.
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
      if (mode != PolylineMode) return;
      for (int i = 0; i + 1 < count; ++i) out_.lines.push_back(transform_.map(QLineF(points[i], points[i + 1])));
    }
    void drawPath(const QPainterPath& path) override { out_.shapes.push_back(transform_.map(path).boundingRect()); }
    void drawRects(const QRectF* rects, int count) override {
      for (int i = 0; i < count; ++i) out_.shapes.push_back(transform_.mapRect(rects[i]));
    }

   private:
    Painted& out_;
    QTransform transform_;
  };
  mutable Engine engine_;
};

// What `picture` paints when it is played back.
inline Painted PlayBack(const QPicture& picture) {
  Painted out;
  RecordingDevice device(out);
  QPainter painter(&device);
  painter.drawPicture(0, 0, picture);
  painter.end();
  return out;
}

// The number of pages of a PDF file (-1 when pdfinfo cannot read it) and
// the text of one page.
inline int PdfPages(const std::string& file) {
  const ProgramRun run = run_program({"/usr/bin/pdfinfo", file});
  const QRegularExpressionMatch m = QRegularExpression(R"(Pages:\s+(\d+))").match(QString::fromStdString(run.out));
  return run.code == 0 && m.hasMatch() ? m.captured(1).toInt() : -1;
}

inline std::string PdfInfo(const std::string& file) { return run_program({"/usr/bin/pdfinfo", file}).out; }

inline std::string PdfPageText(const std::string& file, int page) {
  const std::string n = std::to_string(page);
  return run_program({"/usr/bin/pdftotext", "-layout", "-f", n, "-l", n, file, "-"}).out;
}

// A job of `pages` pages on an 8 x 10 inch PDF printer at 600 per inch
// (4,800 x 6,000 pixels) and a frameless preview of it, shown at `size`.
struct PreviewRig {
  explicit PreviewRig(int pages = 3, QSize size = QSize(600, 400))
      : printer(PdfPrinter(dir.sub("preview.pdf"), 600, 0, QPageSize(QSizeF(8, 10), QPageSize::Inch))) {
    job.SetPrinter(printer.get());
    job.SetPageCount(pages);
    preview.SetBorderStyle(false);
    preview.resize(size);
    preview.show();
    preview.SetPrintJob(&job);
  }

  TempDir dir{"preview"};
  std::unique_ptr<QPrinter> printer;
  px::TCustomPrintJob job;
  px::TPreview preview;
};

}  // namespace px::test
