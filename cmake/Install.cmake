# What `cmake --install` puts in place, and the Debian package made from it
# (`cpack -G DEB` in the build folder). Windows has a layout and packages of
# its own (cmake/InstallWindows.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/InstallWindows.cmake)
  return()
endif()
include(GNUInstallDirs)

set(KESTOVANE_APP_ID org.kestovane.Kestovane)
set(data ${CMAKE_SOURCE_DIR}/data)

install(TARGETS kestovane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(programs kestovane)
if(TARGET kestovane-sim)
  install(TARGETS kestovane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND programs kestovane-sim)
endif()
# The compilers' version notes (.comment) tell a user nothing; stripping
# keeps them, so they go as Debian's own packaging removes them.
if(CMAKE_OBJCOPY AND NOT WIN32)
  foreach(program ${programs})
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section .comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
      COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()

install(FILES ${data}/${KESTOVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data}/${KESTOVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data}/icons/${KESTOVANE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${data}/icons/${size}x${size}/${KESTOVANE_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

set(KESTOVANE_DOCS ${CMAKE_SOURCE_DIR}/README.md)
foreach(doc ARCHITECTURE CONSOLE SERIAL SIMULATOR GANG)
  list(APPEND KESTOVANE_DOCS ${CMAKE_SOURCE_DIR}/docs/${doc}.md)
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/images DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Shipped, not installed where udev reads it: hiding devices from
# ModemManager is the administrator's choice, per board.
install(FILES ${data}/udev/70-kestovane-modemmanager.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Manual pages from the programs' own --help, so they say what the programs
# do; the .h2m files add what --help does not.
if(NOT WIN32)
  find_program(HELP2MAN help2man)
endif()
if(HELP2MAN)
  set(man_pages)
  foreach(program kestovane kestovane-sim)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    if(program STREQUAL "kestovane")
      set(summary "firmware updater for devices with a serial bootloader")
    else()
      set(summary "simulated serial bootloader for trying kestovane without hardware")
    endif()
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
              ${HELP2MAN} --no-info --no-discard-stderr --section=1
              --version-string=${PROJECT_VERSION} --name=${summary}
              --include=${data}/man/${program}.h2m --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -P ${CMAKE_SOURCE_DIR}/cmake/fix_man_page.cmake
      DEPENDS ${program} ${data}/man/${program}.h2m ${CMAKE_SOURCE_DIR}/cmake/fix_man_page.cmake
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(kestovane_man ALL DEPENDS ${man_pages})
else()
  message(STATUS "help2man not found: no manual pages (Debian package help2man)")
endif()

# The documents and manual pages are installed by cmake/install_texts.cmake,
# which makes them name installed paths.
find_program(GZIP gzip REQUIRED)
install(CODE "
  set(KESTOVANE_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(KESTOVANE_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(KESTOVANE_DOCS \"${KESTOVANE_DOCS}\")
  set(KESTOVANE_MAN_PAGES \"${man_pages}\")
  set(KESTOVANE_GZIP \"${GZIP}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_texts.cmake\")")

set(KESTOVANE_MAINTAINER "kestovane developers <kestovane-dev@lists.kestovane.org>")

# The licence as Debian reads it (/usr/share/doc/kestovane/copyright, in the
# machine-readable format), made from LICENSE so the two cannot part.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line followed by the terms")
endif()
set(KESTOVANE_COPYRIGHT ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
set(KESTOVANE_LICENSE_TERMS " ${terms}")
configure_file(${data}/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)

# Debian's changelog, compressed as Debian ships it: without a name or time
# stamp in the header, so that every build gives the same bytes.
set(changelog ${CMAKE_BINARY_DIR}/debian/changelog)
add_custom_command(
  OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${data}/debian/changelog ${changelog}
  COMMAND ${GZIP} -9nf ${changelog}
  DEPENDS ${data}/debian/changelog
  VERBATIM)
add_custom_target(kestovane_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its runtime dependencies come from the binaries
# (dpkg-shlibdeps), so they follow whatever the build links.
set(CPACK_PACKAGE_NAME kestovane)
set(CPACK_PACKAGE_VENDOR "The Kestovane developers")
set(CPACK_PACKAGE_CONTACT "${KESTOVANE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for devices with a serial bootloader")
# The synopsis line is the summary above; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Kestovane writes firmware into devices built around PIC18 and PIC24/dsPIC33
microcontrollers that carry a resident serial bootloader: connect the device
to a serial port, press one button, and the updater finds the device, picks
the image for its board and writes it. It runs in a window or, with
--console, without a display. kestovane-sim plays a bootloader on a
pseudo-terminal for trying it without hardware.
.
Serial ports belong to the group dialout. To use them, join that group once
with: sudo usermod -aG dialout $USER and log in again. For CDC-ACM boards,
/usr/share/doc/kestovane/examples/70-kestovane-modemmanager.rules keeps
ModemManager off the port (see /usr/share/doc/kestovane/SERIAL.md).")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information would make the package many times larger.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
