/*
 * Decides how a modal message box gets its answer. runMessageBox takes the box's request, then
 * tries an installed handler, the unseen logged mode, the shown scripted mode and last the plain
 * dialog; the chosen word goes back through answerWith. The handler and the position in the answer
 * list are shared by the whole process under one mutex.
 */
#include "desktop/common/msgbox_seam.h"

#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "desktop/common/context.h"
#include "desktop/common/screenshot.h"
#include "desktop/common/seam_log.h"
#include "platform/test_seams.h"

namespace px {

namespace {

struct SeamState {
  QMutex mu;
  MessageBoxHandler handler;
  QString answersSeen;  // the variable's value the index belongs to
  int next = 0;
};

SeamState& state() {
  static SeamState s;
  return s;
}

// Runs `then` once, right after the first paint of `w`.
class AfterFirstPaint : public QObject {
 public:
  AfterFirstPaint(QWidget* w, std::function<void()> then) : QObject(w), then_(std::move(then)) {
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Later paints within the settling time must not start a second answer.
    if (event->type() == QEvent::Paint && !fired_) {
      fired_ = true;
      // The box may be closed and destroyed before the timer fires; the filter, its child, goes
      // with it and the answer is dropped.
      QPointer<QObject> guard(this);
      QTimer::singleShot(kSettleMs, watched, [guard, then = then_] {
        if (guard) then();
      });
    }
    // The event goes on to the widget, which still has to paint itself.
    return false;
  }

 private:
  std::function<void()> then_;
  bool fired_ = false;
};

// The standard message box as the seam drives it.
class StandardMessage : public SeamedMessageBox {
 public:
  StandardMessage(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
      : box_(icon, caption, text, QMessageBox::Ok, parent) {
    box_.setObjectName(QStringLiteral("MessageDlg"));
    box_.setTextFormat(Qt::PlainText);
  }
  MessageBoxRequest request() const override {
    return {
        programName(),         1, box_.windowTitle(), box_.text(), {box_.button(QMessageBox::Ok)->text().remove(u'&')},
        {QStringLiteral("Ok")}};
  }
  void answerWith(const QString& word) override {
    if (word.compare(u"Ok", Qt::CaseInsensitive) == 0) {
      box_.button(QMessageBox::Ok)->click();
    } else {
      box_.reject();
    }
  }
  // With one button, even a box closed by "Close" ends as "Ok", and that is what the log shows.
  QString answerWord() const override { return QStringLiteral("Ok"); }
  QDialog* dialog() override { return &box_; }

 private:
  QMessageBox box_;
};

}  // namespace

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
  SeamState& s = state();
  QMutexLocker lock(&s.mu);
  MessageBoxHandler old = std::move(s.handler);
  s.handler = std::move(handler);
  return old;
}

std::optional<QString> nextScriptedAnswer() {
  const char* env = seam::Value(seam::kMsgboxAnswer);
  const QString value = env != nullptr ? QString::fromLocal8Bit(env) : QString();
  SeamState& s = state();
  QMutexLocker lock(&s.mu);
  // Only a changed value starts again at the first answer: after "Yes,No" is used up, setting "Ok"
  // yields "Ok", while setting "Yes,No" again yields nothing.
  if (value != s.answersSeen) {
    s.answersSeen = value;
    s.next = 0;
  }
  // Splitting a blank value would give one empty answer instead of none.
  if (value.trimmed().isEmpty()) return std::nullopt;
  const QStringList answers = value.split(u',');
  if (s.next >= answers.size()) return std::nullopt;
  return answers[s.next++].trimmed();
}

void runMessageBox(SeamedMessageBox& box) {
  const QString log = seamLogPath(seam::kMsgboxLog);
  const MessageBoxRequest req = box.request();
  MessageBoxHandler handler;
  {
    SeamState& s = state();
    QMutexLocker lock(&s.mu);
    // Copied so that it runs without the lock: a handler that installs another or opens a box
    // would otherwise deadlock on the mutex.
    handler = s.handler;
  }
  if (handler) {
    box.answerWith(handler(req));
  } else if (!log.isEmpty()) {
    box.answerWith(nextScriptedAnswer().value_or(QStringLiteral("Close")));
  } else if (const std::optional<QString> answer = nextScriptedAnswer()) {
    QDialog* dlg = box.dialog();
    // Capturing the box by reference holds because exec() returns only once it is closed.
    new AfterFirstPaint(dlg, [dlg, &box, word = *answer] {
      takeScreenshot(dlg);
      box.answerWith(word);
    });
    dlg->exec();
  } else {
    box.dialog()->exec();
  }
  // Also reached when a handler answered, so both can be used together.
  if (!log.isEmpty()) {
    appendSeamLog(
        log, {req.program, QString::number(req.kind), req.caption, req.text, req.buttons.join(u','), box.answerWord()});
  }
}

void showStandardWarning(QWidget* parent, const QString& caption, const QString& text) {
  showStandardMessage(parent, QMessageBox::Warning, caption, text);
}

void showStandardMessage(QWidget* parent, int icon, const QString& caption, const QString& text) {
  StandardMessage box(parent, static_cast<QMessageBox::Icon>(icon), caption, text);
  runMessageBox(box);
}

}  // namespace px
