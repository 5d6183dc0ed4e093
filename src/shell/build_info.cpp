// The build stamp ("May 27 2020", "17:05:05"). The program gets the moment of
// its own link from an object written just before it (cmake/BuildStamp.cmake),
// whose definitions take the place of these; these weak ones, the moment this
// file was compiled, serve the other programs that link the engine (tests).
#include "shell/personality.h"

namespace kestovane {

[[gnu::weak]] const char* BuildDate() { return __DATE__; }
[[gnu::weak]] const char* BuildTime() { return __TIME__; }

}  // namespace kestovane
