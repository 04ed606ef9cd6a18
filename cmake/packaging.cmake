# Manual pages, and the packages CPack makes from an installed build:
#   POSIX builds (release preset):  cd build/release && cpack -G DEB
#     -> build/release/packages/setctl_<version>_<arch>.deb
#   windows preset:                 cd build/windows && cpack -G ZIP
#     -> build/windows/packages/setctl-<version>-win32.zip
#     (windows64: ...-win64.zip; the programs in bin/, the manual pages as
#     HTML in doc/, README.txt and LICENSE.txt for Windows)
# scripts/package-check.sh builds and checks both.

set(SETCTL_PACKAGE_VERSION "0.1.0")
if(PROJECT_VERSION)
  set(SETCTL_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()

if(NOT WIN32)
  # Compressed as Debian wants them (gzip -9n: no name, no time stamp, so the
  # same page gives the same bytes). Done when configuring; a changed page
  # configures again.
  set(SETCTL_MAN_PAGES docs/setctl.1 docs/setctl-cmd.1)
  if(TARGET setctl-check)
    list(APPEND SETCTL_MAN_PAGES docs/setctl-check.1)
  endif()
  if(TARGET setctl-report)
    list(APPEND SETCTL_MAN_PAGES docs/setctl-report.1)
  endif()
  if(TARGET setctl-sweep)
    list(APPEND SETCTL_MAN_PAGES docs/setctl-sweep.1)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SETCTL_MAN_PAGES})
  find_program(SETCTL_GZIP gzip)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
  foreach(page IN LISTS SETCTL_MAN_PAGES)
    get_filename_component(name ${page} NAME)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
    set(installed ${source})
    if(SETCTL_GZIP)
      set(installed ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
      execute_process(COMMAND ${SETCTL_GZIP} -9 -n -c ${source}
        OUTPUT_FILE ${installed} RESULT_VARIABLE gzip_status)
      if(NOT gzip_status EQUAL 0)
        message(FATAL_ERROR "cannot compress ${page}: ${gzip_status}")
      endif()
    endif()
    install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # The source tree's README.md speaks of builds, scripts and a sample
  # installation the package does not hold: the installed system gets a
  # README of its own, naming what it does hold.
  install(FILES packaging/debian/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # What a distribution asks of a package: the licence in its machine-readable
  # form, the changelog compressed like the pages, and why setctl-cmd is static.
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  if(SETCTL_GZIP)
    execute_process(COMMAND ${SETCTL_GZIP} -9 -n -c ${changelog}
      OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "cannot compress the changelog: ${gzip_status}")
    endif()
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(FILES packaging/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME setctl)
else()
  # What a Windows operator unpacks: the programs, their manuals, a README
  # written for Windows and the licence, both with CR LF line ends so that
  # Notepad shows their lines. The README names the build it comes with.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(SETCTL_WINDOWS_BUILD win64)
    set(SETCTL_WINDOWS_RUNS_ON "64-bit Windows only")
  else()
    set(SETCTL_WINDOWS_BUILD win32)
    set(SETCTL_WINDOWS_RUNS_ON "any Windows from XP on, 32-bit or 64-bit")
  endif()
  set(SETCTL_WINDOWS_FOLDER setctl-${SETCTL_PACKAGE_VERSION}-${SETCTL_WINDOWS_BUILD})
  configure_file(packaging/windows/README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt
    @ONLY NEWLINE_STYLE CRLF)
  file(READ LICENSE licence)
  string(REPLACE "\r\n" "\n" licence "${licence}")
  string(REPLACE "\n" "\r\n" licence "${licence}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt "${licence}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
    DESTINATION .)

  # Windows has no man: each page goes into the ZIP as one standalone HTML
  # file, rendered from the same source by mandoc when configuring, as the
  # pages above are compressed. setctl-cmd's page stays out: it is the POSIX
  # port's interpreter, which this ZIP does not carry (on Windows the copies
  # go to the system's own cmd.exe), so it would only describe a program the
  # operator does not have.
  set(SETCTL_ZIP_PAGES setctl)
  foreach(tool setctl-check setctl-report setctl-sweep)
    if(TARGET ${tool})
      list(APPEND SETCTL_ZIP_PAGES ${tool})
    endif()
  endforeach()
  find_program(SETCTL_MANDOC mandoc)
  if(NOT SETCTL_MANDOC)
    # A ZIP without its manual pages is not one to ship.
    message(FATAL_ERROR "mandoc not found: it renders the manual pages of the "
      "Windows ZIP as HTML (Debian: mandoc)")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/manual-html.cmake)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SETCTL_MANUAL_CSS}
    ${CMAKE_CURRENT_LIST_DIR}/manual-html.cmake)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/html)
  foreach(page IN LISTS SETCTL_ZIP_PAGES)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}.1)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    set(rendered ${CMAKE_CURRENT_BINARY_DIR}/html/${page}.html)
    setctl_render_windows_manual(${source} ${rendered} "${SETCTL_ZIP_PAGES}")
    install(FILES ${rendered} DESTINATION doc)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME setctl)
set(CPACK_PACKAGE_VERSION ${SETCTL_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "setctl maintainers")
set(CPACK_PACKAGE_CONTACT "The setctl maintainers <maintainers@setctl.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "runs a chain of calculation programs over numbered input sets")
set(CPACK_PACKAGE_DESCRIPTION
  "setctl reads the number of sets from C:\\ZEMB\\CONTROL.TXT, stages each set's\n\
inputs, runs the solver once per set and keeps each result, then runs the\n\
adding and the differences programs and leaves a completion flag.\n\
On POSIX systems C:\\ is the directory named by SETCTL_DRIVE_C, and\n\
setctl-cmd is the command interpreter that makes the copies.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Values reach the packages as written here, backslashes included.
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME ${SETCTL_WINDOWS_BUILD})
  set(CPACK_PACKAGE_FILE_NAME ${SETCTL_WINDOWS_FOLDER})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # setctl-sweep submits its job arrays with sbatch and follows them with squeue.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "slurm-client")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The exact library versions when dpkg-shlibdeps (dpkg-dev) is at hand.
  find_program(SETCTL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(SETCTL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()

include(CPack)
