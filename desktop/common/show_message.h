#pragma once
// ShowBmpMessage: the one entry point of the console's messages. Shows the
// picture message box (picture_message_box.h) modally through the message-box seam
// and sets `answer` to the fixed word of the button pressed: "Ok", "Yes",
// "No" or "Cancel", whatever the captions said. Callers act only on the
// answers they asked for.
#include <QString>

#include "desktop/common/context.h"

namespace px {

// Kind 1 shows okCaption on its one button; kinds 2 and 3 show yesCaption
// and noCaption, kind 3 also cancelCaption. The box takes its picture from
// the running program's directory.
void ShowBmpMessage(int kind, const QString& caption, const QString& text, const QString& yesCaption,
                    const QString& noCaption, const QString& okCaption, const QString& cancelCaption, QString& answer);
// The same with the context's program directory and button captions.
QString ShowBmpMessage(const DesktopContext& ctx, int kind, const QString& caption, const QString& text);

// A box's own words that something could not be saved, with the reason
// after them: what the last failed write of the calling thread could not
// store and why (utility/setting_keys.h TakeWriteFailure), or, when none
// was noted, the system's text of the last error.
QString WithWriteFailure(const QString& text);

}  // namespace px
