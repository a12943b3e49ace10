# What velta.exe and its zip carry beside the program itself, included by
# cmake/windows.cmake:
#   - a version resource made from the one version (project()) and the
#     copyright line of LICENSE;
#   - licences\ in the zip: the licences of what velta.exe's link map shows
#     is linked in (cmake/notices.cmake), taken from the installed Debian
#     packages;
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
# ld takes it from SOURCE_DATE_EPOCH); the header's checksum follows. The
# linker runs in the C locale, so that its link map, which
# cmake/notices.cmake reads, is in English whatever the build's locale
# (LANGUAGE=fr translates its headings).
set_property(TARGET velta PROPERTY CXX_LINKER_LAUNCHER
  ${CMAKE_COMMAND} -E env --unset=LANGUAGE LC_ALL=C
  SOURCE_DATE_EPOCH=${VELTA_SOURCE_DATE_EPOCH})

# --- the licences of what is linked in --------------------------------------
# velta.exe's link map says which archive members the linker took; after
# each link cmake/notices.cmake writes licences\ from it: one file for each
# part linked in (GCC's run-time, libiberty's demangler, mingw-w64's C
# run-time, gdtoa, winpthreads) with its own notice and licence text,
# taken from the installed Debian packages and docs/licenses.
set(VELTA_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-x86-64-dev/copyright
  CACHE FILEPATH "The copyright file of the mingw-w64 run-time's package")
set(VELTA_WINPTHREADS_HEADER /usr/${VELTA_MINGW_PREFIX}/include/pthread.h
  CACHE FILEPATH "winpthreads' pthread.h, whose opening comments hold its notices")
set(VELTA_GPL_TEXTS /usr/share/common-licenses CACHE PATH
  "Where the texts of the GNU GPL, versions 2 and 3, are (Debian: base-files)")
foreach(source ${VELTA_MINGW_COPYRIGHT} ${VELTA_WINPTHREADS_HEADER}
    ${VELTA_GPL_TEXTS}/GPL-2 ${VELTA_GPL_TEXTS}/GPL-3)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "no ${source} for the zip's licences: apt-get install mingw-w64-x86-64-dev")
  endif()
endforeach()
set(licences ${CMAKE_BINARY_DIR}/zip-text/licences)
target_link_options(velta PRIVATE -Wl,-Map=${CMAKE_BINARY_DIR}/velta.map)
add_custom_command(TARGET velta POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DMAP=${CMAKE_BINARY_DIR}/velta.map -DOUT=${licences}
    -DSOURCE=${CMAKE_SOURCE_DIR} -DMINGW_COPYRIGHT=${VELTA_MINGW_COPYRIGHT}
    -DWINPTHREADS_HEADER=${VELTA_WINPTHREADS_HEADER}
    -DGPL2=${VELTA_GPL_TEXTS}/GPL-2 -DGPL3=${VELTA_GPL_TEXTS}/GPL-3
    -P ${CMAKE_SOURCE_DIR}/cmake/notices.cmake
  VERBATIM)
install(DIRECTORY ${licences}/ DESTINATION licences)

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
