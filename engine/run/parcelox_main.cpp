#include "engine/run/startup.h"

int main(int argc, char** argv) { return EngineMain(argc, argv); }
