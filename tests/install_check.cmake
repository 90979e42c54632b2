# Installs the build into a fresh prefix and checks what lands there: the
# program in bin/, runnable, the manual page in share/man/man1/, gzipped, the
# same text as the source and free of formatter warnings, and the copyright
# file and the gzipped changelog in share/doc/tallygen/.
# Needs -DBUILD_DIR, -DPREFIX, -DMANUAL and, for multi-configuration builds, -DCONFIG.
file(REMOVE_RECURSE "${PREFIX}")
set(config_arguments)
if(CONFIG)
  set(config_arguments --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" ${config_arguments}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(program "${PREFIX}/bin/tallygen")
if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}")
  message(FATAL_ERROR "no ${program} after the install:\n${output}")
endif()
execute_process(COMMAND "${program}" --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^tallygen [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "the installed program does not run: status ${status}, output \"${version}\"")
endif()

set(page "${PREFIX}/share/man/man1/tallygen.1.gz")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "no ${page} after the install:\n${output}")
endif()
find_program(GZIP gzip REQUIRED)
set(unpacked "${PREFIX}/tallygen.1")
execute_process(COMMAND "${GZIP}" -dc "${page}" OUTPUT_FILE "${unpacked}" RESULT_VARIABLE status)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${MANUAL}" "${unpacked}" RESULT_VARIABLE differs)
if(NOT status EQUAL 0 OR differs)
  message(FATAL_ERROR "${page} is not ${MANUAL} gzipped")
endif()
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${unpacked}" RESULT_VARIABLE status
                  ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "the manual page does not format cleanly:\n${warnings}")
  endif()
endif()

set(copyright "${PREFIX}/share/doc/tallygen/copyright")
file(STRINGS "${copyright}" copyright_lines LIMIT_COUNT 1)
if(NOT copyright_lines STREQUAL "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
  message(FATAL_ERROR "no ${copyright} in Debian's machine-readable format after the install")
endif()

set(changelog "${PREFIX}/share/doc/tallygen/changelog.gz")
if(NOT EXISTS "${changelog}")
  message(FATAL_ERROR "no ${changelog} after the install:\n${output}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed and checked: ${program}, ${page}, ${copyright}, ${changelog}")
