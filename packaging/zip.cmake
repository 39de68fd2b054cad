# SPDX-License-Identifier: MIT
# The Windows zips: `cpack -G ZIP` in a Windows build directory makes tuq-VERSION-win64.zip (or
# win32), one folder of that name with the programs, a README of its own and the manual pages as
# text, and tuq-VERSION-win64-dev.zip, one folder with libtuq.dll, its import library, libtuq.a,
# the headers, a .def file for other compilers, the CMake and pkg-config packages and the examples.
# The texts of both have Windows line ends.

set(TUQ_ZIP_TEXT_DIR ${PROJECT_BINARY_DIR}/packaging)

# The Windows README, with the version filled in.
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt ${TUQ_ZIP_TEXT_DIR}/README.txt @ONLY
  NEWLINE_STYLE CRLF)
install(FILES ${TUQ_ZIP_TEXT_DIR}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${TUQ_PROGRAM_DIR} COMPONENT programs)
install(FILES ${TUQ_ZIP_TEXT_DIR}/README.txt ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT development)

find_program(TUQ_GROFF groff)
if(TUQ_GROFF)
  set(TUQ_MAN_TEXTS)
  set(pages tuq tuqx)
  if(TARGET tuqz)
    list(APPEND pages tuqz)
  endif()
  foreach(page ${pages})
    set(text ${TUQ_ZIP_TEXT_DIR}/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DPAGE=${TUQ_MAN_DIR}/${page}.1 -DOUTPUT=${text}
        -P ${CMAKE_CURRENT_LIST_DIR}/man_text.cmake
      DEPENDS ${TUQ_MAN_DIR}/${page}.1 ${CMAKE_CURRENT_LIST_DIR}/man_text.cmake
      COMMENT "Rendering ${page}(1) as text")
    list(APPEND TUQ_MAN_TEXTS ${text})
  endforeach()
  add_custom_target(man_texts ALL DEPENDS ${TUQ_MAN_TEXTS})
  install(FILES ${TUQ_MAN_TEXTS} DESTINATION ${TUQ_PROGRAM_DIR} COMPONENT programs)
else()
  message(WARNING "groff not found: the zip will lack the manual pages (apt-get install groff)")
endif()

# libtuq.def: the C functions that libtuq.dll exports, from which another compiler's tools make
# an import library of their own (lib /def:libtuq.def). The linker writes every export; the C++
# names, which only GCC's C++ can call, are left out.
set(TUQ_ALL_EXPORTS ${PROJECT_BINARY_DIR}/core/libtuq-exports.def)
target_link_options(tuq_shared PRIVATE "LINKER:--output-def,${TUQ_ALL_EXPORTS}")
set(TUQ_DEF ${TUQ_ZIP_TEXT_DIR}/libtuq.def)
add_custom_command(OUTPUT ${TUQ_DEF}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${TUQ_ALL_EXPORTS} -DOUTPUT=${TUQ_DEF}
    -P ${CMAKE_CURRENT_LIST_DIR}/c_exports.cmake
  DEPENDS tuq_shared ${CMAKE_CURRENT_LIST_DIR}/c_exports.cmake
  COMMENT "Writing libtuq.def")
add_custom_target(tuq_def ALL DEPENDS ${TUQ_DEF})
install(FILES ${TUQ_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

# The examples, as the outside project they are (examples/CMakeLists.txt finds the package).
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/tuq_example.cpp ${PROJECT_SOURCE_DIR}/examples/tuq_c_example.c
  DESTINATION examples COMPONENT development)

set(CPACK_PACKAGE_NAME tuq)
set(CPACK_PACKAGE_VENDOR "Orlenvask")
set(CPACK_GENERATOR ZIP)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_PACKAGE_FILE_NAME tuq-${PROJECT_VERSION}-win64)
else()
  set(CPACK_PACKAGE_FILE_NAME tuq-${PROJECT_VERSION}-win32)
endif()
# Two zips, each one folder named as the zip: the programs, and the library with its DLL
# (component library) and everything else that building against it needs (development).
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_PROGRAMS_GROUP programs)
set(CPACK_COMPONENT_LIBRARY_GROUP dev)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP dev)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_PROGRAMS_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_DEV_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-dev)
set(CPACK_STRIP_FILES ON)
include(CPack)
