#pragma once
// TdlgCounter "Properties": what the performance library tells of one
// counter and of its object (or of an object alone).
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "tools/vantaro/perf_objects.h"

namespace px::vantaro {

class TdlgCounter : public QDialog {
  Q_OBJECT

 public:
  // `counter` "" for an object.
  TdlgCounter(const PerfLibrary& library, const QString& object, const QString& counter, QWidget* parent);

  // The value shown beside a caption ("" when no such row).
  QString valueOf(const QString& caption) const;

  QGroupBox* gbCounter;
  QGroupBox* gbObject;
  QPushButton* btnOK;

  // The object's frequency as written: "#,#0".
  static QString frequencyText(long ticks);
};

}  // namespace px::vantaro
