// ShowBmpMessage: shows the picture message box (Tbmpmsg); no window of its
// own.
#include "desktop/common/show_message.h"

#include "desktop/common/picture_message_box.h"
#include "platform/error.h"
#include "utility/general.h"
#include "utility/setting_keys.h"

namespace px {

namespace {

// Shows one modal box and returns its answer word. The choice of captions uses box.kind(), the
// kind the box reports after setKind, rather than the argument.
QString show(const DesktopContext& ctx, int kind, const QString& caption, const QString& text) {
  Tbmpmsg box(ctx, Tbmpmsg::Variant::Console);
  box.setKind(kind);
  box.setText(text);
  box.setWindowTitle(caption);
  // Captions of buttons that stay hidden are not touched.
  if (box.kind() == 1) {
    box.btnyes->setText(ctx.buttons.ok);
  } else {
    box.btnyes->setText(ctx.buttons.yes);
    box.btnno->setText(ctx.buttons.no);
    if (box.kind() == 3) box.btncancel->setText(ctx.buttons.cancel);
  }
  box.showModal();
  return box.answer();
}

}  // namespace

void ShowBmpMessage(int kind, const QString& caption, const QString& text, const QString& yesCaption,
                    const QString& noCaption, const QString& okCaption, const QString& cancelCaption, QString& answer) {
  DesktopContext ctx = DesktopContext::forRunningProgram();
  // The order here is yes, no, ok, cancel, the same as the parameters; a swap would compile and
  // put captions on the wrong buttons.
  ctx.buttons = {yesCaption, noCaption, okCaption, cancelCaption};
  answer = show(ctx, kind, caption, text);
}

QString ShowBmpMessage(const DesktopContext& ctx, int kind, const QString& caption, const QString& text) {
  return show(ctx, kind, caption, text);
}

QString WithWriteFailure(const QString& text) {
  std::string reason = TakeWriteFailure();
  // The system's error text is only a fallback: a noted reason wins, and with neither one the
  // caller's text comes back unchanged.
  if (reason.empty() && last_error() != ERROR_SUCCESS) GetLastErrorText(reason);
  if (reason.empty()) return text;
  QString why = QString::fromStdString(reason);
  // A full stop is added unless the reason ends in one or in a closing bracket: "disk full"
  // becomes "disk full." while "(waited 5 s)" stays as it is.
  if (!why.endsWith(u'.') && !why.endsWith(u')')) why += u'.';
  return text + QStringLiteral("\n\n") + why;
}

}  // namespace px
