# Writes the C++ source of a build stamp into OUTPUT: the date as the
# compiler's __DATE__ gives it ("May 27 2020", "Dec  2 2026") and the time
# ("17:05:05"). SOURCE_DATE_EPOCH, when set, fixes it for reproducible builds.
string(TIMESTAMP month "%b")
string(TIMESTAMP day "%d")
string(TIMESTAMP year "%Y")
string(TIMESTAMP time "%H:%M:%S")
string(REGEX REPLACE "^0" " " day "${day}")
file(WRITE ${OUTPUT}
"// Written at link time; see cmake/BuildStamp.cmake.
namespace kestovane {
const char* BuildDate() { return \"${month} ${day} ${year}\"; }
const char* BuildTime() { return \"${time}\"; }
}  // namespace kestovane
")
