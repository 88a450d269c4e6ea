#pragma once
// Helpers for the tests of the desktop programs (GoogleTest; include
// <gtest/gtest.h> first):
//
//  - px::test::app(): the one QApplication of the test process;
//  - spinUntil(pred): runs the event loop until pred() holds;
//  - find<T>(root, "btnok"): the widget of that object name below root, or
//    a failed test that names what was there instead;
//  - MessageBoxRecorder: answers every message box of the process from a
//    script (in-process seam) and keeps what each box showed;
//  - Photograph(window): shows a window, checks that it drew itself, and
//    leaves its picture where PARCELOX_SCREENSHOT_DIR says.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QThread>
#include <QWidget>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/common/msgbox_seam.h"
#include "desktop/common/screenshot.h"
#include "platform/process.h"

namespace px::test {

// The test program's own name is the application's name, so the pictures
// of its windows are told apart from other programs'.
inline QApplication& app() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static std::string name = px::module_path();
  static char* argv[] = {name.data(), nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// Runs the event loop until `done()` holds or `ms` pass; returns done().
template <typename Pred>
bool spinUntil(Pred done, int ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

// The widget named `name` below `root` (root itself counts). A missing
// name fails the running test and stops it.
template <typename T = QWidget>
T* find(QObject* root, const QString& name) {
  if (root != nullptr && root->objectName() == name) {
    if (auto* self = qobject_cast<T*>(root)) return self;
  }
  T* found = root != nullptr ? root->findChild<T*>(name) : nullptr;
  if (found != nullptr) return found;
  QStringList there;
  if (root != nullptr) {
    for (QObject* o : root->findChildren<QObject*>()) {
      if (!o->objectName().isEmpty() && !o->objectName().startsWith(u"qt_")) there << o->objectName();
    }
  }
  const std::string message = "no " + std::string(T::staticMetaObject.className()) + " named \"" + name.toStdString() +
                              "\" below \"" +
                              (root != nullptr ? root->objectName().toStdString() : std::string("(null)")) +
                              "\"; named there: " + there.join(u", ").toStdString();
  ADD_FAILURE() << message;
  throw std::runtime_error(message);
}

// Answers message boxes in order ("Yes", "No", "Ok", "Cancel", "Close");
// with the script used up, every further box is closed without a button.
class MessageBoxRecorder {
 public:
  explicit MessageBoxRecorder(QStringList answers = {}) : answers_(std::move(answers)) {
    previous_ = setMessageBoxHandler([this](const MessageBoxRequest& r) {
      shown_.push_back(r);
      return answers_.isEmpty() ? QStringLiteral("Close") : answers_.takeFirst();
    });
  }
  ~MessageBoxRecorder() { setMessageBoxHandler(previous_); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  void answer(const QString& word) { answers_.append(word); }
  const std::vector<MessageBoxRequest>& shown() const { return shown_; }

 private:
  QStringList answers_;
  std::vector<MessageBoxRequest> shown_;
  MessageBoxHandler previous_;
};

// Shows `window` and waits until it has painted itself; fails the test
// unless it did, or unless its picture shows something (more than one
// colour). With PARCELOX_SCREENSHOT_DIR set it waits for the picture the
// screenshot seam takes of the window; with a `view` (a tab, say), it saves
// the window as it is now beside that picture, as "...-<view>.png".
inline void Photograph(QWidget& window, const QString& view = {}) {
  class PaintSeen : public QObject {
   public:
    using QObject::QObject;
    bool painted = false;

   protected:
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted = true;
      return false;
    }
  } seen;
  window.installEventFilter(&seen);
  if (window.isVisible()) window.update();
  window.show();
  const bool painted = spinUntil([&] { return seen.painted; }, 10000);
  window.removeEventFilter(&seen);
  ASSERT_TRUE(painted) << window.objectName().toStdString() << " never painted itself";
  const QImage picture = window.grab().toImage();
  ASSERT_FALSE(picture.isNull()) << window.objectName().toStdString();
  bool shows = false;
  for (int y = 0; y < picture.height() && !shows; ++y)
    for (int x = 0; x < picture.width() && !shows; ++x) shows = picture.pixel(x, y) != picture.pixel(0, 0);
  EXPECT_TRUE(shows) << window.objectName().toStdString() << " drew one flat colour";
  const QString seam = screenshotPath(&window);
  if (seam.isEmpty()) return;
  if (view.isEmpty()) {
    EXPECT_TRUE(spinUntil([&] { return QFileInfo::exists(seam); }, 10000)) << seam.toStdString();
    return;
  }
  QString path = seam;
  path.replace(path.lastIndexOf(u'.'), 1, u'-' + view + u'.');
  EXPECT_TRUE(picture.save(path, "PNG")) << path.toStdString();
}

}  // namespace px::test
