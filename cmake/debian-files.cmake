# Run by CPack on its staging directory before it builds each package. A .deb
# carries its documents as Debian's policy asks: the license as the copyright
# file in machine-readable form (made by cmake/packaging.cmake), a changelog,
# and its man pages, the changelog and documents of more than 4 KiB compressed
# with gzip -9n (no name or time stamp, so the same input gives the same
# file). The other packages keep the files as installed.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB docdir LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/hashtally")
  if(NOT docdir)
    message(FATAL_ERROR "no share/doc/hashtally in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  endif()
  file(REMOVE "${docdir}/LICENSE")
  # A native package (its version has no Debian revision) calls it changelog.
  file(COPY "${CPACK_HASHTALLY_DEBIAN_COPYRIGHT}" "${CPACK_HASHTALLY_DEBIAN_CHANGELOG}"
       DESTINATION "${docdir}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  file(GLOB_RECURSE manual_pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*")
  file(GLOB_RECURSE documents "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*")
  set(compress "${docdir}/changelog")
  foreach(page IN LISTS manual_pages)
    if(NOT page MATCHES "\\.gz$")
      list(APPEND compress "${page}")
    endif()
  endforeach()
  foreach(document IN LISTS documents)
    file(SIZE "${document}" size)
    if(size GREATER 4096 AND NOT document MATCHES "\\.gz$")
      list(APPEND compress "${document}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES compress)
  foreach(file IN LISTS compress)
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip ${file} failed: ${status}")
    endif()
  endforeach()
endif()
