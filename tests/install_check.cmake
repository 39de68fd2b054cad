# Installs the build into a scratch prefix, then configures, builds and runs the example as an
# outside project that knows tuq only through find_package(tuq).
foreach(var BUILD_DIR WORK_DIR EXAMPLE_DIR GENERATOR CXX_COMPILER)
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
             include/tuq/tuq.h include/tuq/error.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# untuqz and tuqzcat are tuqz under other names, which decide its mode.
foreach(name untuqz tuqzcat)
  file(READ_SYMLINK ${prefix}/bin/${name} target)
  if(NOT target STREQUAL "tuqz")
    message(FATAL_ERROR "bin/${name} is no link to tuqz")
  endif()
endforeach()
file(GLOB_RECURSE library ${prefix}/*/libtuq.a)
file(GLOB_RECURSE config ${prefix}/*/tuqConfig.cmake)
file(GLOB_RECURSE version ${prefix}/*/tuqConfigVersion.cmake)
if(NOT library OR NOT config OR NOT version)
  message(FATAL_ERROR "libtuq.a, tuqConfig.cmake or tuqConfigVersion.cmake not installed")
endif()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_EXE_LINKER_FLAGS=${flags} -DCMAKE_CXX_FLAGS=${flags})
# The package found must be the one just installed, not one of the system's.
file(STRINGS ${WORK_DIR}/example/CMakeCache.txt found REGEX "^tuq_DIR:")
if(NOT found MATCHES "${prefix}/")
  message(FATAL_ERROR "find_package(tuq) found another tuq: ${found}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)
run(${WORK_DIR}/example/tuq_example)
if(NOT last_output MATCHES "restored [1-9][0-9]*\n"
   OR NOT last_output MATCHES "cut in half: Fatal error aborting program!")
  message(FATAL_ERROR "unexpected output of the example:\n${last_output}")
endif()
message(STATUS "${last_output}")
file(REMOVE_RECURSE ${WORK_DIR})
