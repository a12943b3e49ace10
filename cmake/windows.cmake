# The native Windows build, cross-built with mingw-w64 (see
# cmake/mingw-w64-x86_64.cmake; `make windows` runs it): a static velta.exe
# on the Win32 services, the unit tests run under Wine, and the zip
# velta-VERSION-win64.zip. Included by the top-level CMakeLists.txt in place
# of its own targets, with the layers' source lists set.
set(VELTA_HOST_SOURCES
  src/platform/win32/console.cpp
  src/platform/win32/error_table.cpp
  src/platform/win32/files.cpp
  src/platform/win32/process.cpp
  src/platform/win32/system_calls.cpp
)
# The hardening flags, PE's own link flags among them, come from
# cmake/hardening.cmake.

velta_add_program()
# Unicode names for the Win32 calls; no parts of windows.h the program
# never uses (and no min/max macros).
target_compile_definitions(velta_core PUBLIC
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# No DLL but those of Windows itself: the C++ run-time, libgcc and the
# threads library are linked in.
target_link_options(velta PRIVATE -static)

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

# The zip: velta.exe, the README, the licence and the example node, all at
# the top of the archive.
install(TARGETS velta RUNTIME DESTINATION .)
install(FILES README.md LICENSE DESTINATION .)
install(DIRECTORY examples DESTINATION .)
# The package's name and version, and the stripping, are set in the
# top-level CMakeLists.txt.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME velta-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
