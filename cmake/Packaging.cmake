# The Debian package (make deb): what make install puts in place, under /usr,
# with ready-made units for systemd and xinetd among the documentation, and
# its dependencies worked out by dpkg-shlibdeps from the libraries the two
# programs link.
install(FILES packaging/daytally-node1.socket packaging/daytally-node1@.service
              packaging/daytally-node2.socket packaging/daytally-node2@.service
              packaging/daytally.xinetd
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME daytally)
set(CPACK_PACKAGE_CONTACT "daytally maintainers <maintainers@users.noreply.c-seed-4ea1badd.example>")
# The first line is the summary, the rest the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "BBS door showing the day's calls, files and uploads
A door for multi-node BBS boards: it totals the day's and the previous day's
calls, files and megabytes of every node, lists the last 24 hours' uploads
to one conference, and shows the caller a boxed ANSI or plain-text screen
over telnet, a pty or a serial line. daytally-board writes sample boards.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package test makes its package with the same cpack.
if(TARGET daytally_tests)
  target_compile_definitions(daytally_tests PRIVATE CPACK_COMMAND="${CMAKE_CPACK_COMMAND}"
                             DAYTALLY_PACKAGE_VERSION="${PROJECT_VERSION}")
endif()
