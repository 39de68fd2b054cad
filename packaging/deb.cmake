# SPDX-License-Identifier: MIT
# The Debian packages: `cpack -G DEB` in a build directory makes one package per install component,
# split as Debian ships a library:
#   tuq          (component programs)     tuq, tuqx and tuqz with their manual pages
#   libtuq1      (component library)      the shared library libtuq.so.1
#   libtuq-dev   (component development)  headers, libtuq.a, libtuq.so, pkg-config and CMake files,
#                                         libtuq(3) and the examples
#   python3-tuq  (component python)       the Python module tuq, when it is built
# libtuq-dev and python3-tuq depend on libtuq1 of the same version; libtuq1 carries a shlibs file,
# so that packages built against it depend on libtuq1 (>= this version). lintian finds nothing in
# any of them (packaging/check_deb.sh checks).
set(CPACK_PACKAGE_NAME tuq)
set(CPACK_PACKAGE_VENDOR "Orlenvask")
set(CPACK_PACKAGE_CONTACT "tuq maintainers <tuq@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development)
if(TARGET tuq_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies between the packages: the same version exactly, "libtuq1 (= 1.70.0)".
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_PYTHON_DEPENDS library)
# libtuq.a links the system's libxxhash (the trailers' checksum), so building against it needs
# the library's development package; the shared library's own dependency on libxxhash0 comes from
# dpkg-shlibdeps below.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libxxhash-dev")

# Each package's first description line is its summary; the rest, in lines of at most 80
# characters as Debian's tools show them on a terminal, says what it holds.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tuq)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS less)  # for tuqzless
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "single-file compressor with an order-0 to order-4 context model
tuq compresses one file into one compressed file and tuqx restores it byte
for byte. Compression is an adaptive context model of up to four bytes of
context, with escapes and exclusion, driving a 16-bit arithmetic coder.
tuqz writes the same format in the manner of gzip: filters for pipelines and
tar -I, files compressed in place, many of them at once.
.
This package holds the programs tuq, tuqx and tuqz (also as untuqz and
tuqzcat), the helpers tuqzgrep and tuqzless, their manual pages and tuqz's
bash completion.")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtuq1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "library of the tuq compressor: the shared library
The tuq library compresses and restores data in the format of the tuq
compressor, in one call or as streams in chunks of any size, with exactly
the bytes of the programs tuq and tuqx, from C and from C++.
.
This package holds the shared library libtuq.so.1.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtuq-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "library of the tuq compressor: development files
The tuq library compresses and restores data in the format of the tuq
compressor, in one call or as streams in chunks of any size, with exactly
the bytes of the programs tuq and tuqx, from C and from C++.
.
This package holds what building against the library needs: the header
<tuq/tuq.h> (with <tuq/error.h>), the static library libtuq.a, the link
libtuq.so, the pkg-config file tuq.pc and the CMake package
(find_package(tuq), targets tuq::tuq and tuq::tuq_static), with the manual
page libtuq(3) and example programs in C and C++.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tuq)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Python module of the tuq compressor
The module tuq compresses and restores data in the tuq format from Python, in
the manner of the standard modules bz2 and lzma: compress and decompress,
TuqCompressor and TuqDecompressor, and tuq.open for compressed files. It
writes exactly the bytes of the tuq program and works without the global
interpreter lock, so that threads compress in parallel.
.
This package holds the module tuq for Python 3.")

# Dependencies on the system's libraries come from dpkg-shlibdeps where it is installed. The
# Python module links libtuq.so.1 from the build tree, which belongs to no installed package:
# dpkg-shlibdeps finds it there and leaves its dependency to the one on libtuq1 above.
find_program(TUQ_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TUQ_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/core)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${TUQ_PYTHON_DEB_DEPENDS}")
else()
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libc6, libstdc++6, libxxhash0")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6, libstdc++6, libxxhash0")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libc6, ${TUQ_PYTHON_DEB_DEPENDS}")
endif()
# python3-tuq compiles the module's bytecode when it is installed and removes it with the package,
# as Debian's Python packages do.
set(TUQ_PYTHON_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/python3-tuq)
foreach(script postinst prerm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/python3-tuq.${script} ${TUQ_PYTHON_SCRIPTS}/${script}
    COPYONLY)
endforeach()
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${TUQ_PYTHON_SCRIPTS}/postinst
  ${TUQ_PYTHON_SCRIPTS}/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# libtuq1's control files: the shlibs file "libtuq 1 libtuq1 (>= 1.70.0)", so that packages built
# against the library depend on this version or a later one, and the trigger that runs ldconfig
# after an install or a removal. CPack adds postinst and postrm scripts that call ldconfig
# themselves, which Debian has replaced by the trigger, to a package whose shared objects it
# examines for dpkg-shlibdeps; so it examines none of libtuq1's, and deb_stage.cmake runs
# dpkg-shlibdeps on the staged library in its place.
configure_file(${CMAKE_CURRENT_LIST_DIR}/shlibs.in ${PROJECT_BINARY_DIR}/packaging/shlibs @ONLY)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/packaging/shlibs ${CMAKE_CURRENT_LIST_DIR}/triggers)
if(TUQ_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_TUQ_DPKG_SHLIBDEPS ${TUQ_DPKG_SHLIBDEPS})
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Compressed manual pages, the copyright file, the changelog and the lintian overrides are added
# to each package's staged files by deb_stage.cmake; `cmake --install` leaves them out.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
  @ONLY)
set(CPACK_TUQ_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_TUQ_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
set(CPACK_TUQ_PACKAGE_NAMES programs=tuq library=libtuq1 development=libtuq-dev python=python3-tuq)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_stage.cmake)
include(CPack)
