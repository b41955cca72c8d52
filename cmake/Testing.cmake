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

# What a test that makes Qt widgets needs where there is no display, as in a
# package build: Qt's offscreen platform, and Qt's own file dialogs (a desktop
# theme plugin would give native ones that tests cannot drive). Each such test
# sets it for itself, so a plain `ctest` needs nothing from its environment.
set(TRELVANE_QT_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "QT_QPA_PLATFORMTHEME=")

# trelvane_add_test(TARGET [QT] [LABELS l...] [ENVIRONMENT VAR=value...] [TIMEOUT s])
# Registers a test executable with CTest. Each test runs in its own working
# folder under the build tree, since the system writes files (logs, mirrored
# masks, converted images) into its working directory. QT: the test makes Qt
# widgets (TRELVANE_QT_TEST_ENVIRONMENT). TIMEOUT is for a plain build
# (default 600 s); sanitizer builds scale it.
# Label "tsan" puts a test into the ThreadSanitizer run of scripts/test.
function(trelvane_add_test target)
  cmake_parse_arguments(T "QT" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(T_QT)
    list(APPEND T_ENVIRONMENT ${TRELVANE_QT_TEST_ENVIRONMENT})
  endif()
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
