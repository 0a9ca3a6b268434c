# `cmake --install build [--prefix DIR]` puts the program, its manual page, its
# help pages, its desktop entry and its icon where a desktop finds them under the prefix.
# The `velmarod` command goes to the binaries' folder, the program it starts
# to its own folder (VELMAROD_INSTALL_PROGRAMDIR), where the command finds it.
# Both look for what they need relative to their own folder (the help pages:
# VELMAROD_INSTALLED_HELP_DIR in core/), so the prefix may change at install
# time.
install(TARGETS velmarod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velmarod_program velmarod_decoder RUNTIME DESTINATION ${VELMAROD_INSTALL_PROGRAMDIR})
# The pages are a component of their own so that a test can install just them
# and read them where the installed program does.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/help/ DESTINATION ${VELMAROD_INSTALL_HELPDIR} COMPONENT help)
install(FILES ${PROJECT_SOURCE_DIR}/resources/man/velmarod.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/velmarod.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/velmarod.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

if(VELMAROD_BUILD_TESTS)
  # The desktop entry is checked by the desktop's own validator where it is
  # installed (scripts/install-deps.sh installs it).
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
  if(DESKTOP_FILE_VALIDATE)
    add_test(NAME DesktopEntry.IsValid
             COMMAND ${DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/resources/desktop/velmarod.desktop)
    # The validator only warns about some faults; a warning counts as a failure.
    set_tests_properties(DesktopEntry.IsValid PROPERTIES FAIL_REGULAR_EXPRESSION "error|warning" TIMEOUT 60)
  endif()
endif()
