# What the Windows download holds, as a ZIP and as an installer (NSIS,
# Debian's makensis builds it here): `cpack` in the Windows build folder, or
# scripts/package-windows.sh.
#
#   kestovane.exe      the program, linked statically: no DLL beside it
#   LICENSE.txt
#   docs\              the README and the documents, with their images
#
# The installer puts this under Program Files\Kestovane, adds Start-menu
# entries and an uninstaller, and registers itself with the system's list of
# programs; it runs silently with /S (and /D=folder for another place).

install(TARGETS kestovane RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(KESTOVANE_DOCS ${CMAKE_SOURCE_DIR}/README.md)
foreach(doc ARCHITECTURE CONSOLE SERIAL SIMULATOR GANG)
  list(APPEND KESTOVANE_DOCS ${CMAKE_SOURCE_DIR}/docs/${doc}.md)
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/images DESTINATION docs)
# The documents lie side by side in docs\, and name it by its place in the
# program's folder, which the user chooses when installing.
install(CODE "
  set(KESTOVANE_DOCDIR docs)
  set(KESTOVANE_DOCDIR_NAMED docs)
  set(KESTOVANE_MANDIR \"\")
  set(KESTOVANE_DOCS \"${KESTOVANE_DOCS}\")
  set(KESTOVANE_MAN_PAGES \"\")
  set(KESTOVANE_GZIP \"\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_texts.cmake\")")

set(CPACK_PACKAGE_NAME kestovane)
set(CPACK_PACKAGE_VENDOR "The Kestovane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for devices with a serial bootloader")
set(CPACK_PACKAGE_FILE_NAME kestovane-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Kestovane)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Kestovane)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP NSIS)
# The NSIS lines below reach the installer script as written.
set(CPACK_VERBATIM_VARIABLES ON)
# Debug information would make the download many times larger.
set(CPACK_STRIP_FILES ON)

set(CPACK_NSIS_PACKAGE_NAME Kestovane)
set(CPACK_NSIS_DISPLAY_NAME Kestovane)
# A 64-bit installer for the 64-bit program: it sees the system's own
# Program Files and registry, not the views kept for 32-bit programs.
set(CPACK_NSIS_DEFINES "Unicode true\nTarget amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_INSTALLED_ICON_NAME kestovane.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The Start menu opens the window; a second entry is a command prompt in
# the program's folder that starts with its help, for the console mode; the
# README opens in Notepad.
set(CPACK_NSIS_CREATE_ICONS_EXTRA [[
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Kestovane.lnk" "$INSTDIR\kestovane.exe" "" "$INSTDIR\kestovane.exe" 0
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Kestovane console.lnk" "$SYSDIR\cmd.exe" '/k ""$INSTDIR\kestovane.exe" --help"' "$INSTDIR\kestovane.exe" 0
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Kestovane README.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\docs\README.md"'
]])
set(CPACK_NSIS_DELETE_ICONS_EXTRA [[
  Delete "$SMPROGRAMS\$MUI_TEMP\Kestovane.lnk"
  Delete "$SMPROGRAMS\$MUI_TEMP\Kestovane console.lnk"
  Delete "$SMPROGRAMS\$MUI_TEMP\Kestovane README.lnk"
]])
# The installer's own key under its vendor's goes with the uninstaller, and
# the vendor's with it when nothing else is left there. (The Start-menu
# folder it names has been read by then.)
set(vendor_key "Software\\${CPACK_PACKAGE_VENDOR}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
  "DeleteRegKey SHCTX \"${vendor_key}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"
  DeleteRegKey /ifempty SHCTX \"${vendor_key}\"")
include(CPack)
