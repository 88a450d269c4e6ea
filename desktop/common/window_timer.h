#pragma once
// The window timer of the desktop programs: Enabled and Interval as the
// forms design them (a new timer is enabled with 1,000 ms). It runs only
// while it is enabled with an interval above 0; an interval of 0 or a
// disabled timer never fires. Setting either property starts the count
// afresh.
#include <QObject>
#include <QTimer>

namespace px {

// A fixed wait of a program in milliseconds, shortened for tests by the
// factor in PARCELOX_TEST_TIMESCALE (above 0, at most 1; otherwise 1). At
// least 1 ms stays of a wait that was not 0.
int TestScaled(int ms);

class WindowTimer : public QObject {
  Q_OBJECT

 public:
  explicit WindowTimer(QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  int interval() const { return interval_; }
  void setEnabled(bool enabled);
  void setInterval(int ms);
  // Whether it will fire (enabled with an interval above 0).
  bool isRunning() const { return timer_.isActive(); }

 signals:
  void timeout();

 private:
  void update();

  QTimer timer_;
  bool enabled_ = true;
  int interval_ = 1000;
};

}  // namespace px
