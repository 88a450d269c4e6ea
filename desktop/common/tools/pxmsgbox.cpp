// pxmsgbox KIND CAPTION TEXT: shows one picture message box (kind 1: Ok;
// 2: Yes, No; 3: Yes, No, Cancel) and prints the answer word. Answered
// and recorded like every box through PARCELOX_MSGBOX_ANSWER and
// PARCELOX_MSGBOX_LOG; photographed with PARCELOX_SCREENSHOT_DIR.
#include <QApplication>
#include <cstdio>

#include "desktop/common/context.h"
#include "desktop/common/show_message.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pxmsgbox KIND CAPTION TEXT   (KIND 1 = Ok, 2 = Yes/No, 3 = Yes/No/Cancel)\n");
    return 2;
  }
  bool numeric = false;
  const int kind = QString::fromLocal8Bit(argv[1]).toInt(&numeric);
  if (!numeric || kind < 1 || kind > 3) {
    std::fprintf(stderr, "pxmsgbox: KIND must be 1, 2 or 3\n");
    return 2;
  }
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("pxmsgbox"));
  const px::DesktopContext ctx = px::DesktopContext::forRunningProgram();
  const QString answer =
      px::ShowBmpMessage(ctx, kind, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  std::printf("%s\n", answer.toUtf8().constData());
  return 0;
}
