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
