# How many times slower than a plain build the tests run: the sanitizers slow
# every step. Hang guards in the tests (TRELVANE_TEST_TIME_SCALE) and the ctest
# time-outs grow with it, so that a loaded machine does not turn a slow step
# into a failure. Under AddressSanitizer with full malloc stacks (scripts/test)
# the Qt tests, which allocate much, run 5 to 8 times slower than plain.
if(TRELVANE_SANITIZE MATCHES "thread")
  set(TRELVANE_TEST_TIME_SCALE 10)
elseif(TRELVANE_SANITIZE MATCHES "address")
  set(TRELVANE_TEST_TIME_SCALE 8)
else()
  set(TRELVANE_TEST_TIME_SCALE 1)
endif()

# trelvane_test_timeout(test seconds): the ctest time-out for a plain build,
# scaled for this one.
function(trelvane_test_timeout test seconds)
  math(EXPR _scaled "${seconds} * ${TRELVANE_TEST_TIME_SCALE}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${_scaled})
endfunction()

# trelvane_add_test(TARGET [LABELS l...] [ENVIRONMENT VAR=value...] [TIMEOUT s])
# Registers a test executable with CTest. Each test runs in its own working
# folder under the build tree, since the system writes files (logs, mirrored
# masks, converted images) into its working directory. TIMEOUT is for a plain
# build (default 600 s); sanitizer builds scale it.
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
    ENVIRONMENT "${T_ENVIRONMENT}")
  trelvane_test_timeout(${target} ${T_TIMEOUT})
endfunction()
