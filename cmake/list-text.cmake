# Text taken apart as a CMake list: velta_protect carries the characters
# that lists treat specially (; [ ]) as bytes 2, 3 and 4, and
# velta_unprotect puts them back. Included by cmake/docs.cmake and
# cmake/notices.cmake.
string(ASCII 2 velta_semicolon)
string(ASCII 3 velta_open_bracket)
string(ASCII 4 velta_close_bracket)
function(velta_protect var)
  set(text "${${var}}")
  string(REPLACE ";" "${velta_semicolon}" text "${text}")
  string(REPLACE "[" "${velta_open_bracket}" text "${text}")
  string(REPLACE "]" "${velta_close_bracket}" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
function(velta_unprotect var)
  set(text "${${var}}")
  string(REPLACE "${velta_semicolon}" ";" text "${text}")
  string(REPLACE "${velta_open_bracket}" "[" text "${text}")
  string(REPLACE "${velta_close_bracket}" "]" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
