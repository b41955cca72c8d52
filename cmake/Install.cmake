# Install layout. Each target's CMakeLists installs its own files; what they
# share is decided here.
include(GNUInstallDirs)
# Documentation under the package's lower-case name (GNUInstallDirs would take
# the project's, Trelvane), unless the packager names a folder.
if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")
  set(CMAKE_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/trelvane")
endif()
GNUInstallDirs_get_absolute_install_dir(CMAKE_INSTALL_FULL_DOCDIR CMAKE_INSTALL_DOCDIR DOCDIR)

# The installed program finds the installed library beside it, whatever the
# prefix; the build tree keeps CMake's own build RPATH.
file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(TRELVANE_INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")

# udev reads rules from <prefix>/lib/udev/rules.d for the prefixes /usr and
# /usr/local (never the multiarch library folder); other prefixes must copy
# the rule into /etc/udev/rules.d.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-zel-dmd.rules
        DESTINATION lib/udev/rules.d)

# The library's and the program's messages point to sections of the README;
# its picture goes where its link points.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/trelvane-demo.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# trelvane_install_man_page(NAME): docs/man/NAME.1.in, with the install's
# folders filled in, as section 1.
function(trelvane_install_man_page name)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${name}.1.in ${PROJECT_BINARY_DIR}/man/${name}.1
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# The image decoder programs (one for the library, one for the program) sit
# in a folder of their own under libexec; their callers find them from their
# own location. The build tree lays them out the same way (build/libexec
# beside build/lib and build/bin), so tests, the demo and an installed
# prefix need nothing else.
set(TRELVANE_DECODER_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/trelvane)
file(RELATIVE_PATH TRELVANE_LIB_TO_DECODER ${CMAKE_INSTALL_FULL_LIBDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/trelvane)
file(RELATIVE_PATH TRELVANE_BIN_TO_DECODER ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/trelvane)

# trelvane_decoder_executable(TARGET SOURCES...): a program that serves
# decoder requests. It is built without sanitizers: their shadow memory would
# not fit the memory limit its caller sets, and what runs there is bounded by
# the kernel instead.
function(trelvane_decoder_executable target)
  add_executable(${target} ${ARGN} ${PROJECT_SOURCE_DIR}/common/decoder_service.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/common)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  if(TRELVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# trelvane_add_decoder(TARGET NAME SOURCES...): a deliverable's decoder
# program, built into the decoders' folder and installed there.
function(trelvane_add_decoder target name)
  trelvane_decoder_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/libexec/trelvane)
  install(TARGETS ${target} RUNTIME DESTINATION ${TRELVANE_DECODER_INSTALL_DIR})
endfunction()
