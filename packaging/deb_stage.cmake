# SPDX-License-Identifier: MIT
# Run by CPack on the staged files of the Debian packages, just before they are packed
# (CPACK_PRE_BUILD_SCRIPTS): what Debian asks of a package beyond `cmake --install`, in the staging
# directory of each component, that is manual pages compressed with gzip -9n, and the copyright
# file, the changelog and the package's own lintian overrides in their places under /usr/share;
# and libtuq1's dependencies, from dpkg-shlibdeps on the staged library (see deb.cmake).

function(compress file)
  # -n keeps the name and time out of the archive, so the package is the same on every build.
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(STRINGS "${CPACK_TUQ_PACKAGING_DIR}/lintian-overrides" override_lines)

# One staging directory per component, under the component's name; CPACK_TUQ_PACKAGE_NAMES maps
# each component to its package, component=package.
foreach(entry ${CPACK_TUQ_PACKAGE_NAMES})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(NOT IS_DIRECTORY "${root}")
    continue()
  endif()

  file(GLOB pages "${root}/share/man/man[1-9]/*.[1-9]")
  foreach(page ${pages})
    compress("${page}")
  endforeach()

  set(doc "${root}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "${CPACK_TUQ_PACKAGING_DIR}/copyright" DESTINATION "${doc}"
    FILE_PERMISSIONS ${readable})
  file(COPY "${CPACK_TUQ_CHANGELOG}" DESTINATION "${doc}" FILE_PERMISSIONS ${readable})
  compress("${doc}/changelog")

  # The overrides file names every package; each package carries the lines of its own name, each
  # group of them after the comment that gives their reason.
  set(own "")
  set(block "")
  set(block_shown FALSE)
  set(in_comment FALSE)
  foreach(line IN LISTS override_lines)
    if(line MATCHES "^#")
      if(NOT in_comment)
        set(block "")
        set(block_shown FALSE)
      endif()
      string(APPEND block "${line}\n")
      set(in_comment TRUE)
    else()
      set(in_comment FALSE)
      if(line MATCHES "^${package}:")
        if(NOT block_shown)
          string(APPEND own "${block}")
          set(block_shown TRUE)
        endif()
        string(APPEND own "${line}\n")
      endif()
    endif()
  endforeach()
  if(own)
    set(overrides "${root}/share/lintian/overrides")
    file(MAKE_DIRECTORY "${overrides}")
    file(WRITE "${overrides}/${package}" "${own}")
    file(CHMOD "${overrides}/${package}" FILE_PERMISSIONS ${readable})
  endif()
endforeach()

# libtuq1 depends on what dpkg-shlibdeps finds its library needs, as CPack would have it. The tool
# wants a debian/control in the directory it runs in, and warns that the library is not yet in a
# package's directory, which it cannot be here.
set(library "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/library${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB_RECURSE shared_objects "${library}/lib/*.so.*.*")
if(CPACK_TUQ_DPKG_SHLIBDEPS AND shared_objects)
  get_filename_component(scratch "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" DIRECTORY)
  set(scratch "${scratch}/libtuq1-shlibdeps")
  file(MAKE_DIRECTORY "${scratch}/debian")
  file(TOUCH "${scratch}/debian/control")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C "${CPACK_TUQ_DPKG_SHLIBDEPS}" -O
      ${shared_objects}
    WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE status OUTPUT_VARIABLE found
    ERROR_VARIABLE complaint OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${scratch}")
  if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${shared_objects}: ${complaint}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
