# The Debian package (make deb, scripts/deb.sh): what make install puts in
# place, under /usr, with ready-made units for systemd and xinetd among the
# documentation, and its dependencies worked out by dpkg-shlibdeps from the
# libraries the two programs link.
install(FILES packaging/daytally-node1.socket packaging/daytally-node1@.service
              packaging/daytally-node2.socket packaging/daytally-node2@.service
              packaging/daytally-bulletin.service packaging/daytally-bulletin.timer
              packaging/daytally.xinetd
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

if(DAYTALLY_DEB_PACKAGE)
  # gzip -9n: the same bytes from every build, with no name or time inside.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  set(gzipped)
  foreach(file man/daytally.1 man/daytally-board.1 packaging/changelog)
    get_filename_component(name ${file} NAME)
    set(out ${CMAKE_BINARY_DIR}/package/${name})
    add_custom_command(OUTPUT ${out}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${file} ${out}
                       COMMAND ${GZIP_PROGRAM} -9nf ${out}
                       DEPENDS ${file} VERBATIM)
    list(APPEND gzipped ${out}.gz)
  endforeach()
  # The documentation gzipped as dh_compress leaves it: README.md.gz.
  foreach(file ${doc_files})
    set(out ${CMAKE_BINARY_DIR}/package/doc/${file})
    get_filename_component(dir ${file} DIRECTORY)
    add_custom_command(OUTPUT ${out}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${file} ${out}
                       COMMAND ${GZIP_PROGRAM} -9nf ${out}
                       DEPENDS ${file} VERBATIM)
    list(APPEND gzipped ${out}.gz)
    install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}/${dir})
  endforeach()
  add_custom_target(package_files ALL DEPENDS ${gzipped})
  install(FILES ${CMAKE_BINARY_DIR}/package/daytally.1.gz ${CMAKE_BINARY_DIR}/package/daytally-board.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # After CPack's own strip, what dh_strip takes out besides: the compiler's
  # .comment and .note sections and the symbols nothing links against.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    foreach(program daytally daytally-board)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note --strip-unneeded
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
endif()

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

# The package tests find the packages make deb made for this version.
if(TARGET daytally_tests)
  target_compile_definitions(daytally_tests PRIVATE DAYTALLY_PACKAGE_VERSION="${PROJECT_VERSION}")
endif()
