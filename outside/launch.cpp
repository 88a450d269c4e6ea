// launch: the product's starter of the dispatcher ("launch.exe", with or
// without "-d"). Records its arguments in "<system root>/launch.log"
// (outside/recording.h), then starts the dispatcher `sorbek` of its own
// directory without waiting for it, so the tray's icon can turn.
// Exit status 0, or 1 when the record cannot be written or the dispatcher
// cannot be started.
#include "outside/recording.h"

int main(int argc, char** argv) {
  const bool recorded = px::outside::record_run("launch", argc, argv);
  px::Process dispatcher = px::Process::start({px::join_path(px::module_dir(), "sorbek")});
  if (!dispatcher) return 1;
  dispatcher.detach();
  return recorded ? 0 : 1;
}
