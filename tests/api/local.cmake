# The public header, compiled alone as strict C99 with warnings as errors, and
# the README's host example.
add_library(tarnenc_header_c99 OBJECT ${CMAKE_CURRENT_LIST_DIR}/header_c99.c ${CMAKE_CURRENT_LIST_DIR}/readme_example.c)
target_include_directories(tarnenc_header_c99 PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(tarnenc_header_c99 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(tarnenc_header_c99 PRIVATE -Werror -Wall -Wextra)
# The header itself is strict ISO C; the README's host example hands functions
# to the library through GetRcCallback's void*, as POSIX allows.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/header_c99.c PROPERTIES COMPILE_OPTIONS -pedantic)
add_dependencies(test_api tarnenc_header_c99)
add_test(NAME api_readme_example_is_compiled
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DEXAMPLE=${CMAKE_CURRENT_LIST_DIR}/readme_example.c
          -P ${CMAKE_CURRENT_LIST_DIR}/check_readme_example.cmake)

if(WIN32)
  # A C host loads tarnenc.dll and finds every export by ordinal and by name;
  # the DLL exports exactly the sixteen functions.
  add_executable(ordinal_host ${CMAKE_CURRENT_LIST_DIR}/ordinal_host.c)
  target_include_directories(ordinal_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
  add_dependencies(ordinal_host tarnenc)
  add_test(NAME api_exports_by_ordinal COMMAND ordinal_host $<TARGET_FILE:tarnenc>)
else()
  # The shared library exports exactly the sixteen functions.
  add_test(NAME api_exports_exactly_sixteen
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:tarnenc> -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
endif()

# cmake --install gives a library that a host finds through its CMake package
# and through pkg-config (the README's instructions), and a runnable tarnenc.
# (Release-type Linux builds only: a sanitizer build's library needs its runtime
# in every host, and the Windows build's host would run under wine.)
if(NOT TARNENC_SANITIZE AND NOT TARNENC_TSAN AND NOT WIN32)
  add_test(NAME api_install_builds_a_host
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/installed_host
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_check
            -DC_COMPILER=${CMAKE_C_COMPILER} -DGENERATOR=${CMAKE_GENERATOR}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_install.cmake)
endif()
