# SPDX-License-Identifier: MIT
# Keeps the C functions of a .def file that the linker wrote for libtuq.dll: the names of the
# tuq_ interface, without the C++ names (mangled, _Z...) and the runtime's own exports.
#   cmake -DINPUT=libtuq-exports.def -DOUTPUT=libtuq.def -P c_exports.cmake
file(STRINGS ${INPUT} lines)
set(text "LIBRARY libtuq.dll\r\nEXPORTS\r\n")
set(count 0)
foreach(line ${lines})
  if(line MATCHES "^[ \t]+(tuq_[A-Za-z0-9_]+)( @[0-9]+)?")
    string(APPEND text "    ${CMAKE_MATCH_1}\r\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${INPUT} lists no tuq_ function")
endif()
file(WRITE ${OUTPUT} "${text}")
