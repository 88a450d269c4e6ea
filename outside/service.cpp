// service: the product's starter of the dispatcher as a Windows 95/98
// service process ("service.exe <path of sorbek.exe>"). Records its
// arguments in "<system root>/service.log" (outside/recording.h), then
// starts the program it is given (the dispatcher of its own directory
// without an argument) without waiting for it. Exit status 0, or 1 when the
// record cannot be written or the program cannot be started.
#include "outside/recording.h"

int main(int argc, char** argv) {
  const bool recorded = px::outside::record_run("service", argc, argv);
  const std::string program = argc > 1 ? std::string(argv[1]) : px::join_path(px::module_dir(), "sorbek");
  px::Process dispatcher = px::Process::start({program});
  if (!dispatcher) return 1;
  dispatcher.detach();
  return recorded ? 0 : 1;
}
