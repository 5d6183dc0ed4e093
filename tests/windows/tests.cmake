# The Windows build's tests: one program, run under Wine by ctest (the
# toolchain file names Wine as the emulator), in a Wine prefix of its own
# under the build folder. A program rather than a test per case: each start
# of a Windows program under Wine costs a second or more.
#
# It holds the Windows services' own tests (this folder) and the tests of
# other folders that need no pseudo-terminal. The engine's tests against a
# device on a line stay Linux programs; on Windows the end-to-end tests of
# tests/wine drive the Windows program against the simulated bootloader.
set(gtest_source /usr/src/googletest)
if(NOT EXISTS ${gtest_source}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are missing (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

file(GLOB windows_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(shared_tests
  app/windows_test.cpp
  platform/digest_test.cpp
  catalogue/fwbuild_test.cpp
  catalogue/listing_test.cpp
  programming/compatibility_test.cpp
  programming/geometry_test.cpp
  serial/port_names_test.cpp
  shell/feedback_test.cpp
  shell/identity_display_test.cpp
  shell/json_reader_test.cpp
  shell/personality_test.cpp
  shell/run_outcome_test.cpp)
list(TRANSFORM shared_tests PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

add_executable(test_windows ${windows_sources} ${shared_tests} ${CMAKE_CURRENT_SOURCE_DIR}/support/program.cpp)
target_include_directories(test_windows PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_windows PRIVATE kestovane_engine GTest::gtest GTest::gmock GTest::gtest_main)
# Wine shows the build machine's tree as drive Z:.
target_compile_definitions(test_windows PRIVATE KESTOVANE_FIRMWARE_DIR="Z:${CMAKE_SOURCE_DIR}/firmware")
# The windows' tests need a display: they run on a virtual one, apart, since
# with a display Wine would show its crash dialog for the tests' crashing
# workers. Without one they are skipped.
find_program(XVFB_RUN xvfb-run)
set(wine_env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;WINEDEBUG=-all")
add_test(NAME test_windows COMMAND test_windows --gtest_brief=1 --gtest_filter=-Win32Renderer*)
if(XVFB_RUN)
  # Wine's server of the prefix must start afresh on the display: one that
  # still runs from a test without it would make no windows.
  add_test(NAME test_windows_windows COMMAND sh -c
    "wineserver -w && exec \"$0\" -a -s '-screen 0 1280x1024x24' wine \"$1\" --gtest_brief=1 --gtest_filter=Win32Renderer*"
    ${XVFB_RUN} $<TARGET_FILE:test_windows>)
  set_tests_properties(test_windows_windows PROPERTIES ENVIRONMENT "${wine_env}" TIMEOUT 300 RUN_SERIAL ON)
endif()
set_tests_properties(test_windows PROPERTIES ENVIRONMENT "${wine_env}" TIMEOUT 600)
# The engine's weak fall-back stamp is not found in a static library by the
# Windows linker, so the test program gets a stamp of its own, as the program does.
kestovane_build_stamp(test_windows)
# The windows' renderer, when the build has it, with the program's
# resources: its manifest asks for the same version of the common controls.
if(TARGET kestovane_win32ui)
  target_link_libraries(test_windows PRIVATE kestovane_win32ui)
  target_sources(test_windows PRIVATE ${CMAKE_BINARY_DIR}/kestovane.rc)
endif()
# Presses buttons and reads the windows of the program from another process,
# for the end-to-end tests of its windows (tests/wine).
add_executable(kestovane_window_driver ${CMAKE_CURRENT_LIST_DIR}/driver/window_driver.cpp)
