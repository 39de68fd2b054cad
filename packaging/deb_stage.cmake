# Run by CPack on the staged files of the Debian package, just before they are packed
# (CPACK_PRE_BUILD_SCRIPTS): what Debian asks of a package beyond `cmake --install`, that is
# manual pages compressed with gzip -9n, and the copyright file, the changelog and the lintian
# overrides in their places under /usr/share.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
set(overrides "${root}/share/lintian/overrides")

function(compress file)
  # -n keeps the name and time out of the archive, so the package is the same on every build.
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

file(GLOB pages "${root}/share/man/man[1-9]/*.[1-9]")
foreach(page ${pages})
  compress("${page}")
endforeach()

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY "${doc}" "${overrides}")
file(COPY "${CPACK_TUQ_PACKAGING_DIR}/copyright" DESTINATION "${doc}" FILE_PERMISSIONS ${readable})
file(COPY "${CPACK_TUQ_CHANGELOG}" DESTINATION "${doc}" FILE_PERMISSIONS ${readable})
compress("${doc}/changelog")
file(COPY_FILE "${CPACK_TUQ_PACKAGING_DIR}/lintian-overrides" "${overrides}/${CPACK_PACKAGE_NAME}")
file(CHMOD "${overrides}/${CPACK_PACKAGE_NAME}" FILE_PERMISSIONS ${readable})
