# trelvane_add_subdirs([DIR...]): adds each DIR that has a CMakeLists.txt, so
# that a folder joins the build as soon as it has one. Without DIRs, every
# sub-folder of the current one, in name order.
function(trelvane_add_subdirs)
  set(_dirs ${ARGN})
  if(NOT _dirs)
    file(GLOB _dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _dirs)
  endif()
  foreach(_dir IN LISTS _dirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt)
      add_subdirectory(${_dir})
    endif()
  endforeach()
endfunction()
