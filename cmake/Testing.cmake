# trelvane_add_test(TARGET [LABELS l...] [ENVIRONMENT VAR=value...] [TIMEOUT s])
# Registers a test executable with CTest. Each test runs in its own working
# folder under the build tree, since the system writes files (logs, mirrored
# masks, converted images) into its working directory.
# Label "tsan" puts a test into the ThreadSanitizer run of scripts/test.
function(trelvane_add_test target)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  set(wd ${CMAKE_BINARY_DIR}/testwork/${target})
  file(MAKE_DIRECTORY ${wd})
  add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${wd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${target} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${T_ENVIRONMENT}")
endfunction()
