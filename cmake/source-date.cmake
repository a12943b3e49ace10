# VELTA_SOURCE_DATE_EPOCH: the time, in seconds since 1970 (UTC), that the
# build stamps into what it packs (the times of the zip's entries and of the
# Debian package's members, velta.exe's link time), so that the same sources
# give the same bytes whenever and wherever they are built. In order:
#   - SOURCE_DATE_EPOCH from the environment, as the reproducible-builds
#     convention has it;
#   - the file source-date-epoch at the top of the sources, which the
#     release tarball carries (scripts/release.sh writes it);
#   - the time of the last commit, in a git checkout;
#   - else 1980-01-01 00:00:00 UTC, the earliest time a zip can hold.
# Taken when CMake runs; a new commit counts once CMake runs again.
set(velta_date_file ${PROJECT_SOURCE_DIR}/source-date-epoch)
set(VELTA_SOURCE_DATE_EPOCH "")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(VELTA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(velta_date_from "the environment")
elseif(EXISTS ${velta_date_file})
  file(STRINGS ${velta_date_file} VELTA_SOURCE_DATE_EPOCH LIMIT_COUNT 1)
  set(velta_date_from "source-date-epoch")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${velta_date_file})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_program(VELTA_GIT git)
  if(VELTA_GIT)
    execute_process(COMMAND ${VELTA_GIT} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE VELTA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
    set(velta_date_from "the last commit")
  endif()
endif()
if(VELTA_SOURCE_DATE_EPOCH STREQUAL "")
  set(VELTA_SOURCE_DATE_EPOCH 315532800)
  set(velta_date_from "no commit, no source-date-epoch: 1980-01-01")
endif()
if(NOT VELTA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH \"${VELTA_SOURCE_DATE_EPOCH}\" "
    "(from ${velta_date_from}) is not a number of seconds")
endif()
message(STATUS "Source date: ${VELTA_SOURCE_DATE_EPOCH} (${velta_date_from})")
