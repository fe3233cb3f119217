# Install rules and packages.
#   cmake --install BUILD [--prefix P]
#   cpack -G DEB, cpack -G TGZ   (in a release build directory)
#   cpack -G ZIP                  (in the Windows cross build directory)
include(GNUInstallDirs)

if(WIN32)
  # A Windows .zip holds the program and the README side by side; the program
  # carries its runtimes (cmake/mingw-w64-x86_64.cmake), so nothing else is needed.
  install(TARGETS hashtally RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS hashtally RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/hashtally.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "/build[^/]*/" "/out/")
set(CPACK_SOURCE_GENERATOR TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HASHTALLY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # needs dpkg-shlibdeps (Debian package dpkg-dev)
# Compresses the .deb's man page and long documents, as Debian does (CMake 3.19 or later).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-compress.cmake)
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(STATUS "hashtally: CMake before 3.19: a .deb would carry its man page uncompressed")
endif()

include(CPack)
