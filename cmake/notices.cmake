# The zip's licences\ folder, from what velta.exe's link map shows is
# linked in (run after each link of velta.exe, cmake/windows-package.cmake):
#   cmake -DMAP=velta.map -DOUT=DIR -DSOURCE=DIR -DMINGW_COPYRIGHT=FILE
#     -DWINPTHREADS_HEADER=FILE -DGPL2=FILE -DGPL3=FILE -P cmake/notices.cmake
# Each part linked in gets one file with its own notice and licence text,
# and nothing more; a part the map does not show gets none. Lines end with
# CR LF.
# The inputs but the map are checked when the build is configured
# (cmake/windows-package.cmake).
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "notices.cmake: no MAP '${MAP}'")
endif()

# The archive members the linker took: the lines of the map's first part,
# "archive(member)" for an archive, or an object file's path.
file(STRINGS ${MAP} map_lines)
set(linked "")
set(in_members OFF)
foreach(line IN LISTS map_lines)
  if(line MATCHES "^Archive member included")
    set(in_members ON)
  elseif(in_members AND line MATCHES "^(Discarded input sections|Allocating common symbols|Memory Configuration)")
    break()
  elseif(in_members AND line MATCHES "^([^ ][^ ]*)")
    string(REGEX REPLACE ".*/" "" member "${CMAKE_MATCH_1}")
    list(APPEND linked "${member}")
  elseif(in_members AND line MATCHES "^ +[^ ]+ \\(")
    # the object that asked for it: crt2.o, which is linked in whole
    string(REGEX MATCH "[^ /]+ \\(" asker "${line}")
    string(REGEX REPLACE " \\($" "" asker "${asker}")
    list(APPEND linked "${asker}")
  endif()
endforeach()
list(REMOVE_DUPLICATES linked)
if(NOT linked)
  message(FATAL_ERROR "notices.cmake: ${MAP} names no archive member")
endif()

function(velta_linked regex out)  # whether a member matching regex is linked
  set(found "")
  foreach(member IN LISTS linked)
    if(member MATCHES "${regex}")
      list(APPEND found "${member}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(velta_notice name text)  # writes licences/NAME with CR LF
  string(REPLACE "\r\n" "\n" text "${text}")
  string(STRIP "${text}" text)
  string(APPEND text "\n")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT}/${name} "${text}")
endfunction()

# The stanza of Debian's copyright file whose Files field begins with
# `first`, without the Files field, its continuation lines unindented.
include(${CMAKE_CURRENT_LIST_DIR}/list-text.cmake)
string(ASCII 1 velta_stanza_end)
function(velta_stanza first out)
  file(READ ${MINGW_COPYRIGHT} copyright)
  string(REPLACE "\n\n" "\n${velta_stanza_end}" copyright "${copyright}")
  velta_protect(copyright)
  string(REPLACE "${velta_stanza_end}" ";" stanzas "${copyright}")
  foreach(stanza IN LISTS stanzas)
    if(stanza MATCHES "^Files: ([^\n]*)" AND CMAKE_MATCH_1 STREQUAL first)
      string(REGEX REPLACE "^Files: [^\n]*\n(  +[^\n]*\n)*" "" stanza "${stanza}")
      string(REGEX REPLACE "\n \\.\n" "\n\n" stanza "${stanza}")
      string(REGEX REPLACE "\n \\.\n" "\n\n" stanza "${stanza}")
      string(REGEX REPLACE "\n " "\n" stanza "${stanza}")
      velta_unprotect(stanza)
      string(STRIP "${stanza}" stanza)
      set(${out} "${stanza}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "notices.cmake: ${MINGW_COPYRIGHT} has no stanza \"Files: ${first}\"")
endfunction()

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(READ ${GPL3} gpl3)
file(READ ${GPL2} gpl2)

# GCC's run-time: libstdc++, libgcc, libgcc_eh, libssp.
set(parts "")
foreach(row "libstdc++.a;libstdc[+][+][.]a[(]" "libgcc.a;^libgcc[.]a[(]"
    "libgcc_eh.a;^libgcc_eh[.]a[(]" "libssp.a;^libssp[.]a[(]")
  list(GET row 0 archive)
  list(GET row 1 regex)
  velta_linked("${regex}" found)
  if(found)
    list(APPEND parts ${archive})
  endif()
endforeach()
if(parts)
  list(JOIN parts ", " parts)
  file(READ ${SOURCE}/docs/licenses/GCC-exception-3.1.txt exception)
  velta_notice(gcc-runtime.txt
"velta.exe has parts of GCC's run-time libraries linked in: ${parts}.
They are free software: you can redistribute them and/or modify them under
the terms of the GNU General Public License as published by the Free
Software Foundation, either version 3 of the License, or (at your option)
any later version, with the GCC Runtime Library Exception, version 3.1,
which lets a program compiled by GCC be conveyed with them under its own
licence. The exception, then the licence:

${exception}

${gpl3}")
endif()

# libiberty's demangler, which libstdc++ carries (cp-demangle.o).
velta_linked("^libstdc[+][+][.]a[(]cp-demangle[.]o[)]$" found)
if(found)
  file(READ ${SOURCE}/docs/licenses/libiberty-demangler.txt demangler)
  velta_notice(libiberty-demangler.txt
"velta.exe has libiberty's C++ demangler (cp-demangle.c, part of GCC's
libstdc++) linked in. Its notice, then the licence it names:

${demangler}

${gpl2}")
endif()

# mingw-w64's C run-time: its start-up (crt2.o) and libmingw32, libmingwex
# and the msvcrt import library.
velta_linked("^(crt2[.]o|libmingw32[.]a[(]|libmingwex[.]a[(]|libmsvcrt[.]a[(])" found)
if(found)
  velta_stanza("*" zpl)
  velta_stanza("mingw-w64-crt/crt/*" crt)
  velta_notice(mingw-w64.txt
"velta.exe has mingw-w64's C run-time (its start-up code, libmingw32,
libmingwex and the msvcrt import library) linked in. Their copyright and
licence, as Debian's package mingw-w64-x86-64-dev gives them:

${zpl}

The start-up code (mingw-w64-crt/crt):

${crt}")
endif()

# libmingwex's number conversions from David M. Gay's gdtoa, and the
# printf that uses them (mingw_pformat).
velta_linked("^libmingwex[.]a[(][^)]*-(gdtoa|dmisc|gmisc|misc|mingw_pformat|mingw_pformatw|strtod[a-z]*|g_[a-z]*|gethex|hd_init|hexnan|smisc|sum|ulp)[.]o[)]$" found)
if(found)
  velta_stanza("mingw-w64-crt/gdtoa/*" gdtoa)
  velta_notice(gdtoa.txt
"velta.exe has libmingwex's number formatting linked in, which is David
M. Gay's gdtoa (mingw-w64-crt/gdtoa, and mingw_pformat.c). Its copyright
and licence, as Debian's package mingw-w64-x86-64-dev gives them:

${gdtoa}")
endif()

# winpthreads (libpthread.a), mingw-w64's POSIX threads.
velta_linked("^libpthread[.]a[(]libwinpthread" found)
if(found)
  file(READ ${WINPTHREADS_HEADER} pthread_header)
  string(FIND "${pthread_header}" "\n#" notices_end)
  string(SUBSTRING "${pthread_header}" 0 ${notices_end} pthread_notices)
  if(notices_end EQUAL -1 OR NOT pthread_notices MATCHES "Copyright")
    message(FATAL_ERROR "notices.cmake: ${WINPTHREADS_HEADER} opens with no copyright notice")
  endif()
  velta_notice(winpthreads.txt
"velta.exe has winpthreads, mingw-w64's POSIX threads library, linked in.
Its copyright notices and licences, from its header pthread.h:

${pthread_notices}")
endif()
