# Adds each named subdirectory. A name without a folder, or a folder without
# a CMakeLists.txt, stops the configuration: a mistyped or half-removed
# subsystem must not quietly drop out of the build and its tests.
function(kvgps_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "kvgps_add_subdirs: ${CMAKE_CURRENT_SOURCE_DIR}/${dir} "
                          "has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()
