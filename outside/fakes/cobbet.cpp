// cobbet: the outside mail gateway's notifier, which the POP3 downloader
// starts at its start-up when asked to. It records its run instead
// ("<system root>/cobbet.log", as recording.h says), with the working
// directory it was started in as the first field.
#include "outside/recording.h"

int main(int argc, char** argv) {
  std::string line = px::current_directory();
  std::vector<char*> args{argv[0], line.data()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  return px::outside::record_run("cobbet", static_cast<int>(args.size()), args.data()) ? 0 : 1;
}
