# Debian's hardening flags (what dpkg-buildflags gives a package built with
# hardening=+all, less what the compiler does by default): checked string and
# memory functions, stack protector, read-only relocations bound at start-up.
# docs/performance.md has their cost. The sanitizer and fuzz builds go
# without them: the sanitizers do these checks themselves, and
# _FORTIFY_SOURCE gets in AddressSanitizer's way.
if(VELTA_HARDEN AND NOT VELTA_SANITIZE AND NOT VELTA_FUZZ)
  # _FORTIFY_SOURCE needs optimisation; a Debug build would only warn. It is
  # undefined first so that a compiler which sets its own level does not
  # warn about the redefinition. Flags that set a level of their own (a
  # distribution's, from dpkg-buildflags through CXXFLAGS or CPPFLAGS) keep
  # it: the level here is only the default.
  if(NOT "${CMAKE_CXX_FLAGS} ${VELTA_CPPFLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_options(
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  add_compile_options(-fstack-protector-strong)
  if(WIN32)
    # A PE program (the Windows build, cmake/windows.cmake) has no ELF
    # relocations to protect; it gets address space randomisation, no
    # execution of data, and the stack protector's library linked in.
    add_link_options(-Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va
      -fstack-protector-strong)
  else()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
endif()
