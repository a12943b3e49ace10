# The documents installed beside the program, made at configure time into
# the build directory:
#   velta.1.gz    the manual page, its version and date taken from the
#                 project and CHANGELOG.md;
#   changelog.gz  debian/changelog, the package's changelog;
#   CHANGELOG.md.gz  CHANGELOG.md, the changes users see;
#   copyright     LICENSE in Debian's machine-readable copyright format;
# and, as they are, README.md and the examples (examples/node and
# examples/node.sh) under the documentation directory.
find_program(VELTA_GZIP gzip REQUIRED)

# The name and address that sign the Debian changelog and fill the package's
# Maintainer field. The project has no public address yet, so the default is
# the one Debian's tools take for whoever builds a package (DEBFULLNAME and
# DEBEMAIL, as for dch), else a reserved address that says so.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(velta_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(velta_default_maintainer "velta developers <unreleased@velta.invalid>")
endif()
set(VELTA_MAINTAINER "${velta_default_maintainer}" CACHE STRING
  "Name <address> for the Debian package's Maintainer field and changelog")

set(velta_doc_sources
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velta_doc_sources})

# velta_gzip(SOURCE TARGET): TARGET is SOURCE compressed at the highest level,
# with no name or time stamp inside, so that the same input gives the same
# bytes.
function(velta_gzip source target)
  execute_process(COMMAND ${VELTA_GZIP} -9 -n -c ${source}
    OUTPUT_FILE ${target} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed: ${status}")
  endif()
endfunction()

# velta_lines(TEXT OUT): the lines of TEXT as a list, protected as
# cmake/list-text.cmake says.
include(${CMAKE_CURRENT_LIST_DIR}/list-text.cmake)
function(velta_lines text out)
  velta_protect(text)
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# velta_check_date(DATE): fails the configuration unless DATE is a date
# YYYY-MM-DD whose month is at most 12.
function(velta_check_date date)
  if(NOT date MATCHES "^[0-9][0-9][0-9][0-9]-([0-9][0-9])-[0-9][0-9]$")
    message(FATAL_ERROR "CHANGELOG.md: \"${date}\" is not a date YYYY-MM-DD")
  endif()
  if(CMAKE_MATCH_1 GREATER 12)
    message(FATAL_ERROR "CHANGELOG.md: \"${date}\" has no month ${CMAKE_MATCH_1}")
  endif()
endfunction()

# --- CHANGELOG.md: the release date; the changelogs installed ---------------
# An entry is "## VERSION - YYYY-MM-DD" followed by items ("- text") whose
# further lines start with two blanks. The manual page takes its date from
# the entry of the project's version. The package's changelog.gz is
# debian/changelog, the changelog of the native source package, which
# names the package's own versions; CHANGELOG.md, the changes users see,
# goes beside it (CHANGELOG.md.gz).
set(velta_debian_changelog ${PROJECT_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velta_debian_changelog})
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_text)
velta_lines("${changelog_text}" changelog_lines)
set(entry_version "")
set(VELTA_DATE "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ([^ ]+) - ([^ ]+)$")
    set(entry_version ${CMAKE_MATCH_1})
    set(entry_date ${CMAKE_MATCH_2})
    velta_check_date(${entry_date})
    if(entry_version STREQUAL PROJECT_VERSION)
      set(VELTA_DATE ${entry_date})
    endif()
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "CHANGELOG.md: a heading not of the form \"## VERSION - YYYY-MM-DD\": ${line}")
  elseif(entry_version STREQUAL "" OR line STREQUAL "" OR line MATCHES "^(- |  )")
    # Above the first entry, a blank line between items, an item or its
    # continuation.
  else()
    message(FATAL_ERROR "CHANGELOG.md: a line that is neither an item nor its continuation: ${line}")
  endif()
endforeach()
if(VELTA_DATE STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no entry \"## ${PROJECT_VERSION} - YYYY-MM-DD\"")
endif()
if(NOT EXISTS ${velta_debian_changelog})
  message(FATAL_ERROR "no debian/changelog, the package's changelog.gz")
endif()
velta_gzip(${velta_debian_changelog} ${PROJECT_BINARY_DIR}/changelog.gz)
velta_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/CHANGELOG.md.gz)

# --- the manual page -----------------------------------------------------------
configure_file(${PROJECT_SOURCE_DIR}/docs/velta.1.in ${PROJECT_BINARY_DIR}/velta.1 @ONLY)
velta_gzip(${PROJECT_BINARY_DIR}/velta.1 ${PROJECT_BINARY_DIR}/velta.1.gz)

# --- LICENSE as a Debian copyright file ----------------------------------------
# LICENSE is the MIT licence, which Debian's copyright format calls Expat:
# its "Copyright (c) YEARS HOLDER" line gives the Copyright field, and the
# text after it the licence, each line indented by one blank and each empty
# line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
if(NOT license_text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(license_holder "${CMAKE_MATCH_1}")
set(license_body "${CMAKE_MATCH_2}")
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body "${license_body}")
# velta is linked with GCC's C++ run-time and support library (libstdc++,
# libgcc; see CMakeLists.txt): their licence, the GPL with the GCC Runtime
# Library Exception (docs/licenses/GCC-exception-3.1.txt), goes with it.
file(READ ${PROJECT_SOURCE_DIR}/docs/licenses/GCC-exception-3.1.txt exception_text)
string(STRIP "${exception_text}" exception_text)
string(REGEX REPLACE "\n\n+" "\n.\n" exception_text "${exception_text}")
string(REPLACE "\n" "\n " exception_text "${exception_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/docs/licenses/GCC-exception-3.1.txt)
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Comment: /usr/bin/velta, as debian/rules builds it (CMake's default,
 VELTA_STATIC_CXX_RUNTIME=ON), has GCC's C++ library (libstdc++) and
 support library (libgcc) linked in; built with that option OFF, it loads
 the system's libstdc++ instead. They are free software: you can redistribute
 them and/or modify them under the terms of the GNU General Public License
 as published by the Free Software Foundation, either version 3 of the
 License, or (at your option) any later version, with the GCC Runtime
 Library Exception, version 3.1, which lets a program compiled by GCC be
 conveyed with them under its own licence. On Debian systems the complete
 text of the GNU General Public License version 3 is in
 /usr/share/common-licenses/GPL-3. The exception:
 .
 ${exception_text}

Files: *
Copyright: ${license_holder}
License: Expat
 ${license_body}

Files: docs/licenses/GCC-exception-3.1.txt
Copyright: 2009 Free Software Foundation, Inc. <http://fsf.org/>
License: verbatim
 Everyone is permitted to copy and distribute verbatim copies of this
 license document, but changing it is not allowed.

Files: docs/licenses/libiberty-demangler.txt
Copyright: 2003-2022 Free Software Foundation, Inc.
License: GPL-2+ with linking exception
 The notice of libiberty's C++ demangler, which velta.exe's zip carries
 with the demangler linked into velta.exe. The demangler is free software
 under the GNU General Public License, version 2 or later, with the
 Free Software Foundation's unlimited permission to link its compiled
 version into other programs. On Debian systems the complete text of the
 GNU General Public License version 2 is in
 /usr/share/common-licenses/GPL-2.
")

# --- installing ------------------------------------------------------------------
install(FILES ${PROJECT_BINARY_DIR}/velta.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  ${PROJECT_BINARY_DIR}/CHANGELOG.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/node DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(PROGRAMS examples/node.sh DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
