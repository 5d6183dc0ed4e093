# What `cmake --install` puts in place, and the Debian package made from it
# (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

set(KESTOVANE_APP_ID org.kestovane.Kestovane)
set(data ${CMAKE_SOURCE_DIR}/data)

install(TARGETS kestovane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kestovane-sim)
  install(TARGETS kestovane-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${data}/${KESTOVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data}/${KESTOVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${data}/icons/${KESTOVANE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${data}/icons/${size}x${size}/${KESTOVANE_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/ARCHITECTURE.md
              ${CMAKE_SOURCE_DIR}/docs/CONSOLE.md ${CMAKE_SOURCE_DIR}/docs/SERIAL.md ${CMAKE_SOURCE_DIR}/docs/SIMULATOR.md
              ${CMAKE_SOURCE_DIR}/docs/GANG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/images DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Shipped, not installed where udev reads it: hiding devices from
# ModemManager is the administrator's choice, per board.
install(FILES ${data}/udev/70-kestovane-modemmanager.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Manual pages from the programs' own --help, so they say what the programs
# do; the .h2m files add what --help does not.
find_program(HELP2MAN help2man)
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
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
              ${HELP2MAN} --no-info --no-discard-stderr --section=1
              --version-string=${PROJECT_VERSION} --name=${summary}
              --include=${data}/man/${program}.h2m --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -P ${CMAKE_SOURCE_DIR}/cmake/fix_man_page.cmake
      # Compressed, without a time stamp in the header, as Debian ships them.
      COMMAND gzip -9nf ${page}
      DEPENDS ${program} ${data}/man/${program}.h2m ${CMAKE_SOURCE_DIR}/cmake/fix_man_page.cmake
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(kestovane_man ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual pages (Debian package help2man)")
endif()

# The Debian package. Its runtime dependencies come from the binaries
# (dpkg-shlibdeps), so they follow whatever the build links.
set(CPACK_PACKAGE_NAME kestovane)
set(CPACK_PACKAGE_VENDOR "The Kestovane developers")
set(CPACK_PACKAGE_CONTACT "The Kestovane developers <kestovane@localhost>")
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
