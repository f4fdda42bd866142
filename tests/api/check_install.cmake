# Installs the build into a staging prefix, then builds the tiny host of
# installed_host/ against it twice, through the CMake package and through
# pkg-config, and runs both. Needs cmake, a C compiler and pkg-config.
foreach(v BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER GENERATOR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_install.cmake needs -D${v}=...")
  endif()
endforeach()
set(stage ${WORK_DIR}/stage)
file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})
foreach(f include/tarnenc/tarnenc.h bin/tarnenc lib/pkgconfig/tarnenc.pc
          lib/cmake/tarnenc/tarnencConfig.cmake)
  if(NOT EXISTS ${stage}/${f})
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()
# through the CMake package
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/host -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${stage})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${stage}/lib ${WORK_DIR}/host/installed_host)
# through pkg-config
find_program(PKG_CONFIG pkg-config REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${stage}/lib/pkgconfig
                PKG_CONFIG_SYSROOT_DIR= ${PKG_CONFIG} --cflags --libs tarnenc
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know the installed tarnenc")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${SOURCE_DIR}/main.c ${flags} -o ${WORK_DIR}/host_pc)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${stage}/lib ${WORK_DIR}/host_pc)
# the installed example host runs without a library path
run(${stage}/bin/tarnenc --help)
