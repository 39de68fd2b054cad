# The Debian package: `cpack -G DEB` in a build directory makes tuq_VERSION_ARCH.deb with both
# programs, their manual pages, and the library with its header and CMake package. lintian finds
# nothing in it (packaging/check_deb.sh checks).
set(CPACK_PACKAGE_NAME tuq)
set(CPACK_PACKAGE_VENDOR "Orlenvask")
set(CPACK_PACKAGE_CONTACT "tuq maintainers <tuq@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-file compressor with an order-0 to order-4 context model")
# Lines of at most 80 characters, as Debian's tools show them on a terminal.
set(CPACK_PACKAGE_DESCRIPTION
  "tuq compresses one file into one compressed file and tuqx restores it byte
for byte. Compression is an adaptive context model of up to four bytes of
context, with escapes and exclusion, driving a 16-bit arithmetic coder.
The package also holds the static library libtuq.a, its header <tuq/tuq.h>
and a CMake package (find_package(tuq), target tuq::core).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The programs link the core statically; what is left is the C and C++ runtime.
find_program(TUQ_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TUQ_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
# Compressed manual pages, the copyright file, the changelog and the lintian overrides are added
# to the staged files by deb_stage.cmake; `cmake --install` leaves them out.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
  @ONLY)
set(CPACK_TUQ_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_TUQ_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_stage.cmake)
include(CPack)
