// ketterby: the editor of the POP3 downloader's account files. A second
// start ends at once; a start that cannot make its single-instance lock says
// why and ends with 1.
#include <QApplication>

#include "desktop/common/input_rule.h"
#include "desktop/common/single_instance.h"
#include "pop3/config_editor_window.h"

int main(int argc, char** argv) {
  px::SingleInstance instance = px::TakeSingleInstance("Ketterby");
  if (instance.second) return 0;
  QApplication app(argc, argv);
  if (instance.lock == nullptr)
    return px::SayInstanceLockUnmade("ketterby", QStringLiteral("The POP3 account editor"), "Ketterby", instance.error);
  px::GuardEveryEdit(&app);
  px::ketterby::TMainForm form(px::DesktopContext::forRunningProgram());
  if (!form.FormCreate()) return 0;
  form.FormShow();
  form.show();
  return app.exec();
}
