# Install rules and packages.
#   cmake --install BUILD [--prefix P]
#   cpack -G DEB, cpack -G TGZ   (in a release build directory)
#   cpack -G ZIP                  (in the Windows cross build directory)
include(GNUInstallDirs)

if(WIN32)
  # A Windows .zip holds the program, the README and the license side by side;
  # the program carries its runtimes (cmake/mingw-w64-x86_64.cmake), so nothing
  # else is needed.
  install(TARGETS hashtally RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  # .txt, so that a double click opens it.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS hashtally RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/hashtally.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB TGZ)
endif()
# Directories the installation makes are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(HASHTALLY_PACKAGE_MAINTAINER
    "hashtally maintainers <maintainers@users.noreply.c-seed-67900d88.example>"
    CACHE STRING "Maintainer named in the packages")

# Version from project(); file names hashtally-VERSION-Linux.tar.gz,
# hashtally-VERSION-win64.zip and, for Debian, hashtally_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME hashtally)
set(CPACK_PACKAGE_VENDOR hashtally)
set(CPACK_PACKAGE_CONTACT "${HASHTALLY_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the MD5 digests of files")
# The long description, in lines that fit a Debian control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "hashtally lists the MD5 digest (RFC 1321) of every file it is given: a file,"
  "a pattern with * and ? in its last component, or a directory, which stands"
  "for every file in it. Each directory gets a line of its own, and each file a"
  "line with its name and its digest in fixed columns; with -u the lines take"
  "the form that md5sum -c reads.")
set(CPACK_STRIP_FILES ON)
# The source package (target package_source) leaves out Git and the build trees.
# Regular expressions; [.] rather than an escaped dot, which CPack's generated
# configuration would read as an invalid escape sequence.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/[.]git$" "/build[^/]*/" "/out/")
set(CPACK_SOURCE_GENERATOR TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HASHTALLY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # needs dpkg-shlibdeps (Debian package dpkg-dev)
# The .deb's copyright file, in Debian's machine-readable form, made from
# LICENSE ("Expat" is that form's name for the MIT license's text).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright "${license}")
set(copyright "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" grant_start)
string(SUBSTRING "${license}" ${grant_start} -1 grant)
string(STRIP "${grant}" grant)
string(REPLACE "\n\n" "\n.\n" grant "${grant}")
string(REPLACE "\n" "\n " grant "${grant}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: hashtally

Files: *
Copyright: ${copyright}
License: Expat
 ${grant}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_HASHTALLY_DEBIAN_COPYRIGHT ${PROJECT_BINARY_DIR}/debian/copyright)
set(CPACK_HASHTALLY_DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/doc/changelog)
# The .deb's documents as Debian has them: the copyright file in place of
# LICENSE, the changelog, man page and long documents compressed (CMake 3.19 or later).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-files.cmake)
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(STATUS "hashtally: CMake before 3.19: a .deb would carry its man page uncompressed")
endif()

include(CPack)
