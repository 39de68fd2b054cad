# SPDX-License-Identifier: MIT
# The tests of a Windows build: the unit tests that need no terminal and no POSIX calls, the
# platform layer's own test and the fuzz corpus replays (fuzz/), each program run whole as one
# CTest test. They are registered when the build can run Windows programs
# (-DCMAKE_CROSSCOMPILING_EMULATOR=.../scripts/wine_run.sh from Linux); else only built. The
# programs themselves are tested under Wine by tests/windows_programs.sh.

# GoogleTest from Debian's source package (package googletest), built with the cross compiler
# from TUQ_GTEST_SOURCE.
if(NOT EXISTS ${TUQ_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TUQ_GTEST_SOURCE}: install Debian's googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TUQ_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)

include(reference_model.cmake)

set(TUQ_WINDOWS_TESTS model_test model_scan_test coder_test bits_test roundtrip_test
  format_regression_test stream_test platform_test model_differential_test reference_model_test
  arena_test coding_loops_test)
foreach(name ${TUQ_WINDOWS_TESTS})
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  if(name MATCHES "^(model_differential|reference_model)_test$")
    target_link_libraries(${name} PRIVATE reference_model)
    target_compile_definitions(${name} PRIVATE TUQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  else()
    target_link_libraries(${name} PRIVATE tuq_static)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR OR NOT CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
  endif()
endforeach()
# The known-good traces are read through gzip in a shell pipe, which Windows lacks; the Linux
# build checks them.
if(TEST reference_model_test)
  set_tests_properties(reference_model_test PROPERTIES
    ENVIRONMENT "GTEST_FILTER=-ReferenceTraces.*")
endif()
target_link_libraries(model_test PRIVATE reference_model)

# The embedding examples under Wine, against libtuq.a and libtuq.dll, which Wine finds through
# WINEPATH: on both targets, since the C++ interface is inline code over the DLL's C functions
# and no exception leaves the DLL.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(TUQ_EXAMPLES tuq_example tuq_c_example tuq_example_shared)
  string(REPLACE "/" "\\" dll_dir "Z:${PROJECT_BINARY_DIR}/core")
  foreach(example ${TUQ_EXAMPLES})
    add_test(NAME example_${example} COMMAND ${example})
    set_tests_properties(example_${example} PROPERTIES ENVIRONMENT "WINEPATH=${dll_dir}")
  endforeach()
endif()
