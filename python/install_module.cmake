# SPDX-License-Identifier: MIT
# Installs the Python module into the directory that the interpreter imports from for the prefix
# of this install (set by `cmake --install --prefix`, or /usr for the Debian package), and points
# the extension at the library of the same prefix. Run by `cmake --install` with the variables
# that python/CMakeLists.txt sets before it.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(TUQ_PYTHON_INSTALL_DIR)
  set(dir "${TUQ_PYTHON_INSTALL_DIR}")
elseif(prefix STREQUAL "/usr" AND TUQ_PYTHON_DIR_SYSTEM)
  set(dir "${TUQ_PYTHON_DIR_SYSTEM}")
elseif(prefix STREQUAL "/usr/local" AND TUQ_PYTHON_DIR_LOCAL)
  set(dir "${TUQ_PYTHON_DIR_LOCAL}")
else()
  set(dir "${TUQ_PYTHON_DIR_PREFIX}")
endif()
if(NOT IS_ABSOLUTE "${dir}")
  set(dir "${prefix}/${dir}")
endif()
set(package "${dir}/tuq")

# A module of an older install, built for one Python version, would be found before this one.
file(GLOB stale_modules "$ENV{DESTDIR}${package}/_tuq.cpython-*.so")
if(stale_modules)
  file(REMOVE ${stale_modules})
endif()
file(GLOB stale_dist_info LIST_DIRECTORIES true "$ENV{DESTDIR}${dir}/tuq-*.dist-info")
if(stale_dist_info)
  file(REMOVE_RECURSE ${stale_dist_info})
endif()
file(INSTALL ${TUQ_PYTHON_FILES} DESTINATION "${package}")
file(INSTALL "${TUQ_PYTHON_DIST_INFO}" DESTINATION "${dir}")
file(INSTALL "${TUQ_PYTHON_MODULE}" DESTINATION "${package}")
get_filename_component(name "${TUQ_PYTHON_MODULE}" NAME)
set(module "$ENV{DESTDIR}${package}/${name}")

# The library lies in TUQ_LIBDIR of the prefix: found by the loader itself in the system's own
# directories, else through a search path relative to the module, so that the prefix can move.
if(IS_ABSOLUTE "${TUQ_LIBDIR}")
  set(libdir "${TUQ_LIBDIR}")
else()
  set(libdir "${prefix}/${TUQ_LIBDIR}")
endif()
if(NOT TUQ_ELF)
  # Elsewhere the loader has rules of its own.
elseif(libdir MATCHES "^/usr/lib(/[^/]+-linux-gnu[^/]*)?/?$" OR libdir MATCHES "^/lib")
  file(RPATH_REMOVE FILE "${module}")
else()
  file(RELATIVE_PATH up "${package}" "${libdir}")
  file(RPATH_SET FILE "${module}" NEW_RPATH "\$ORIGIN/${up}")
endif()
if(CMAKE_INSTALL_DO_STRIP AND TUQ_STRIP AND TUQ_ELF)
  execute_process(COMMAND "${TUQ_STRIP}" --strip-unneeded "${module}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${module}")
  endif()
endif()
