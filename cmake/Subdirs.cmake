# Adds each named subdirectory that has a CMakeLists.txt. Subsystems arrive
# one at a time; a folder that does not exist yet is simply not built.
function(kvgps_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
