#pragma once
// The print job base of the console's print and preview set: page geometry
// in four kinds of units, margins, a header and a footer band, the paper
// orientation, printing (straight, through the print dialog with a page
// range, or after the page setup dialog), the check that the margins lie
// inside the printable area, and the update protocol that keeps linked
// previews current. Concrete jobs draw the bands (grid_job.h and on).
//
// All geometry is in printer pixels of the physical page. The painter's
// origin on a printer is the printable area's top-left corner, so what is
// drawn for the printer is shifted by minus the printer's offsets.
#include <QFont>
#include <QObject>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <stdexcept>
#include <vector>

class QDialog;
class QImage;
class QPainter;
class QPrinter;

namespace px {

// A set of the values of a small enumeration.
template <typename E>
class EnumSet {
 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr EnumSet& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr EnumSet& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const EnumSet&) const = default;

 private:
  static constexpr std::uint32_t Bit(E e) { return std::uint32_t{1} << static_cast<unsigned>(e); }
  std::uint32_t bits_ = 0;
};

enum TUnits { unPixels, unPercents, unInches, unMillimeters };
enum TPageMode { pmDefault, pmCustom };
enum TPageOrientation { orDefault, orPortrait, orLandscape };
enum TJobOption { joMargins, joHeader, joFooter };
using TJobOptionsSet = EnumSet<TJobOption>;

// The band a drawing call is for.
enum TAreaKind { akHeader = 0, akPageBody = 1, akFooter = 2 };
// What is being drawn on.
enum TDrawTarget { dtPrinter = 0, dtScreen = 1, dtMetafile = 2, dtCanvas = 3 };

// A rectangle as the layout computes it: Right and Bottom are the edges
// (Width = Right - Left), never the last pixel inside.
struct PrintRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  PrintRect Moved(int dx, int dy) const { return {Left + dx, Top + dy, Right + dx, Bottom + dy}; }
  QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
  bool operator==(const PrintRect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PrintRect& r);

// The four margins of a page, in the job's MarginsUnits.
struct TMargins {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;

  void Assign(const TMargins& other) { *this = other; }
  bool operator==(const TMargins&) const = default;
};

// Raised by the margins check in its raising mode.
class EPrintJobException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomPrintJob;

// What a linked preview or another dependent is told by its job.
class TPrintJobObserver {
 public:
  virtual void PrintJobUpdated(TCustomPrintJob* job) = 0;
  virtual void PrintJobDestroyed(TCustomPrintJob* job) = 0;

 protected:
  ~TPrintJobObserver() = default;
};

inline constexpr char kMarginsOutsideText[] = "One or more margins are set outside the printable area of the page.";
inline constexpr char kFixMarginsQuestion[] = "Do you want to fix them?";

class TCustomPrintJob : public QObject {
  Q_OBJECT

 public:
  // Margins check modes.
  enum { kCheckNone = 0, kCheckCorrect = 1, kCheckAsk = 2, kCheckRaise = 3 };
  // Flags of PrintPages.
  enum { kPrintReverse = 1, kPrintSeparate = 2 };

  using NotifyEvent = std::function<void(TCustomPrintJob*)>;

  // Takes the program's default printer (desktop/common/printer_seam.h).
  explicit TCustomPrintJob(QObject* owner = nullptr);
  ~TCustomPrintJob() override;

  // The printer the job measures with and prints on (nullptr: none). A
  // change re-applies the page settings and updates.
  QPrinter* Printer() const { return printer_; }
  void SetPrinter(QPrinter* printer);

  // Stored properties.
  const QString& Title() const { return title_; }
  void SetTitle(const QString& title);
  const TMargins& Margins() const { return margins_; }
  void SetMargins(const TMargins& margins);
  TUnits MarginsUnits() const { return marginsUnits_; }
  void SetMarginsUnits(TUnits units);
  double Header() const { return header_; }
  void SetHeader(double height);
  TUnits HeaderUnits() const { return headerUnits_; }
  void SetHeaderUnits(TUnits units);
  double Footer() const { return footer_; }
  void SetFooter(double height);
  TUnits FooterUnits() const { return footerUnits_; }
  void SetFooterUnits(TUnits units);
  TPageMode PageMode() const { return pageMode_; }
  void SetPageMode(TPageMode mode);
  double PageWidth() const { return pageWidth_; }
  void SetPageWidth(double width);
  double PageHeight() const { return pageHeight_; }
  void SetPageHeight(double height);
  TUnits PageUnits() const { return pageUnits_; }
  void SetPageUnits(TUnits units);
  TPageOrientation Orientation() const { return orientation_; }
  void SetOrientation(TPageOrientation orientation);
  TJobOptionsSet Options() const { return options_; }
  void SetOptions(TJobOptionsSet options);

  // Events.
  NotifyEvent OnCreate, OnDestroy, OnPrinterSetupChange, OnStartPrint, OnEndPrint, OnUpdate;
  std::function<void(TCustomPrintJob*, int pos, int min, int max)> OnPrintProgress;
  std::function<void(TCustomPrintJob*, int page)> OnStartPrintPage, OnEndPrintPage;
  std::function<void(TCustomPrintJob*, QPainter& canvas, TDrawTarget target)> OnInitCanvas;
  std::function<void(TCustomPrintJob*, QPainter& canvas, int page, TDrawTarget target, TAreaKind area,
                     const PrintRect& rect)>
      OnDrawArea;
  std::function<void(TCustomPrintJob*, bool& allow)> OnCanPrint;

  // Further state, not stored.
  int PageCount() const { return pageCount_; }
  void SetPageCount(int count);
  bool Aborted() const { return aborted_; }
  int MarginsCheckMode() const { return checkMode_; }
  void SetMarginsCheckMode(int mode) { checkMode_ = mode; }
  bool SeparateDocuments() const { return separateDocuments_; }
  void SetSeparateDocuments(bool on) { separateDocuments_ = on; }
  bool BandLocalCoordinates() const { return bandLocal_; }
  void SetBandLocalCoordinates(bool on) { bandLocal_ = on; }

  // While a lock is held: updates do nothing; updates do not tell the
  // previews, or the other dependents; DrawPage draws nothing.
  void BeginUpdate() { ++updateLock_; }
  void EndUpdate() { Unlock(updateLock_); }
  void BeginPreviewLock() { ++previewLock_; }
  void EndPreviewLock() { Unlock(previewLock_); }
  void BeginDependentsLock() { ++dependentsLock_; }
  void EndDependentsLock() { Unlock(dependentsLock_); }
  void BeginDrawingLock() { ++drawingLock_; }
  void EndDrawingLock() { Unlock(drawingLock_); }

  // Drawing.
  virtual void DrawPageTo(QPainter& canvas, int page);
  virtual void InitCanvas(QPainter& canvas, TDrawTarget target);
  virtual void DrawPage(QPainter& canvas, int page, TDrawTarget target);
  virtual void DrawArea(QPainter& canvas, int page, TDrawTarget target, TAreaKind area, const PrintRect& rect);

  // Event firing.
  virtual void DoPrinterSetupChange();
  virtual bool CanPrint();
  virtual void DoStartPrint();
  virtual void DoEndPrint();
  virtual void DoPrintProgress(int pos, int min, int max);
  virtual void DoStartPrintPage(int page);
  virtual void DoEndPrintPage(int page);

  // Printing. Each answers false when nothing was printed or the printer
  // failed (a document it could not start or finish).
  virtual bool Print();
  virtual bool PrintDialog();
  virtual bool PrinterSetupDialog();
  virtual void Abort();
  bool PrintPages(int first, int last, int flags);

  // Geometry, in printer pixels of the physical page.
  virtual PrintRect GetPageRect() const;
  virtual PrintRect GetPrintableRect() const;
  virtual PrintRect GetMarginsRect() const;
  virtual PrintRect GetHeaderRect() const;
  virtual PrintRect GetPageAreaRect() const;
  virtual PrintRect GetFooterRect() const;
  virtual void ApplyPageSettings();
  virtual bool PrinterAvailable() const;

  // Updating.
  virtual void Update();
  virtual void DoUpdate();

  // `value` in `from` units as `to` units; `reference` is the length in
  // pixels that percents are of, `vertical` picks the printer's vertical
  // resolution.
  double ConvertUnits(double value, TUnits from, TUnits to, int reference, bool vertical) const;
  // Corrects, asks about or refuses `proposed` margins that lie outside the
  // printable area, by the check mode; true when it stored corrected
  // margins in the job.
  bool CheckMargins(TMargins& proposed);

  void RegisterPreview(TPrintJobObserver* preview);
  void UnregisterPreview(TPrintJobObserver* preview);
  void RegisterDependent(TPrintJobObserver* dependent);
  void UnregisterDependent(TPrintJobObserver* dependent);

  void DrawBitmap(QPainter& canvas, const PrintRect& rect, TDrawTarget target, const QImage& bitmap);

  // The printer's facts, with the fallbacks used without a printer.
  int PixelsPerInch(bool vertical) const;
  QSize PhysicalPageSize() const;
  QPoint PhysicalOffset() const;

  // Puts `font` on the canvas sized for the printer's vertical resolution:
  // its point size (or, for a font given in pixels, that size on a 96 dpi
  // screen) becomes a pixel size in page pixels, on every kind of canvas.
  void SetCanvasFont(QPainter& canvas, const QFont& font) const;

 protected:
  // Runs a print or page setup dialog modally; tests answer it instead.
  virtual int ExecDialog(QDialog& dialog);
  // The setter of a property: a new value is stored and the job updates.
  template <typename T>
  void Change(T& field, const T& value) {
    if (field == value) return;
    field = value;
    Update();
  }

 private:
  static void Unlock(int& counter) {
    if (counter > 0) --counter;
  }
  void ChangePageSetting(auto& field, const auto& value) {
    if (field == value) return;
    field = value;
    ApplyPageSettings();
    Update();
  }
  void SetPageSize(double& field, double value);
  std::vector<int> PageRun(int first, int last, bool reverse) const;

  QPrinter* printer_ = nullptr;
  QString title_;
  TMargins margins_;
  TUnits marginsUnits_ = unPixels;
  double header_ = 0;
  TUnits headerUnits_ = unPixels;
  double footer_ = 0;
  TUnits footerUnits_ = unPixels;
  TPageMode pageMode_ = pmDefault;
  double pageWidth_ = 0, pageHeight_ = 0;
  TUnits pageUnits_ = unPixels;
  TPageOrientation orientation_ = orDefault;
  TJobOptionsSet options_;

  int pageCount_ = 1;
  bool aborted_ = false;
  int updateLock_ = 0, previewLock_ = 0, dependentsLock_ = 0, drawingLock_ = 0;
  int checkMode_ = kCheckCorrect;
  bool separateDocuments_ = false;
  bool bandLocal_ = false;
  bool marginsChecked_ = false;
  std::vector<TPrintJobObserver*> previews_, dependents_;
};

}  // namespace px
