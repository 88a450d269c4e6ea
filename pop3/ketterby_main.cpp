// ketterby: the editor of the POP3 downloader's account files. A second
// start ends at once.
#include <QApplication>
#include <memory>

#include "desktop/common/input_rule.h"
#include "platform/named.h"
#include "pop3/config_editor_window.h"

int main(int argc, char** argv) {
  bool existed = false;
  std::unique_ptr<px::NamedMutex> instance = px::NamedMutex::create("Ketterby", true, &existed);
  if (instance == nullptr || existed) return 0;
  QApplication app(argc, argv);
  px::GuardEveryEdit(&app);
  px::ketterby::TMainForm form(px::DesktopContext::forRunningProgram());
  if (!form.FormCreate()) return 0;
  form.FormShow();
  form.show();
  return app.exec();
}
