# Cross-builds velta for 64-bit Windows with Debian's mingw-w64 in its posix
# thread model (GoogleTest needs std::mutex):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTA_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELTA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler and linker flags in the environment (CFLAGS, CXXFLAGS,
# CPPFLAGS, LDFLAGS: dpkg-buildflags', say) are the build machine's, for its
# ELF linker (-Wl,-z,relro), and mingw-w64's linker refuses them: the cross
# build takes none of them. Flags for it go in CMAKE_CXX_FLAGS and
# CMAKE_EXE_LINKER_FLAGS.
foreach(velta_flags CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  unset(ENV{${velta_flags}})
endforeach()
