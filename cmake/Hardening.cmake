# Debian's hardening flags, as dpkg-buildflags gives them to a package build
# with every hardening feature on: fortified libc calls, stack protector,
# format checks, read-only relocations bound at start. Only for the normal
# Linux build: the sanitizers bring their own run-time checks, and
# _FORTIFY_SOURCE gets in their way.
option(KESTOVANE_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT KESTOVANE_HARDENING OR KESTOVANE_SANITIZE OR KESTOVANE_FUZZ OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: no hardening flags (Debian package dpkg-dev)")
  return()
endif()

function(kestovane_buildflags name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The build type chooses optimisation and debug information; the sources'
  # paths stay absolute so that a debugger and test messages find them.
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*|f(file|debug|macro)-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

kestovane_buildflags(CPPFLAGS cppflags)
kestovane_buildflags(CXXFLAGS cxxflags)
kestovane_buildflags(LDFLAGS ldflags)
# glibc warns that _FORTIFY_SOURCE does nothing without optimisation.
list(TRANSFORM cppflags REPLACE "^(-D_FORTIFY_SOURCE=.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
add_compile_options(${cppflags} ${cxxflags})
add_link_options(${ldflags})
message(STATUS "Hardening: ${cppflags} ${cxxflags} ${ldflags}")
