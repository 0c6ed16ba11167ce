# Installing (`make install`, `cmake --install`; DESTDIR and --prefix are
# honoured) and the Debian package (`make deb`, CPack).
#
#   bin/quire                                  the tool; the viewer is inside it
#   share/man/man1/quire.1                     the manual page (docs/quire.1)
#   share/doc/quire/                           README.md, writing.md, labels.md,
#   share/doc/quire/examples/                  manual.txt and MANUAL.EXE packed from it
#   share/bash-completion/completions/quire    bash completion
#
# The installed tool needs nothing of the source or build tree: the viewer is
# built into it and the glyphs come from the unifont package.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS quire RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/MANUAL.EXE DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES docs/quire.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/writing.md docs/labels.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES data/manual.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES packaging/bash-completion/quire
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The Debian package: build/quire_<version>_amd64.deb. Its dependencies are
# unifont, SDL2 (loaded by quire view when it opens its window, so not a
# library the binary is linked against) and whatever dpkg-shlibdeps finds
# the binary linked against.
set(QUIRE_DEB_MAINTAINER "quire developers <quire@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quire)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "puts a document inside its own MS-DOS program")
set(CPACK_PACKAGE_DESCRIPTION
  "quire turns a UTF-8 text with a small markup into one MS-DOS program that
shows it on any PC with a Hercules, CGA, EGA or VGA adapter, in any
language that GNU Unifont covers. The program reads no file: the text and
the glyphs it needs are inside it. quire also checks and takes apart such
programs, and shows them on an emulated PC, in a window or as PNG files,
or in DOSBox.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUIRE_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unifont, libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dosbox, fonts-unifont, fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What a Debian package carries besides the installed files: the copyright
# file and changelog, the manual page compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-staging.cmake)
set(CPACK_QUIRE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
include(CPack)

add_subdirectory(tests/install)
