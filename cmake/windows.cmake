# The native Windows build, cross-built with mingw-w64 (see
# cmake/mingw-w64-x86_64.cmake; `make windows` runs it): a static velta.exe
# on the Win32 services, the unit tests run under Wine, and the zip
# velta-VERSION-win64.zip (the target zip). Included by the top-level
# CMakeLists.txt in place of its own targets, with the layers' source lists
# set.
set(VELTA_HOST_SOURCES
  src/platform/win32/console.cpp
  src/platform/win32/error_table.cpp
  src/platform/win32/effects.cpp
  src/platform/win32/entry.cpp
  src/platform/win32/handles.cpp
  src/platform/win32/lock.cpp
  src/platform/win32/names.cpp
  src/platform/win32/process.cpp
  src/platform/win32/system_calls.cpp
)
# The hardening flags, PE's own link flags among them, come from
# cmake/hardening.cmake.

velta_add_program()
# The oldest Windows velta.exe runs on, Windows 7 (6.1): _WIN32_WINNT and
# WINVER keep the headers to what it has, the link below marks velta.exe
# so that an older Windows refuses to start it, and README.txt says so.
set(VELTA_WINDOWS_MINIMUM "Windows 7")
# Unicode names for the Win32 calls; no parts of windows.h the program
# never uses (and no min/max macros).
target_compile_definitions(velta_core PUBLIC
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
  WINVER=0x0601)

# No DLL but those of Windows itself: the C++ run-time, libgcc and the
# threads library are linked in. Windows 7 is the oldest system version.
target_link_options(velta PRIVATE -static
  -Wl,--major-os-version,6 -Wl,--minor-os-version,1
  -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1)

# Wine runs what the build makes: the unit tests and the end-to-end runs.
# The prefix lives in the build directory and is made by the first run.
find_program(VELTA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CACHE)
find_program(VELTA_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_CACHE)
set(VELTA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in
  ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

if(BUILD_TESTING)
  add_subdirectory(tests/windows)
endif()

# The zip: one folder velta-VERSION-win64\ holding velta.exe, README.txt
# (the README's Windows section), LICENSE.txt, and examples\ with the
# example node and node.bat; the text files with CR LF line ends. They are
# made when CMake runs, which it does again when one of their sources
# changes.
set(VELTA_PACKAGE_NAME velta-${PROJECT_VERSION}-win64)
set(zip_text ${CMAKE_BINARY_DIR}/zip-text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  ${CMAKE_SOURCE_DIR}/examples/node.bat)

# Writes the text with CR LF line ends, whatever ends its lines now.
function(velta_write_crlf file text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${file} "${text}")
endfunction()

# README.txt: the text between the README's "## Windows" heading and the
# next heading of that level, in plain text (cmake/plain_text.cmake), under
# a title with the version and the oldest Windows it runs on.
include(${CMAKE_SOURCE_DIR}/cmake/plain_text.cmake)
file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Windows\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no \"## Windows\" section for README.txt")
endif()
math(EXPR start "${start} + 12")
string(SUBSTRING "${readme}" ${start} -1 windows)
string(FIND "${windows}" "\n## " end)
if(NOT end EQUAL -1)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${windows}" 0 ${end} windows)
endif()
string(STRIP "${windows}" windows)
velta_markdown_to_text(windows "${windows}")
string(STRIP "${windows}" windows)
velta_write_crlf(${zip_text}/README.txt
  "velta ${PROJECT_VERSION} for 64-bit Windows (${VELTA_WINDOWS_MINIMUM} or later)\n\n${windows}\n")
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
velta_write_crlf(${zip_text}/LICENSE.txt "${licence}")
file(READ ${CMAKE_SOURCE_DIR}/examples/node.bat node_bat)
velta_write_crlf(${zip_text}/node.bat "${node_bat}")

install(TARGETS velta RUNTIME DESTINATION .)
install(FILES ${zip_text}/README.txt ${zip_text}/LICENSE.txt DESTINATION .)
install(DIRECTORY examples/node DESTINATION examples)
install(FILES ${zip_text}/node.bat DESTINATION examples)
# The version resource, the licences of what is linked in (licences\), and
# the target that packs the zip.
include(cmake/windows-package.cmake)
