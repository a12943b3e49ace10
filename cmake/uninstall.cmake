# Removes what `cmake --install` put in place, by the list it leaves behind:
#
#   cmake -P cmake/uninstall.cmake BUILD/install_manifest.txt
#
# Every file named there goes, under $DESTDIR when that is set as it was for
# the install (`make install DESTDIR=...` and `make uninstall DESTDIR=...`);
# then
# the directories under velta's own documentation directory, and that
# directory itself, when they are left empty. Shared directories such as
# bin/ and share/man/man1/ stay.
set(manifest "${CMAKE_ARGV3}")
if(manifest STREQUAL "" OR NOT EXISTS "${manifest}")
  message(FATAL_ERROR "usage: cmake -P cmake/uninstall.cmake BUILD/install_manifest.txt "
    "(no manifest \"${manifest}\": nothing was installed from that build)")
endif()

file(STRINGS "${manifest}" installed)
set(doc_dirs "")
foreach(path IN LISTS installed)
  set(path "$ENV{DESTDIR}${path}")
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  else()
    message(STATUS "Already gone: ${path}")
  endif()
  # The directories from the file up to share/doc/velta.
  get_filename_component(dir "${path}" DIRECTORY)
  while(dir MATCHES "/share/doc/velta(/|$)")
    list(APPEND doc_dirs "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()

# Deepest first, so that a parent is empty by the time it comes.
list(REMOVE_DUPLICATES doc_dirs)
list(SORT doc_dirs)
list(REVERSE doc_dirs)
foreach(dir IN LISTS doc_dirs)
  file(GLOB left "${dir}/*" "${dir}/.*")
  if(IS_DIRECTORY "${dir}" AND left STREQUAL "")
    message(STATUS "Removing ${dir}")
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()
