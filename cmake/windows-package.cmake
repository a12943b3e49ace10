# What velta.exe and its zip carry beside the program itself, included by
# cmake/windows.cmake:
#   - a version resource made from the one version (project()) and the
#     copyright line of LICENSE;
#   - licences\ in the zip: the licences of what is linked into velta.exe
#     (the mingw-w64 run-time and its winpthreads library, GCC's C++ and
#     support libraries), taken from the installed Debian packages;
#   - the target zip, which packs the zip the same, byte for byte, whatever
#     the time, time zone, umask or file-system order
#     (cmake/pack-zip.sh), its times the source date
#     (cmake/source-date.cmake).

# --- the version resource -----------------------------------------------------
enable_language(RC)
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE velta_rc_copyright
  REGEX "^Copyright " LIMIT_COUNT 1)
if(velta_rc_copyright STREQUAL "")
  message(FATAL_ERROR "LICENSE has no Copyright line for velta.exe's version resource")
endif()
set(velta_rc_description "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
foreach(field velta_rc_copyright velta_rc_description)
  string(REPLACE "\"" "\"\"" ${field} "${${field}}")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/velta.rc.in ${CMAKE_BINARY_DIR}/velta.rc @ONLY)
target_sources(velta PRIVATE ${CMAKE_BINARY_DIR}/velta.rc)
# The link time in the PE header is the source date, not the clock's (GNU
# ld takes it from SOURCE_DATE_EPOCH); the header's checksum follows.
set_property(TARGET velta PROPERTY CXX_LINKER_LAUNCHER
  ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VELTA_SOURCE_DATE_EPOCH})

# --- the licences of what is linked in --------------------------------------
# Debian's mingw-w64-x86-64-dev holds the run-time and winpthreads; its
# copyright file gives every licence of the mingw-w64 sources, and
# winpthreads' own header the notices of that library.
set(VELTA_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-x86-64-dev/copyright
  CACHE FILEPATH "The copyright file of the mingw-w64 run-time's package")
set(VELTA_WINPTHREADS_HEADER /usr/${VELTA_MINGW_PREFIX}/include/pthread.h
  CACHE FILEPATH "winpthreads' pthread.h, whose opening comments hold its notices")
foreach(source VELTA_MINGW_COPYRIGHT VELTA_WINPTHREADS_HEADER)
  if(NOT EXISTS ${${source}})
    message(FATAL_ERROR "no ${${source}} for the zip's licences: apt-get install mingw-w64-x86-64-dev")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${VELTA_MINGW_COPYRIGHT} ${VELTA_WINPTHREADS_HEADER}
  ${CMAKE_SOURCE_DIR}/docs/licenses/GCC-exception-3.1.txt)
set(licences ${CMAKE_BINARY_DIR}/zip-text/licences)

file(READ ${VELTA_MINGW_COPYRIGHT} mingw_copyright)
velta_write_crlf(${licences}/mingw-w64.txt
"velta.exe has the mingw-w64 run-time (its C run-time start-up and
libraries) and winpthreads linked in. Their copyright and licences, as
Debian's package mingw-w64-x86-64-dev gives them:

${mingw_copyright}")

file(READ ${VELTA_WINPTHREADS_HEADER} pthread_header)
string(FIND "${pthread_header}" "\n#" notices_end)
if(notices_end EQUAL -1)
  message(FATAL_ERROR "${VELTA_WINPTHREADS_HEADER} has no notices before its first directive")
endif()
string(SUBSTRING "${pthread_header}" 0 ${notices_end} pthread_notices)
if(NOT pthread_notices MATCHES "Copyright")
  message(FATAL_ERROR "${VELTA_WINPTHREADS_HEADER} opens with no copyright notice")
endif()
velta_write_crlf(${licences}/winpthreads.txt
"velta.exe has winpthreads, mingw-w64's POSIX threads library, linked in.
Its copyright notices and licences, from its header pthread.h:

${pthread_notices}\n")

file(READ ${CMAKE_SOURCE_DIR}/docs/licenses/GCC-exception-3.1.txt gcc_exception)
velta_write_crlf(${licences}/gcc-runtime.txt
"velta.exe has GCC's C++ library (libstdc++) and support library (libgcc)
linked in. They are free software under the GNU General Public License,
version 3 or later, with the GCC Runtime Library Exception, version 3.1,
which lets a program compiled by GCC be conveyed with them under its own
licence:

${gcc_exception}")

install(FILES ${licences}/mingw-w64.txt ${licences}/winpthreads.txt
  ${licences}/gcc-runtime.txt DESTINATION licences)

# --- the zip ------------------------------------------------------------------
# Installed (velta.exe stripped) into a folder of its own, then packed.
find_program(VELTA_ZIP zip REQUIRED)
set(zip_stage ${CMAKE_BINARY_DIR}/zip-stage)
add_custom_target(zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}
    --prefix ${zip_stage}/${VELTA_PACKAGE_NAME} --strip
  COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/pack-zip.sh ${VELTA_ZIP} ${zip_stage}
    ${VELTA_PACKAGE_NAME} ${CMAKE_BINARY_DIR}/${VELTA_PACKAGE_NAME}.zip
    ${VELTA_SOURCE_DATE_EPOCH}
  DEPENDS velta
  COMMENT "Packing ${VELTA_PACKAGE_NAME}.zip"
  VERBATIM)
