# Debian package: `cmake --build BUILD --target package` (or `cpack` in the
# build directory) makes velta-VERSION-cmake-ARCH.deb, ARCH being the machine's
# (amd64, arm64, ...), with /usr/bin/velta, its manual page and, in
# /usr/share/doc/velta, the README, copyright, changelog.gz and examples.
# scripts/package-check.sh runs lintian over it. The name, version,
# summary and stripping are set in the top-level CMakeLists.txt.
set(CPACK_GENERATOR DEB)
# From cmake/docs.cmake, which signs the changelog with the same.
set(CPACK_PACKAGE_CONTACT "${VELTA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Run in a bulletin-board node's working directory after a door has exited,
velta rewrites PCBOARD.SYS in the 159-byte 14.5 layout from the door record
and VELTA.DAT, and writes VELTA.BAT from the settings in VELTA.SET.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A name that cannot be taken for the distribution's package, which the
# source package in debian/ builds (velta_VERSION_ARCH.deb, as in a
# release): velta-VERSION-cmake-ARCH.deb, ARCH the build machine's.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE velta_deb_arch
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(velta_deb_arch STREQUAL "")
  set(velta_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_DEBIAN_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-cmake-${velta_deb_arch}.deb)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The members' times are the source date (cmake/source-date.cmake), also
# when cpack runs with no SOURCE_DATE_EPOCH of its own.
file(WRITE ${PROJECT_BINARY_DIR}/cpack-project.cmake
"if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")
  set(ENV{SOURCE_DATE_EPOCH} ${VELTA_SOURCE_DATE_EPOCH})
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-project.cmake)
include(CPack)
