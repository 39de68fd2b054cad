# SPDX-License-Identifier: MIT
# The Windows zip: `cpack -G ZIP` in a Windows build directory makes tuq-VERSION-win64.zip (or
# win32) with tuq.exe, tuqx.exe, the README with doc/windows.md, to which it links, and the
# manual pages as plain text (tuq.txt, tuqx.txt). The library, its header and its CMake package install with `cmake --install` but stay
# out of the zip.
find_program(TUQ_GROFF groff)
if(TUQ_GROFF)
  set(TUQ_MAN_TEXTS)
  foreach(page tuq tuqx)
    set(text ${PROJECT_BINARY_DIR}/packaging/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/man/${page}.1 -DOUTPUT=${text}
        -P ${CMAKE_CURRENT_LIST_DIR}/man_text.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1 ${CMAKE_CURRENT_LIST_DIR}/man_text.cmake
      COMMENT "Rendering ${page}(1) as text")
    list(APPEND TUQ_MAN_TEXTS ${text})
  endforeach()
  add_custom_target(man_texts ALL DEPENDS ${TUQ_MAN_TEXTS})
  install(FILES ${TUQ_MAN_TEXTS} DESTINATION ${TUQ_PROGRAM_DIR} COMPONENT programs)
else()
  message(WARNING "groff not found: the zip will lack the manual pages (apt-get install groff)")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${TUQ_PROGRAM_DIR}
  COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/doc/windows.md DESTINATION ${TUQ_PROGRAM_DIR}/doc
  COMPONENT programs)

set(CPACK_PACKAGE_NAME tuq)
set(CPACK_PACKAGE_VENDOR "Orlenvask")
set(CPACK_GENERATOR ZIP)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_PACKAGE_FILE_NAME tuq-${PROJECT_VERSION}-win64)
else()
  set(CPACK_PACKAGE_FILE_NAME tuq-${PROJECT_VERSION}-win32)
endif()
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_PROGRAMS_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_STRIP_FILES ON)
include(CPack)
