# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, then builds and runs the examples as outside projects
# that know tuq only from the installed package: through find_package(tuq) (the C++ example
# against libtuq.a and against libtuq.so.1, the C example against libtuq.so.1, and from a project
# of C alone against libtuq.a), and through pkg-config (the C example against the shared library,
# and against the static one with the libraries that tuq.pc names for it).
foreach(var BUILD_DIR WORK_DIR GENERATOR CXX_COMPILER C_COMPILER VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file bin/tuq bin/tuqx bin/tuqz bin/untuqz bin/tuqzcat share/man/man1/tuq.1
             share/man/man1/tuqx.1 share/man/man1/tuqz.1 share/man/man1/untuqz.1
             share/man/man1/tuqzcat.1 share/bash-completion/completions/tuqz
             share/bash-completion/completions/untuqz share/bash-completion/completions/tuqzcat
             include/tuq/tuq.h include/tuq/error.h share/man/man3/libtuq.3
             share/doc/libtuq-dev/examples/CMakeLists.txt
             share/doc/libtuq-dev/examples/tuq_example.cpp
             share/doc/libtuq-dev/examples/tuq_c_example.c)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The pages as the build wrote them, the version filled in; the examples are the installed ones.
file(READ ${prefix}/share/man/man3/libtuq.3 page)
if(NOT page MATCHES "\"tuq ${VERSION}\"")
  message(FATAL_ERROR "libtuq.3 is installed without the version ${VERSION}")
endif()
set(EXAMPLE_DIR ${prefix}/share/doc/libtuq-dev/examples)
# untuqz and tuqzcat are tuqz under other names, which decide its mode.
foreach(name untuqz tuqzcat)
  file(READ_SYMLINK ${prefix}/bin/${name} target)
  if(NOT target STREQUAL "tuqz")
    message(FATAL_ERROR "bin/${name} is no link to tuqz")
  endif()
endforeach()
foreach(name libtuq.a libtuq.so libtuq.so.1 libtuq.so.${VERSION} tuqConfig.cmake tuqConfigVersion.cmake
             tuq.pc)
  file(GLOB_RECURSE found ${prefix}/*/${name})
  if(NOT found)
    message(FATAL_ERROR "not installed: ${name}")
  endif()
endforeach()
file(GLOB_RECURSE pc_file ${prefix}/*/tuq.pc)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

# Checks that a program runs and needs libtuq.so.1 exactly when it should.
function(check_program program shared expected)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${program})
  if(NOT last_output MATCHES "${expected}")
    message(FATAL_ERROR "unexpected output of ${program}:\n${last_output}")
  endif()
  run(readelf -d ${program})
  string(FIND "${last_output}" "[libtuq.so.1]" at)
  if(shared AND at EQUAL -1)
    message(FATAL_ERROR "${program} does not load libtuq.so.1")
  elseif(NOT shared AND NOT at EQUAL -1)
    message(FATAL_ERROR "${program} loads libtuq.so.1, though linked statically")
  endif()
endfunction()

set(cpp_expected "streamed in chunks: the same [1-9][0-9]* bytes\ncut in half: the compressed data ends before its end symbol")
set(c_expected "tuq ${VERSION}\nstreamed 10000 bytes to [1-9][0-9]* and back\ncut in half: the compressed data ends before its end symbol")

# find_package(tuq)
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_EXE_LINKER_FLAGS=${flags} -DCMAKE_CXX_FLAGS=${flags} -DCMAKE_C_FLAGS=${flags})
# The package found must be the one just installed, not one of the system's.
file(STRINGS ${WORK_DIR}/example/CMakeCache.txt found REGEX "^tuq_DIR:")
if(NOT found MATCHES "${prefix}/")
  message(FATAL_ERROR "find_package(tuq) found another tuq: ${found}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
check_program(${WORK_DIR}/example/tuq_example FALSE "${cpp_expected}")
check_program(${WORK_DIR}/example/tuq_example_shared TRUE "${cpp_expected}")
check_program(${WORK_DIR}/example/tuq_c_example TRUE "${c_expected}")

# A project of C alone, which CMake links with the C compiler, against libtuq.a: the package names
# the C++ runtime that the library needs.
file(WRITE ${WORK_DIR}/c_project/CMakeLists.txt "cmake_minimum_required(VERSION 3.21)
project(c_only C)
find_package(tuq REQUIRED)
add_executable(c_static ${EXAMPLE_DIR}/tuq_c_example.c)
target_link_libraries(c_static PRIVATE tuq::tuq_static)
")
run(${CMAKE_COMMAND} -S ${WORK_DIR}/c_project -B ${WORK_DIR}/c_project/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_EXE_LINKER_FLAGS=${flags} -DCMAKE_C_FLAGS=${flags})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/c_project/build)
check_program(${WORK_DIR}/c_project/build/c_static FALSE "${c_expected}")

# pkg-config, with the package's own directory only.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(pc ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} PKG_CONFIG_LIBDIR=${pc_dir} ${PKG_CONFIG})
run(${pc} --modversion tuq)
if(NOT last_output STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config gives the version ${last_output}")
endif()
run(${pc} --cflags tuq)
separate_arguments(cflags UNIX_COMMAND "${last_output}")
run(${pc} --libs tuq)
separate_arguments(libs UNIX_COMMAND "${last_output}")
run(${pc} --static --libs tuq)
separate_arguments(static_libs UNIX_COMMAND "${last_output}")
list(TRANSFORM static_libs REPLACE "^-ltuq$" "-l:libtuq.a")
separate_arguments(flag_list UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${flag_list} ${cflags} ${EXAMPLE_DIR}/tuq_c_example.c ${libs}
    -o ${WORK_DIR}/c_example_pkgconfig)
check_program(${WORK_DIR}/c_example_pkgconfig TRUE "${c_expected}")
run(${C_COMPILER} ${flag_list} ${cflags} ${EXAMPLE_DIR}/tuq_c_example.c ${static_libs}
    -o ${WORK_DIR}/c_example_static)
check_program(${WORK_DIR}/c_example_static FALSE "${c_expected}")

# Installed under /usr (here below DESTDIR, as the Debian package is), tuq.pc names /usr as it
# stands, so that pkg-config knows the system's include directory and --cflags adds nothing.
run(${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/destdir
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component development)
file(GLOB_RECURSE usr_pc_file ${WORK_DIR}/destdir/usr/*/tuq.pc)
get_filename_component(usr_pc_dir "${usr_pc_file}" DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${usr_pc_dir} PKG_CONFIG_LIBDIR=${usr_pc_dir}
    ${PKG_CONFIG} --cflags tuq)
string(STRIP "${last_output}" usr_cflags)
if(NOT usr_cflags STREQUAL "")
  message(FATAL_ERROR "pkg-config --cflags tuq under /usr gives ${usr_cflags}")
endif()
message(STATUS "the installed package builds and runs the examples both ways")
file(REMOVE_RECURSE ${WORK_DIR})
