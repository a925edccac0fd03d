# Run by `cmake --install` once libkvgpscpl.so is in place (KVGPS_LIBDIR_NAME
# set by the caller). A program built against the library finds it at run
# time only in a folder the loader searches, and there only once the
# loader's cache knows it: installing into such a folder as root brings the
# cache up to date, as the system's packages do. Any other folder is named,
# with what makes programs find the library there.
set(libdir "${KVGPS_LIBDIR_NAME}")
if(NOT IS_ABSOLUTE "${libdir}")
  set(libdir "${CMAKE_INSTALL_PREFIX}/${libdir}")
endif()
# Staged for a package (DESTDIR): the package's own scripts update the cache.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
# The loader's folders: the lines of the listing that are no library.
execute_process(COMMAND ldconfig -v -N -X OUTPUT_VARIABLE listing ERROR_QUIET)
string(REGEX MATCHALL "(^|\n)/[^:\n]*:" folders "${listing}")
set(searched FALSE)
foreach(folder IN LISTS folders)
  string(REGEX REPLACE "^\n?(.*):$" "\\1" folder "${folder}")
  if(folder STREQUAL libdir)
    set(searched TRUE)
  endif()
endforeach()
if(searched)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    message(STATUS "Updating the loader's cache for ${libdir} (ldconfig)")
    execute_process(COMMAND ldconfig)
  else()
    message(STATUS "${libdir}: run 'sudo ldconfig' so programs find libkvgpscpl.so")
  endif()
else()
  message(STATUS "${libdir} is no folder the loader searches: programs built against "
                 "libkvgpscpl.so find it once it is listed in a file of /etc/ld.so.conf.d/ "
                 "and 'sudo ldconfig' ran, or when linked with -Wl,-rpath,${libdir}")
endif()
