# Installs the documents and manual pages as texts for an installed program:
# they name the installed programs and the folder the documents went to, not
# the source tree's build/, docs/ or scripts/. Runs at install time, when the
# prefix is known: `cmake --install --prefix`, or /usr in the Debian package.
#   KESTOVANE_DOCDIR, KESTOVANE_MANDIR  as GNUInstallDirs gives them
#   KESTOVANE_DOCS                      Markdown files for the document folder
#   KESTOVANE_MAN_PAGES                 uncompressed manual pages of section 1
#   KESTOVANE_GZIP                      gzip
#   KESTOVANE_DOCDIR_NAMED              optional: how the texts name the document
#                                       folder, for a package whose folder is
#                                       chosen when it is installed

cmake_policy(VERSION 3.25)

function(installed_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
installed_dir("${KESTOVANE_DOCDIR}" docdir)
installed_dir("${KESTOVANE_MANDIR}/man1" man1dir)
if(DEFINED KESTOVANE_DOCDIR_NAMED)
  set(docname "${KESTOVANE_DOCDIR_NAMED}")
else()
  set(docname "${docdir}")
endif()

# What only holds in the source tree is fenced by HTML comments, which no
# Markdown viewer shows: <!-- source-only --> ... <!-- /source-only -->.
function(drop_source_only text_var)
  set(text "${${text_var}}")
  set(open "<!-- source-only -->")
  set(close "<!-- /source-only -->")
  string(LENGTH "${close}" close_length)
  while(TRUE)
    string(FIND "${text}" "${open}" start)
    if(start EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" ${start} -1 rest)
    string(FIND "${rest}" "${close}" length)
    if(length EQUAL -1)
      message(FATAL_ERROR "${open} without ${close}")
    endif()
    math(EXPR end "${start} + ${length} + ${close_length}")
    string(SUBSTRING "${text}" 0 ${start} before)
    string(SUBSTRING "${text}" ${end} -1 after)
    set(text "${before}${after}")
  endwhile()
  # A fence on lines of its own leaves its blank lines behind.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

function(name_installed_paths text_var)
  set(text "${${text_var}}")
  string(REPLACE "/usr/share/doc/kestovane" "${docname}" text "${text}")
  string(REPLACE "build/tools/sim/kestovane-sim" "kestovane-sim" text "${text}")
  string(REGEX REPLACE "build/kestovane([^_])" "kestovane\\1" text "${text}")
  # Links stay relative: the documents lie side by side once installed.
  string(REGEX REPLACE "\\]\\(docs/" "](" text "${text}")
  string(REGEX REPLACE "\\[docs/" "[" text "${text}")
  string(REGEX REPLACE "docs/([A-Za-z]+\\.md)" "${docname}/\\1" text "${text}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# gzip: compressed, without a name or time stamp in the header, as Debian
# ships manual pages.
function(install_text path text)
  set(written "${path}")
  if(ARGV2 STREQUAL "gzip")
    set(written "${path}.gz")
  endif()
  message(STATUS "Installing: $ENV{DESTDIR}${written}")
  file(WRITE "$ENV{DESTDIR}${path}" "${text}")
  file(CHMOD "$ENV{DESTDIR}${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(ARGV2 STREQUAL "gzip")
    execute_process(COMMAND "${KESTOVANE_GZIP}" -9nf "$ENV{DESTDIR}${path}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${written}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

foreach(source ${KESTOVANE_DOCS})
  file(READ "${source}" text)
  drop_source_only(text)
  name_installed_paths(text)
  get_filename_component(name "${source}" NAME)
  install_text("${docdir}/${name}" "${text}")
endforeach()

foreach(source ${KESTOVANE_MAN_PAGES})
  file(READ "${source}" text)
  name_installed_paths(text)
  get_filename_component(name "${source}" NAME)
  install_text("${man1dir}/${name}" "${text}" gzip)
endforeach()
