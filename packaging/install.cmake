# Installation and the Debian package.
#
# `cmake --install BUILD --prefix PREFIX` (DESTDIR honoured) puts the four programs in bin/, their
# manual pages, compressed, in share/man/man1/ and the README and changelog (both compressed) and
# the copyright in share/doc/rozudida/. Test programs, benchmarks and the fuzz target are built but never installed:
# only the targets named here are.
include(GNUInstallDirs)

# Named in the package's control file and its changelog.
set(ROZUDIDA_PACKAGE_MAINTAINER "rozudida developers <rozudida-devel@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(ROZUDIDA_INSTALLED_PROGRAMS rozudida vorkndx vorkgen vorkswap)
install(TARGETS ${ROZUDIDA_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages, the changelog and the README are installed compressed with gzip -9n (no name or
# time stamp in the header, so that two builds give the same bytes), as Debian policy asks of them
# (the copyright file stays as it is).
find_program(ROZUDIDA_GZIP gzip REQUIRED)
set(ROZUDIDA_MANUAL_PAGES rozudida vorkndx vorkgen vorkswap)
set(compressed_files)
foreach(page ${ROZUDIDA_MANUAL_PAGES})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}.1)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${ROZUDIDA_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND compressed_files ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${ROZUDIDA_GZIP} -9n -c ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  VERBATIM)
list(APPEND compressed_files ${changelog})
set(readme ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.md.gz)
add_custom_command(OUTPUT ${readme}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND ${ROZUDIDA_GZIP} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/README.md > ${readme}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md
  VERBATIM)
list(APPEND compressed_files ${readme})
add_custom_target(rozudida_compressed_docs ALL DEPENDS ${compressed_files})
# Everything the install rules take, and nothing else (`make install` builds this, not the tests).
add_custom_target(rozudida_installed)
add_dependencies(rozudida_installed ${ROZUDIDA_INSTALLED_PROGRAMS} rozudida_compressed_docs)

install(FILES ${readme} packaging/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: `make package` (cpack -G DEB in a build configured for /usr).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rozudida)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ROZUDIDA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ROZUDIDA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "merge utility of the VORK duplicate archive database")
# The extended description; CPack puts the summary line above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VORK finds duplicate archive files. It keeps its database in one directory:
VORK.DAT, a data file of 38-byte records ordered by an archive's checksum,
and a B-tree index over it, VORK.NDX.

rozudida merges a second database into the current one, writing the merged
data file N-VORK.DAT through an external sort and a fresh index N-VORK.NDX,
with a text screen that shows its progress. The current files are never
changed. The package also holds vorkswap, which puts the merged database in
place of the current one and keeps that as a numbered backup, safely at any
interruption; vorkndx, which inspects, checks and mends index files; and
vorkgen, which writes sample data files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR OFF)
include(CPack)
