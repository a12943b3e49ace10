# Cross-builds velta and its tests for another Linux architecture with
# Debian's cross compilers, the tests running under qemu-user:
#   cmake -S . -B build-arch/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#     -DVELTA_ARCH=armhf
# VELTA_ARCH is a Debian architecture: i386, armhf or arm64 (scripts/arch.sh
# builds and tests all three). The target's C library and C++ run-time come
# from Debian's cross packages, in /usr/TRIPLET, where qemu-user loads the
# programs' libraries from.
set(VELTA_ARCH "" CACHE STRING "the Debian architecture to build for")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTA_ARCH)
# Each architecture: its GNU triplet, CMake's processor name, qemu's name.
set(velta_cross_i386 i686-linux-gnu i686 i386)
set(velta_cross_armhf arm-linux-gnueabihf arm arm)
set(velta_cross_arm64 aarch64-linux-gnu aarch64 aarch64)
if(NOT DEFINED velta_cross_${VELTA_ARCH})
  message(FATAL_ERROR "VELTA_ARCH must be i386, armhf or arm64, not '${VELTA_ARCH}'")
endif()
list(GET velta_cross_${VELTA_ARCH} 0 VELTA_CROSS_TRIPLET)
list(GET velta_cross_${VELTA_ARCH} 1 velta_processor)
list(GET velta_cross_${VELTA_ARCH} 2 velta_qemu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${velta_processor})
set(CMAKE_C_COMPILER ${VELTA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELTA_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VELTA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# What runs the target's programs: ctest's tests and GoogleTest's listing of
# them. tests/CMakeLists.txt also writes a script of it for the end-to-end
# tests, which start velta themselves. The target's loader takes the
# libraries from the cross packages' folder first: otherwise it follows the
# build machine's /etc/ld.so.cache, which names the build machine's own
# 32-bit C library (libc6-i386 in /lib32) for i386, of another build than
# the loader, and a forked child crashes in fork.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${velta_qemu} -L /usr/${VELTA_CROSS_TRIPLET}
  -E LD_LIBRARY_PATH=/usr/${VELTA_CROSS_TRIPLET}/lib)
# The build machine's flags in the environment are for its own compiler.
foreach(velta_flags CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  unset(ENV{${velta_flags}})
endforeach()
